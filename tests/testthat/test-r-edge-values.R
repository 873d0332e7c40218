# Values at the edges of what the checks accept (bounds on one side only,
# integer64 input, the smallest eps) give the right fit, not a wrong one
# without a word; values beyond them get the clear error of the error table.

test_that("an absent bound under borderType outside leaves a density as estimated", {
  withr::local_seed(31)
  sim <- plantedOneMode()
  free <- kmBlock(sim$network, 3, nStart = 4)
  clusters <- free$partition
  open <- blockDensities(sim$network, clusters)$IM
  # One bounded block; all others without a bound on either side.
  lower <- upper <- matrix(NA, 3, 3)
  lower[1, 2] <- open[1, 2, 1] - 0.05
  upper[1, 2] <- open[1, 2, 1] + 0.1
  bounded <- blockDensities(sim$network, clusters, borderType = "outside",
                            lower = lower, upper = upper)$IM
  expect_identical(bounded[-4], open[-4])
  expect_identical(bounded[1, 2, 1], lower[1, 2])
  # Diagonal bounds alone, with no block bound at all.
  fit <- kmBlock(sim$network, 3, nStart = 4, diagonal = "separate",
                 borderType = "outside", diagonalLower = 0.2, diagonalUpper = 0.4)
  expect_true(is.finite(fit$criterion))
  expect_true(all(is.finite(fit$IM)))
  plain <- blockDensities(sim$network, fit$partition, diagonal = "separate")
  expect_identical(fit$IM, plain$IM)
})

test_that("integer64 networks, weights and partitions are read by value", {
  skip_if_not_installed("bit64")
  m <- tinyMatrix()
  m64 <- bit64::as.integer64(m)
  dim(m64) <- dim(m)
  dimnames(m64) <- dimnames(m)
  clusters <- c(1, 1, 2, 2)
  expect_identical(blockCriterion(m64, bit64::as.integer64(clusters)),
                   blockCriterion(m, clusters))
  expect_identical(blockDensities(m64, clusters), blockDensities(m, clusters))
  w64 <- bit64::as.integer64(m * 0 + 2)
  dim(w64) <- dim(m)
  expect_identical(blockCriterion(m, clusters, weights = w64),
                   blockCriterion(m, clusters, weights = m * 0 + 2))
  set.seed(3)
  a <- kmBlock(m64, bit64::as.integer64(2), nStart = 3)
  set.seed(3)
  b <- kmBlock(m, 2, nStart = 3)
  expect_identical(a[c("partition", "criterion", "IM")], b[c("partition", "criterion", "IM")])
})

test_that("the smallest accepted eps keeps a pure block's criterion finite", {
  m <- matrix(0, 8, 8)
  m[1:4, 1:4] <- 1
  diag(m) <- 0
  for (eps in c(1e-16, 6e-17)) {
    expect_true(is.finite(blockCriterion(m, rep(1:2, each = 4), eps = eps)), label = eps)
  }
})
