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

# A sparse problem with ties planted on its partition: 0.9 within a
# cluster, 0.3 between clusters whose numbers agree modulo 9 (so that the
# blocks between two sets, all of a two-mode network's, have structure too),
# 0.03 elsewhere, full-mantissa values; the start is the planted partition
# with a share of the units put in clusters of their set drawn at random, so
# that a search moves units back.
plantedSparseProblem <- function(setSizes, nClu, layout = "linked", pairsOnce = FALSE,
                                 moved = 0.3) {
  p <- sparseProblem(setSizes, nClu, layout = layout, density = 0, pairsOnce = pairsOnce)
  planted <- p$clu
  n <- length(planted)
  chance <- ifelse(outer(planted, planted, "=="), 0.9,
                   ifelse(outer(planted %% 9, planted %% 9, "=="), 0.3, 0.03))
  x <- (matrix(runif(n * n), n) < chance) * fullPrecisionUniform(n * n)
  diag(x) <- 0
  if (pairsOnce || layout == "twoMode") x[lower.tri(x)] <- t(x)[lower.tri(x)]
  p$M[, , 1] <- x * (p$W[, , 1] > 0 | t(p$W[, , 1]) > 0)
  p$relations <- list(methods::as(methods::as(Matrix::Matrix(p$M[, , 1], sparse = TRUE),
                                              "generalMatrix"), "dgCMatrix"))
  sets <- rep(seq_along(setSizes), setSizes)
  first <- c(0L, cumsum(nClu))[sets]
  shuffled <- sample.int(n, round(moved * n))
  p$clu[shuffled] <- first[shuffled] +
    as.integer(floor(runif(length(shuffled)) * nClu[sets[shuffled]]))
  p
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

# The same network with valued ties for a tie model: counts that are not
# whole (values scaled to (0, 4], so that no two costs of a pass come
# within rounding) for "poisson" and "dcpoisson", reals of both signs for
# "gaussian"; absent ties stay 0.
valuedSparseProblem <- function(p, model) {
  scale <- switch(model, gaussian = function(x) ifelse(x == 0, 0, 6 * x - 3),
                  function(x) 4 * x)
  p$M[] <- scale(p$M)
  p$relations <- lapply(seq_len(dim(p$M)[3]), function(r) {
    m <- methods::as(Matrix::Matrix(p$M[, , r], sparse = TRUE), "generalMatrix")
    methods::as(m, "dgCMatrix")
  })
  p
}

# The exposures of a sparse problem (n x 2 x R) for a degree-corrected model.
problemExposures <- function(p, diagonal) {
  Tessarin:::degreeExposures(p$relations, p$counted, p$setSizes, p$directed,
                             diagonal)
}

# The sparse routines' arguments with a tie model (and the exposures of a
# degree-corrected one).
valuedSparseArgs <- function(p, unitWeights, opts, bounds, maxNoImprove, model,
                             exposures = NULL) {
  c(sparseRoutineArgs(p, unitWeights, opts, bounds, maxNoImprove),
    list(exposures = exposures, tieModel = model))
}

# The criterion of a partition as the block form defines it, in plain R:
# the block means over every cell the densities read (the whole matrix, the
# diagonal unless ignored), exposed e_i^out e_j^in under "dcpoisson"; then
# over the counted cells (weights W) of every block, relation by relation,
# the block cost of its weighted sum, squares and weight; then the size
# terms. Poisson rates are floored at eps.
referenceBlockCriterion <- function(p, clu, model, opts, unitWeights,
                                    exposures = NULL) {
  n <- sum(p$setSizes)
  K <- sum(p$nClu)
  g <- clu + 1L
  nRel <- dim(p$M)[3]
  total <- 0
  IM <- array(0, c(K, K, nRel))
  for (r in seq_len(nRel)) {
    x <- p$M[, , r]
    cellW <- matrix(1, n, n)
    if (model == "dcpoisson") cellW <- outer(exposures[, 1, r], exposures[, 2, r])
    readW <- cellW
    countW <- p$W[, , r] * cellW
    if (opts$diagonal == "ignore") {
      diag(readW) <- 0
      diag(countW) <- 0
    }
    sums <- rowsum(t(rowsum(x * (readW != 0), g)), g)
    weights <- rowsum(t(rowsum(readW, g)), g)
    mu <- t(sums) / t(weights)
    if (model != "gaussian") mu <- pmax(mu, opts$eps)
    # A cluster of one unit whose diagonal is ignored has no cell of its
    # own: its block takes the mean of its set's superblock.
    unitSets <- rep(seq_along(p$setSizes), p$setSizes)
    superblock <- t(rowsum(t(rowsum(x * (readW != 0), unitSets)), unitSets)) /
      t(rowsum(t(rowsum(readW, unitSets)), unitSets))
    clusterSets <- rep(seq_along(p$nClu), p$nClu)
    for (a in seq_len(K)) {
      if (weights[a, a] == 0 && opts$diagonal != "same") {
        mu[a, a] <- superblock[clusterSets[a], clusterSets[a]]
      }
    }
    IM[, , r] <- mu
    cs <- t(rowsum(t(rowsum(x * (countW != 0), g)), g))
    cq <- t(rowsum(t(rowsum(x^2 * (countW != 0), g)), g))
    cw <- t(rowsum(t(rowsum(countW, g)), g))
    cost <- if (model == "gaussian") (cq - 2 * mu * cs + mu^2 * cw) / 2 else
      cw * mu - cs * log(mu)
    total <- total + sum(cost[cw != 0])
  }
  sizes <- tabulate(g, K)
  sets <- rep(seq_along(p$nClu), p$nClu)
  logProp <- log(sizes / p$setSizes[sets])
  list(criterion = total - sum(unitWeights * logProp[g]) * opts$weightClusterSize,
       IM = IM)
}

# The dense engine's form of a degree-corrected network: Poisson over cell
# weights w e_i^out e_j^in and values x / (e_i^out e_j^in) (0 where the
# exposure is 0), its criterion summed cell by cell.
referenceDensePoissonForm <- function(p, clu, opts, unitWeights, exposures) {
  n <- sum(p$setSizes)
  K <- sum(p$nClu)
  g <- clu + 1L
  total <- 0
  for (r in seq_len(dim(p$M)[3])) {
    e <- outer(exposures[, 1, r], exposures[, 2, r])
    xw <- ifelse(e > 0, p$M[, , r] / e, 0)
    readW <- e
    if (opts$diagonal == "ignore") diag(readW) <- 0
    mu <- t(rowsum(t(rowsum(readW * xw, g)), g)) / t(rowsum(t(rowsum(readW, g)), g))
    mu <- pmax(mu, opts$eps)
    w <- p$W[, , r] * readW
    cellMu <- mu[cbind(rep(g, n), rep(g, each = n))]
    terms <- w * (cellMu - xw * log(cellMu))
    total <- total + sum(terms[w != 0])
  }
  sizes <- tabulate(g, K)
  sets <- rep(seq_along(p$nClu), p$nClu)
  logProp <- log(sizes / p$setSizes[sets])
  total - sum(unitWeights * logProp[g]) * opts$weightClusterSize
}

# Two searches from the same state of R's generator: `first` and `second`
# (functions of no argument) are run in turn from it, and the second must
# leave the generator where the first left it. Their results, in a list.
fromSameStream <- function(first, second, info) {
  seed <- get(".Random.seed", envir = globalenv())
  one <- first()
  afterFirst <- get(".Random.seed", envir = globalenv())
  assign(".Random.seed", seed, envir = globalenv())
  two <- second()
  expect_identical(get(".Random.seed", envir = globalenv()), afterFirst, info = info)
  list(one, two)
}

# A sparse search that reaches the dense one's partition, with its criterion
# and densities.
expectSameSearch <- function(sparse, dense, info) {
  expect_identical(sparse$bestClu, dense$bestClu, info = info)
  expectCriterionAgrees(sparse$bestCf, dense$bestCf, info)
  expect_equal(sparse$IM, dense$IM, tolerance = 1e-12, info = info)
}
