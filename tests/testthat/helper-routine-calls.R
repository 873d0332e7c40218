# Calls of the three compiled routines with every argument in place, so that a
# test names only what it changes. Defaults describe one set holding every unit,
# unit weights and cell weights of 1, no bounds and the eps clamp at 0.01.

callMeanByBlocks <- function(M, clu, nClu = as.integer(max(clu) + 1L),
                             setSizes = dim(M)[1], diagonal = "same",
                             borderType = "none", bordersMatLower = NULL,
                             bordersMatUpper = NULL, bordersSeperateLower = NULL,
                             bordersSeperateUpper = NULL, regularize = FALSE,
                             eps = 0.01) {
  Tessarin:::.meanByBlocksRoutine(M, clu, nClu, setSizes, diagonal, borderType,
                                  bordersMatLower, bordersMatUpper,
                                  bordersSeperateLower, bordersSeperateUpper,
                                  regularize, eps)
}

callKmBlock <- function(M, clu, weights = array(1, dim(M)),
                        unitWeights = rep(1, dim(M)[1]), setSizes = dim(M)[1],
                        nClu = as.integer(max(clu) + 1L), diagonal = "same",
                        weightClusterSize = 1, borderType = "none",
                        bordersMatLower = NULL, bordersMatUpper = NULL,
                        bordersSeperateLower = NULL, bordersSeperateUpper = NULL,
                        maxNoImprove = 0L, regularize = FALSE, eps = 0.01) {
  Tessarin:::.kmBlockRoutine(M, clu, weights, unitWeights, setSizes, nClu,
                             diagonal, weightClusterSize, borderType,
                             bordersMatLower, bordersMatUpper,
                             bordersSeperateLower, bordersSeperateUpper,
                             maxNoImprove, regularize, eps)
}

callCritFunction <- function(M, clu, weights = array(1, dim(M)),
                             unitWeights = rep(1, dim(M)[1]),
                             nClusters = as.integer(max(clu) + 1L),
                             setSizes = dim(M)[1], weightClusterSize = 1,
                             diagonal = "same", borderType = "none",
                             bordersMatLower = NULL, bordersMatUpper = NULL,
                             bordersSeperateLower = NULL,
                             bordersSeperateUpper = NULL, regularize = FALSE,
                             eps = 0.01) {
  Tessarin:::.critFunctionRoutine(M, clu, weights, unitWeights, nClusters,
                                  setSizes, weightClusterSize, diagonal,
                                  borderType, bordersMatLower, bordersMatUpper,
                                  bordersSeperateLower, bordersSeperateUpper,
                                  regularize, eps)
}

# Calls a routine wrapper with a list of arguments, replacing some of them;
# NULL replacements are kept (a NULL bound is a value, not a deletion).
callWith <- function(routine, args, ...) {
  changes <- list(...)
  args[names(changes)] <- changes
  do.call(routine, args)
}

# Three units in one set, one relation: units 0 and 1 form cluster 0, unit 2
# cluster 1. Its block densities are small enough to work out by hand.
threeUnitNetwork <- function() {
  array(c(1, 1, 0,
          1, 0, 0,
          0, 1, 1), dim = c(3, 3, 1))
}

# Unbounded density bounds of the shapes the routines need.
openCubeBounds <- function(k, r) {
  list(lower = array(-Inf, c(k, k, r)), upper = array(Inf, c(k, k, r)))
}

# R's generator state after `draws` uniform draws from set.seed(seed).
seedAfterDraws <- function(seed, draws) {
  withr::with_preserve_seed({
    set.seed(seed)
    if (draws > 0) stats::runif(draws)
    get(".Random.seed", envir = globalenv())
  })
}
