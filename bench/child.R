# One job in a fresh process with one library: builds the network, sets the
# seed, runs the fit(s) and saves the results, the generator state and times.
args <- commandArgs(TRUE)
library(Tessarin, lib.loc = args[1])
job <- readRDS(args[2])
source(file.path(job$benchDir, "common.R"))
net <- if (is.null(job$network)) NULL else do.call(plantedNetwork, job$network)
peakKb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE)))
}
rssKb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", status, value = TRUE)))
}
runs <- lapply(job$runs, function(run) {
  # A run gives either the whole argument list of the routine or a start
  # for the job's planted network (or asks for the default fit of it).
  callArgs <- if (!is.null(run$callArgs)) {
    run$callArgs
  } else {
    # A run may fit another number of clusters than the network plants.
    fitted <- net
    if (!is.null(run$nClu)) fitted$nClu <- as.integer(run$nClu)
    clu <- if (is.null(run$clu)) randomStart(fitted, run$startSeed) else run$clu
    fitArgs(fitted, clu, run$maxNoImprove)
  }
  set.seed(run$fitSeed)
  gc(full = TRUE)
  baseline <- rssKb()
  # Reset the peak so that it measures this fit alone.
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
  fitCall <- if (!is.null(run$batchStarts)) {
    # Several searches in one call of the search routine, each from a random
    # start with a stream of its own; the routine counts their passes.
    starts <- vapply(seq_len(run$batchStarts), function(i) {
      randomStart(fitted, run$startSeed + i)
    }, integer(length(net$planted)))
    batchArgs <- c(list(M = callArgs$M, starts = starts), callArgs[-(1:2)])
    set.seed(run$fitSeed)
    batchArgs$streams <- Tessarin:::streamSeeds(run$batchStarts)
    # The batch routine under its name in the library measured (earlier
    # revisions called it .searchStartsRoutine).
    ns <- asNamespace("Tessarin")
    batchRoutine <- if (exists(".searchBatchRoutine", ns)) ".searchBatchRoutine" else ".searchStartsRoutine"
    batchArgs <- c(list(get(batchRoutine, ns)), list(batchArgs))
    quote(do.call(batchArgs[[1]], batchArgs[[2]]))
  } else if (isTRUE(run$defaultFit)) {
    # What users run: the default kmBlock() fit of the planted network.
    X <- if (dim(net$M)[3] == 1L) net$M[, , 1] else net$M
    sets <- if (length(net$setSizes) > 1L) net$setSizes
    rm(callArgs)
    gc(full = TRUE)
    baseline <- rssKb()
    quote(kmBlock(X, k = net$nClu, setSizes = sets))
  } else {
    quote(do.call(Tessarin:::.kmBlockRoutine, callArgs))
  }
  time <- system.time(fit <- eval(fitCall))[["elapsed"]]
  list(fit = fit, seed = .Random.seed, time = time,
       extraMb = (peakKb() - baseline) / 1024)
})
saveRDS(list(runs = runs, planted = net$planted,
             dataMb = if (is.null(net)) NA else
               (object.size(net$M) + object.size(net$weights)) / 2^20), args[3])
