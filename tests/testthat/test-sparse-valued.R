# The valued tie models on the sparse engine: Poisson counts, Gaussian
# reals and degree-corrected Poisson. Criteria and densities against the
# block form in plain R; degree correction against its form as Poisson
# over exposed cell weights (in plain R: the dense estimator takes the
# unweighted mean of a block's cells, not the weighted one this form needs)
# and, with every exposure 1, against plain Poisson; searches,
# merges and degenerate rates against the dense engine for the models it
# runs.

valuedLayouts <- list(
  list(setSizes = 12L, nClu = 3L, layout = "linked", ties = "directed"),
  list(setSizes = 12L, nClu = 3L, layout = "linked", ties = "undirected"),
  list(setSizes = c(7L, 6L), nClu = c(2L, 2L), layout = "linked", ties = "directed"),
  list(setSizes = c(7L, 6L), nClu = c(2L, 2L), layout = "linked", ties = "undirected"),
  list(setSizes = c(8L, 7L), nClu = c(3L, 2L), layout = "twoMode", ties = "directed")
)

valuedCase <- function(lay, model, diagonal, nRel = 2L) {
  p <- sparseProblem(lay$setSizes, lay$nClu, nRel = nRel, layout = lay$layout,
                     density = 0.4, pairsOnce = lay$ties == "undirected")
  p <- valuedSparseProblem(p, model)
  opts <- list(diagonal = diagonal, borderType = "none", regularize = FALSE,
               weightClusterSize = pickOne(c(0, 1, 2.5)), eps = 1e-4)
  exposures <- if (model == "dcpoisson") problemExposures(p, diagonal) else NULL
  list(p = p, opts = opts, exposures = exposures,
       uw = rep(1, sum(lay$setSizes)))
}

# Within `tolerance` relative, and not a number in the same places (the
# rate of a block without exposure, in a set whose degrees are all 0).
expectRelativelyClose <- function(actual, expected, info, tolerance = 1e-9) {
  expect_identical(is.nan(actual), is.nan(expected), info = info)
  ok <- !is.nan(expected)
  expect_true(all(is.finite(actual[ok])), info = info)
  expect_lte(max(abs(actual[ok] - expected[ok]) / pmax(1, abs(expected[ok]))),
             tolerance, label = info)
}

test_that("criterion and densities of a partition are the block form's", {
  withr::local_seed(2601)
  for (model in c("poisson", "gaussian", "dcpoisson")) {
    for (l in seq_along(valuedLayouts)) {
      for (diagonal in c("same", "ignore")) {
        info <- sprintf("%s, layout %d, diagonal %s", model, l, diagonal)
        case <- valuedCase(valuedLayouts[[l]], model, diagonal)
        args <- valuedSparseArgs(case$p, case$uw, case$opts, list(), -1L, model,
                                 case$exposures)
        got <- do.call(Tessarin:::.sparseKmBlockRoutine, args)
        ref <- referenceBlockCriterion(case$p, got$bestClu, model, case$opts,
                                       case$uw, case$exposures)
        expectRelativelyClose(got$bestCf, ref$criterion, info)
        # Rates of blocks the criterion does not count (in a two-mode
        # network, those of the second set's rows) read cells without
        # exposure: only the counted ones are compared.
        sets <- rep(seq_along(case$p$nClu), case$p$nClu)
        countedBlocks <- case$p$counted[cbind(rep(sets, length(sets)),
                                              rep(sets, each = length(sets)),
                                              rep(seq_len(dim(ref$IM)[3]),
                                                  each = length(sets)^2))] == 1L
        expectRelativelyClose(got$IM[countedBlocks], ref$IM[countedBlocks], info)
        means <- do.call(Tessarin:::.sparseMeanByBlocksRoutine,
                         list(case$p$relations, case$p$counted, case$p$directed,
                              got$bestClu, case$p$nClu, case$p$setSizes, diagonal,
                              "none", NULL, NULL, FALSE, 1e-4, case$exposures, model))
        expect_identical(means$meansByBlocs, got$IM, info = info)
      }
    }
  }
})

