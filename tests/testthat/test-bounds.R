# Density bounds: when the four bound arguments are read, how they are checked,
# and how Inside and Outside hold the block and diagonal densities.

# The three-unit network under "ignore" with eps 0.01 has, unbounded, the
# block densities [0.99, 0.5; 0.01, 0.5] (the last one the superblock mean).
unboundedIgnore <- array(c(0.99, 0.01, 0.5, 0.5), c(2, 2, 1))

boundedMeans <- function(borderType, lower, upper, diagonal = "ignore",
                         sepLower = NULL, sepUpper = NULL, clu = c(0L, 0L, 1L),
                         nClu = 2L, regularize = FALSE) {
  callMeanByBlocks(threeUnitNetwork(), clu, nClu = nClu, diagonal = diagonal,
                   borderType = borderType, bordersMatLower = lower,
                   bordersMatUpper = upper, bordersSeperateLower = sepLower,
                   bordersSeperateUpper = sepUpper, regularize = regularize)
}

test_that("the unbounded densities of the three-unit network are as worked out", {
  expect_identical(boundedMeans("none", NULL, NULL)$meansByBlocs, unboundedIgnore)
})

test_that("with border type none the bound arguments are never looked at", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  junk <- list(NULL, "a", list(1, 2), matrix("x", 2, 2), array(1, c(1, 1, 1)),
               function(x) x, 1:3)
  for (diagonal in c("same", "ignore", "seperate")) {
    plain <- list(
      callMeanByBlocks(M, clu, diagonal = diagonal),
      callKmBlock(M, clu, diagonal = diagonal, maxNoImprove = -1L),
      callCritFunction(M, clu, diagonal = diagonal)
    )
    for (value in junk) {
      got <- list(
        callMeanByBlocks(M, clu, diagonal = diagonal, bordersMatLower = value,
                         bordersMatUpper = value, bordersSeperateLower = value,
                         bordersSeperateUpper = value),
        callKmBlock(M, clu, diagonal = diagonal, maxNoImprove = -1L,
                    bordersMatLower = value, bordersMatUpper = value,
                    bordersSeperateLower = value, bordersSeperateUpper = value),
        callCritFunction(M, clu, diagonal = diagonal, bordersMatLower = value,
                         bordersMatUpper = value, bordersSeperateLower = value,
                         bordersSeperateUpper = value)
      )
      expect_identical(got, plain, info = paste(diagonal, class(value)[1]))
    }
  }
})

test_that("missing bounds are reported in argument order, separate ones only under seperate", {
  cube <- openCubeBounds(2, 1)
  sep <- matrix(0, 2, 1)
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  cases <- list(
    list("same", "inside", NULL, NULL, NULL, NULL, "bordersMatLower"),
    list("same", "outside", cube$lower, NULL, NULL, NULL, "bordersMatUpper"),
    list("same", "inside", NULL, cube$upper, sep, sep, "bordersMatLower"),
    list("ignore", "outside", NULL, NULL, sep, sep, "bordersMatLower"),
    list("seperate", "outside", NULL, NULL, NULL, NULL, "bordersMatLower"),
    list("seperate", "inside", cube$lower, NULL, NULL, NULL, "bordersMatUpper"),
    list("seperate", "inside", cube$lower, cube$upper, NULL, NULL, "bordersSeperateLower"),
    list("seperate", "outside", cube$lower, cube$upper, NULL, sep, "bordersSeperateLower"),
    list("seperate", "inside", cube$lower, cube$upper, sep, NULL, "bordersSeperateUpper")
  )
  # nolint end
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  for (case in cases) {
    message <- sprintf("Invalid argument: %s is null", case[[7]])
    info <- paste(case[[1]], case[[2]], case[[7]])
    expect_error(callMeanByBlocks(M, clu, diagonal = case[[1]], borderType = case[[2]],
                                  bordersMatLower = case[[3]], bordersMatUpper = case[[4]],
                                  bordersSeperateLower = case[[5]],
                                  bordersSeperateUpper = case[[6]]),
                 message, fixed = TRUE, info = info)
    expect_error(callKmBlock(M, clu, diagonal = case[[1]], borderType = case[[2]],
                             bordersMatLower = case[[3]], bordersMatUpper = case[[4]],
                             bordersSeperateLower = case[[5]],
                             bordersSeperateUpper = case[[6]]),
                 message, fixed = TRUE, info = info)
    expect_error(callCritFunction(M, clu, diagonal = case[[1]], borderType = case[[2]],
                                  bordersMatLower = case[[3]], bordersMatUpper = case[[4]],
                                  bordersSeperateLower = case[[5]],
                                  bordersSeperateUpper = case[[6]]),
                 message, fixed = TRUE, info = info)
  }
})

