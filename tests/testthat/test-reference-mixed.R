# Relations of different tie models in one call of the dense routines, against
# the plain-R reference with a model per relation (helper-reference-models.R):
# the densities, the criterion and the search compared with identical(), the
# state of R's generator after the search included; the price of a move
# against the criterion recomputed; and the fit in R, whose outputs follow
# each relation's family.

# Tie values for relation r under model `tieModel` on an n x n plane.
mixedPlane <- function(tieModel, n) {
  if (tieModel == "bernoulli") return(matrix(fullPrecisionUniform(n * n), n))
  matrix(valuedTies(tieModel, c(n, n, 1L)), n)
}

# A random problem whose relations have the models `tieModels`, with bounds
# on the scale of each relation's means.
mixedProblem <- function(tieModels, layoutKind = "oneMode", weightKind = "positive",
                         unitWeightKind = "positive") {
  nSets <- switch(layoutKind, oneMode = 1L, twoMode = 2L, linked = pickOne(2:3))
  problem <- randomProblem("continuous", nSets = nSets, nRel = length(tieModels),
                           sizes = 3:8, weightKind = weightKind,
                           unitWeightKind = unitWeightKind, nCopies = 0L,
                           largerBounds = FALSE)
  n <- dim(problem$M)[1]
  for (r in seq_along(tieModels)) {
    problem$M[, , r] <- mixedPlane(tieModels[r], n)
    scale <- switch(tieModels[r], bernoulli = 1, poisson = 6, gaussian = 8)
    shift <- switch(tieModels[r], bernoulli = 0, poisson = 0, gaussian = -3)
    for (b in c("bordersMatLower", "bordersMatUpper")) {
      if (!is.null(problem[[b]])) problem[[b]][, , r] <- problem[[b]][, , r] * scale + shift
    }
    for (b in c("bordersSeperateLower", "bordersSeperateUpper")) {
      if (!is.null(problem[[b]])) problem[[b]][, r] <- problem[[b]][, r] * scale + shift
    }
  }
  withUncountedSuperblocks(problem, layoutKind)
}

mixedModels <- list(c("bernoulli", "poisson"), c("poisson", "gaussian"),
                    c("gaussian", "bernoulli"))

mixedCases <- function() {
  grid <- optionGrid(models = seq_along(mixedModels))
  grid$layoutKind <- rep_len(c("oneMode", "twoMode", "linked"), nrow(grid))
  grid$weightKind <- rep_len(c("ones", "positive", "zeros", "positive", "ones"),
                             nrow(grid))
  grid$unitWeightKind <- rep_len(c("ones", "positive", "zeros"), nrow(grid))
  grid$weightClusterSize <- rep_len(c(1, 0, 2.5, 1), nrow(grid))
  grid$maxNoImprove <- rep_len(c(0L, 2L, 1L), nrow(grid))
  grid
}

mixedInfo <- function(case) {
  paste(c(mixedModels[[case$models]], unlist(case)), collapse = " ")
}

test_that("the densities and criterion of mixed relations equal the reference's", {
  withr::local_seed(831)
  cases <- mixedCases()
  for (row in seq_len(nrow(cases))) {
    case <- cases[row, ]
    tieModels <- mixedModels[[case$models]]
    problem <- mixedProblem(tieModels, case$layoutKind, case$weightKind,
                            case$unitWeightKind)
    problem$nClusters <- sum(problem$nClu)
    info <- mixedInfo(case)
    eps <- pickOne(c(0.01, 0.3))
    args <- modelRoutineArgs("meanByBlocks", tieModels, problem,
                             diagonal = case$diagonal, borderType = case$borderType,
                             regularize = case$regularize, eps = eps)
    expect_identical(do.call(modelRoutineWrappers$meanByBlocks, args),
                     do.call(refMeanByBlocks, args), info = info)
    extra <- list(diagonal = case$diagonal, borderType = case$borderType,
                  regularize = case$regularize,
                  weightClusterSize = case$weightClusterSize, eps = eps)
    args <- do.call(modelRoutineArgs, c(list("critFunction", tieModels, problem),
                                         extra))
    expected <- do.call(refCritFunction, args)
    expect_identical(do.call(modelRoutineWrappers$critFunction, args), expected,
                     info = info)
    searchArgs <- do.call(modelRoutineArgs,
                          c(list("kmBlock", tieModels, problem), extra,
                            list(maxNoImprove = -1L)))
    expect_identical(do.call(modelRoutineWrappers$kmBlock, searchArgs)$bestCf,
                     expected, info = info)
  }
})