test_that("a search ends at the block form's criterion of its partition, below its start's", {
  withr::local_seed(2602)
  for (model in c("poisson", "gaussian", "dcpoisson")) {
    for (l in seq_along(valuedLayouts)) {
      diagonal <- pickOne(c("same", "ignore"))
      info <- sprintf("%s, layout %d, diagonal %s", model, l, diagonal)
      case <- valuedCase(valuedLayouts[[l]], model, diagonal)
      case$uw <- randomUnitWeights(length(case$uw))
      start <- do.call(Tessarin:::.sparseKmBlockRoutine,
                       valuedSparseArgs(case$p, case$uw, case$opts, list(), -1L, model,
                                        case$exposures))
      fit <- do.call(Tessarin:::.sparseKmBlockRoutine,
                     valuedSparseArgs(case$p, case$uw, case$opts, list(), 5L, model,
                                      case$exposures))
      ref <- referenceBlockCriterion(case$p, fit$bestClu, model, case$opts, case$uw,
                                     case$exposures)
      expectRelativelyClose(fit$bestCf, ref$criterion, info)
      expect_lte(fit$bestCf, start$bestCf + 1e-9 * abs(start$bestCf), label = info)
    }
  }
})

test_that("degree correction gives the rates and criterion of Poisson over exposed cells", {
  # The dense engine fits "dcpoisson" as Poisson with cell weights
  # w e_i^out e_j^in and values x / (e_i^out e_j^in): the sparse engine's
  # block form must give that criterion, cell by cell.
  withr::local_seed(2603)
  for (l in seq_along(valuedLayouts)) {
    for (diagonal in c("same", "ignore")) {
      info <- sprintf("layout %d, diagonal %s", l, diagonal)
      case <- valuedCase(valuedLayouts[[l]], "dcpoisson", diagonal)
      fit <- do.call(Tessarin:::.sparseKmBlockRoutine,
                     valuedSparseArgs(case$p, case$uw, case$opts, list(), 3L,
                                      "dcpoisson", case$exposures))
      dense <- referenceDensePoissonForm(case$p, fit$bestClu, case$opts, case$uw,
                                         case$exposures)
      expectRelativelyClose(fit$bestCf, dense, info)
    }
  }
})

test_that("degree correction with every exposure 1 is Poisson", {
  # The same partition and random stream; the criterion and rates to within
  # rounding, since the degree-corrected pass sums a unit's cells as its
  # exposures times sums over the clusters'.
  withr::local_seed(2604)
  for (l in seq_along(valuedLayouts)) {
    for (diagonal in c("same", "ignore")) {
      info <- sprintf("layout %d, diagonal %s", l, diagonal)
      case <- valuedCase(valuedLayouts[[l]], "poisson", diagonal)
      n <- sum(case$p$setSizes)
      ones <- array(1, c(n, 2L, dim(case$p$M)[3]))
      fit <- function(model, exposures) {
        function() {
          do.call(Tessarin:::.sparseKmBlockRoutine,
                  valuedSparseArgs(case$p, case$uw, case$opts, list(), 4L, model,
                                   exposures))
        }
      }
      fits <- fromSameStream(fit("poisson", NULL), fit("dcpoisson", ones), info)
      expectSameSearch(fits[[2]], fits[[1]], info)
    }
  }
})

