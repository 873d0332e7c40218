# The criterion of a given partition: the weighted Bernoulli log-likelihood of
# the ties under the block densities, plus the cluster-size term.

# The contribution of one tie, worked out by hand.
tieCost <- function(x, mu, w = 1) -w * (x * log(mu) + (1 - x) * log(1 - mu))

test_that("the two-unit example scores 1.7148", {
  # The block densities of the example, [0.5, 0.9; 0.2, 0.5], are fixed by
  # bounds with lower = upper; the empty diagonal blocks take the superblock
  # mean (1 + 0) / 2 = 0.5.
  M <- array(c(0, 0, 1, 0), c(2, 2, 1))
  bounds <- openCubeBounds(2, 1)
  bounds$lower[1, 2, 1] <- bounds$upper[1, 2, 1] <- 0.9
  bounds$lower[2, 1, 1] <- bounds$upper[2, 1, 1] <- 0.2
  args <- list(M = M, clu = c(0L, 1L), diagonal = "ignore", borderType = "inside",
               bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper)
  means <- do.call(callMeanByBlocks, args)$meansByBlocs
  expect_identical(means, array(c(0.5, 0.2, 0.9, 0.5), c(2, 2, 1)))
  cf <- do.call(callCritFunction, args)
  expect_equal(cf, 1.7148, tolerance = 1e-4)
  expect_equal(cf, 2 * log(2) - log(0.9) - log(1 - 0.2), tolerance = 1e-14)
})

test_that("small cases match the criterion worked out cell by cell", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  W <- array(c(1, 2, 0.5, 0, 1, 3, -1, 1.5, 2), c(3, 3, 1))
  unitWeights <- c(1, 0.5, 2)
  logProp <- log(c(2 / 3, 1 / 3))
  proportion <- sum(-(unitWeights * logProp[clu + 1])) * 0.7
  blocks <- list(
    same = matrix(c(0.75, 0.01, 0.5, 0.99), 2, 2),
    ignore = matrix(c(0.99, 0.01, 0.5, 0.5), 2, 2),
    seperate = matrix(c(0.99, 0.01, 0.5, 0.5), 2, 2)
  )
  diagonalMeans <- c(0.5, 0.99)
  for (diagonal in names(blocks)) {
    expected <- proportion
    for (i in 1:3) {
      for (j in 1:3) {
        if (W[i, j, 1] <= 0 || (i == j && diagonal == "ignore")) next
        mu <- if (i == j && diagonal == "seperate") diagonalMeans[clu[i] + 1]
              else blocks[[diagonal]][clu[i] + 1, clu[j] + 1]
        expected <- expected + tieCost(M[i, j, 1], mu, W[i, j, 1])
      }
    }
    got <- callCritFunction(M, clu, weights = W, unitWeights = unitWeights,
                            weightClusterSize = 0.7, diagonal = diagonal)
    expect_equal(got, expected, tolerance = 1e-14, info = diagonal)
  }
})

test_that("with no positive cell weight only the cluster-size terms remain", {
  M <- array(c(0.2, 0.9, 0.4, 0.1, 0.7, 0.3, 0.8, 0.6, 0.5, 1, 0, 0.25,
               0.35, 0.45, 0.55, 0.65, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9),
             c(5, 5, 1))
  clu <- c(0L, 1L, 1L, 2L, 2L)
  unitWeights <- c(1, 2, 3, 0.5, 4)
  weights <- array(c(0, -1, -0.5, 0), c(5, 5, 1))
  # Two sets of 3 and 2 units: clusters of 1 and 2 units in the first set and
  # one cluster holding all of the second.
  logProp <- log(c(1 / 3, 2 / 3, 2 / 2))
  for (diagonal in c("same", "ignore", "seperate")) {
    got <- callCritFunction(M, clu, weights = weights, unitWeights = unitWeights,
                            setSizes = c(3L, 2L), weightClusterSize = 1.5,
                            diagonal = diagonal)
    expect_equal(got, sum(-(unitWeights * logProp[clu + 1]) * 1.5), tolerance = 1e-14,
                 info = diagonal)
  }
})

