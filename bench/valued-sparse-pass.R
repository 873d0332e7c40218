# Time per reassignment pass of the sparse routines for each tie model, on a
# planted directed network of n units and K clusters (20 n pairs drawn, kept
# within a cluster and one in ten between; values: 1 for bernoulli,
# counts 1 + Poisson(2) for poisson and dcpoisson, the same counts centred
# for gaussian). One search of a few passes from a random start per model;
# the time is the search's over its passes. The degree-corrected pass forms
# a unit's cell part from its exposures and per-candidate sums over the
# clusters' exposures, made again after each move; the others keep the cell
# part per cluster between moves.
#   Rscript bench/valued-sparse-pass.R [n] [K]
# Tessarin comes from the library path as it stands (R_LIBS).
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 20000L
K <- if (length(args) >= 2) as.integer(args[2]) else 10L
suppressPackageStartupMessages(library(Matrix))
set.seed(1)
truth <- sample.int(K, n, replace = TRUE)
m <- 20 * n
i <- sample.int(n, m, replace = TRUE)
j <- sample.int(n, m, replace = TRUE)
keep <- i != j & (truth[i] == truth[j] | runif(m) < 0.1)
i <- i[keep]
j <- j[keep]
counts <- 1 + rpois(length(i), 2)
relation <- function(x) {
  methods::as(sparseMatrix(i, j, x = x, dims = c(n, n), repr = "C"), "dgCMatrix")
}
binary <- relation(rep(1, length(i)))
binary@x[] <- 1  # pairs drawn twice are one tie
rels <- list(bernoulli = binary, poisson = relation(counts),
             gaussian = relation(counts - mean(counts)), dcpoisson = relation(counts))
counted <- array(1L, c(1, 1, 1))
start <- sample.int(K, n, replace = TRUE) - 1L
rows <- lapply(names(rels), function(model) {
  relations <- list(rels[[model]])
  exposures <- if (model == "dcpoisson")
    Tessarin:::degreeExposures(relations, counted, n, TRUE, "ignore")
  seeds <- Tessarin:::streamSeeds(1L)
  time <- system.time(fit <- Tessarin:::.sparseSearchBatchRoutine(
    relations, counted, TRUE, matrix(start), rep(1, n), n, K, "ignore", 1, "none",
    NULL, NULL, 4L, FALSE, 1e-4, seeds, exposures, model))[["elapsed"]]
  data.frame(model = model, passes = fit$passes, seconds = time,
             msPerPass = round(1000 * time / fit$passes, 1))
})
cat(sprintf("n = %d, K = %d, %d ties\n", n, K, length(i)))
print(do.call(rbind, rows), row.names = FALSE)