test_that("exposures are the degrees over their set's mean, by either storage", {
  # Unit 3 has no ties: exposure 0. Set 2 of the two-mode network has no
  # counted rows: out-exposures 0 there.
  m <- matrix(0, 4, 4)
  m[1, 2] <- 2
  m[2, 1] <- 1
  m[1, 4] <- 3
  m[4, 4] <- 5
  rel <- list(methods::as(Matrix::Matrix(m, sparse = TRUE), "generalMatrix"))
  rel <- lapply(rel, function(x) methods::as(x, "dgCMatrix"))
  counted <- array(1L, c(1, 1, 1))
  same <- Tessarin:::degreeExposures(rel, counted, 4L, TRUE, "same")
  expect_equal(same[, "out", 1], c(5, 1, 0, 5) / (11 / 4))
  expect_equal(same[, "in", 1], c(1, 2, 0, 8) / (11 / 4))
  ignore <- Tessarin:::degreeExposures(rel, counted, 4L, TRUE, "ignore")
  expect_equal(ignore[, "out", 1], c(5, 1, 0, 0) / (6 / 4))
  dense <- Tessarin:::denseDegreeExposures(array(m, c(4, 4, 1)), array(1, c(4, 4, 1)),
                                           4L, TRUE, "same")
  expect_identical(dense, same)

  withr::local_seed(2605)
  for (l in seq_along(valuedLayouts)) {
    lay <- valuedLayouts[[l]]
    p <- valuedSparseProblem(sparseProblem(lay$setSizes, lay$nClu, nRel = 2L,
                                           layout = lay$layout,
                                           pairsOnce = lay$ties == "undirected"),
                             "poisson")
    for (diagonal in c("same", "ignore")) {
      sparse <- problemExposures(p, diagonal)
      dense <- Tessarin:::denseDegreeExposures(p$M, p$W, p$setSizes, p$directed,
                                               diagonal)
      expect_equal(sparse, dense, tolerance = 1e-14, info = paste(l, diagonal))
      sets <- rep(seq_along(p$setSizes), p$setSizes)
      means <- apply(sparse, 2:3, function(e) tapply(e, sets, mean))
      expect_true(all(abs(means - 1) < 1e-12 | means == 0), info = paste(l, diagonal))
      if (lay$layout == "twoMode") {
        expect_true(all(sparse[sets == 2, "out", ] == 0))
        expect_true(all(sparse[sets == 1, "in", ] == 0))
      }
    }
  }
})

test_that("the sparse routines refuse tie values and exposures the model cannot read", {
  p <- sparseProblem(6L, 2L, nRel = 1L)
  negative <- valuedSparseProblem(p, "gaussian")
  at <- which(negative$M[, , 1] < 0, arr.ind = TRUE)
  at <- at[order(at[, 2], at[, 1]), , drop = FALSE][1, ]
  value <- negative$M[at[1], at[2], 1]
  n <- 6L
  ones <- array(1, c(n, 2L, 1L))
  opts <- list(diagonal = "same", borderType = "none", regularize = FALSE,
               weightClusterSize = 1, eps = 1e-4)
  uw <- rep(1, n)
  cases <- list(
    list(p = negative, model = "poisson", exposures = NULL,
         message = sprintf(paste0("relations[[1]] has the tie value %g at [%d, %d]; ",
                                  "tie model \"poisson\" needs finite values of at least 0"),
                           value, at[1], at[2])),
    list(p = negative, model = "dcpoisson", exposures = ones,
         message = "tie model \"dcpoisson\" needs finite values of at least 0"),
    list(p = negative, model = "bernoulli", exposures = NULL,
         message = "tie values must lie in [0, 1]"),
    list(p = p, model = "dcpoisson", exposures = NULL,
         message = "tieModel \"dcpoisson\" needs the exposures of the units"),
    list(p = p, model = "poisson", exposures = ones,
         message = "exposures are given, but tieModel \"poisson\" has none"),
    list(p = p, model = "dcpoisson", exposures = array(1, c(n, 2L, 2L)),
         message = "exposures must be an array of 6 x 2 x 1"),
    list(p = p, model = "dcpoisson", exposures = array(-1, c(n, 2L, 1L)),
         message = "exposures must be finite and at least 0"),
    list(p = p, model = "dcpoisson", exposures = array(1L, c(n, 2L, 1L)),
         message = "exposures must be a numeric array"),
    list(p = p, model = "negbin", exposures = NULL,
         message = "tieModel is \"negbin\"; known tie models")
  )
  for (case in cases) {
    args <- valuedSparseArgs(case$p, uw, opts, list(), 1L, case$model, case$exposures)
    expect_error(do.call(Tessarin:::.sparseKmBlockRoutine, args), case$message,
                 fixed = TRUE, info = case$message)
  }
  undirected <- sparseProblem(6L, 2L, nRel = 1L, pairsOnce = TRUE)
  uneven <- ones
  uneven[1, 2, 1] <- 2
  expect_error(do.call(Tessarin:::.sparseKmBlockRoutine,
                       valuedSparseArgs(undirected, uw, opts, list(), 1L, "dcpoisson",
                                        uneven)),
               "has one exposure per unit", fixed = TRUE)
  # Gaussian reads any finite value.
  expect_no_error(do.call(Tessarin:::.sparseKmBlockRoutine,
                          valuedSparseArgs(negative, uw, opts, list(), 1L, "gaussian")))
})

