# Conversion of the R arguments of the three routines: what each argument
# accepts, the exact message of each refusal, and which refusal wins.

# The default arguments of every routine on the three-unit network.
conversionArgs <- function() {
  problem <- list(M = threeUnitNetwork(), clu = c(0L, 0L, 1L))
  sapply(names(routineWrappers), routineArgs, problem = problem,
         simplify = FALSE)
}

noDim <- "Not compatible with requested type: [type=NULL; target=integer]."
notThreeDims <- paste0("Error converting object to arma::Cube<T>:\n",
                       "Input array must have exactly 3 dimensions.\n")
notCompatible <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}
notString <- function(type, extent) {
  sprintf("Expecting a single string value: [type=%s; extent=%i].", type, extent)
}
notScalar <- function(extent) sprintf("Expecting a single value: [extent=%i].", extent)
# Slices without cells cost R nothing but a pointer each in the array library.
emptySlices <- function(d) {
  sprintf(paste0("Invalid argument: a %s array has slices without any cell; ",
                 "at most 65536 such slices are accepted"),
          paste(as.integer(d), collapse = " x "))
}

# One row per refused value: routine, argument, value, exact message.
conversionCases <- list(
  list("meanByBlocks", "M", c(1, 1, 0, 1, 0, 1, 0, 0, 1), noDim),
  list("meanByBlocks", "M", matrix(1, 3, 3), notThreeDims),
  list("meanByBlocks", "M", array(1, c(3, 3, 1, 1)), notThreeDims),
  list("meanByBlocks", "M", array("1", c(3, 3, 1)), notCompatible("character", "double")),
  list("meanByBlocks", "M", list(1, 2, 3), notCompatible("list", "double")),
  list("meanByBlocks", "M", NULL, notCompatible("NULL", "double")),
  list("meanByBlocks", "clu", c("0", "0", "1"), notCompatible("character", "integer")),
  list("meanByBlocks", "clu", NULL, notCompatible("NULL", "integer")),
  list("meanByBlocks", "nClu", "2", notCompatible("character", "integer")),
  list("meanByBlocks", "setSizes", list(3L), notCompatible("list", "integer")),
  list("meanByBlocks", "diagonal", c("same", "same"), notString("character", 2L)),
  list("meanByBlocks", "diagonal", character(0), notString("character", 0L)),
  list("meanByBlocks", "diagonal", 1, notString("double", 1L)),
  list("meanByBlocks", "diagonal", NA, notString("logical", 1L)),
  list("meanByBlocks", "borderType", c("none", "inside"), notString("character", 2L)),
  list("meanByBlocks", "borderType", NULL, notString("NULL", 0L)),
  list("meanByBlocks", "regularize", logical(0), notScalar(0L)),
  list("meanByBlocks", "regularize", "yes", notCompatible("character", "logical")),
  list("meanByBlocks", "eps", c(0.01, 0.02), notScalar(2L)),
  list("meanByBlocks", "eps", "0.01", notCompatible("character", "double")),
  list("meanByBlocks", "M", array(0, c(0, 0, 1e8)), emptySlices(c(0, 0, 1e8))),
  list("meanByBlocks", "M", array(0, c(3, 0, 65537)), emptySlices(c(3, 0, 65537))),
  list("kmBlock", "M", 1:9, noDim),
  list("kmBlock", "clu", list(0L, 0L, 1L), notCompatible("list", "integer")),
  list("kmBlock", "weights", matrix(1, 3, 3), notThreeDims),
  list("kmBlock", "weights", rep(1, 9), noDim),
  list("kmBlock", "unitWeights", c("1", "1", "1"), notCompatible("character", "double")),
  list("kmBlock", "setSizes", "3", notCompatible("character", "integer")),
  list("kmBlock", "nClu", NULL, notCompatible("NULL", "integer")),
  list("kmBlock", "diagonal", c("same", "ignore"), notString("character", 2L)),
  list("kmBlock", "weightClusterSize", numeric(0), notScalar(0L)),
  list("kmBlock", "weightClusterSize", "1", notCompatible("character", "double")),
  list("kmBlock", "borderType", 0L, notString("integer", 1L)),
  list("kmBlock", "maxNoImprove", integer(0), notScalar(0L)),
  list("kmBlock", "maxNoImprove", 1:2, notScalar(2L)),
  list("kmBlock", "maxNoImprove", "3", notCompatible("character", "integer")),
  list("kmBlock", "regularize", c(TRUE, FALSE), notScalar(2L)),
  list("kmBlock", "eps", NULL, notScalar(0L)),
  list("kmBlock", "weights", array(1L, c(0, 0, 1e8)), emptySlices(c(0, 0, 1e8))),
  list("critFunction", "M", matrix(0.5, 3, 3), notThreeDims),
  list("critFunction", "clu", "a", notCompatible("character", "integer")),
  list("critFunction", "weights", array("1", c(3, 3, 1)), notCompatible("character", "double")),
  list("critFunction", "unitWeights", NULL, notCompatible("NULL", "double")),
  list("critFunction", "nClusters", integer(0), notScalar(0L)),
  list("critFunction", "nClusters", "2", notCompatible("character", "integer")),
  list("critFunction", "setSizes", c("3"), notCompatible("character", "integer")),
  list("critFunction", "weightClusterSize", c(1, 2), notScalar(2L)),
  list("critFunction", "diagonal", c("a", "b", "c"), notString("character", 3L)),
  list("critFunction", "borderType", list("none"), notString("list", 1L)),
  list("critFunction", "regularize", NULL, notScalar(0L)),
  list("critFunction", "eps", list(0.01), notCompatible("list", "double"))
)

