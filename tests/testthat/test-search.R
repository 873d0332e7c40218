# The local search: which cluster each unit takes, how ties are drawn, how
# empty clusters are refilled, when the search stops and what it returns.

# A network in which only diagonal cells count and every diagonal density is
# fixed by bounds with lower = upper: a unit's cost in a cluster is then the
# cost of its own diagonal tie against that cluster's fixed density (plus the
# cluster-size term), whatever the other units do.
diagonalNetwork <- function(x, relation = rep(1L, length(x)), nRelations = 1L) {
  n <- length(x)
  M <- array(0, c(n, n, nRelations))
  W <- array(0, c(n, n, nRelations))
  for (i in seq_len(n)) {
    M[i, i, relation[i]] <- x[i]
    W[i, i, relation[i]] <- 1
  }
  list(M = M, W = W)
}

fitFixedDiagonal <- function(net, clu, densities, weightClusterSize = 0,
                             unitWeights = rep(1, length(clu)), maxNoImprove = 0L) {
  densities <- as.matrix(densities)
  open <- openCubeBounds(nrow(densities), ncol(densities))
  callKmBlock(net$M, clu, weights = net$W, unitWeights = unitWeights,
              nClu = nrow(densities), diagonal = "seperate",
              weightClusterSize = weightClusterSize, borderType = "inside",
              bordersMatLower = open$lower, bordersMatUpper = open$upper,
              bordersSeperateLower = densities, bordersSeperateUpper = densities,
              maxNoImprove = maxNoImprove)
}

# Units without any positive cell weight and without a size weight cost
# exactly 0 in every cluster of their set that has units: each of them ties.
fitFreeUnits <- function(clu, setSizes, nClu, maxNoImprove) {
  n <- length(clu)
  callKmBlock(array(0.5, c(n, n, 1)), clu, weights = array(0, c(n, n, 1)),
              setSizes = setSizes, nClu = nClu, weightClusterSize = 0,
              maxNoImprove = maxNoImprove)
}

test_that("in the two-unit example each unit keeps the cheaper cluster without a draw", {
  # Densities [0.5, 0.9; 0.2, 0.5] held by bounds. Unit 0 costs 1.0217 in
  # cluster 0 and 2.0794 in cluster 1; unit 1 the same the other way round.
  M <- array(c(0, 0, 1, 0), c(2, 2, 1))
  bounds <- openCubeBounds(2, 1)
  bounds$lower[1, 2, 1] <- bounds$upper[1, 2, 1] <- 0.9
  bounds$lower[2, 1, 1] <- bounds$upper[2, 1, 1] <- 0.2
  set.seed(42)
  before <- .Random.seed
  fit <- callKmBlock(M, c(0L, 1L), diagonal = "ignore", borderType = "inside",
                     bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                     maxNoImprove = 2L)
  expect_identical(.Random.seed, before)
  expect_identical(fit$bestClu, c(0L, 1L))
  expect_equal(fit$bestCf, 1.7148, tolerance = 1e-4)
  expect_identical(fit$IM, array(c(0.5, 0.2, 0.9, 0.5), c(2, 2, 1)))
  # The two costs of unit 0 differ by the criterion between its placements.
  expect_equal(-log(0.9) - log(1 - 0.2) - log(0.5), 1.0217, tolerance = 1e-4)
  expect_equal(-log(0.5) - log(1 - 0.5) - log(0.5), 2.0794, tolerance = 1e-4)
})