test_that("the search over mixed relations equals the reference, random stream included", {
  withr::local_seed(832)
  cases <- mixedCases()
  draws <- 0L
  for (row in seq_len(nrow(cases))) {
    case <- cases[row, ]
    tieModels <- mixedModels[[case$models]]
    # Every third case is a network of twin clusters, so that the pass draws.
    problem <- if (row %% 3 == 0) {
      p <- twinProblem(nRel = 2L, weightKind = case$weightKind)
      for (r in 1:2) {
        p$M[, , r] <- switch(tieModels[r], bernoulli = p$M[, , r],
                             poisson = p$M[, , r] * 3, gaussian = p$M[, , r] * 2 - 1)
      }
      p
    } else {
      mixedProblem(tieModels, case$layoutKind, case$weightKind, case$unitWeightKind)
    }
    args <- modelRoutineArgs("kmBlock", tieModels, problem,
                             diagonal = case$diagonal, borderType = case$borderType,
                             regularize = case$regularize,
                             weightClusterSize = case$weightClusterSize,
                             maxNoImprove = case$maxNoImprove)
    reference <- expectSearchLikeReference(args, mixedInfo(case),
                                           modelRoutineWrappers$kmBlock)
    draws <- draws + reference$draws
  }
  expect_gt(draws, 0L)
})

test_that("the price of a move over mixed relations is the change of the criterion", {
  withr::local_seed(833)
  for (tieModels in mixedModels) {
    model <- refTieModel(tieModels)
    for (diagonal in c("same", "ignore", "seperate")) {
      problem <- mixedProblem(tieModels, "linked")
      n <- length(problem$clu)
      est <- refMeansByBlocks(problem$M, problem$clu, problem$nClu,
                              refSuperblockMeans(problem$M, problem$setSizes,
                                                 diagonal),
                              diagonal, "none", NULL, NULL, FALSE, 0.01, model$clamp)
      cluSet <- refCluSetFromCounts(problem$nClu)
      logs <- refLogProportions(refClusterSizes(problem$clu, length(cluSet)),
                                cluSet, problem$setSizes)
      criterion <- function(clu, weights = problem$weights,
                            unitWeights = problem$unitWeights) {
        model$criterion(problem$M, clu, weights, unitWeights, est$IM, est$diag,
                        diagonal, logs, 2)
      }
      models <- lapply(tieModels, function(name) {
        switch(name, bernoulli = refBernoulliTotals, poisson = refPoisson,
               gaussian = refGaussian)
      })
      for (i in sample.int(n, 3L)) {
        info <- paste(c(tieModels, diagonal, i), collapse = " ")
        candidates <- which(cluSet == cluSet[problem$clu[i] + 1L]) - 1L
        price <- refTotalsPricer(models, problem$M, problem$clu, problem$weights,
                                 problem$unitWeights, est$IM, est$diag, diagonal, 2,
                                 logs, problem$nClu, i)
        for (a in candidates) {
          moved <- replace(problem$clu, i, a)
          expect_equal(criterion(moved) - criterion(problem$clu),
                       price$cost(a) - price$cost(problem$clu[i]),
                       tolerance = 1e-9, info = paste(info, a))
        }
        # The cost the repair compares is the unit's whole share.
        alone <- problem$weights
        alone[i, , ] <- 0
        alone[, i, ] <- 0
        share <- criterion(problem$clu) -
          criterion(problem$clu, alone, replace(problem$unitWeights, i, 0))
        expect_equal(price$unitCost(price$cost(problem$clu[i])), share,
                     tolerance = 1e-9, info = info)
      }
    }
  }
})

