# The fit records which way the passes of its searches ran, and the internal
# routines take the tie model by name.

quickControl <- function() kmControl(nFresh = 0L, nPerturb = 0L, nSplitMerge = 0L, nCross = 0L)

test_that("the fit records the way its searches ran", {
  skip_if_not_installed("Matrix")
  binary <- plantedOneMode()$network
  valued <- withr::with_seed(3, matrix(runif(15 * 15), 15))
  cases <- list(
    list(name = "0/1 ties and weights", network = binary, args = list(),
         path = "bit layout"),
    list(name = "0/1 ties, weights of 0.5", network = binary,
         args = list(weights = matrix(0.5, 15, 15)), path = "fast pass"),
    list(name = "valued ties", network = valued, args = list(), path = "fast pass"),
    list(name = "sparse engine", network = Matrix::Matrix(binary, sparse = TRUE),
         args = list(engine = "sparse"), path = "sparse")
  )
  for (case in cases) {
    fit <- withr::with_seed(1, do.call(kmBlock, c(list(case$network, k = 3L, nStart = 2L,
                                                         control = quickControl()),
                                                    case$args)))
    expect_identical(fit$searchPath, case$path, label = case$name)
  }
})

test_that("the batch routine names the path of each search, plain without passes", {
  M <- array(withr::with_seed(4, runif(6 * 6)), c(6, 6, 1))
  stream <- withr::with_seed(2, {
    RNGkind("L'Ecuyer-CMRG")
    get(".Random.seed", envir = globalenv())
  })
  batch <- function(maxNoImprove, tieModel = "bernoulli") {
    .searchBatchRoutine(M, cbind(c(0L, 0L, 0L, 1L, 1L, 1L)), array(1, dim(M)),
                         rep(1, 6), 6L, 2L, "ignore", 1, "none", NULL, NULL, NULL,
                         NULL, maxNoImprove, FALSE, 1e-4, list(stream),
                         tieModel = tieModel)
  }
  expect_identical(batch(2L)$searchPath, "fast pass")
  expect_identical(batch(-1L)$searchPath, "plain")
  expect_identical(batch(2L, "poisson")$searchPath, "plain")
  expect_identical(batch(2L, "gaussian")$searchPath, "plain")
  expect_error(batch(2L, "negbin"),
               paste('Invalid argument: tieModel is "negbin"; known tie models:',
                     '"bernoulli", "poisson", "gaussian"'),
               fixed = TRUE)
})
