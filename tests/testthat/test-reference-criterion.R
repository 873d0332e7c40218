# The criterion of the compiled core against the plain-R reference, bit for
# bit, over random small networks, weights, partitions and options.

test_that("the reference gives the criterion of a small worked partition", {
  M <- array(c(0, 0, 1, 0), c(2, 2, 1))
  IM <- array(c(0.5, 0.2, 0.9, 0.5), c(2, 2, 1))
  value <- refCriterion(M, c(0L, 1L), array(1, c(2, 2, 1)), c(1, 1), IM, NULL,
                        "ignore", log(c(0.5, 0.5)), 1)
  expect_equal(value, -2 * log(0.5) - log(0.9) - log(1 - 0.2))
  expect_equal(value, 1.7148, tolerance = 1e-4)
  # Diagonal cells count under "same" (block (k, k)) and "seperate" (the
  # cluster's diagonal density), never under "ignore".
  M[1, 1, 1] <- 1
  diagMeans <- matrix(c(0.8, 0.3), 2, 1)
  expect_equal(refCriterion(M, c(0L, 1L), array(1, c(2, 2, 1)), c(1, 1), IM,
                            diagMeans, "same", log(c(0.5, 0.5)), 1),
               value - log(0.5) - log(1 - 0.5))
  expect_equal(refCriterion(M, c(0L, 1L), array(1, c(2, 2, 1)), c(1, 1), IM,
                            diagMeans, "seperate", log(c(0.5, 0.5)), 1),
               value - log(0.8) - log(1 - 0.3))
})

test_that("the reference skips cells of weight <= 0 but counts NaN weights", {
  M <- array(c(0, 0, 1, 0), c(2, 2, 1))
  IM <- array(c(0.5, 0.2, 0.9, 0.5), c(2, 2, 1))
  proportions <- -2 * log(0.5)
  weights <- array(c(1, -1, 0, 1), c(2, 2, 1))
  expect_equal(refCriterion(M, c(0L, 1L), weights, c(1, 1), IM, NULL,
                            "ignore", log(c(0.5, 0.5)), 1), proportions)
  weights[2, 1, 1] <- NaN
  expect_identical(refCriterion(M, c(0L, 1L), weights, c(1, 1), IM, NULL,
                                "ignore", log(c(0.5, 0.5)), 1), NaN)
})

test_that("the criterion rounds every product before it adds it, as the reference does", {
  # Two units in clusters of equal size, unit weights 1 and -1 and no cell
  # weighted: the two proportion terms are one rounded product with opposite
  # signs and cancel to 0. A multiply fused with the add that follows (one
  # rounding instead of two, as a compiler that contracts a * b + c makes
  # it) would leave the rounding error of the product instead.
  problem <- list(M = array(0, c(2, 2, 1)), clu = c(0L, 1L),
                  weights = array(0, c(2, 2, 1)), unitWeights = c(1, -1),
                  setSizes = 2L, nClu = 2L)
  for (weightClusterSize in c(0.1, 0.3, 2.5, 1 / 3)) {
    args <- routineArgs("critFunction", problem, diagonal = "same",
                        weightClusterSize = weightClusterSize)
    expect_identical(do.call(refCritFunction, args), 0)
    expect_identical(do.call(.critFunctionRoutine, args), 0,
                     info = weightClusterSize)
  }
})

test_that("the criterion equals the reference for every diagonal treatment, border type and regularisation", {
  withr::local_seed(3141)
  options <- optionGrid()
  # Each option row meets every kind of weights, and margins and multipliers
  # of the proportion term that include 0.
  cases <- expand.grid(weightKind = c("ones", "positive", "zeros", "odd"),
                       eps = c(0, 0.01, 0.1), stringsAsFactors = FALSE)
  for (row in seq_len(nrow(options))) {
    for (case in seq_len(nrow(cases))) {
      problem <- randomProblem(kind = pickOne(c("continuous", "binary",
                                                "planted", "wide")),
                               weightKind = cases$weightKind[case],
                               unitWeightKind = pickOne(c("ones", "positive",
                                                          "zeros", "odd")),
                               fill = case %% 3 != 0)
      args <- routineArgs("critFunction", problem,
                          weightClusterSize = pickOne(c(0, 1, 2.5)),
                          diagonal = options$diagonal[row],
                          borderType = options$borderType[row],
                          regularize = options$regularize[row],
                          eps = cases$eps[case])
      expect_identical(
        do.call(.critFunctionRoutine, args), do.call(refCritFunction, args),
        info = paste(options$diagonal[row], options$borderType[row],
                     options$regularize[row], cases$weightKind[case],
                     cases$eps[case])
      )
    }
  }
})

test_that("the criterion takes the layout from the partition when clusters stray or stay unused", {
  withr::local_seed(2718)
  options <- optionGrid()
  for (row in seq_len(nrow(options))) {
    for (draw in 1:4) {
      problem <- randomProblem(nSets = pickOne(2:3))
      n <- length(problem$clu)
      nClusters <- sum(problem$nClu)
      # Any cluster for any unit: a cluster takes the set of the last unit
      # that carries it. Extra cluster numbers that no unit carries fall to
      # the first set.
      spare <- if (draw > 2) pickOne(1:2) else 0L
      clu <- sample.int(nClusters, n, replace = TRUE) - 1L
      bounds <- randomBounds(nClusters + spare, dim(problem$M)[3])
      problem[names(bounds)] <- bounds
      args <- routineArgs("critFunction", problem, clu = clu,
                          nClusters = nClusters + spare,
                          diagonal = options$diagonal[row],
                          borderType = options$borderType[row],
                          regularize = options$regularize[row])
      expect_identical(
        do.call(.critFunctionRoutine, args), do.call(refCritFunction, args),
        info = paste(options$diagonal[row], options$borderType[row],
                     options$regularize[row], "draw", draw)
      )
    }
  }
})

test_that("the criterion of the search's best partition is its reported value", {
  withr::local_seed(11)
  for (diagonal in c("same", "ignore", "seperate")) {
    problem <- randomProblem(boundPairKinds = c("ordered", "equal", "crossed"))
    fit <- do.call(.kmBlockRoutine,
                   routineArgs("kmBlock", problem, diagonal = diagonal,
                               borderType = "inside", maxNoImprove = 1L))
    args <- routineArgs("critFunction", problem, clu = fit$bestClu,
                        diagonal = diagonal, borderType = "inside")
    # With every cluster in use the layout the criterion derives is the
    # search's own.
    if (all(tabulate(fit$bestClu + 1L, sum(problem$nClu)) > 0)) {
      expect_identical(do.call(refCritFunction, args), fit$bestCf,
                       info = diagonal)
    }
    expect_identical(do.call(.critFunctionRoutine, args),
                     do.call(refCritFunction, args), info = diagonal)
  }
})