test_that("a planted partition of counts is found again", {
  withr::local_seed(2606)
  sizes <- c(15L, 15L, 15L)
  truth <- rep(1:3, sizes)
  rates <- matrix(c(4, 0.3, 0.3, 0.3, 4, 0.3, 0.3, 0.3, 4), 3)
  n <- sum(sizes)
  x <- matrix(rpois(n * n, rates[cbind(rep(truth, n), rep(truth, each = n))]), n)
  rel <- list(methods::as(methods::as(Matrix::Matrix(x, sparse = TRUE),
                                      "generalMatrix"), "dgCMatrix"))
  counted <- array(1L, c(1, 1, 1))
  for (model in c("poisson", "dcpoisson", "gaussian")) {
    exposures <- if (model == "dcpoisson")
      Tessarin:::degreeExposures(rel, counted, n, TRUE, "ignore")
    rels <- if (model == "gaussian") lapply(rel, function(m) m / 2) else rel
    # From the truth with a fifth of the units moved (a local search from a
    # random start may stop at a local optimum).
    start <- truth - 1L
    moved <- sample.int(n, 9L)
    start[moved] <- (start[moved] + sample(1:2, 9L, replace = TRUE)) %% 3L
    fit <- Tessarin:::.sparseKmBlockRoutine(rels, counted, TRUE, start, rep(1, n), n,
                                            3L, "ignore", 1, "none", NULL, NULL, 10L,
                                            FALSE, 1e-4, exposures, model)
    expect_identical(fit$bestClu, truth - 1L, label = model)
  }
})

# The dense engine's routine for a model, from the arguments of a sparse
# problem (dense arrays M and W) and the exposures of a degree-corrected one.
denseModelFit <- function(p, uw, opts, maxNoImprove, model, M = p$M, W = p$W,
                          exposures = NULL) {
  Tessarin:::.modelKmBlockRoutine(M, p$clu, W, uw, p$setSizes, p$nClu, opts$diagonal,
                                  opts$weightClusterSize, "none", NULL, NULL, NULL,
                                  NULL, maxNoImprove, FALSE, opts$eps,
                                  exposures = exposures, tieModel = model)
}

test_that("from the same start the sparse search reaches the dense search's partition", {
  withr::local_seed(2607)
  for (model in c("poisson", "gaussian", "dcpoisson")) {
    for (l in seq_along(valuedLayouts)) {
      for (diagonal in c("same", "ignore")) {
        info <- sprintf("%s, layout %d, diagonal %s", model, l, diagonal)
        case <- valuedCase(valuedLayouts[[l]], model, diagonal)
        case$uw <- randomUnitWeights(length(case$uw), pickOne(c("ones", "positive")))
        fits <- fromSameStream(
          function() {
            denseModelFit(case$p, case$uw, case$opts, 4L, model,
                          exposures = case$exposures)
          },
          function() {
            do.call(Tessarin:::.sparseKmBlockRoutine,
                    valuedSparseArgs(case$p, case$uw, case$opts, list(), 4L, model,
                                     case$exposures))
          }, info)
        expectSameSearch(fits[[2]], fits[[1]], info)
      }
    }
  }
})

test_that("greedy merging of valued ties gives the dense engine's partition", {
  withr::local_seed(2609)
  for (model in c("poisson", "gaussian", "dcpoisson")) {
    for (l in seq_along(valuedLayouts)) {
      lay <- valuedLayouts[[l]]
      fine <- pmin(lay$nClu * 2L, lay$setSizes)
      p <- valuedSparseProblem(
        sparseProblem(lay$setSizes, fine, nRel = 2L, layout = lay$layout,
                      pairsOnce = lay$ties == "undirected"), model)
      uw <- randomUnitWeights(sum(lay$setSizes))
      diagonal <- pickOne(c("same", "ignore"))
      regularize <- runif(1) < 0.5
      info <- sprintf("%s, layout %d, diagonal %s, regularize %s", model, l, diagonal,
                      regularize)
      exposures <- if (model == "dcpoisson") problemExposures(p, diagonal)
      dense <- Tessarin:::.mergeDownRoutine(p$M, p$clu, p$W, uw, p$setSizes, fine,
                                            lay$nClu, diagonal, 1, regularize, 1e-3,
                                            exposures = exposures, tieModel = model)
      sparse <- Tessarin:::.sparseMergeDownRoutine(p$relations, p$counted, p$directed,
                                                   p$clu, uw, p$setSizes, fine,
                                                   lay$nClu, diagonal, 1, regularize,
                                                   1e-3, exposures, model)
      expect_identical(sparse, dense, info = info)
    }
  }
})