test_that("exact ties are broken by uniform draws, one per tie, in candidate order", {
  # Four clusters with fixed diagonal densities in three relations. Units 0-3
  # fit clusters 0-3 in relation 1 and hold them; unit 4 starts in the wrong
  # cluster, so the first pass improves. Then, in candidate order:
  #   unit 5 (relation 2, densities 0.1 0.1 0.9 0.9, tie 0.9): a tie at
  #     cluster 1, a strict improvement at 2, a new tie at 3 (threshold 1/2);
  #   unit 6 (relation 3, densities 0.5 0.5 0.5 0.1, tie 0.5): a three-way
  #     tie, thresholds 1/2 and 1/3;
  #   unit 7 (relation 2, tie 0.1): a two-way tie.
  densities <- cbind(c(0.1, 0.35, 0.65, 0.9), c(0.1, 0.1, 0.9, 0.9), c(0.5, 0.5, 0.5, 0.1))
  x <- c(densities[, 1], 0.9, 0.9, 0.5, 0.1)
  net <- diagonalNetwork(x, relation = c(1L, 1L, 1L, 1L, 1L, 2L, 3L, 2L), nRelations = 3L)
  start <- c(0L, 1L, 2L, 3L, 0L, 0L, 0L, 0L)
  seen <- list()
  for (seed in 1:12) {
    set.seed(seed)
    fit <- fitFixedDiagonal(net, start, densities)
    after <- .Random.seed
    # The first pass improves and draws 5 numbers; the second only ties the
    # criterion and draws 5 more; then the search stops.
    u <- withr::with_seed(seed, runif(5))
    unit5 <- if (u[2] < 1 / 2) 3L else 2L
    unit6 <- if (u[4] < 1 / 3) 2L else if (u[3] < 1 / 2) 1L else 0L
    unit7 <- if (u[5] < 1 / 2) 1L else 0L
    expected <- c(0L, 1L, 2L, 3L, 3L, unit5, unit6, unit7)
    expect_identical(fit$bestClu, expected, info = seed)
    expect_identical(after, seedAfterDraws(seed, 10), info = seed)
    seen[[seed]] <- c(u[2] >= 1 / 3 && u[2] < 1 / 2, unit6)
  }
  # The seeds exercise a draw between 1/3 and 1/2 after the improvement (it
  # must still pick cluster 3) and every outcome of the three-way tie.
  expect_true(any(vapply(seen, `[`, numeric(1), 1) == 1))
  expect_setequal(vapply(seen, `[`, numeric(1), 2), 0:2)
})

test_that("a pass that only ties the best criterion does not replace the best partition", {
  densities <- cbind(c(0.1, 0.35, 0.65, 0.9), c(0.1, 0.1, 0.9, 0.9), c(0.5, 0.5, 0.5, 0.1))
  x <- c(densities[, 1], 0.9, 0.9, 0.5, 0.1)
  net <- diagonalNetwork(x, relation = c(1L, 1L, 1L, 1L, 1L, 2L, 3L, 2L), nRelations = 3L)
  start <- c(0L, 1L, 2L, 3L, 0L, 0L, 0L, 0L)
  moved <- 0
  for (seed in 1:12) {
    u <- withr::with_seed(seed, runif(10))
    # Where the second pass moves unit 7, the result still has the first
    # pass's placement of it.
    if ((u[5] < 1 / 2) != (u[10] < 1 / 2)) {
      moved <- moved + 1
      set.seed(seed)
      fit <- fitFixedDiagonal(net, start, densities, maxNoImprove = 0L)
      expect_identical(fit$bestClu[8], if (u[5] < 1 / 2) 1L else 0L, info = seed)
    }
  }
  expect_gt(moved, 0)
})

# Block and diagonal densities both fixed by bounds with lower = upper.
fitFixedDensities <- function(M, W, clu, blocks, diagonals, setSizes, nClu) {
  callKmBlock(M, clu, weights = W, setSizes = setSizes, nClu = nClu,
              diagonal = "seperate", weightClusterSize = 0, borderType = "inside",
              bordersMatLower = blocks, bordersMatUpper = blocks,
              bordersSeperateLower = diagonals, bordersSeperateUpper = diagonals,
              maxNoImprove = 0L)
}

test_that("a unit moved early in the pass is seen in its new cluster by later units", {
  # Unit 0 leaves cluster 0 for cluster 1 (its heavy diagonal tie fits there).
  # Unit 1's only counted cell is its tie of 1 to unit 0, and ties within a
  # cluster have density 0.9, across clusters 0.1: it follows unit 0 only if
  # it sees the move. Units 2 and 3 hold clusters 0 and 1.
  M <- array(0, c(4, 4, 1))
  W <- M
  M[1, 1, 1] <- 0.9
  W[1, 1, 1] <- 3
  M[2, 1, 1] <- W[2, 1, 1] <- 1
  M[3, 3, 1] <- 0.1
  M[4, 4, 1] <- 0.9
  W[3, 3, 1] <- W[4, 4, 1] <- 1
  blocks <- array(c(0.9, 0.1, 0.1, 0.9), c(2, 2, 1))
  set.seed(16)
  before <- .Random.seed
  fit <- fitFixedDensities(M, W, c(0L, 0L, 0L, 1L), blocks, matrix(c(0.1, 0.9), 2, 1),
                           setSizes = 4L, nClu = 2L)
  expect_identical(fit$bestClu, c(1L, 1L, 0L, 1L))
  expect_identical(.Random.seed, before)
})

