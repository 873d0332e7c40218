# Parallel restarts: the default fit at nStart = 100 under a sequential plan
# and on `workers` multisession workers (started and warmed before the
# timing), on planted networks of 1,000 units and more; the two fits must be
# identical. Target: 4 workers at least 2.5x faster. The package comes from
# the library path as it stands (R_LIBS).
#   Rscript bench/parallel.R [workers] [sizes]
# e.g. Rscript bench/parallel.R 4 1000,2000
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "peers.R"))
args <- commandArgs(TRUE)
workers <- if (length(args) >= 1) as.integer(args[1]) else 4L
sizes <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(1000L, 2000L)
suppressPackageStartupMessages(library(Tessarin))
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")

timedFit <- function(x, K) {
  set.seed(1)
  began <- proc.time()[["elapsed"]]
  fit <- kmBlock(x, K, nStart = 100)
  fit$call <- NULL
  list(fit = fit, seconds = proc.time()[["elapsed"]] - began)
}

rows <- list()
for (n in sizes) {
  net <- plantedPeerNetwork(n, 8L, seed = 1L)
  x <- net$X[, , 1]
  future::plan(future::sequential)
  one <- timedFit(x, 8L)
  future::plan(future::multisession, workers = workers)
  # Loading the package on the workers is paid once per plan, not per fit.
  invisible(future::value(lapply(seq_len(workers), function(i) {
    future::future(requireNamespace("Tessarin"))
  })))
  many <- timedFit(x, 8L)
  future::plan(future::sequential)
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, K = 8L, workers = workers, sequentialSec = round(one$seconds, 2),
    parallelSec = round(many$seconds, 2), speedUp = round(one$seconds / many$seconds, 2),
    identical = identical(one$fit, many$fit), searches = one$fit$search$starts,
    rounds = one$fit$search$rounds)
  print(rows[[length(rows)]], row.names = FALSE)
  flush.console()
}
cat("\nThe default fit at nStart = 100, sequential against", workers, "workers:\n")
print(do.call(rbind, rows), row.names = FALSE)
