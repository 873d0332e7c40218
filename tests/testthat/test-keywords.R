# The diagonal and border keywords: letter case is folded, nothing else is.

diagonalError <- "Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n"
borderError <- "Unknown border type parameter\nOptions are: [ none, inside, outside ]\n"

# One call of each routine on the three-unit network with the given keywords.
keywordCalls <- function(diagonal, borderType, ...) {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  bounds <- openCubeBounds(2, 1)
  sepLower <- matrix(-Inf, 2, 1)
  sepUpper <- matrix(Inf, 2, 1)
  list(
    meanByBlocks = function() {
      callMeanByBlocks(M, clu, diagonal = diagonal, borderType = borderType,
                       bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                       bordersSeperateLower = sepLower, bordersSeperateUpper = sepUpper, ...)
    },
    kmBlock = function() {
      callKmBlock(M, clu, diagonal = diagonal, borderType = borderType,
                  bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                  bordersSeperateLower = sepLower, bordersSeperateUpper = sepUpper,
                  maxNoImprove = -1L, ...)
    },
    critFunction = function() {
      callCritFunction(M, clu, diagonal = diagonal, borderType = borderType,
                       bordersMatLower = bounds$lower, bordersMatUpper = bounds$upper,
                       bordersSeperateLower = sepLower, bordersSeperateUpper = sepUpper, ...)
    }
  )
}

runAll <- function(calls) lapply(calls, function(f) f())

test_that("keywords are accepted in any mixture of upper and lower case", {
  accepted <- list(
    c("seperate", "SEPERATE"), c("seperate", "Seperate"), c("seperate", "sEpErAtE"),
    c("same", "SAME"), c("same", "Same"), c("ignore", "IGNORE"), c("ignore", "iGnOrE")
  )
  for (pair in accepted) {
    for (border in c("none", "inside", "outside")) {
      expect_identical(runAll(keywordCalls(pair[2], border)),
                       runAll(keywordCalls(pair[1], border)),
                       info = paste(pair[2], border))
    }
  }
  borders <- list(c("inside", "INSIDE"), c("inside", "Inside"), c("outside", "OUTSIDE"),
                  c("outside", "outSide"), c("none", "NONE"), c("none", "None"))
  for (pair in borders) {
    expect_identical(runAll(keywordCalls("seperate", pair[2])),
                     runAll(keywordCalls("seperate", pair[1])), info = pair[2])
  }
})

test_that("the three diagonal treatments give different results", {
  results <- lapply(c("same", "ignore", "seperate"),
                    function(d) runAll(keywordCalls(d, "none")))
  expect_false(identical(results[[1]], results[[2]]))
  expect_false(identical(results[[2]]$critFunction, results[[3]]$critFunction))
  expect_length(results[[3]]$meanByBlocks, 2)
})

test_that("anything but the keywords themselves is refused with the exact messages", {
  badDiagonals <- c("separate", "Separate", "", " same", "same ", "sam", "samee",
                    "same\n", "ignore\t", "s", "seperated", "NA", "none", "inside",
                    "s\u00e4me", "IGN0RE")
  badBorders <- c("seperate", "", " none", "none ", "in", "insides", "outsid",
                  "same", "NA", "n\u00f6ne", "OUT SIDE")
  for (routine in c("meanByBlocks", "kmBlock", "critFunction")) {
    for (d in badDiagonals) {
      expect_error(keywordCalls(d, "none")[[routine]](), diagonalError, fixed = TRUE,
                   info = paste(routine, encodeString(d, quote = "'")))
    }
    for (b in badBorders) {
      expect_error(keywordCalls("same", b)[[routine]](), borderError, fixed = TRUE,
                   info = paste(routine, encodeString(b, quote = "'")))
    }
  }
})

test_that("a bad diagonal keyword is reported before a bad border keyword", {
  for (routine in c("meanByBlocks", "kmBlock", "critFunction")) {
    expect_error(keywordCalls("separate", "seperate")[[routine]](), diagonalError,
                 fixed = TRUE, info = routine)
    expect_error(keywordCalls("", "")[[routine]](), diagonalError, fixed = TRUE,
                 info = routine)
  }
})

test_that("the keywords are parsed before any other check of the operation", {
  M <- threeUnitNetwork()
  # Partitions with ids out of range, bounds missing, layouts that do not add
  # up: the keyword error still comes first.
  expect_error(callMeanByBlocks(M, c(0L, 0L, 7L), nClu = 2L, diagonal = "x",
                                borderType = "inside"), diagonalError, fixed = TRUE)
  expect_error(callMeanByBlocks(M, c(0L, 0L, 7L), nClu = NA_integer_, diagonal = "same",
                                borderType = "x"), borderError, fixed = TRUE)
  expect_error(callKmBlock(M, c(0L, 0L, 7L), nClu = 2L, setSizes = 9L,
                           diagonal = "x", borderType = "inside"),
               diagonalError, fixed = TRUE)
  expect_error(callKmBlock(M, c(0L, 0L, 1L), nClu = 0L, diagonal = "same",
                           borderType = "y"), borderError, fixed = TRUE)
  expect_error(callCritFunction(M, c(0L, 0L, 7L), nClusters = 2L, diagonal = "x"),
               diagonalError, fixed = TRUE)
  expect_error(callCritFunction(M, c(0L, 0L, 1L), nClusters = NA_integer_,
                                borderType = "y"), borderError, fixed = TRUE)
})

test_that("the caller's keyword strings are not changed by the case folding", {
  diagonal <- "SePeRaTe"
  border <- "INSIDE"
  keep <- c(diagonal, border)
  runAll(keywordCalls(diagonal, border))
  expect_identical(c(diagonal, border), keep)
})