test_that("units of another set enter a unit's cost through the blocks between the sets", {
  # Unit 0 (first set) has one counted cell, a tie of 1 to unit 3 (second
  # set); its best cluster is 0 while unit 3 is in cluster 2 and 1 once unit 3
  # has moved to cluster 3. Its candidates stay the first set's clusters.
  M <- array(0, c(6, 6, 1))
  W <- M
  M[4, 4, 1] <- 0.9
  W[4, 4, 1] <- 3
  M[1, 4, 1] <- W[1, 4, 1] <- 1
  for (u in c(2, 3, 5, 6)) {
    M[u, u, 1] <- if (u %% 3 == 0) 0.9 else 0.1
    W[u, u, 1] <- 1
  }
  blocks <- array(0.5, c(4, 4, 1))
  blocks[1, 3, 1] <- blocks[2, 4, 1] <- 0.9
  blocks[2, 3, 1] <- blocks[1, 4, 1] <- 0.1
  fit <- fitFixedDensities(M, W, c(1L, 0L, 1L, 2L, 2L, 3L), blocks,
                           matrix(c(0.1, 0.9, 0.1, 0.9), 4, 1),
                           setSizes = c(3L, 3L), nClu = c(2L, 2L))
  expect_identical(fit$bestClu, c(1L, 0L, 1L, 3L, 2L, 3L))
})

test_that("a set with a single cluster draws nothing", {
  set.seed(7)
  fit <- fitFreeUnits(c(0L, 0L, 0L, 1L, 2L, 1L, 2L), setSizes = c(3L, 4L),
                      nClu = c(1L, 2L), maxNoImprove = 0L)
  # Only the four units of the second set tie, in one pass.
  expect_identical(.Random.seed, seedAfterDraws(7, 4))
  expect_identical(fit$bestClu, c(0L, 0L, 0L, 1L, 2L, 1L, 2L))
  set.seed(7)
  before <- .Random.seed
  fit <- fitFreeUnits(rep(0L, 5), setSizes = 5L, nClu = 1L, maxNoImprove = 4L)
  expect_identical(.Random.seed, before)
  expect_identical(fit$bestClu, rep(0L, 5))
})

test_that("the search stops after maxNoImprove + 1 passes without improvement", {
  # Six free units in three clusters: two draws per unit and pass, and the
  # criterion is always 0, so no pass improves.
  clu <- c(0L, 1L, 2L, 0L, 1L, 2L)
  for (m in list(0L, 1L, 2L, 5L, 2.9, -0.5)) {
    set.seed(8)
    fit <- fitFreeUnits(clu, 6L, 3L, m)
    # A double is truncated to an integer count.
    expect_identical(.Random.seed, seedAfterDraws(8, (trunc(m) + 1) * 12), info = m)
    expect_identical(fit$bestClu, clu, info = m)
    expect_identical(fit$bestCf, 0, info = m)
  }
  # A negative or missing maxNoImprove runs no pass at all.
  for (m in list(-1L, -7L, NA_integer_, NA, NA_real_, -1.5)) {
    set.seed(8)
    before <- .Random.seed
    fitFreeUnits(clu, 6L, 3L, m)
    expect_identical(.Random.seed, before, info = m)
  }
})

test_that("with maxNoImprove -1 or NA the start is returned with its criterion and densities", {
  set.seed(9)
  M <- array(runif(6 * 6 * 2), c(6, 6, 2))
  clu <- c(1L, 0L, 1L, 2L, 2L, 3L)
  for (m in list(-1L, NA_integer_)) {
    for (diagonal in c("same", "seperate")) {
      set.seed(10)
      before <- .Random.seed
      fit <- callKmBlock(M, clu, setSizes = c(3L, 3L), nClu = c(2L, 2L),
                         diagonal = diagonal, maxNoImprove = m)
      expect_identical(.Random.seed, before)
      expect_identical(fit$bestClu, clu)
      expect_identical(fit$bestCf, callCritFunction(M, clu, setSizes = c(3L, 3L),
                                                    diagonal = diagonal))
      expect_identical(fit$IM, callMeanByBlocks(M, clu, nClu = c(2L, 2L), setSizes = c(3L, 3L),
                                                diagonal = diagonal)$meansByBlocs)
    }
  }
})

