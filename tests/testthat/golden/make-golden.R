# Writes golden/fits.rds: full fits of kmBlock() from fixed seeds over both
# engines and the options that reach the compiled search, with the networks
# they ran on. test-golden-fits.R fits them again and compares by
# identical(). Run from the top of a clone against an installed build of the
# revision whose results are to be kept:
#   R_LIBS=/path/to/lib Rscript tests/testthat/golden/make-golden.R
# Write it again only when a change is meant to change results, and say so.
suppressPackageStartupMessages(library(Tessarin))
source(file.path("tests", "testthat", "helper-golden.R"))
RNGkind("Mersenne-Twister", "Inversion", "Rejection")

blocks3 <- matrix(c(0.8, 0.1, 0.2,
                    0.1, 0.7, 0.1,
                    0.3, 0.1, 0.9), 3, byrow = TRUE)
symmetric <- function(x) {
  x[lower.tri(x)] <- t(x)[lower.tri(x)]
  x
}
planted <- function(seed, ...) withr::with_seed(seed, simulateBlockmodel(...)$network)

# Tie values with full mantissas, so that the dense cell layout, not the bit
# layout, runs.
continuous <- function(seed, n, nRel = 1L) {
  withr::with_seed(seed, {
    x <- array(runif(n * n * nRel) * (runif(n * n * nRel) < 0.5), c(n, n, nRel))
    if (nRel == 1L) x[, , 1] else x
  })
}
withMissing <- function(x, seed, share = 0.08) {
  withr::with_seed(seed, x[sample.int(length(x), ceiling(share * length(x)))] <- NA)
  x
}
asSparse <- function(x) Matrix::Matrix(x, sparse = TRUE)

oneMode <- planted(101, clusterSizes = c(6, 6, 6), densities = blocks3)
twoRel <- planted(102, clusterSizes = c(6, 5, 5),
                  densities = array(c(blocks3, t(blocks3)), c(3, 3, 2)))
undirected <- planted(103, clusterSizes = c(6, 6, 5), densities = symmetric(blocks3),
                      directed = FALSE)
twoMode <- planted(104, clusterSizes = list(c(6, 5), c(4, 5)),
                   densities = matrix(c(0.85, 0.1, 0.15, 0.75), 2), twoMode = TRUE)
linked <- planted(105, clusterSizes = list(c(5, 5), c(4, 4)),
                  densities = matrix(c(0.9, 0.1, 0.8, 0.1,
                                       0.1, 0.9, 0.1, 0.8,
                                       0.8, 0.1, 0.9, 0.1,
                                       0.1, 0.8, 0.1, 0.9), 4))
valued <- continuous(106, 16L)
valuedTwoRel <- continuous(107, 14L, 2L)
cellWeights <- withr::with_seed(108, matrix(round(runif(18 * 18, 0.2, 2), 2), 18))
unitWeights <- withr::with_seed(109, round(runif(18, 0.5, 1.5), 2))
lower3 <- array(0, c(3, 3, 1))
upper3 <- array(1, c(3, 3, 1))
lower3[1, 1, 1] <- 0.85
upper3[2, 3, 1] <- 0.02
outerLower <- array(0.3, c(3, 3, 1))
outerUpper <- array(0.6, c(3, 3, 1))

