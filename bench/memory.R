# Peak memory of a fit above the process's resident size just before it, next
# to the size of M and weights (16 n^2 R bytes), with the current tree.
#   Rscript bench/memory.R
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "common.R"))
libs <- benchLibraries(dir)
cases <- list(
  list(label = "n 1000, K 8, R 3", network = list(setSizes = 1000L, nClu = 8L, nRel = 3L)),
  list(label = "n 2000, K 8, R 1", network = list(setSizes = 2000L, nClu = 8L, nRel = 1L)),
  list(label = "n 2000, K 8, R 3", network = list(setSizes = 2000L, nClu = 8L, nRel = 3L)),
  list(label = "two-mode 1000+1000, K 4+4, R 1",
       network = list(setSizes = c(1000L, 1000L), nClu = c(4L, 4L), nRel = 1L)))
rows <- lapply(cases, function(case) {
  out <- runChild(libs[["current"]], list(benchDir = dir, network = case$network,
    runs = list(list(startSeed = 1L, fitSeed = 2L, maxNoImprove = 1L))), dir)
  data <- as.numeric(out$dataMb)
  extra <- out$runs[[1]]$extraMb
  row <- data.frame(network = case$label, dataMb = round(data),
                    peakAboveBaselineMb = round(extra), ratio = round(extra / data, 2))
  formatTable(row)
  row
})
cat("\nPeak memory of a fit above the baseline, as a multiple of size(M) + size(weights):\n")
formatTable(do.call(rbind, rows))

# The default kmBlock() fit, as users run it: its peak above the session's
# resident size just before the call (the network already built), against
# the tie and weight arrays the fit works on (16 n^2 R bytes); target 2x.
fitCases <- list(
  list(label = "n 2000, K 8, R 1", network = list(setSizes = 2000L, nClu = 8L, nRel = 1L)),
  list(label = "n 2000, K 8, R 3", network = list(setSizes = 2000L, nClu = 8L, nRel = 3L)),
  list(label = "n 5000, K 8, R 1", network = list(setSizes = 5000L, nClu = 8L, nRel = 1L)))
fitRows <- lapply(fitCases, function(case) {
  out <- runChild(libs[["current"]], list(benchDir = dir, network = case$network,
    runs = list(list(startSeed = 1L, fitSeed = 1L, defaultFit = TRUE))), dir)
  n <- sum(case$network$setSizes)
  arraysMb <- 16 * n^2 * case$network$nRel / 2^20
  extra <- out$runs[[1]]$extraMb
  row <- data.frame(network = case$label, arraysMb = round(arraysMb),
                    peakAboveBaselineMb = round(extra), ratio = round(extra / arraysMb, 2),
                    seconds = round(out$runs[[1]]$time, 2), target = extra <= 2 * arraysMb)
  formatTable(row)
  row
})
cat("\nPeak memory of the default kmBlock() fit above the baseline, as a multiple of the",
    "tie and weight arrays (16 n^2 R bytes):\n")
formatTable(do.call(rbind, fitRows))