test_that("mixed relations are checked relation by relation, and merged from totals", {
  M <- array(0, c(4, 4, 2))
  M[, , 1] <- diag(4)
  M[, , 2] <- matrix(0:15, 4)
  clu <- c(0L, 0L, 1L, 1L)
  # The Bernoulli relation of a mixed call reads values in [0, 1] only.
  cases <- list(
    list(c("bernoulli", "poisson"), 1, 2, 1, 2,
         'tieModel "bernoulli" needs values in [0, 1]; M[2, 1, 1] is 2'),
    list(c("bernoulli", "poisson"), 2, 3, 4, -1,
         'tieModel "poisson" needs finite values of at least 0; M[3, 4, 2] is -1'),
    list(c("poisson", "gaussian"), 2, 1, 1, NaN,
         'tieModel "gaussian" needs finite values; M[1, 1, 2] is NaN')
  )
  for (case in cases) {
    bad <- M
    bad[case[[3]], case[[4]], case[[2]]] <- case[[5]]
    args <- modelRoutineArgs("critFunction", case[[1]], M = bad, clu = clu)
    expect_error(do.call(modelRoutineWrappers$critFunction, args),
                 paste0("Invalid argument: ", case[[6]]), fixed = TRUE)
    expect_error(Tessarin:::.mergeDownRoutine(bad, clu, array(1, dim(bad)), rep(1, 4),
                                              4L, 2L, 1L, "same", 1, FALSE, 0.01,
                                              tieModel = case[[1]]),
                 paste0("Invalid argument: ", case[[6]]), fixed = TRUE)
  }
  # Two planted clusters of two units each, split in four: merging mixed
  # relations back to two clusters finds the planted pair.
  withr::local_seed(834)
  planted <- c(0L, 0L, 1L, 1L, 0L, 1L, 0L, 1L)
  x <- array(0, c(8, 8, 2))
  rates <- matrix(c(0.9, 0.1, 0.1, 0.9), 2)
  x[, , 1] <- rates[planted + 1L, planted + 1L]
  x[, , 2] <- 10 * rates[planted + 1L, planted + 1L]
  fine <- c(0L, 1L, 2L, 3L, 0L, 2L, 1L, 3L)
  merged <- Tessarin:::.mergeDownRoutine(x, fine, array(1, dim(x)), rep(1, 8), 8L, 4L,
                                         2L, "ignore", 0, FALSE, 0.01,
                                         tieModel = c("bernoulli", "poisson"))
  expect_identical(merged, planted)
})

test_that("a fit of mixed relations on the dense engine follows each relation's family", {
  withr::local_seed(835)
  n <- 24
  planted <- rep(1:2, each = n / 2)
  x <- array(0, c(n, n, 2), dimnames = list(NULL, NULL, c("ties", "counts")))
  x[, , 1] <- matrix(rbinom(n * n, 1, c(0.7, 0.1)[1 + (outer(planted, planted, "!="))]), n)
  x[, , 2] <- matrix(rpois(n * n, c(1, 5)[1 + (outer(planted, planted, "!="))]), n)
  fit <- kmBlock(x, 2, family = c("bernoulli", "poisson"), engine = "dense",
                 control = kmControl(nFresh = 4L))
  expect_identical(mclust::adjustedRandIndex(memberships(fit), planted), 1)
  # The log-likelihood is each relation's own: the Bernoulli cells, then the
  # Poisson cells with log(x!) added back.
  blocks <- coef(fit)$densities
  clu <- unname(memberships(fit))
  off <- row(x[, , 1]) != col(x[, , 1])
  mu1 <- blocks[, , 1][cbind(clu[row(x[, , 1])], clu[col(x[, , 1])])]
  mu2 <- blocks[, , 2][cbind(clu[row(x[, , 2])], clu[col(x[, , 2])])]
  cells <- sum(dbinom(x[, , 1][off], 1, mu1[off], log = TRUE)) +
    sum(dpois(x[, , 2][off], mu2[off], log = TRUE))
  sizes <- table(clu) / n
  expect_equal(as.numeric(logLik(fit)), cells + sum(n * sizes * log(sizes)),
               tolerance = 1e-9)
  # engine = "auto" fits counts on the sparse engine, mixed with 0/1 ties too;
  # the two engines end in the same partition.
  auto <- withr::with_seed(836, kmBlock(x, 2, family = c("bernoulli", "poisson"),
                                        control = kmControl(nFresh = 4L)))
  dense <- withr::with_seed(836, kmBlock(x, 2, family = c("bernoulli", "poisson"),
                                         engine = "dense",
                                         control = kmControl(nFresh = 4L)))
  expect_identical(auto$engine, "sparse")
  expect_equal(auto$criterion, dense$criterion, tolerance = 1e-9)
  expect_identical(memberships(auto), memberships(dense))
  printed <- capture.output(print(fit))
  expect_true(any(grepl('"ties" bernoulli (block densities), "counts" poisson (block rates)',
                        printed, fixed = TRUE)))
})