test_that("under same and ignore the separate bounds are ignored whatever they hold", {
  cube <- openCubeBounds(2, 1)
  for (diagonal in c("same", "ignore")) {
    for (border in c("inside", "outside")) {
      plain <- boundedMeans(border, cube$lower, cube$upper, diagonal = diagonal)
      expect_length(plain, 1)
      for (value in list("a", list(), matrix(0, 0, 0), 1:5)) {
        expect_identical(
          boundedMeans(border, cube$lower, cube$upper, diagonal = diagonal,
                       sepLower = value, sepUpper = value),
          plain, info = paste(diagonal, border)
        )
      }
    }
  }
})

test_that("present bounds that cannot be converted are refused with the conversion messages", {
  cube <- openCubeBounds(2, 1)
  sep <- matrix(0, 2, 1)
  threeDims <- paste0("Error converting object to arma::Cube<T>:\n",
                      "Input array must have exactly 3 dimensions.\n")
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  cases <- list(
    list(matrix(0, 2, 2), cube$upper, sep, sep, threeDims),
    list(cube$lower, array(1, c(2, 2, 1, 1)), sep, sep, threeDims),
    list(c(0, 0, 0, 0), cube$upper, sep, sep,
         "Not compatible with requested type: [type=NULL; target=integer]."),
    list(array("0", c(2, 2, 1)), cube$upper, sep, sep,
         "Not compatible with requested type: [type=character; target=double]."),
    list(cube$lower, cube$upper, c(0, 0), sep, "Not a matrix."),
    list(cube$lower, cube$upper, sep, array(1, c(2, 1, 1)), "Not a matrix."),
    list(cube$lower, cube$upper, "a", sep, "Not a matrix."),
    list(cube$lower, cube$upper, matrix("0", 2, 1), sep,
         "Not compatible with requested type: [type=character; target=double]."),
    # The diagonal bounds are converted before the block bounds.
    list(matrix(0, 2, 2), cube$upper, c(0, 0), sep, "Not a matrix.")
  )
  # nolint end
  for (case in cases) {
    expect_error(boundedMeans("inside", case[[1]], case[[2]], diagonal = "seperate",
                              sepLower = case[[3]], sepUpper = case[[4]]),
                 case[[5]], fixed = TRUE)
  }
  # Under same the diagonal bounds are not converted at all.
  expect_error(boundedMeans("outside", matrix(0, 2, 2), cube$upper, diagonal = "same",
                            sepLower = c(0, 0), sepUpper = "a"),
               threeDims, fixed = TRUE)
})

