# How well kmControl(maxTime =) bounds a fit: a planted sparse network of n
# units (mean degree 20, K clusters, ties within a cluster 10 times as likely
# as between) fitted under maxTime = S, the elapsed time against S. The
# package comes from the library path as it stands (R_LIBS), so two
# revisions are compared by running this twice.
#   Rscript bench/max-time.R [--n 20000] [--k 100] [--maxTime 2] [--seed 1]
args <- commandArgs(TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else as.numeric(args[at + 1L])
}
n <- option("n", 20000)
k <- option("k", 100)
maxTime <- option("maxTime", 2)
suppressPackageStartupMessages({
  library(Matrix)
  library(Tessarin)
})
set.seed(option("seed", 1))
truth <- rep_len(seq_len(k), n)
degree <- 20
between <- degree / (n / k * 10 + n - n / k)
ties <- stats::rpois(1L, n^2 * between * 1.5)
i <- sample.int(n, ties, replace = TRUE)
j <- sample.int(n, ties, replace = TRUE)
keep <- i != j & stats::runif(ties) < ifelse(truth[i] == truth[j], 10 * between, between) /
  (10 * between)
network <- Matrix::sparseMatrix(i = i[keep], j = j[keep], x = 1, dims = c(n, n))
network@x[] <- 1
began <- proc.time()[["elapsed"]]
fit <- kmBlock(network, k = k, eps = 1e-6, control = kmControl(maxTime = maxTime))
elapsed <- proc.time()[["elapsed"]] - began
cat(sprintf(paste0("Tessarin %s: n = %d, k = %d, maxTime = %g s: %.1f s elapsed, %d starts ",
                   "in %d rounds, stopped at %s (engine %s)\n"),
            as.character(utils::packageVersion("Tessarin")), as.integer(n), as.integer(k),
            maxTime, elapsed, fit$search$starts, fit$search$rounds, fit$search$stopped,
            fit$engine))
