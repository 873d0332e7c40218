# Runs the fuzz calls from..to of one seed in this R process and writes one
# line when a call starts and one when it ends, flushed at once, so that the
# parent sees which call was running if this process dies or stops moving.
#   Rscript child.R <fuzzDir> <seed> <from> <to> <progressFile>
args <- commandArgs(TRUE)
fuzzDir <- args[1]
seed <- as.numeric(args[2])
from <- as.integer(args[3])
to <- as.integer(args[4])
progressFile <- args[5]

suppressPackageStartupMessages(library(Tessarin))
source(file.path(fuzzDir, "generators.R"))
if (file.exists(file.path(fuzzDir, "rfunctions.R"))) source(file.path(fuzzDir, "rfunctions.R"))
targets <- fuzzTargets()

out <- file(progressFile, open = "a")
emit <- function(...) {
  writeLines(paste(..., sep = "\t"), out)
  flush(out)
}
for (id in seq(from, to)) {
  case <- tryCatch(fuzzCase(seed, id, targets), error = function(e) e)
  if (inherits(case, "error")) {
    emit("S", id, "?")
    emit("E", id, "?", "generator-error", "-", normaliseMessage(conditionMessage(case)))
    next
  }
  emit("S", id, case$target)
  result <- runCase(case)
  emit("E", id, case$target, result$class, if (result$warned) "w" else "-",
       normaliseMessage(result$message))
  if (id %% 50L == 0L) invisible(gc(verbose = FALSE))
}
emit("DONE", to)
close(out)
