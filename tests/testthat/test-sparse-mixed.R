# Relations of different tie models on the sparse engine: densities, the
# criterion and the search against the plain-R statement of the engine
# (helper-sparse-mixed.R), by identical(), the state of R's generator
# included; and the cost of a move against the change of the criterion.

# A directed network of 12 units whose relation r has values the model
# models[r] reads: full-mantissa values in (0, 1] (Bernoulli), four times
# those (counts, degree-corrected or not), reals of both signs (Gaussian).
mixedSparseProblem <- function(models, seed) {
  withr::with_seed(seed, {
    p <- sparseProblem(12L, 3L, nRel = length(models), density = 0.4)
  })
  scale <- list(bernoulli = function(x) x, poisson = function(x) 4 * x,
                dcpoisson = function(x) 4 * x,
                gaussian = function(x) ifelse(x == 0, 0, 6 * x - 3))
  for (r in seq_along(models)) p$M[, , r] <- scale[[models[r]]](p$M[, , r])
  p$relations <- lapply(seq_along(models), function(r) {
    m <- methods::as(Matrix::Matrix(p$M[, , r], sparse = TRUE), "generalMatrix")
    methods::as(m, "dgCMatrix")
  })
  p$exposures <- NULL
  if ("dcpoisson" %in% models) {
    e <- unname(problemExposures(p, "ignore"))
    e[, , models != "dcpoisson"] <- 1
    p$exposures <- e
  }
  p
}

mixedCases <- list(
  c("bernoulli", "poisson"),
  c("poisson", "gaussian"),
  c("poisson", "dcpoisson"),
  c("gaussian", "bernoulli"),
  c("dcpoisson", "gaussian")
)

mixedSparseArgs <- function(p, models, clu = p$clu, maxNoImprove = 0L,
                            weightClusterSize = 1, eps = 1e-4) {
  list(relations = p$relations, counted = p$counted, directed = TRUE, clu = clu,
       unitWeights = rep(1, 12L), setSizes = p$setSizes, nClu = p$nClu,
       diagonal = "ignore", weightClusterSize = weightClusterSize,
       borderType = "none", bordersMatLower = NULL, bordersMatUpper = NULL,
       maxNoImprove = maxNoImprove, regularize = FALSE, eps = eps,
       exposures = p$exposures, tieModel = models)
}

test_that("densities and the search of a mixed call are the plain-R engine's", {
  for (models in mixedCases) {
    for (seed in 1:3) {
      info <- paste(paste(models, collapse = " + "), "seed", seed)
      p <- mixedSparseProblem(models, seed)
      args <- mixedSparseArgs(p, models)
      dens <- do.call(Tessarin:::.sparseMeanByBlocksRoutine,
                      args[c("relations", "counted", "directed", "clu", "nClu",
                             "setSizes", "diagonal", "borderType",
                             "bordersMatLower", "bordersMatUpper", "regularize",
                             "eps", "exposures", "tieModel")])
      blocks <- refMixedBlockSums(p$relations, p$clu, 3L, p$exposures)
      superblock <- refMixedSuperblock(p$relations, p$exposures)
      expect_identical(dens$meansByBlocs,
                       refMixedDensities(models, blocks, 1e-4, superblock),
                       info = info)

      withr::with_seed(seed, {
        compiled <- do.call(Tessarin:::.sparseKmBlockRoutine, args)
        afterCompiled <- .Random.seed
      })
      withr::with_seed(seed, {
        reference <- refMixedSparseSearch(models, p$relations, p$clu, rep(1, 12L),
                                          p$setSizes, p$nClu, 1, 0L, 1e-4,
                                          p$exposures)
        afterReference <- .Random.seed
      })
      expect_identical(compiled$bestCf, reference$bestCf, info = info)
      expect_identical(compiled$bestClu, reference$bestClu, info = info)
      expect_identical(compiled$IM, reference$IM, info = info)
      expect_identical(afterCompiled, afterReference, info = info)
    }
  }
})