test_that("every routine refuses unconvertible arguments with the conversion message", {
  base <- conversionArgs()
  for (case in conversionCases) {
    routine <- case[[1]]
    args <- base[[routine]]
    args[case[[2]]] <- list(case[[3]])
    expect_error(do.call(routineWrappers[[routine]], args), case[[4]],
                 fixed = TRUE, info = paste(routine, case[[2]], case[[4]]))
  }
})

test_that("bounds without cells in countless slices are refused when converted", {
  args <- conversionArgs()$kmBlock
  args$borderType <- "inside"
  args$bordersMatLower <- array(0L, c(0, 0, 1e8))
  args$bordersMatUpper <- array(1, c(2, 2, 1))
  expect_error(do.call(routineWrappers$kmBlock, args), emptySlices(c(0, 0, 1e8)),
               fixed = TRUE)
})

test_that("the first argument that fails to convert is the one reported", {
  base <- conversionArgs()
  cases <- list(
    list("meanByBlocks", list(M = 1:9, clu = "a", eps = "x"), noDim),
    list("meanByBlocks", list(clu = "a", diagonal = 1:2), notCompatible("character", "integer")),
    list("meanByBlocks", list(diagonal = 1:2, borderType = 1:3, regularize = NULL),
         notString("integer", 2L)),
    list("meanByBlocks", list(regularize = NULL, eps = NULL), notScalar(0L)),
    list("kmBlock", list(weights = matrix(1, 3, 3), unitWeights = "a"), notThreeDims),
    list("kmBlock", list(unitWeights = "a", nClu = "b"), notCompatible("character", "double")),
    list("kmBlock", list(maxNoImprove = integer(0), eps = "x"), notScalar(0L)),
    list("kmBlock", list(borderType = c("a", "b"), maxNoImprove = "x"),
         notString("character", 2L)),
    list("critFunction", list(nClusters = 1:2, setSizes = "a"), notScalar(2L)),
    list("critFunction", list(setSizes = "a", diagonal = c("a", "b")),
         notCompatible("character", "integer")),
    # A conversion failure comes before any check of the operation itself.
    list("critFunction", list(clu = c(0L, 0L, 9L), eps = "x"),
         notCompatible("character", "double")),
    list("kmBlock", list(diagonal = "nonsense", eps = c(1, 2)), notScalar(2L)),
    # Scalars and the diagonal keyword keep their place in the order too.
    list("meanByBlocks", list(diagonal = 1:2, borderType = 1:3), notString("integer", 2L)),
    list("kmBlock", list(weightClusterSize = "x", borderType = 1:2),
         notCompatible("character", "double")),
    list("critFunction", list(nClusters = "x", setSizes = "a"),
         notCompatible("character", "integer")),
    list("critFunction", list(nClusters = 1:3, weightClusterSize = "x"), notScalar(3L)),
    list("critFunction", list(weightClusterSize = "x", diagonal = 1:2),
         notCompatible("character", "double"))
  )
  for (case in cases) {
    args <- base[[case[[1]]]]
    args[names(case[[2]])] <- case[[2]]
    expect_error(do.call(routineWrappers[[case[[1]]]], args), case[[3]],
                 fixed = TRUE, info = paste(case[[1]], names(case[[2]])[1]))
  }
})

test_that("a missing diagonal keyword arrives as the letters NA and is refused by the parser", {
  base <- conversionArgs()
  for (routine in names(base)) {
    args <- base[[routine]]
    args$diagonal <- NA_character_
    expect_error(do.call(routineWrappers[[routine]], args),
                 "Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n",
                 fixed = TRUE, info = routine)
  }
})

