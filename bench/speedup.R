# Speed-up of the current tree over the plain pass: the same fits (same
# networks, starts and seeds) with both libraries, each in its own process;
# the results and the generator state afterwards must be identical.
#   Rscript bench/speedup.R [maxNoImprove] [sizes]
# e.g. Rscript bench/speedup.R 1 500,1000,2000
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "common.R"))
args <- commandArgs(TRUE)
maxNoImprove <- if (length(args) >= 1) as.integer(args[1]) else 1L
sizes <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(500L, 1000L, 2000L)
libs <- benchLibraries(dir)

configs <- expand.grid(n = sizes, K = c(4L, 8L), R = c(1L, 3L))
configs <- configs[order(configs$n, configs$K, configs$R), ]
configs$mode <- "one-mode"
if (1000L %in% sizes)
  configs <- rbind(configs, data.frame(n = 2000L, K = 8L, R = 1L, mode = "two-mode 1000+1000"))

ari <- function(a, b) {
  if (requireNamespace("mclust", quietly = TRUE)) mclust::adjustedRandIndex(a, b) else NA
}

rows <- list()
for (i in seq_len(nrow(configs))) {
  cfg <- configs[i, ]
  twoMode <- cfg$mode != "one-mode"
  network <- if (twoMode) {
    list(setSizes = c(1000L, 1000L), nClu = c(4L, 4L), nRel = cfg$R, seed = i)
  } else {
    list(setSizes = cfg$n, nClu = cfg$K, nRel = cfg$R, seed = i)
  }
  job <- list(benchDir = dir, network = network,
              runs = list(list(startSeed = 100L + i, fitSeed = 200L + i,
                               maxNoImprove = maxNoImprove)))
  plain <- runChild(libs[["plain"]], job, dir)
  current <- runChild(libs[["current"]], job, dir)
  p <- plain$runs[[1]]
  q <- current$runs[[1]]
  same <- identical(p$fit, q$fit) && identical(p$seed, q$seed)
  rows[[i]] <- data.frame(
    network = cfg$mode, n = cfg$n, K = if (twoMode) "4+4" else as.character(cfg$K),
    R = cfg$R, plainSec = round(p$time, 2), currentSec = round(q$time, 3),
    speedUp = round(p$time / q$time, 1), identical = same,
    ARI = round(ari(q$fit$bestClu, current$planted), 3),
    extraMb = round(q$extraMb), dataMb = round(as.numeric(current$dataMb)),
    stringsAsFactors = FALSE)
  formatTable(rows[[i]])
  flush.console()
}
result <- do.call(rbind, rows)
cat("\nSpeed-up of one fit (maxNoImprove =", maxNoImprove, "), plain revision",
    plainRevision, "against the current tree:\n")
formatTable(result)
cat("\nAll fits identical:", all(result$identical), "\n")
if (!all(result$identical)) quit(status = 1)
