# Layouts of sets, clusters and arrays that the core refuses up front, each
# with a message naming the argument, instead of reading outside an array.

layoutM <- array(c(0.2, 0.9, 0.4, 0.1, 0.7, 0.3, 0.8, 0.6, 0.5, 1, 0, 0.25,
                   0.35, 0.45, 0.55, 0.65), c(4, 4, 1))
layoutClu <- c(0L, 0L, 1L, 1L)

expectLayoutErrors <- function(cases) {
  for (case in cases) {
    expect_error(case[[2]](), case[[3]], fixed = TRUE, info = case[[1]])
  }
}

test_that("meanByBlocks refuses cluster counts it cannot size or place", {
  mb <- function(clu = layoutClu, ...) callMeanByBlocks(layoutM, clu, ...)
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  expectLayoutErrors(list(
    list("NA count", function() mb(nClu = NA_integer_),
         "Invalid argument: nClu[1] is missing (NA); cluster counts must be whole numbers of at least 1"),
    list("NA second count", function() mb(nClu = c(1L, NA), setSizes = c(2L, 2L)),
         "Invalid argument: nClu[2] is missing (NA); cluster counts must be whole numbers of at least 1"),
    list("zero count", function() mb(nClu = 0L),
         "Invalid argument: nClu[1] is 0; cluster counts must be at least 1"),
    list("negative count", function() mb(nClu = c(2L, -1L), setSizes = c(2L, 2L)),
         "Invalid argument: nClu[2] is -1; cluster counts must be at least 1"),
    list("more counts than sets", function() mb(nClu = c(1L, 1L)),
         "Invalid argument: nClu has 2 entries but setSizes has 1; give one cluster count per set"),
    list("no sets", function() mb(nClu = 2L, setSizes = integer(0)),
         "Invalid argument: nClu has 1 entries but setSizes has 0; give one cluster count per set"),
    list("too many clusters", function() mb(nClu = c(.Machine$integer.max, 1L),
                                            setSizes = c(2L, 2L)),
         "Invalid argument: nClu adds up to 2147483648 clusters, more than can be indexed"),
    list("bounds with too few slices", function() {
      callMeanByBlocks(array(0.5, c(4, 4, 2)), layoutClu, borderType = "inside",
                       bordersMatLower = array(0, c(2, 2, 1)),
                       bordersMatUpper = array(1, c(2, 2, 2)))
    }, "Invalid argument: bordersMatLower has dimensions 2 x 2 x 1 but needs at least 2 x 2 x 2 (clusters x clusters x relations)")
  ))
  # nolint end
  # Fewer counts than sets is allowed: the later sets simply have no clusters.
  expect_identical(dim(mb(nClu = 2L, setSizes = c(2L, 2L))$meansByBlocs), c(2L, 2L, 1L))
})