test_that("a missing regularize flag is taken as TRUE", {
  base <- conversionArgs()
  for (routine in c("meanByBlocks", "critFunction")) {
    args <- base[[routine]]
    withNa <- callWith(routineWrappers[[routine]], args, regularize = NA)
    withTrue <- callWith(routineWrappers[[routine]], args, regularize = TRUE)
    withFalse <- callWith(routineWrappers[[routine]], args, regularize = FALSE)
    expect_identical(withNa, withTrue, info = routine)
    expect_false(identical(withNa, withFalse), info = routine)
  }
  args <- base$kmBlock
  args$maxNoImprove <- -1L
  expect_identical(callWith(routineWrappers$kmBlock, args, regularize = NA),
                   callWith(routineWrappers$kmBlock, args, regularize = TRUE))
  # Any value other than FALSE counts as true once coerced to logical.
  expect_identical(callWith(routineWrappers$kmBlock, args, regularize = 2.5),
                   callWith(routineWrappers$kmBlock, args, regularize = TRUE))
  expect_identical(callWith(routineWrappers$kmBlock, args, regularize = 0L),
                   callWith(routineWrappers$kmBlock, args, regularize = FALSE))
})

test_that("coercible values of other types are converted by R's coercion", {
  base <- conversionArgs()
  M <- base$meanByBlocks$M
  integerM <- array(as.integer(M), dim(M))
  logicalM <- array(as.logical(M), dim(M))
  for (routine in names(base)) {
    args <- base[[routine]]
    reference <- do.call(routineWrappers[[routine]], args)
    expect_identical(callWith(routineWrappers[[routine]], args, M = integerM),
                     reference, info = paste(routine, "integer M"))
    expect_identical(callWith(routineWrappers[[routine]], args, M = logicalM),
                     reference, info = paste(routine, "logical M"))
    expect_identical(callWith(routineWrappers[[routine]], args, clu = c(0, 0, 1)),
                     reference, info = paste(routine, "double clu"))
    # Doubles are truncated toward zero on the way to integer.
    expect_identical(callWith(routineWrappers[[routine]], args, clu = c(0.2, 0.9, 1.7)),
                     reference, info = paste(routine, "fractional clu"))
    expect_identical(callWith(routineWrappers[[routine]], args, eps = 0.01 + 0i),
                     reference, info = paste(routine, "complex eps"))
  }
  args <- base$kmBlock
  expect_identical(callWith(routineWrappers$kmBlock, args, unitWeights = c(1L, 1L, 1L),
                            weights = array(TRUE, c(3, 3, 1)), setSizes = 3,
                            nClu = 2, maxNoImprove = 0, weightClusterSize = 1L),
                   do.call(routineWrappers$kmBlock, args))
  args <- base$critFunction
  expect_identical(callWith(routineWrappers$critFunction, args, nClusters = 2.0),
                   do.call(routineWrappers$critFunction, args))
})

test_that("kmBlock never writes into the caller's vectors, converted or shared", {
  base <- conversionArgs()$kmBlock
  doubleClu <- c(1, 0, 0)
  integerClu <- c(1L, 0L, 0L)
  # Arithmetic makes real copies; a plain assignment would share the storage.
  keep <- list(doubleClu + 0, integerClu + 0L, base$M + 0, base$weights + 0,
               base$unitWeights + 0)
  set.seed(3)
  fit <- callWith(routineWrappers$kmBlock, base, clu = doubleClu, maxNoImprove = 3L)
  expect_identical(doubleClu, keep[[1]])
  fit <- callWith(routineWrappers$kmBlock, base, clu = integerClu, maxNoImprove = 3L)
  expect_identical(integerClu, keep[[2]])
  expect_identical(base$M, keep[[3]])
  expect_identical(base$weights, keep[[4]])
  expect_identical(base$unitWeights, keep[[5]])
  expect_type(fit$bestClu, "integer")
})

test_that("a call that fails before any draw leaves the random seed alone", {
  base <- conversionArgs()
  failing <- list(
    meanByBlocks = list(eps = "x"),
    kmBlock = list(maxNoImprove = integer(0)),
    critFunction = list(diagonal = "unknown")
  )
  for (routine in names(base)) {
    set.seed(11)
    before <- .Random.seed
    expect_error(do.call(callWith, c(list(routineWrappers[[routine]], base[[routine]]),
                                     failing[[routine]])))
    expect_identical(.Random.seed, before, info = routine)
  }
  # An error raised by the operation after the conversions, in kmBlock's
  # layout checks, also comes before any draw.
  set.seed(12)
  before <- .Random.seed
  expect_error(callWith(routineWrappers$kmBlock, base$kmBlock, setSizes = 2L),
               "Invalid argument: setSizes add up to 2 units but M has 3", fixed = TRUE)
  expect_identical(.Random.seed, before)
})