test_that("a cluster-size weight of 0 leaves the likelihood alone", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  im <- matrix(c(0.75, 0.01, 0.5, 0.99), 2, 2)
  expected <- 0
  for (i in 1:3) for (j in 1:3) expected <- expected + tieCost(M[i, j, 1], im[clu[i] + 1, clu[j] + 1])
  for (unitWeights in list(c(1, 1, 1), c(5, 0, 100))) {
    expect_equal(callCritFunction(M, clu, unitWeights = unitWeights, weightClusterSize = 0),
                 expected, tolerance = 1e-14)
  }
})

test_that("the diagonal cells count by the diagonal treatment", {
  M <- threeUnitNetwork()
  M[3, 3, 1] <- 0.7
  clu <- c(0L, 0L, 1L)
  onlyDiagonal <- array(diag(3), c(3, 3, 1))
  # Every off-diagonal cell has weight 0 and wcs is 0: only the diagonal is left.
  score <- function(diagonal, eps = 0.01) {
    callCritFunction(M, clu, weights = onlyDiagonal, weightClusterSize = 0,
                     diagonal = diagonal, eps = eps)
  }
  expect_identical(score("ignore"), 0)
  # Same: the diagonal block of each unit's cluster, IM(0, 0) = 3/4, IM(1, 1) = 0.7.
  expect_equal(score("same"), tieCost(1, 0.75) + tieCost(0, 0.75) + tieCost(0.7, 0.7),
               tolerance = 1e-14)
  # Seperate: the cluster's own diagonal density, (1 + 0) / 2 and 0.7.
  expect_equal(score("seperate"), tieCost(1, 0.5) + tieCost(0, 0.5) + tieCost(0.7, 0.7),
               tolerance = 1e-14)
  # Under ignore no diagonal weight counts, not even one that is not a number.
  nanDiagonal <- onlyDiagonal
  nanDiagonal[2, 2, 1] <- NaN
  expect_identical(callCritFunction(M, clu, weights = nanDiagonal, weightClusterSize = 0,
                                    diagonal = "ignore"), 0)
})

test_that("impossible ties give NaN or +Inf and are returned, not refused", {
  ones <- array(1, c(3, 3, 1))
  clu <- c(0L, 0L, 1L)
  # A density of exactly 1 against ties of exactly 1: 0 * log(0).
  expect_true(is.nan(callCritFunction(ones, clu, diagonal = "ignore", eps = 0)))
  expect_true(is.finite(callCritFunction(ones, clu, diagonal = "ignore", eps = 0.01)))
  half <- array(0.5, c(3, 3, 1))
  bounds <- openCubeBounds(2, 1)
  bounds$lower[1, 2, 1] <- bounds$upper[1, 2, 1] <- 0
  # A density of 0 against ties of 0.5, and a density of 1 against ties of 0.
  expect_identical(callCritFunction(half, clu, diagonal = "ignore", eps = 0,
                                    borderType = "inside", bordersMatLower = bounds$lower,
                                    bordersMatUpper = bounds$upper), Inf)
  M <- threeUnitNetwork()
  bounds <- openCubeBounds(2, 1)
  bounds$lower[2, 1, 1] <- bounds$upper[2, 1, 1] <- 1
  # Without eps block (0, 0) would be exactly 1 against ties of 1.
  bounds$lower[1, 1, 1] <- bounds$upper[1, 1, 1] <- 0.5
  expect_identical(callCritFunction(M, clu, diagonal = "ignore", eps = 0,
                                    borderType = "inside", bordersMatLower = bounds$lower,
                                    bordersMatUpper = bounds$upper), Inf)
  # A cell weight that is not a number is counted.
  W <- array(1, c(3, 3, 1))
  W[1, 2, 1] <- NaN
  expect_true(is.nan(callCritFunction(M, clu, weights = W)))
})