test_that("a start whose criterion is not a number is returned after maxNoImprove + 1 passes", {
  # All ties are 1 and eps is 0, so every density is 1 and the two counted
  # cells between units 0 and 1 give 0 * log(0). Units 2 and 3 are free and
  # draw once each per pass.
  M <- array(1, c(4, 4, 1))
  W <- array(0, c(4, 4, 1))
  W[1, 2, 1] <- W[2, 1, 1] <- 1
  start <- c(0L, 0L, 1L, 1L)
  for (m in c(0L, 3L)) {
    set.seed(11)
    fit <- callKmBlock(M, start, weights = W, unitWeights = c(1, 1, 0, 0),
                       diagonal = "ignore", maxNoImprove = m, eps = 0)
    expect_true(is.nan(fit$bestCf))
    expect_identical(fit$bestClu, start)
    expect_identical(fit$IM, array(1, c(2, 2, 1)))
    expect_identical(.Random.seed, seedAfterDraws(11, 2 * (m + 1)), info = m)
  }
})

test_that("an empty cluster is refilled with the unit placed at the highest cost", {
  # Three units all in cluster 0 of two; cluster 1, being empty, costs +Inf
  # in the pass. Unit 1 fits cluster 0 worst and moves; the result keeps it.
  net <- diagonalNetwork(c(0.1, 0.9, 0.3))
  set.seed(12)
  before <- .Random.seed
  fit <- fitFixedDiagonal(net, c(0L, 0L, 0L), c(0.2, 0.8), weightClusterSize = 0.1)
  expect_identical(.Random.seed, before)
  expect_identical(fit$bestClu, c(0L, 1L, 0L))
  start <- fitFixedDiagonal(net, c(0L, 0L, 0L), c(0.2, 0.8), weightClusterSize = 0.1,
                            maxNoImprove = -1L)
  expect_lt(fit$bestCf, start$bestCf)
  expected <- sum(-(c(0.1, 0.9, 0.3) * log(c(0.2, 0.8, 0.2)) +
                    (1 - c(0.1, 0.9, 0.3)) * log(1 - c(0.2, 0.8, 0.2)))) +
    0.1 * -(2 * log(2 / 3) + log(1 / 3))
  expect_equal(fit$bestCf, expected, tolerance = 1e-14)
})

test_that("a unit alone in its cluster is never taken to refill another", {
  # Units 0-2 sit in cluster 0, unit 3 alone in cluster 1, cluster 2 empty.
  # Unit 3 has the highest cost (its large unit weight), but moving it would
  # empty cluster 1, so the next costliest unit, unit 1, goes to cluster 2.
  net <- diagonalNetwork(c(0.2, 0.3, 0.22, 0.5))
  fit <- fitFixedDiagonal(net, c(0L, 0L, 0L, 1L), c(0.2, 0.5, 0.3),
                          weightClusterSize = 0.001, unitWeights = c(1, 1, 1, 100))
  expect_identical(fit$bestClu, c(0L, 2L, 0L, 1L))
})

test_that("the result carries the names of clu and leaves clu unchanged", {
  set.seed(13)
  M <- array(runif(6 * 6), c(6, 6, 1))
  clu <- c(a = 0L, b = 1L, c = 0L, d = 1L, e = 2L, f = 2L)
  keep <- clu + 0L
  for (m in c(-1L, 0L, 3L)) {
    fit <- callKmBlock(M, clu, nClu = 3L, maxNoImprove = m)
    expect_named(fit$bestClu, names(clu))
    expect_identical(clu, keep)
  }
  doubleClu <- c(x = 1, y = 0, z = 1, w = 0, v = 2, u = 2)
  fit <- callKmBlock(M, doubleClu, nClu = 3L, maxNoImprove = 2L)
  expect_named(fit$bestClu, names(doubleClu))
  expect_type(fit$bestClu, "integer")
  expect_identical(doubleClu, c(x = 1, y = 0, z = 1, w = 0, v = 2, u = 2))
})

