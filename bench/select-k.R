# The cost of choosing k: selectK(kGrid = 1:12) with its warm starts along k
# (and without, `warm = FALSE`) against greed choosing K itself, on planted
# networks from tens to thousands of units, one core each, in one run; the
# chosen k and its adjusted Rand index with the planted partition; and with
# the sweep along k stopped after 3 candidates in a row below the best
# (`stopAfter = 3`).
# Targets: at most 0.1x greed's time with the right k, under 2 s below 100
# units. The package comes from the library path as it stands (R_LIBS).
#   Rscript bench/select-k.R [sizes] [--no-greed] [--no-alone]
# e.g. Rscript bench/select-k.R 60,2000
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "peers.R"))
args <- commandArgs(TRUE)
sizes <- if (length(args) >= 1 && !startsWith(args[1], "--")) {
  as.integer(strsplit(args[1], ",")[[1]])
} else {
  c(60L, 2000L)
}
withGreed <- !"--no-greed" %in% args
withAlone <- !"--no-alone" %in% args
suppressPackageStartupMessages(library(Tessarin))
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")

rows <- list()
for (n in sizes) {
  K <- if (n < 100L) 6L else 8L
  # Small networks need stronger blocks for k to be recoverable.
  net <- if (n < 100L) {
    plantedPeerNetwork(n, K, inside = 0.7, between = 0.1, seed = 1L)
  } else {
    plantedPeerNetwork(n, K, seed = 1L)
  }
  x <- net$X[, , 1]
  one <- function(label, warm, stopAfter = Inf) {
    set.seed(1)
    t <- system.time(sel <- selectK(x, kGrid = 1:12, warm = warm,
                                    stopAfter = stopAfter))[["elapsed"]]
    best <- bestFit(sel)
    data.frame(n = n, K = K, method = label, seconds = round(t, 2),
               chosenK = as.integer(best$k), ARI = round(adjustedRand(best$partition, net$planted), 3),
               searches = sum(vapply(sel$fits, function(f) f$search$starts, integer(1))))
  }
  rows[[length(rows) + 1L]] <- one("selectK, warm starts", TRUE)
  formatRow <- function(r) print(r, row.names = FALSE)
  formatRow(rows[[length(rows)]])
  rows[[length(rows) + 1L]] <- one("selectK, stopAfter = 3", TRUE, stopAfter = 3)
  formatRow(rows[[length(rows)]])
  if (withAlone) {
    rows[[length(rows) + 1L]] <- one("selectK, warm = FALSE", FALSE)
    formatRow(rows[[length(rows)]])
  }
  if (withGreed) {
    g <- runPeer("greed", x, directed = TRUE, twoMode = FALSE, timeout = 1800, seed = 1L)
    rows[[length(rows) + 1L]] <- data.frame(n = n, K = K, method = "greed (chooses K)",
                                            seconds = round(g$seconds, 2), chosenK = g$k,
                                            ARI = round(adjustedRand(g$partition, net$planted), 3),
                                            searches = NA_integer_)
    formatRow(rows[[length(rows)]])
  }
  flush.console()
}
result <- do.call(rbind, rows)
if (withGreed) {
  greedTime <- result$seconds[result$method == "greed (chooses K)"][match(result$n,
    result$n[result$method == "greed (chooses K)"])]
  result$xGreed <- round(result$seconds / greedTime, 3)
}
cat("\nselectK(kGrid = 1:12) against greed choosing K (one core each):\n")
print(result, row.names = FALSE)
