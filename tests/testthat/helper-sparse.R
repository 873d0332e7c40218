# Networks for the comparisons of the sparse routines with the dense ones:
# the same network in both forms, the dense tie and weight arrays and the
# sparse relations (dgCMatrix) with their counted superblocks.

# A random network of the given layout. "linked" sets count every cell, as
# the dense model does for a square network split into sets; "twoMode" has
# two sets and counts only the cells from the first to the second, with the
# ties mirrored as the two-mode layout of the R functions has them. Tie
# values are "continuous" (full-mantissa values in (0, 1], so that no two
# candidate costs of a pass come within rounding of each other) or "binary".
# `undirected` makes the ties symmetric; `pairsOnce` (which needs them so)
# counts each pair once, its cell below the diagonal of weight 0, as an
# undirected network of the R functions has it.
sparseProblem <- function(setSizes, nClu, nRel = 1L, layout = "linked",
                          values = "continuous", density = 0.3,
                          undirected = pairsOnce, pairsOnce = FALSE) {
  n <- sum(setSizes)
  S <- length(setSizes)
  counted <- array(1L, c(S, S, nRel))
  if (layout == "twoMode") {
    counted[] <- 0L
    counted[1, 2, ] <- 1L
  }
  sets <- rep(seq_len(S), setSizes)
  M <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) {
    tie <- matrix(runif(n * n) < density, n)
    x <- if (values == "binary") tie + 0 else tie * fullPrecisionUniform(n * n)
    if (undirected || layout == "twoMode") {
      x[lower.tri(x)] <- t(x)[lower.tri(x)]
    }
    if (layout == "twoMode") x[outer(sets, sets, "==")] <- 0
    M[, , r] <- x
  }
  W <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) {
    W[, , r] <- counted[sets, sets, r]
    if (pairsOnce) W[, , r][lower.tri(W[, , r])] <- 0
  }
  relations <- lapply(seq_len(nRel), function(r) {
    methods::as(Matrix::Matrix(M[, , r], sparse = TRUE), "generalMatrix")
  })
  relations <- lapply(relations, function(m) methods::as(m, "dgCMatrix"))
  list(M = M, W = W, relations = relations, counted = counted, directed = !pairsOnce,
       setSizes = as.integer(setSizes), nClu = as.integer(nClu),
       clu = randomPartition(setSizes, nClu))
}

# Density bounds that both routines read alike: ordered, equal and one-sided
# pairs, and pairs at 0 or 1, which give densities a cell cannot have.
sparseBounds <- function(nClusters, nRel) {
  b <- randomBounds(nClusters, nRel,
                    kinds = c("ordered", "ordered", "equal", "openLow", "openHigh"))
  b[c("bordersMatLower", "bordersMatUpper")]
}

sparseRoutineArgs <- function(p, unitWeights, opts, bounds, maxNoImprove) {
  list(relations = p$relations, counted = p$counted, directed = p$directed, clu = p$clu,
       unitWeights = unitWeights, setSizes = p$setSizes, nClu = p$nClu,
       diagonal = opts$diagonal, weightClusterSize = opts$weightClusterSize,
       borderType = opts$borderType, bordersMatLower = bounds$bordersMatLower,
       bordersMatUpper = bounds$bordersMatUpper, maxNoImprove = maxNoImprove,
       regularize = opts$regularize, eps = opts$eps)
}

denseRoutineArgs <- function(p, unitWeights, opts, bounds, maxNoImprove) {
  list(M = p$M, clu = p$clu, weights = p$W, unitWeights = unitWeights,
       setSizes = p$setSizes, nClu = p$nClu, diagonal = opts$diagonal,
       weightClusterSize = opts$weightClusterSize, borderType = opts$borderType,
       bordersMatLower = bounds$bordersMatLower,
       bordersMatUpper = bounds$bordersMatUpper, bordersSeperateLower = NULL,
       bordersSeperateUpper = NULL, maxNoImprove = maxNoImprove,
       regularize = opts$regularize, eps = opts$eps)
}

# Criteria agree when both are the same non-finite value or when they lie
# within 1e-9 of each other relative to their size.
expectCriterionAgrees <- function(sparse, dense, info) {
  if (!is.finite(dense) || !is.finite(sparse)) {
    expect_identical(sparse, dense, info = info)
  } else {
    expect_lte(abs(sparse - dense), 1e-9 * max(1, abs(dense)), label = info)
  }
}