cases <- list(
  list(name = "dense one-mode 0/1, k = 3", network = oneMode, args = list(k = 3L)),
  list(name = "dense one-mode 0/1, k = 2", network = oneMode, args = list(k = 2L)),
  list(name = "dense one-mode 0/1, k = 4, two relations", network = twoRel,
       args = list(k = 4L)),
  list(name = "dense valued ties", network = valued, args = list(k = 3L)),
  list(name = "dense valued ties, two relations, k = 2", network = valuedTwoRel,
       args = list(k = 2L)),
  list(name = "dense undirected", network = undirected, args = list(k = 3L, directed = FALSE)),
  list(name = "dense undirected valued", network = symmetric(valued),
       args = list(k = 3L, directed = FALSE)),
  list(name = "dense two-mode", network = twoMode, args = list(k = c(2L, 2L))),
  list(name = "dense linked sets", network = linked,
       args = list(k = c(2L, 2L), setSizes = c(10L, 8L))),
  list(name = "dense bounds inside", network = oneMode,
       args = list(k = 3L, borderType = "inside", lower = lower3, upper = upper3)),
  list(name = "dense bounds outside", network = valued,
       args = list(k = 3L, borderType = "outside", lower = outerLower, upper = outerUpper)),
  list(name = "dense regularised", network = oneMode, args = list(k = 3L, regularize = TRUE)),
  list(name = "dense regularised valued, eps 0.05", network = valued,
       args = list(k = 3L, regularize = TRUE, eps = 0.05)),
  list(name = "dense cell and unit weights", network = oneMode,
       args = list(k = 3L, weights = cellWeights, unitWeights = unitWeights)),
  list(name = "dense unit weights, no size term", network = oneMode,
       args = list(k = 3L, unitWeights = unitWeights, weightClusterSize = 0)),
  list(name = "dense na absent", network = withMissing(oneMode, 110),
       args = list(k = 3L, na = "absent")),
  list(name = "dense na zero", network = withMissing(valued, 111),
       args = list(k = 3L, na = "zero")),
  list(name = "dense diagonal same", network = oneMode, args = list(k = 3L, diagonal = "same")),
  list(name = "dense diagonal separate", network = valued,
       args = list(k = 3L, diagonal = "separate")),
  list(name = "dense diagonal separate with diagonal bounds", network = oneMode,
       args = list(k = 3L, diagonal = "separate", borderType = "inside",
                   diagonalLower = matrix(0.2, 3, 1), diagonalUpper = matrix(0.4, 3, 1))),
  list(name = "sparse one-mode 0/1", network = asSparse(oneMode),
       args = list(k = 3L, engine = "sparse")),
  list(name = "sparse one-mode 0/1, k = 2", network = asSparse(oneMode),
       args = list(k = 2L, engine = "sparse")),
  list(name = "sparse two relations, k = 4",
       network = list(asSparse(twoRel[, , 1]), asSparse(twoRel[, , 2])),
       args = list(k = 4L, engine = "sparse")),
  list(name = "sparse valued ties", network = asSparse(valued),
       args = list(k = 3L, engine = "sparse")),
  list(name = "sparse undirected", network = asSparse(undirected),
       args = list(k = 3L, directed = FALSE, engine = "sparse")),
  list(name = "sparse undirected valued", network = asSparse(symmetric(valued)),
       args = list(k = 3L, directed = FALSE, engine = "sparse")),
  list(name = "sparse two-mode", network = asSparse(twoMode),
       args = list(k = c(2L, 2L), engine = "sparse")),
  list(name = "sparse linked sets", network = asSparse(linked),
       args = list(k = c(2L, 2L), setSizes = c(10L, 8L), engine = "sparse")),
  list(name = "sparse bounds inside", network = asSparse(oneMode),
       args = list(k = 3L, borderType = "inside", lower = lower3, upper = upper3,
                   engine = "sparse")),
  list(name = "sparse bounds outside", network = asSparse(valued),
       args = list(k = 3L, borderType = "outside", lower = outerLower, upper = outerUpper,
                   engine = "sparse")),
  list(name = "sparse regularised", network = asSparse(oneMode),
       args = list(k = 3L, regularize = TRUE, engine = "sparse")),
  list(name = "sparse unit weights", network = asSparse(oneMode),
       args = list(k = 3L, unitWeights = unitWeights, weightClusterSize = 2.5,
                   engine = "sparse")),
  list(name = "sparse diagonal same", network = asSparse(oneMode),
       args = list(k = 3L, diagonal = "same", engine = "sparse")),
  list(name = "sparse from a dense matrix, na zero", network = withMissing(valued, 112),
       args = list(k = 3L, na = "zero", engine = "sparse"))
)

for (i in seq_along(cases)) {
  cases[[i]]$seed <- 5000L + i
  cases[[i]]$expected <- goldenOutcome(cases[[i]])
}
out <- file.path("tests", "testthat", "golden", "fits.rds")
saveRDS(cases, out, version = 2)
cat(sprintf("%d golden fits written to %s\n", length(cases), out))