test_that("the same seed gives the same search, and the result is self-consistent", {
  set.seed(14)
  n <- 12
  M <- array(rbinom(n * n * 2, 1, 0.4), c(n, n, 2))
  M[1:6, , ] <- M[c(1, 1, 1, 4, 4, 4), , ]   # duplicated units make ties likely
  W <- array(rexp(n * n * 2), c(n, n, 2))
  start <- c(0L, 1L, 2L, 0L, 1L, 2L, 3L, 4L, 3L, 4L, 3L, 4L)
  for (diagonal in c("same", "ignore", "seperate")) {
    runOnce <- function(seed) {
      set.seed(seed)
      fit <- callKmBlock(M, start, weights = W, setSizes = c(6L, 6L), nClu = c(3L, 2L),
                         diagonal = diagonal, maxNoImprove = 3L, weightClusterSize = 0.5)
      list(fit = fit, seed = .Random.seed)
    }
    first <- runOnce(15)
    expect_identical(runOnce(15), first)
    fit <- first$fit
    expect_identical(fit$bestCf,
                     callCritFunction(M, fit$bestClu, weights = W, nClusters = 5L,
                                      setSizes = c(6L, 6L), weightClusterSize = 0.5,
                                      diagonal = diagonal))
    expect_identical(fit$IM, callMeanByBlocks(M, fit$bestClu, nClu = c(3L, 2L),
                                              setSizes = c(6L, 6L),
                                              diagonal = diagonal)$meansByBlocs)
    startCf <- callCritFunction(M, start, weights = W, nClusters = 5L, setSizes = c(6L, 6L),
                                weightClusterSize = 0.5, diagonal = diagonal)
    expect_lte(fit$bestCf, startCf)
    # Every unit stays within its own set's clusters.
    expect_true(all(fit$bestClu[1:6] %in% 0:2))
    expect_true(all(fit$bestClu[7:12] %in% 3:4))
  }
})

test_that("a planted partition of two sets is recovered from a random start", {
  skip_if_not_installed("mclust")
  set.seed(20)
  sizes <- c(120L, 80L)
  truth <- c(sample(rep(0:2, 40)), sample(rep(3:4, 40)))
  P <- matrix(c(0.8, 0.1, 0.1, 0.6, 0.1,
                0.1, 0.7, 0.2, 0.1, 0.5,
                0.1, 0.2, 0.6, 0.3, 0.1,
                0.6, 0.1, 0.3, 0.7, 0.1,
                0.1, 0.5, 0.1, 0.1, 0.8), 5, byrow = TRUE)
  n <- sum(sizes)
  M <- array(rbinom(n * n, 1, P[cbind(rep(truth + 1, n), rep(truth + 1, each = n))]),
             c(n, n, 1))
  start <- c(sample(0:2, 120, TRUE), sample(3:4, 80, TRUE))
  fit <- callKmBlock(M, start, setSizes = sizes, nClu = c(3L, 2L), diagonal = "ignore",
                     maxNoImprove = 2L)
  expect_gt(mclust::adjustedRandIndex(truth[1:120], fit$bestClu[1:120]), 0.9)
  expect_gt(mclust::adjustedRandIndex(truth[121:200], fit$bestClu[121:200]), 0.9)
  expect_lt(fit$bestCf, callCritFunction(M, start, nClusters = 5L, setSizes = sizes,
                                         diagonal = "ignore"))
})

test_that("without relations only the cluster-size term is left to optimise", {
  # Sizes (3, 1): every unit prefers the big cluster, the repair sends unit 0
  # back to the emptied one, and the criterion only ties the start's.
  set.seed(21)
  before <- .Random.seed
  fit <- callKmBlock(array(0, c(4, 4, 0)), c(0L, 0L, 0L, 1L), maxNoImprove = 2L)
  expect_identical(.Random.seed, before)
  expect_identical(fit$bestClu, c(0L, 0L, 0L, 1L))
  expect_equal(fit$bestCf, -(3 * log(3 / 4) + log(1 / 4)), tolerance = 1e-14)
  expect_identical(dim(fit$IM), c(2L, 2L, 0L))
})

