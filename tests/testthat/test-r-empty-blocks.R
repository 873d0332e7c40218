# A block without counted cells has no estimate: its density is NA, as the
# help says, instead of the fallback the routines give it (its set's
# density, unclamped, for the own block of a one-unit cluster; NaN or the
# mean of weight-0 cells elsewhere). Blocks with counted cells keep their
# estimates, and the criterion never reads an NA.

test_that("blocks without counted cells are NA, the others keep their estimates", {
  m <- tinyMatrix()
  ones <- matrix(1, 5, 5)
  zeroBlock <- m * 0 + 1
  zeroBlock[1:2, 3:4] <- 0
  selfTies <- m
  diag(selfTies) <- c(1, 0, 1, 1)
  noDiagWeight <- m * 0 + 1
  diag(noDiagWeight) <- c(0, 0, 1, 1)
  # network, partition, arguments, the blocks (and diagonal densities) that
  # must be NA
  cases <- list(
    "all ones, one-unit cluster" = list(ones, c(1, 1, 1, 1, 2), list(), cbind(2, 2)),
    "one-unit cluster, diagonal ignored" = list(m, c(1, 1, 1, 2), list(), cbind(2, 2)),
    "one-unit cluster, separate diagonal" = list(m, c(1, 1, 1, 2), list(diagonal = "separate"),
                                                 cbind(2, 2)),
    "one-unit cluster, diagonal the same" = list(selfTies, c(1, 1, 1, 2), list(diagonal = "same"),
                                                 matrix(0, 0, 2)),
    "empty cluster" = list(m, c(1, 1, 2, 2), list(k = 3),
                           rbind(cbind(3, 1:3), cbind(1:2, 3))),
    "block of weight 0" = list(m, c(1, 1, 2, 2), list(weights = zeroBlock), cbind(1, 2)),
    "regularised" = list(m, c(1, 1, 1, 2), list(regularize = TRUE), cbind(2, 2)),
    "no diagonal weight" = list(selfTies, c(1, 1, 2, 2),
                                list(diagonal = "separate", weights = noDiagWeight),
                                matrix(0, 0, 2), 1L)
  )
  for (nm in names(cases)) {
    case <- cases[[nm]]
    d <- do.call(blockDensities, c(list(case[[1]], case[[2]]), case[[3]]))
    K <- dim(d$IM)[1]
    expected <- matrix(FALSE, K, K)
    expected[case[[4]]] <- TRUE
    expect_identical(is.na(d$IM[, , 1]), expected, ignore_attr = TRUE, label = nm)
    expect_false(any(is.nan(d$IM)), label = nm)
    estimated <- d$IM[, , 1][!expected]
    expect_true(all(estimated >= 1e-4 & estimated <= 1 - 1e-4), label = nm)
    if (length(case) > 4L) {
      expect_identical(unname(which(is.na(d$diagonal[, 1]))), case[[5]], label = nm)
    }
    scoring <- case[[3]][setdiff(names(case[[3]]), "k")]
    crit <- do.call(blockCriterion, c(list(case[[1]], case[[2]], k = case[[3]]$k), scoring))
    expect_true(is.finite(crit), label = nm)
  }
})

test_that("a fit of an all-ones network shows no density outside [eps, 1 - eps]", {
  fit <- withr::with_seed(1, kmBlock(matrix(1, 5, 5), 2, nStart = 2))
  expect_identical(as.vector(table(fit$partition)), c(4L, 1L))
  expect_true(is.na(fit$IM[2, 2, 1]))
  expect_identical(as.vector(fit$IM)[-4], rep(1 - 1e-4, 3))
  expect_identical(blockDensities(matrix(1, 5, 5), fit)$IM, fit$IM)
  expect_identical(blockCriterion(matrix(1, 5, 5), fit), fit$criterion)
})

test_that("the densities of a weighted fit take its cell weights again, not its unit weights", {
  m <- tinyMatrix()
  w <- m * 0 + 1
  w[1:2, 3:4] <- 0
  cellWeighted <- withr::with_seed(1, kmBlock(m, 2, weights = w, nStart = 2))
  expect_error(blockDensities(m, cellWeighted),
               "`partition` is a fit made with `weights`, which a fit does not keep", fixed = TRUE)
  expect_identical(blockDensities(m, cellWeighted, weights = w)$IM, cellWeighted$IM)
  unitWeighted <- withr::with_seed(1, kmBlock(m, 2, unitWeights = 1:4, nStart = 2))
  expect_identical(blockDensities(m, unitWeighted)$IM, unitWeighted$IM)
})