test_that("bound arrays too small for the clusters and relations are refused by name", {
  cube <- openCubeBounds(2, 1)
  sep <- matrix(0, 2, 1)
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  cases <- list(
    list(array(0, c(1, 2, 1)), cube$upper, sep, sep,
         "Invalid argument: bordersMatLower has dimensions 1 x 2 x 1 but needs at least 2 x 2 x 1 (clusters x clusters x relations)"),
    list(cube$lower, array(0, c(2, 1, 1)), sep, sep,
         "Invalid argument: bordersMatUpper has dimensions 2 x 1 x 1 but needs at least 2 x 2 x 1 (clusters x clusters x relations)"),
    list(array(0, c(2, 2, 0)), cube$upper, sep, sep,
         "Invalid argument: bordersMatLower has dimensions 2 x 2 x 0 but needs at least 2 x 2 x 1 (clusters x clusters x relations)"),
    list(cube$lower, cube$upper, matrix(0, 1, 1), sep,
         "Invalid argument: bordersSeperateLower has dimensions 1 x 1 but needs at least 2 x 1 (clusters x relations)"),
    list(cube$lower, cube$upper, sep, matrix(0, 2, 0),
         "Invalid argument: bordersSeperateUpper has dimensions 2 x 0 but needs at least 2 x 1 (clusters x relations)")
  )
  # nolint end
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  for (case in cases) {
    expect_error(boundedMeans("outside", case[[1]], case[[2]], diagonal = "seperate",
                              sepLower = case[[3]], sepUpper = case[[4]]),
                 case[[5]], fixed = TRUE)
    expect_error(callKmBlock(M, clu, diagonal = "seperate", borderType = "inside",
                             bordersMatLower = case[[1]], bordersMatUpper = case[[2]],
                             bordersSeperateLower = case[[3]],
                             bordersSeperateUpper = case[[4]]),
                 case[[5]], fixed = TRUE)
    expect_error(callCritFunction(M, clu, diagonal = "seperate", borderType = "inside",
                                  bordersMatLower = case[[1]], bordersMatUpper = case[[2]],
                                  bordersSeperateLower = case[[3]],
                                  bordersSeperateUpper = case[[4]]),
                 case[[5]], fixed = TRUE)
  }
  # critFunction sizes the bounds by nClusters, used clusters or not.
  expect_error(callCritFunction(M, clu, nClusters = 3L, borderType = "inside",
                                bordersMatLower = cube$lower, bordersMatUpper = cube$upper),
               paste("Invalid argument: bordersMatLower has dimensions 2 x 2 x 1 but needs",
                     "at least 3 x 3 x 1 (clusters x clusters x relations)"),
               fixed = TRUE)
})

test_that("larger bound arrays are read through their own dimensions", {
  lower <- array(-Inf, c(3, 4, 2))
  upper <- array(Inf, c(3, 4, 2))
  lower[1, 2, 1] <- 0.7     # block (0, 1): 0.5 is raised to 0.7
  upper[2, 1, 1] <- 0.005   # block (1, 0): 0.01 is lowered to 0.005
  # Cells outside the first 2 x 2 x 1 corner are never read.
  lower[3, , ] <- 0.95
  upper[, 3:4, ] <- -1
  lower[, , 2] <- 0.9
  got <- boundedMeans("inside", lower, upper)$meansByBlocs
  expect_identical(got, array(c(0.99, 0.005, 0.7, 0.5), c(2, 2, 1)))

  # Two relations, the second the complement of the first: raw diagonal
  # densities [0.5, 0.5; 1, 0]. Only rows 1-2 of columns 1-2 are read.
  M <- threeUnitNetwork()
  M <- array(c(M, 1 - M), c(3, 3, 2))
  sepLower <- matrix(-Inf, 4, 3)
  sepUpper <- matrix(Inf, 4, 3)
  sepUpper[1, 2] <- 0.3
  sepLower[3:4, ] <- 0.9
  sepUpper[, 3] <- -1
  cube <- openCubeBounds(2, 2)
  got <- callMeanByBlocks(M, c(0L, 0L, 1L), diagonal = "seperate", borderType = "inside",
                          bordersMatLower = cube$lower, bordersMatUpper = cube$upper,
                          bordersSeperateLower = sepLower, bordersSeperateUpper = sepUpper)
  expect_identical(got$meansByCluDiag, matrix(c(0.5, 1, 0.3, 0), 2, 2))
})