test_that("a network without units is fitted to an empty partition", {
  fit <- callKmBlock(array(0, c(0, 0, 2)), integer(0), setSizes = integer(0),
                     nClu = integer(0), maxNoImprove = 3L)
  expect_identical(fit$bestCf, 0)
  expect_identical(fit$bestClu, integer(0))
  expect_identical(dim(fit$IM), c(0L, 0L, 2L))
})

test_that("a unit's own diagonal cells cost by the diagonal treatment", {
  densities <- cbind(c(0.1, 0.35, 0.65, 0.9), c(0.1, 0.1, 0.9, 0.9), c(0.5, 0.5, 0.5, 0.1))
  x <- c(densities[, 1], 0.9, 0.9, 0.5, 0.1)
  net <- diagonalNetwork(x, relation = c(1L, 1L, 1L, 1L, 1L, 2L, 3L, 2L), nRelations = 3L)
  start <- c(0L, 1L, 2L, 3L, 0L, 0L, 0L, 0L)
  set.seed(22)
  seperate <- fitFixedDiagonal(net, start, densities)
  seperateSeed <- .Random.seed
  # Under same the diagonal cells read the diagonal blocks: fixing those to
  # the same densities gives the same search, draw for draw.
  lower <- array(-Inf, c(4, 4, 3))
  upper <- array(Inf, c(4, 4, 3))
  for (j in 1:4) lower[j, j, ] <- upper[j, j, ] <- densities[j, ]
  set.seed(22)
  same <- callKmBlock(net$M, start, weights = net$W, nClu = 4L, diagonal = "same",
                      weightClusterSize = 0, borderType = "inside",
                      bordersMatLower = lower, bordersMatUpper = upper)
  expect_identical(same$bestClu, seperate$bestClu)
  expect_identical(.Random.seed, seperateSeed)
  # Under ignore nothing is left to count: every unit ties in all four
  # clusters (three draws each) and the first pass does not improve.
  set.seed(22)
  ignore <- callKmBlock(net$M, start, weights = net$W, nClu = 4L, diagonal = "ignore",
                        weightClusterSize = 0)
  expect_identical(ignore$bestClu, start)
  expect_identical(ignore$bestCf, 0)
  expect_identical(.Random.seed, seedAfterDraws(22, 8 * 3))
})

test_that("after a worse pass the best partition and its own densities are returned", {
  # All three units start in cluster 0 of two. The pass must refill cluster
  # 1 (with unit 1), which with a cluster-size weight of 1 costs more than it
  # gains; the start stays best, and the densities returned are the start's,
  # with the empty cluster's blocks NaN, not those of the last pass.
  net <- diagonalNetwork(c(0.1, 0.9, 0.3))
  for (m in c(0L, 2L)) {
    fit <- fitFixedDiagonal(net, c(0L, 0L, 0L), c(0.2, 0.8), weightClusterSize = 1,
                            maxNoImprove = m)
    start <- fitFixedDiagonal(net, c(0L, 0L, 0L), c(0.2, 0.8), weightClusterSize = 1,
                              maxNoImprove = -1L)
    expect_identical(fit$bestClu, c(0L, 0L, 0L))
    expect_identical(fit$bestCf, start$bestCf)
    expect_identical(fit$IM, start$IM)
    expect_true(is.nan(fit$IM[1, 2, 1]))
    expect_true(is.nan(fit$IM[2, 1, 1]))
  }
  # The refilled partition really is worse.
  open <- openCubeBounds(2, 1)
  refilled <- callCritFunction(net$M, c(0L, 1L, 0L), weights = net$W, diagonal = "seperate",
                               borderType = "inside", bordersMatLower = open$lower,
                               bordersMatUpper = open$upper,
                               bordersSeperateLower = matrix(c(0.2, 0.8), 2, 1),
                               bordersSeperateUpper = matrix(c(0.2, 0.8), 2, 1))
  expect_gt(refilled, fitFixedDiagonal(net, c(0L, 0L, 0L), c(0.2, 0.8),
                                       weightClusterSize = 1, maxNoImprove = -1L)$bestCf)
})
