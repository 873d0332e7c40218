# Time of one reassignment pass (with the re-estimation and the criterion
# that follow it) against the number of clusters, from a partition where
# passes no longer improve: T(maxNoImprove = m) - T(maxNoImprove = 0) is m
# passes. The plain pass is timed at the smaller size only.
#   Rscript bench/pass-time.R [n] [R] [plainN]
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "common.R"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 2000L
nRel <- if (length(args) >= 2) as.integer(args[2]) else 3L
plainN <- if (length(args) >= 3) as.integer(args[3]) else 1000L
libs <- benchLibraries(dir)

passTime <- function(lib, size, K, extra, repeats = 3L) {
  # One network (eight planted clusters) for every K, so that only the
  # number of clusters fitted changes.
  network <- list(setSizes = size, nClu = 8L, nRel = nRel, seed = 1L)
  # Converge first, then time passes from the best partition.
  first <- runChild(lib, list(benchDir = dir, network = network,
                              runs = list(list(startSeed = 1L, fitSeed = 2L,
                                               maxNoImprove = 2L, nClu = K))), dir)
  best <- first$runs[[1]]$fit$bestClu
  short <- list(clu = best, fitSeed = 3L, maxNoImprove = 0L, nClu = K)
  long <- list(clu = best, fitSeed = 3L, maxNoImprove = extra, nClu = K)
  # A warm-up fit, then short and long fits in turn; the fastest of each, as
  # the least disturbed by other work on the machine.
  timed <- runChild(lib, list(benchDir = dir, network = network,
                              runs = c(list(short), rep(list(short, long), repeats))), dir)
  times <- vapply(timed$runs, function(run) run$time, 1)[-1]
  t0 <- min(times[c(TRUE, FALSE)])
  t1 <- min(times[c(FALSE, TRUE)])
  # If a pass improved, more passes ran than counted: flag the row.
  stable <- all(vapply(timed$runs, function(run) identical(run$fit$bestClu, best), TRUE))
  data.frame(n = size, K = K, R = nRel, secPerPass = round((t1 - t0) / extra, 4),
             stable = stable)
}

rows <- list()
for (K in c(4L, 8L, 16L)) {
  rows[[length(rows) + 1]] <- cbind(library = "current", passTime(libs[["current"]], n, K, 10L, 5L))
  formatTable(rows[[length(rows)]])
}
for (K in c(4L, 8L, 16L)) {
  rows[[length(rows) + 1]] <- cbind(library = "plain", passTime(libs[["plain"]], plainN, K, 2L))
  formatTable(rows[[length(rows)]])
}
result <- do.call(rbind, rows)
cat("\nTime per pass:\n")
formatTable(result)
for (lib in c("current", "plain")) {
  t <- result$secPerPass[result$library == lib]
  cat(sprintf("%s: K 4 -> 8 multiplies the pass time by %.2f, K 8 -> 16 by %.2f\n",
              lib, t[2] / t[1], t[3] / t[2]))
}