test_that("kmBlock refuses layouts that its passes could not work through", {
  km <- function(clu = layoutClu, ...) callKmBlock(layoutM, clu, ...)
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  expectLayoutErrors(list(
    list("NA count", function() km(nClu = NA_integer_),
         "Invalid argument: nClu[1] is missing (NA); cluster counts must be whole numbers of at least 1"),
    list("zero count", function() km(nClu = c(1L, 0L), setSizes = c(2L, 2L)),
         "Invalid argument: nClu[2] is 0; cluster counts must be at least 1"),
    list("negative count", function() km(nClu = -2L),
         "Invalid argument: nClu[1] is -2; cluster counts must be at least 1"),
    list("more counts than sets", function() km(nClu = c(1L, 1L)),
         "Invalid argument: nClu has 2 entries but setSizes has 1; give one cluster count per set"),
    list("fewer counts than sets", function() km(nClu = 2L, setSizes = c(2L, 2L)),
         "Invalid argument: nClu has 1 entries but setSizes has 2; give one cluster count per set"),
    list("set smaller than its clusters",
         function() km(clu = c(0L, 1L, 3L, 3L), nClu = c(3L, 1L), setSizes = c(2L, 2L)),
         "Invalid argument: set 1 has 2 units but 3 clusters; a set needs at least as many units as clusters"),
    list("second set smaller than its clusters",
         function() km(clu = c(0L, 1L, 2L, 2L), nClu = c(1L, 3L), setSizes = c(3L, 1L)),
         "Invalid argument: set 2 has 1 units but 3 clusters; a set needs at least as many units as clusters"),
    list("sets short of the units", function() km(setSizes = 3L),
         "Invalid argument: setSizes add up to 3 units but M has 4"),
    list("sets beyond the units", function() km(nClu = c(1L, 1L), setSizes = c(2L, 3L)),
         "Invalid argument: setSizes add up to 5 units but M has 4"),
    list("empty set", function() km(nClu = c(1L, 1L), setSizes = c(0L, 4L)),
         "Invalid argument: setSizes[1] is 0; set sizes must be at least 1"),
    list("negative set", function() km(nClu = c(1L, 1L), setSizes = c(5L, -1L)),
         "Invalid argument: setSizes[2] is -1; set sizes must be at least 1"),
    list("NA set", function() km(nClu = c(1L, 1L), setSizes = c(NA, 4L)),
         "Invalid argument: setSizes[1] is NA; set sizes must be at least 1"),
    list("clu too short", function() km(clu = c(0L, 0L, 1L)),
         "Invalid argument: clu has 3 entries but M has 4 units"),
    list("clu too long", function() km(clu = c(0L, 0L, 1L, 1L, 1L)),
         "Invalid argument: clu has 5 entries but M has 4 units"),
    list("cluster id too large", function() km(clu = c(0L, 0L, 1L, 2L), nClu = 2L),
         "Index out of bounds: [index=2; extent=2]."),
    list("negative cluster id", function() km(clu = c(0L, -1L, 1L, 1L), nClu = 2L),
         "Index out of bounds: [index=-1; extent=2]."),
    list("weights with too few units", function() km(weights = array(1, c(3, 3, 1))),
         "Invalid argument: weights is 3 x 3 x 1 but must be at least as large as M (4 x 4 x 1)"),
    list("weights with too few relations", function() {
      callKmBlock(array(0.5, c(4, 4, 2)), layoutClu, weights = array(1, c(4, 4, 1)))
    }, "Invalid argument: weights is 4 x 4 x 1 but must be at least as large as M (4 x 4 x 2)"),
    list("unitWeights too short", function() km(unitWeights = c(1, 1, 1)),
         "Invalid argument: unitWeights has 3 entries but M has 4 units"),
    list("M not square", function() {
      callKmBlock(array(0.5, c(4, 3, 1)), layoutClu, weights = array(1, c(4, 4, 1)))
    }, "Invalid argument: M must have as many columns as rows, but it is 4 x 3 x 1"),
    list("bounds too small", function() {
      km(diagonal = "seperate", borderType = "outside",
         bordersMatLower = array(0, c(2, 2, 1)), bordersMatUpper = array(1, c(2, 2, 1)),
         bordersSeperateLower = matrix(0, 2, 1), bordersSeperateUpper = matrix(1, 1, 1))
    }, "Invalid argument: bordersSeperateUpper has dimensions 1 x 1 but needs at least 2 x 1 (clusters x relations)")
  ))
  # nolint end
  # Arrays larger than needed are accepted.
  fit <- km(weights = array(1, c(5, 6, 2)), unitWeights = rep(1, 7))
  expect_named(fit, c("bestCf", "bestClu", "IM"))
})

test_that("critFunction refuses a cluster total it cannot use and reports bad layouts", {
  cf <- function(clu = layoutClu, ...) callCritFunction(layoutM, clu, ...)
  # A table of cases with their exact messages, not wrapped.
  # nolint start
  expectLayoutErrors(list(
    list("NA total", function() cf(nClusters = NA_integer_),
         "Invalid argument: nClusters must be a count of at least 0, not NA"),
    list("negative total", function() cf(nClusters = -1L),
         "Invalid argument: nClusters must be a count of at least 0, not -1"),
    list("id equal to the total", function() cf(nClusters = 1L),
         "Index out of bounds: [index=1; extent=1]."),
    list("zero total with units", function() cf(nClusters = 0L),
         "Index out of bounds: [index=0; extent=0]."),
    list("negative id", function() cf(clu = c(0L, -3L, 1L, 1L)),
         "Index out of bounds: [index=-3; extent=2]."),
    list("sets short of the units", function() cf(setSizes = 3L),
         "Index out of bounds: [index=1; extent=1]."),
    list("sets short by two units", function() cf(setSizes = 2L),
         "Index out of bounds: [index=1; extent=1]."),
    list("no sets", function() cf(setSizes = integer(0)),
         "Index out of bounds: [index=0; extent=0]."),
    list("sets beyond the units", function() cf(setSizes = 5L),
         "Cube::subcube(): indices out of bounds or incorrectly used"),
    list("empty set", function() cf(setSizes = c(0L, 4L)),
         "Cube::subcube(): indices out of bounds or incorrectly used"),
    list("clu too short", function() cf(clu = c(0L, 0L, 1L)),
         "Index out of bounds: [index=3; extent=3]."),
    list("weights with too few units", function() cf(weights = array(1, c(3, 3, 1))),
         "Cube::operator(): index out of bounds"),
    list("unitWeights too short", function() cf(unitWeights = c(1, 1)),
         "Index out of bounds: [index=2; extent=2]."),
    list("bounds too small", function() {
      cf(borderType = "inside", bordersMatLower = array(0, c(2, 2, 1)),
         bordersMatUpper = array(1, c(1, 2, 1)))
    }, "Invalid argument: bordersMatUpper has dimensions 1 x 2 x 1 but needs at least 2 x 2 x 1 (clusters x clusters x relations)")
  ))
  # nolint end
  # A total above the ids used is no error: the extra clusters are empty.
  expect_true(is.finite(cf(nClusters = 5L)))
  expect_identical(callCritFunction(array(0, c(0, 0, 1)), integer(0), nClusters = 0L,
                                    setSizes = integer(0)), 0)
})