test_that("inside and outside hold each block density to its own bounds", {
  # One row per case: border type, block (1-based), lower, upper, expected.
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  cases <- list(
    list("inside", 1, 1, 0.2, 0.3, 0.3),
    list("inside", 1, 1, 0.995, 1, 0.995),
    list("inside", 1, 2, 0.5, 0.6, 0.5),
    list("inside", 1, 2, 0.4, 0.5, 0.5),
    list("inside", 2, 1, 0.8, 0.2, 0.8),    # crossed, below lo: lo
    list("inside", 1, 1, 0.8, 0.2, 0.2),    # crossed, above both: hi
    list("inside", 1, 2, 0.6, 0.4, 0.6),    # crossed, below lo: lo
    list("inside", 2, 2, NaN, 0.4, 0.4),    # NaN bound passed over
    list("inside", 2, 2, 0.7, NaN, 0.7),
    list("inside", 2, 2, NaN, NaN, 0.5),
    list("inside", 2, 2, -Inf, Inf, 0.5),
    list("outside", 1, 1, 0.5, 1, 1),
    list("outside", 1, 2, 0.25, 0.75, 0.75), # midway: hi
    list("outside", 1, 2, 0.45, 0.9, 0.45),
    list("outside", 1, 2, 0.1, 0.55, 0.55),
    list("outside", 2, 1, 0.01, 0.5, 0.01),  # equal to lo: stays
    list("outside", 1, 2, 0.5, 0.6, 0.5),
    list("outside", 1, 2, 0.4, 0.5, 0.5),
    list("outside", 2, 2, 0.6, 0.4, 0.5),    # crossed: nothing lies between
    list("outside", 2, 2, NaN, 0.9, 0.5),
    list("outside", 2, 2, 0.1, NaN, 0.5),
    list("outside", 1, 2, -Inf, 0.6, 0.6),
    list("outside", 1, 2, 0.4, Inf, 0.4),
    list("outside", 1, 2, -Inf, Inf, Inf)    # infinitely far both ways: hi
  )
  # nolint end
  for (case in cases) {
    # NaN bounds hold nothing under either border type, so only the block of
    # the case is moved.
    lower <- array(NaN, c(2, 2, 1))
    upper <- array(NaN, c(2, 2, 1))
    lower[case[[2]], case[[3]], 1] <- case[[4]]
    upper[case[[2]], case[[3]], 1] <- case[[5]]
    expected <- unboundedIgnore
    expected[case[[2]], case[[3]], 1] <- case[[6]]
    got <- boundedMeans(case[[1]], lower, upper)$meansByBlocs
    expect_identical(got, expected, info = paste(unlist(case), collapse = " "))
  }
})

test_that("inside with open bounds changes nothing; outside with open bounds pushes to +Inf", {
  open <- openCubeBounds(2, 1)
  expect_identical(boundedMeans("inside", open$lower, open$upper)$meansByBlocs,
                   unboundedIgnore)
  expect_identical(boundedMeans("outside", open$lower, open$upper)$meansByBlocs,
                   array(Inf, c(2, 2, 1)))
})

test_that("a density that is not a number stays so under both border types", {
  # Cluster 2 has no units: its row and column are 0/0, except its own
  # diagonal block, which takes the superblock mean.
  bounds <- list(lower = array(0.2, c(3, 3, 1)), upper = array(0.3, c(3, 3, 1)))
  for (border in c("inside", "outside")) {
    got <- boundedMeans(border, bounds$lower, bounds$upper, nClu = 3L)$meansByBlocs
    expect_true(all(is.nan(got[3, 1:2, 1])), info = border)
    expect_true(all(is.nan(got[1:2, 3, 1])), info = border)
    expect_false(is.nan(got[3, 3, 1]), info = border)
  }
})