test_that("the layout comes from the partition; an unused cluster is counted in the first set", {
  M <- array(c(0.9, 0.8, 0.1, 0.2,
               0.7, 0.6, 0.3, 0.1,
               0.2, 0.1, 0.5, 0.9,
               0.3, 0.2, 0.4, 0.6), c(4, 4, 1))
  clu <- c(0L, 0L, 1L, 1L)
  sets <- list(1:2, 3:4)
  offDiagonal <- function(s, t) {
    cells <- M[sets[[s]], sets[[t]], 1]
    if (s == t) cells <- cells[row(cells) != col(cells)]
    cells
  }
  superblock <- function(s, t) mean(offDiagonal(s, t))
  # Every cluster holds all of its set, so the cluster-size terms are 0 and
  # the criterion is the likelihood under regularised densities.
  score <- function(blockSets) {
    total <- 0
    for (a in 1:2) for (b in 1:2) {
      cells <- offDiagonal(a, b)
      sb <- superblock(blockSets[a], blockSets[b])
      mu <- (sum(cells) + sb) / (length(cells) + 1)
      total <- total + sum(tieCost(cells, mu))
    }
    total
  }
  ownSets <- callCritFunction(M, clu, nClusters = 2L, setSizes = c(2L, 2L),
                              diagonal = "ignore", regularize = TRUE)
  expect_equal(ownSets, score(c(1, 2)), tolerance = 1e-13)
  # With a third, unused cluster its set is taken as the first one, so the
  # first set counts two clusters and cluster 1 is estimated against the
  # first set's superblock.
  unused <- callCritFunction(M, clu, nClusters = 3L, setSizes = c(2L, 2L),
                             diagonal = "ignore", regularize = TRUE)
  expect_equal(unused, score(c(1, 1)), tolerance = 1e-13)
  expect_false(isTRUE(all.equal(unused, ownSets)))
  # An unused cluster numbered below the second set's clusters changes nothing.
  expect_identical(callCritFunction(M, c(0L, 0L, 2L, 2L), nClusters = 3L,
                                    setSizes = c(2L, 2L), diagonal = "ignore",
                                    regularize = TRUE),
                   ownSets)
})

test_that("a cluster id equal to nClusters stops with the index error at that extent", {
  M <- array(0.5, c(5, 5, 1))
  for (k in 1:4) {
    clu <- c(rep(0L, 4), k)
    expect_error(callCritFunction(M, clu, nClusters = k),
                 sprintf("Index out of bounds: [index=%i; extent=%i].", k, k), fixed = TRUE)
  }
})

test_that("scoring is repeatable to the bit and draws no random number", {
  set.seed(5)
  M <- array(runif(6 * 6 * 2), c(6, 6, 2))
  W <- array(runif(6 * 6 * 2), c(6, 6, 2))
  clu <- c(0L, 1L, 0L, 2L, 3L, 2L)
  before <- .Random.seed
  for (diagonal in c("same", "ignore", "seperate")) {
    for (regularize in c(FALSE, TRUE)) {
      first <- callCritFunction(M, clu, weights = W, setSizes = c(3L, 3L),
                                diagonal = diagonal, regularize = regularize)
      second <- callCritFunction(M, clu, weights = W, setSizes = c(3L, 3L),
                                 diagonal = diagonal, regularize = regularize)
      expect_identical(first, second)
      expect_true(is.finite(first))
    }
  }
  expect_identical(.Random.seed, before)
})

test_that("critFunction agrees with kmBlock's score of an unchanged start", {
  set.seed(6)
  M <- array(runif(7 * 7 * 2), c(7, 7, 2))
  W <- array(rexp(7 * 7 * 2), c(7, 7, 2))
  unitWeights <- runif(7) + 0.5
  clu <- c(1L, 0L, 1L, 0L, 2L, 3L, 3L)
  for (diagonal in c("same", "ignore", "seperate")) {
    for (regularize in c(FALSE, TRUE)) {
      fit <- callKmBlock(M, clu, weights = W, unitWeights = unitWeights,
                         setSizes = c(4L, 3L), nClu = c(2L, 2L), diagonal = diagonal,
                         weightClusterSize = 0.3, maxNoImprove = -1L,
                         regularize = regularize)
      cf <- callCritFunction(M, clu, weights = W, unitWeights = unitWeights,
                             nClusters = 4L, setSizes = c(4L, 3L), weightClusterSize = 0.3,
                             diagonal = diagonal, regularize = regularize)
      expect_identical(cf, fit$bestCf, info = paste(diagonal, regularize))
    }
  }
})

test_that("a network without units scores 0, and a lone unit only its size term", {
  expect_identical(callCritFunction(array(0, c(0, 0, 3)), integer(0), nClusters = 0L,
                                    setSizes = integer(0)), 0)
  one <- array(0.3, c(1, 1, 1))
  expect_identical(callCritFunction(one, 0L, diagonal = "ignore", unitWeights = 2,
                                    weightClusterSize = 3), 0)
  expect_equal(callCritFunction(one, 0L, diagonal = "same", weightClusterSize = 3),
               tieCost(0.3, 0.3), tolerance = 1e-15)
})