test_that("rates held at 0 make the criterion what the dense engine makes it", {
  # Bounds at 0 force every rate there: a block of counted cells of count 0
  # makes the Poisson criterion not a number (0 log 0), one without them
  # infinite; a Gaussian mean of 0 is an ordinary mean.
  withr::local_seed(2610)
  for (model in c("poisson", "gaussian")) {
    for (density in c(0.3, 1)) {
      p <- valuedSparseProblem(sparseProblem(10L, 2L, density = density), model)
      bounds <- list(bordersMatLower = array(0, c(2, 2, 1)),
                     bordersMatUpper = array(0, c(2, 2, 1)))
      opts <- list(diagonal = "ignore", borderType = "inside", regularize = FALSE,
                   weightClusterSize = 1, eps = 0)
      uw <- rep(1, 10)
      dense <- Tessarin:::.modelKmBlockRoutine(p$M, p$clu, p$W, uw, p$setSizes, p$nClu,
                                               "ignore", 1, "inside",
                                               bounds$bordersMatLower,
                                               bounds$bordersMatUpper, NULL, NULL, 1L,
                                               FALSE, 0, tieModel = model)
      sparse <- do.call(Tessarin:::.sparseKmBlockRoutine,
                        valuedSparseArgs(p, uw, opts, bounds, 1L, model))
      info <- sprintf("%s, density %g", model, density)
      expect_identical(sparse$bestClu, dense$bestClu, info = info)
      expectCriterionAgrees(sparse$bestCf, dense$bestCf, info)
    }
  }
})

test_that("one tie model named per relation is that model, and name lists that do not fit are refused", {
  withr::local_seed(2611)
  lay <- valuedLayouts[[3]]
  cases <- list(poisson = valuedCase(lay, "poisson", "same"),
                gaussian = valuedCase(lay, "gaussian", "same"),
                dcpoisson = valuedCase(lay, "dcpoisson", "same"),
                bernoulli = valuedCase(lay, "poisson", "same"))
  cases$bernoulli$p <- sparseProblem(lay$setSizes, lay$nClu, nRel = 2L)
  runs <- list(
    kmBlock = function(case, model) {
      do.call(Tessarin:::.sparseKmBlockRoutine,
              valuedSparseArgs(case$p, case$uw, case$opts, list(), 2L, model,
                               case$exposures))
    },
    meanByBlocks = function(case, model) {
      Tessarin:::.sparseMeanByBlocksRoutine(
        case$p$relations, case$p$counted, case$p$directed, case$p$clu,
        case$p$nClu, case$p$setSizes, case$opts$diagonal, "none", NULL, NULL,
        FALSE, case$opts$eps, case$exposures, model)
    }
  )
  # Relations of different models run (test-sparse-mixed.R); lists of
  # names that do not fit the relations are refused.
  refusals <- list(
    list(rep("poisson", 3L), "tieModel names 3 models for 2 relations"),
    list(character(0), "tieModel names 0 models for 2 relations"),
    list(c("poisson", NA), "tieModel is NA for relation 2")
  )
  for (routine in names(runs)) {
    run <- runs[[routine]]
    # One name per relation runs as one name, from the same random stream.
    for (model in names(cases)) {
      withr::with_seed(3, {
        one <- run(cases[[model]], model)
        oneSeed <- .Random.seed
      })
      withr::with_seed(3, {
        each <- run(cases[[model]], c(model, model))
        eachSeed <- .Random.seed
      })
      expect_identical(each, one, info = paste(routine, model))
      expect_identical(eachSeed, oneSeed, info = paste(routine, model))
    }
    for (refusal in refusals) {
      expect_error(run(cases$poisson, refusal[[1]]),
                   paste0("Invalid argument: ", refusal[[2]]), fixed = TRUE,
                   info = paste(routine, refusal[[2]]))
    }
  }
})