test_that("diagonal densities under seperate follow their own bounds", {
  open <- openCubeBounds(2, 1)
  wideLower <- matrix(-Inf, 2, 1)
  wideUpper <- matrix(Inf, 2, 1)
  # Unbounded: cluster 0 has diagonal cells 1 and 0, cluster 1 the single 1.
  plain <- boundedMeans("none", NULL, NULL, diagonal = "seperate")
  expect_identical(plain$meansByCluDiag, matrix(c(0.5, 0.99), 2, 1))
  regularized <- boundedMeans("none", NULL, NULL, diagonal = "seperate",
                              regularize = TRUE)
  expect_equal(regularized$meansByCluDiag, matrix(c(5 / 9, 5 / 6), 2, 1))

  # A table of cases with their exact messages, not wrapped.

  # nolint start
  cases <- list(
    # Inside replaces the density by the raw mean held into the bounds: the
    # eps clamp and the regularisation do not survive.
    list("inside", FALSE, wideLower, wideUpper, c(0.5, 1)),
    list("inside", TRUE, wideLower, wideUpper, c(0.5, 1)),
    list("inside", FALSE, matrix(0, 2, 1), matrix(c(0.4, 0.95), 2, 1), c(0.4, 0.95)),
    list("inside", TRUE, matrix(c(0.6, 0), 2, 1), matrix(1, 2, 1), c(0.6, 1)),
    list("inside", FALSE, matrix(NaN, 2, 1), matrix(0.3, 2, 1), c(0.3, 0.3)),
    list("inside", FALSE, matrix(0.8, 2, 1), matrix(0.2, 2, 1), c(0.8, 0.2)),
    # Outside moves only a raw mean strictly between the bounds, else keeps
    # the estimate from the clamp or the regularisation.
    list("outside", FALSE, matrix(0.4, 2, 1), matrix(0.9, 2, 1), c(0.4, 0.99)),
    list("outside", TRUE, matrix(0.4, 2, 1), matrix(0.9, 2, 1), c(0.4, 5 / 6)),
    list("outside", TRUE, matrix(0.25, 2, 1), matrix(0.75, 2, 1), c(0.75, 5 / 6)),
    list("outside", FALSE, matrix(0.5, 2, 1), matrix(1, 2, 1), c(0.5, 0.99)),
    list("outside", TRUE, matrix(NaN, 2, 1), matrix(0.9, 2, 1), c(5 / 9, 5 / 6))
  )
  # nolint end
  for (case in cases) {
    got <- boundedMeans(case[[1]], open$lower, open$upper, diagonal = "seperate",
                        sepLower = case[[3]], sepUpper = case[[4]],
                        regularize = case[[2]])
    expect_equal(got$meansByCluDiag, matrix(case[[5]], 2, 1), tolerance = 1e-15,
                 info = paste(case[[1]], case[[2]], paste(case[[5]], collapse = " ")))
  }
})

test_that("a cluster without units has no raw diagonal density under inside bounds", {
  wide <- list(lower = matrix(-Inf, 3, 1), upper = matrix(Inf, 3, 1))
  open <- openCubeBounds(3, 1)
  for (regularize in c(FALSE, TRUE)) {
    got <- boundedMeans("inside", open$lower, open$upper, diagonal = "seperate",
                        sepLower = wide$lower, sepUpper = wide$upper, nClu = 3L,
                        regularize = regularize)
    expect_true(is.nan(got$meansByCluDiag[3, 1]), info = regularize)
  }
  # Outside keeps the estimate: 0/0 without regularisation, the set's
  # diagonal mean with it.
  narrow <- list(lower = matrix(0.1, 3, 1), upper = matrix(0.2, 3, 1))
  got <- boundedMeans("outside", open$lower, open$upper, diagonal = "seperate",
                      sepLower = narrow$lower, sepUpper = narrow$upper, nClu = 3L)
  expect_true(is.nan(got$meansByCluDiag[3, 1]))
  got <- boundedMeans("outside", open$lower, open$upper, diagonal = "seperate",
                      sepLower = narrow$lower, sepUpper = narrow$upper, nClu = 3L,
                      regularize = TRUE)
  expect_equal(got$meansByCluDiag[3, 1], 2 / 3)
})

test_that("kmBlock and critFunction estimate with the same bounds as meanByBlocks", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  bounds <- openCubeBounds(2, 1)
  bounds$lower[1, 1, 1] <- 0.2
  bounds$upper[1, 1, 1] <- 0.3
  bounds$lower[2, 1, 1] <- 0.05
  sep <- list(lower = matrix(0.3, 2, 1), upper = matrix(0.7, 2, 1))
  for (border in c("inside", "outside")) {
    means <- callMeanByBlocks(M, clu, diagonal = "seperate", borderType = border,
                              bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                              bordersSeperateLower = sep$lower,
                              bordersSeperateUpper = sep$upper)
    fit <- callKmBlock(M, clu, diagonal = "seperate", borderType = border,
                       bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                       bordersSeperateLower = sep$lower, bordersSeperateUpper = sep$upper,
                       maxNoImprove = -1L)
    expect_identical(fit$IM, means$meansByBlocs, info = border)
    cf <- callCritFunction(M, clu, diagonal = "seperate", borderType = border,
                           bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                           bordersSeperateLower = sep$lower,
                           bordersSeperateUpper = sep$upper)
    expect_identical(cf, fit$bestCf, info = border)
  }
})
