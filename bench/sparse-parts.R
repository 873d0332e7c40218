# Where the time of a default sparse fit goes: `kmBlock(network, 20)` after
# set.seed(1) on a planted network of bench/sparse.R (mean degree 20,
# K = 20), with the seconds of the parts of the search added up as they run
# (the truncated SVDs, the k-means tries and their spread centres, the
# merge-down of crossovers, the batches of searches with their passes), then
# the products the truncated SVD of the embedding needs with k and with the
# k + 4 dimensions the fit asks for. Timing wraps the package's functions in
# its namespace: no draw and no result changes.
#   R_LIBS=<lib> Rscript bench/sparse-parts.R [n] [--noSvd]
# With --start=<share>, the passes alone: the planted partition with that
# share of the units moved to clusters drawn at random (set.seed(1)), one
# search from it (maxNoImprove = 10) by the batch routine, which counts the
# passes, timed whole; the same start and stream for every build, so that
# two builds run side by side do the same work (the criterion and a
# checksum of the partition show it).
#   R_LIBS=<lib> Rscript bench/sparse-parts.R [n] --start=0.3
args <- commandArgs(TRUE)
n <- if (length(args) && !startsWith(args[1], "--")) as.numeric(args[1]) else 1e5
suppressPackageStartupMessages({
  library(Matrix)
  library(Tessarin)
})
here <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1]))
})
# The network generator of bench/sparse.R, without running that script.
local({
  src <- readLines(file.path(dirname(here), "sparse.R"))
  from <- grep("^plantedSparse <- function", src)
  to <- grep("^makeCase <- function", src) - 1L
  eval(parse(text = src[from:to]), envir = globalenv())
})
set.seed(20261222)
case <- plantedSparse(n, 20)
ties <- Matrix::nnzero(case$network)

ns <- asNamespace("Tessarin")
share <- sub("^--start=", "", grep("^--start=", args, value = TRUE))
if (length(share)) {
  moved <- as.numeric(share)
  model <- ns$prepareModel(case$network, ns$modelSettings(), k = 20L)
  set.seed(1)
  start <- case$truth
  shuffled <- sample.int(n, round(moved * n))
  start[shuffled] <- sample.int(20L, length(shuffled), replace = TRUE)
  seeds <- ns$streamSeeds(1L)
  s <- model$settings
  b <- model$bounds
  took <- system.time(res <- ns$.sparseSearchBatchRoutine(
    model$net$relations, model$net$counted, ns$sparseDirectedFlag(model$net),
    matrix(as.integer(start) - 1L), model$unitWeights, model$net$setSizes, model$k,
    s$diagonal, s$weightClusterSize, s$borderType, b$lower, b$upper, 10L, s$regularize,
    s$eps, seeds, ns$routineExposures(model), ns$routineTieModel(model)))[["elapsed"]]
  checksum <- sum(as.numeric(res$bestClu) * seq_along(res$bestClu))
  cat(sprintf("n = %g, %d ties, %g moved: %.1f s, %d passes, criterion %.10g, partition %.0f\n",
              n, ties, moved, took, as.integer(sum(res$passes)), res$bestCf, checksum))
  cat(sprintf("search: %.1f ns per pass per tie\n", 1e9 * took / sum(res$passes) / ties))
  quit(save = "no")
}
timed <- new.env()
replaceIn <- function(name, make) {
  original <- get(name, ns)
  unlockBinding(name, ns)
  assign(name, make(original), ns)
  lockBinding(name, ns)
}
parts <- c(reading = "prepareModel", svd = "leadingVectors", kmeans = "embeddedLabels",
           spread = "spreadCentres", nearest = "nearestCentre", fillEmpty = "fillEmpty",
           crossover = "crossoverStart", mergeDown = "sparseMergeDownTo",
           splitMerge = "splitMergeStart", searches = "sparseSearchFromEach",
           wholeSearch = "searchRounds")
for (part in names(parts)) {
  timed[[part]] <- c(seconds = 0, calls = 0)
  local({
    p <- part
    replaceIn(parts[[p]], function(original) {
      function(...) {
        # The arguments first, so that work done in them (the nearest
        # centres that fillEmpty() is given) counts where it is done.
        given <- list(...)
        began <- proc.time()[["elapsed"]]
        on.exit(timed[[p]] <- timed[[p]] + c(proc.time()[["elapsed"]] - began, 1))
        do.call(original, given)
      }
    })
  })
}
batches <- list()
replaceIn(".sparseSearchBatchRoutine", function(original) {
  function(...) {
    res <- original(...)
    batches[[length(batches) + 1L]] <<- res$passes
    res
  }
})

set.seed(1)
total <- system.time(fit <- kmBlock(case$network, 20))[["elapsed"]]
split <- do.call(rbind, as.list(timed))[names(parts), ]
passes <- sum(unlist(batches))
cat(sprintf("n = %g, %d ties: %.1f s, %d searches in %d rounds, %d passes\n", n, ties,
            total, fit$search$starts, fit$search$rounds, passes))
print(round(split, 1))
cat(sprintf("searches: %.1f ns per pass per tie\n",
            1e9 * split["searches", "seconds"] / passes / ties))

if (!"--noSvd" %in% args) {
  profiles <- cbind(case$network, Matrix::t(case$network))
  for (d in c(20L, 24L)) {
    took <- system.time(sv <- RSpectra::svds(profiles, k = d, nu = d, nv = 0))[["elapsed"]]
    cat(sprintf("truncated SVD, %d vectors: %.1f s, %d restarts, %d products\n", d, took,
                as.integer(sv$niter), as.integer(sv$nops)))
  }
}