test_that("with maxNoImprove NA the search of a mixed call gives the criterion of its start", {
  for (models in mixedCases) {
    info <- paste(models, collapse = " + ")
    p <- mixedSparseProblem(models, 7)
    fit <- do.call(Tessarin:::.sparseKmBlockRoutine,
                   mixedSparseArgs(p, models, maxNoImprove = NA_integer_))
    K <- 3L
    blocks <- refMixedBlockSums(p$relations, p$clu, K, p$exposures)
    IM <- refMixedDensities(models, blocks, 1e-4,
                            refMixedSuperblock(p$relations, p$exposures))
    logs <- refLogProportions(refClusterSizes(p$clu, K), refCluSetFromCounts(p$nClu),
                              p$setSizes)
    expect_identical(fit$bestCf,
                     refMixedCriterion(models, blocks, IM, p$clu, rep(1, 12L), logs, 1),
                     info = info)
    expect_identical(fit$bestClu, p$clu, info = info)
  }
})

test_that("the cost of a move is the change of the criterion at fixed densities", {
  for (models in mixedCases) {
    p <- mixedSparseProblem(models, 11)
    K <- 3L
    clu <- p$clu
    IM <- refMixedDensities(models, refMixedBlockSums(p$relations, clu, K, p$exposures),
                            1e-4, refMixedSuperblock(p$relations, p$exposures))
    logs <- refLogProportions(refClusterSizes(clu, K), refCluSetFromCounts(p$nClu),
                              p$setSizes)
    atFixed <- function(partition) {
      refMixedCriterion(models, refMixedBlockSums(p$relations, partition, K, p$exposures),
                        IM, partition, rep(1, 12L), logs, 1)
    }
    for (i in c(1L, 6L, 12L)) {
      pricer <- refMixedSparsePricer(models, p$relations, p$exposures)
      # The pricer keeps the clusters' exposures from the pass's first unit on.
      if (i > 1L) pricer(NULL, clu, NULL, rep(1, 12L), IM, NULL, "ignore", 1, logs, p$nClu, 1L)
      price <- pricer(NULL, clu, NULL, rep(1, 12L), IM, NULL, "ignore", 1, logs,
                      p$nClu, i)
      for (j in setdiff(0:2, clu[i])) {
        moved <- clu
        moved[i] <- j
        expect_equal(price$cost(j) - price$cost(clu[i]),
                     atFixed(moved) - atFixed(clu), tolerance = 1e-9,
                     info = paste(paste(models, collapse = " + "), "unit", i, "to", j))
      }
    }
  }
})

test_that("exposures of a relation that is not degree-corrected must be 1", {
  p <- mixedSparseProblem(c("poisson", "dcpoisson"), 2)
  args <- mixedSparseArgs(p, c("poisson", "dcpoisson"))
  args$exposures[3, 1, 1] <- 2
  expect_error(do.call(Tessarin:::.sparseKmBlockRoutine, args),
               paste("Invalid argument: exposures of unit 3 in relation 1 are 2 and 1,",
                     "but that relation is not degree-corrected: its exposures must be 1"),
               fixed = TRUE)
  args <- mixedSparseArgs(p, c("poisson", "dcpoisson"))
  args$exposures <- NULL
  expect_error(do.call(Tessarin:::.sparseKmBlockRoutine, args),
               'Invalid argument: tieModel "dcpoisson" needs the exposures of the units',
               fixed = TRUE)
  q <- mixedSparseProblem(c("bernoulli", "poisson"), 2)
  q$relations[[1]]@x[1] <- 3
  expect_error(do.call(Tessarin:::.sparseKmBlockRoutine,
                       mixedSparseArgs(q, c("bernoulli", "poisson"))),
               "Invalid argument: relations[[1]] has the tie value 3 at", fixed = TRUE)
})
