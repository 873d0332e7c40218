# Time of one reassignment pass (with the re-estimation and the criterion
# that follow it) against the number of clusters. The current tree: several
# searches from random starts in one call of the search routine, which
# counts their passes; (time with maxNoImprove = 10 - time with no pass) /
# passes. A pass that changes nothing ends a search at once, so only passes
# that move units are counted. The plain pass, which has no such routine, is
# timed at the smaller size from a partition where passes no longer improve:
# T(maxNoImprove = m) - T(maxNoImprove = 0) is m passes.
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

# One network (eight planted clusters) for every K, so that only the number
# of clusters fitted changes.
plantedFor <- function(size) list(setSizes = size, nClu = 8L, nRel = nRel, seed = 1L)

currentPassTime <- function(lib, size, K, starts = 5L, repeats = 3L) {
  setup <- list(batchStarts = starts, startSeed = 10L, fitSeed = 2L, maxNoImprove = -1L, nClu = K)
  search <- modifyList(setup, list(maxNoImprove = 10L))
  timed <- runChild(lib, list(benchDir = dir, network = plantedFor(size),
                              runs = rep(list(setup, search), repeats)), dir)
  times <- vapply(timed$runs, function(run) run$time, 1)
  passes <- sum(timed$runs[[2]]$fit$passes)
  data.frame(n = size, K = K, R = nRel, passes = passes,
             secPerPass = round((min(times[c(FALSE, TRUE)]) - min(times[c(TRUE, FALSE)])) / passes, 4),
             stable = TRUE)
}

passTime <- function(lib, size, K, extra, repeats = 3L) {
  network <- plantedFor(size)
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
  rows[[length(rows) + 1]] <- cbind(library = "current", currentPassTime(libs[["current"]], n, K))
  formatTable(rows[[length(rows)]])
}
for (K in c(4L, 8L, 16L)) {
  rows[[length(rows) + 1]] <- cbind(library = "plain", passes = NA_integer_,
                                    passTime(libs[["plain"]], plainN, K, 2L))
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
k8 <- result$secPerPass[result$library == "current" & result$K == 8L]
cat(sprintf("Target at n = 2000, K = 8, R = 3: at most 0.05 s per pass; measured %.4f s (%s)\n",
            k8, if (k8 <= 0.05) "met" else "missed"))
