# The count (Poisson) and real-valued (Gaussian) tie models on the dense
# engine against their plain-R reference (helper-reference-models.R): the
# densities, the criterion and the search, compared with identical(), the
# state of R's generator after the search included; and the pass's price of
# a move against the criterion recomputed.

# A random problem for a tie model: the layout (one-mode, two-mode or linked
# sets), 1 or 2 relations, cell and unit weights of a kind, and bounds on the
# scale of the model's means.
valuedProblem <- function(tieModel, layoutKind = "oneMode", nRel = pickOne(1:2),
                          weightKind = "positive", unitWeightKind = "positive",
                          sizes = 3:8) {
  nSets <- switch(layoutKind, oneMode = 1L, twoMode = 2L, linked = pickOne(2:3))
  problem <- randomProblem("continuous", nSets = nSets, nRel = nRel,
                           sizes = sizes, weightKind = weightKind,
                           unitWeightKind = unitWeightKind, nCopies = 0L,
                           largerBounds = FALSE)
  problem$M <- valuedTies(tieModel, dim(problem$M))
  scale <- switch(tieModel, poisson = 6, gaussian = 8)
  shift <- switch(tieModel, poisson = 0, gaussian = -3)
  for (b in c("bordersMatLower", "bordersMatUpper", "bordersSeperateLower",
              "bordersSeperateUpper")) {
    problem[[b]] <- problem[[b]] * scale + shift
  }
  withUncountedSuperblocks(problem, layoutKind)
}

# The cases every comparison runs through: each layout, both relation
# counts, each kind of weights, with the options of optionGrid().
valuedCases <- function() {
  grid <- optionGrid(tieModel = c("poisson", "gaussian"))
  grid$layoutKind <- rep_len(c("oneMode", "twoMode", "linked"), nrow(grid))
  grid$nRel <- rep_len(c(1L, 2L, 2L, 1L), nrow(grid))
  grid$weightKind <- rep_len(c("ones", "positive", "zeros", "positive", "ones"),
                             nrow(grid))
  grid$unitWeightKind <- rep_len(c("ones", "positive", "zeros"), nrow(grid))
  grid$weightClusterSize <- rep_len(c(1, 0, 2.5, 1), nrow(grid))
  grid
}

caseProblem <- function(case) {
  valuedProblem(case$tieModel, case$layoutKind, case$nRel, case$weightKind,
                case$unitWeightKind)
}

caseInfo <- function(case) paste(unlist(case), collapse = " ")

test_that("the reference terms of each model are its likelihood", {
  # One Poisson cell of count 3 under rate 2, weight 1.5, and a block of two
  # cells (counts 0 and 4, weights 1 and 2) under rate 1.5.
  expect_equal(refPoisson$cellTerm(3, 1.5, 2), -1.5 * dpois(3, 2, log = TRUE) -
                 1.5 * lfactorial(3))
  expect_equal(refPoisson$blockCost(8, NA, 3, 1.5),
               -(dpois(0, 1.5, log = TRUE) + 2 * dpois(4, 1.5, log = TRUE)) -
                 2 * lfactorial(4))
  # A Gaussian cell and block in unit variance, log(2 pi) / 2 left out.
  expect_equal(refGaussian$cellTerm(1, 2, -0.5),
               -2 * (dnorm(1, -0.5, log = TRUE) + log(2 * pi) / 2))
  expect_equal(refGaussian$blockCost(1 * 1 + 2 * 3, 1 * 1 + 2 * 9, 3, 0.5),
               -(dnorm(1, 0.5, log = TRUE) + 2 * dnorm(3, 0.5, log = TRUE)) -
                 3 * log(2 * pi) / 2)
  # The pass's coefficients price N cells summing to T as the cell terms do.
  for (model in list(refPoisson, refGaussian)) {
    coef <- model$passCoefficients(1.7)
    x <- c(0, 2, 5)
    w <- c(1, 0.5, 2)
    cells <- sum(vapply(seq_along(x), function(e) model$cellTerm(x[e], w[e], 1.7), 1))
    expect_equal(sum(w) * coef[1] + sum(w * x) * coef[2] +
                   sum(w * x^2) * model$squareCoef, cells, info = model$name)
  }
})

test_that("the densities of each model equal the reference's", {
  withr::local_seed(811)
  cases <- valuedCases()
  for (row in seq_len(nrow(cases))) {
    case <- cases[row, ]
    problem <- caseProblem(case)
    args <- modelRoutineArgs("meanByBlocks", case$tieModel, problem,
                             diagonal = case$diagonal, borderType = case$borderType,
                             regularize = case$regularize,
                             eps = pickOne(c(0.01, 0.5, 2)))
    expect_identical(do.call(modelRoutineWrappers$meanByBlocks, args),
                     do.call(refMeanByBlocks, args), info = caseInfo(case))
  }
})

test_that("eps floors a Poisson rate and leaves a Gaussian mean alone", {
  M <- array(c(0, 0, 0, 0, 0, 0, 4, 2, 0), c(3, 3, 1))
  densities <- function(tieModel, eps) {
    args <- modelRoutineArgs("meanByBlocks", tieModel, M = M, clu = c(0L, 0L, 1L),
                             diagonal = "ignore", eps = eps)
    do.call(modelRoutineWrappers$meanByBlocks, args)$meansByBlocs[, , 1]
  }
  # Blocks (0, 0) and (1, 0) have only zeros, block (0, 1) counts 4 and 2;
  # block (1, 1) has no cell off the diagonal and takes the network's mean,
  # 6 / 6, which no eps touches.
  expect_identical(densities("poisson", 0.25), matrix(c(0.25, 0.25, 3, 1), 2))
  expect_identical(densities("poisson", 0), matrix(c(0, 0, 3, 1), 2))
  expect_identical(densities("gaussian", 0.25), matrix(c(0, 0, 3, 1), 2))
  # Above 1 - eps a Bernoulli density would be held; a rate is not.
  expect_identical(densities("poisson", 0.1)[1, 2], 3)
})

test_that("the criterion of each model equals the reference's, block by block", {
  withr::local_seed(812)
  cases <- valuedCases()
  for (row in seq_len(nrow(cases))) {
    case <- cases[row, ]
    problem <- caseProblem(case)
    problem$nClusters <- sum(problem$nClu)
    extra <- list(diagonal = case$diagonal, borderType = case$borderType,
                  regularize = case$regularize,
                  weightClusterSize = case$weightClusterSize,
                  eps = pickOne(c(0.01, 0.3)))
    args <- do.call(modelRoutineArgs, c(list("critFunction", case$tieModel, problem),
                                         extra))
    expected <- do.call(refCritFunction, args)
    expect_identical(do.call(modelRoutineWrappers$critFunction, args), expected,
                     info = caseInfo(case))
    # The search routine without a pass reports the same criterion.
    searchArgs <- do.call(modelRoutineArgs,
                          c(list("kmBlock", case$tieModel, problem), extra,
                            list(maxNoImprove = -1L)))
    expect_identical(do.call(modelRoutineWrappers$kmBlock, searchArgs)$bestCf,
                     expected, info = caseInfo(case))
  }
})

# The criterion cell by cell, each cell's term as the model has it: what the
# block form must equal to within rounding.
cellByCellCriterion <- function(model, M, clu, weights, unitWeights, IM,
                                diagMeans, diagonal, logProportions,
                                weightClusterSize) {
  total <- 0
  n <- dim(M)[1]
  for (i in seq_len(n)) {
    total <- total -
      unitWeights[i] * logProportions[clu[i] + 1L] * weightClusterSize
    for (j in seq_len(n)) {
      for (r in seq_len(dim(M)[3])) {
        w <- weights[i, j, r]
        if (w <= 0 || (i == j && diagonal == "ignore")) next
        mu <- if (i == j && diagonal == "seperate") {
          diagMeans[clu[i] + 1L, r]
        } else {
          IM[clu[i] + 1L, clu[j] + 1L, r]
        }
        total <- total + model$cellTerm(M[i, j, r], w, mu)
      }
    }
  }
  total
}

test_that("the block form of the criterion is the sum of its cells' terms", {
  withr::local_seed(813)
  for (model in list(refPoisson, refGaussian)) {
    for (diagonal in c("same", "ignore", "seperate")) {
      problem <- valuedProblem(model$name, pickOne(c("oneMode", "linked")), 2L)
      problem$nClusters <- sum(problem$nClu)
      args <- modelRoutineArgs("critFunction", model$name, problem,
                               diagonal = diagonal, weightClusterSize = 1.5)
      layout <- refLayoutFromPartition(problem$clu, problem$setSizes,
                                       problem$nClusters)
      est <- refMeanByBlocks(problem$M, problem$clu, layout$nCluPerSet,
                             problem$setSizes, diagonal, "none", NULL, NULL, NULL,
                             NULL, FALSE, 0.01, model$name)
      byCells <- cellByCellCriterion(model, problem$M, problem$clu,
                                     problem$weights, problem$unitWeights,
                                     est$meansByBlocs, est$meansByCluDiag, diagonal,
                                     layout$logProportions, 1.5)
      expect_equal(do.call(modelRoutineWrappers$critFunction, args), byCells,
                   tolerance = 1e-12, info = paste(model$name, diagonal))
    }
  }
})

test_that("a Poisson block of rate 0 makes the criterion infinite or NaN as its cells do", {
  M <- array(c(0, 0, 0, 0, 0, 0, 3, 0, 0), c(3, 3, 1))
  criterion <- function(weights, clu) {
    args <- modelRoutineArgs("critFunction", "poisson", M = M, clu = clu,
                             weights = weights, diagonal = "ignore",
                             eps = 0, weightClusterSize = 0)
    do.call(modelRoutineWrappers$critFunction, args)
  }
  # Cluster 0 = units 1, 2: block (0, 0) has zeros only, rate 0: 0 log 0.
  expect_identical(criterion(array(1, c(3, 3, 1)), c(0L, 0L, 1L)), NaN)
  # Only the cell of count 3 counted, in a block whose rate is 0 because
  # uncounted cells enter the mean: infinite, as w (0 - 3 log 0) is.
  weights <- array(0, c(3, 3, 1))
  weights[1, 3, 1] <- 1
  M2 <- M
  M2[2, 3, 1] <- 0
  args <- modelRoutineArgs("critFunction", "poisson", M = M2, clu = c(0L, 0L, 1L),
                           weights = weights, diagonal = "ignore", eps = 0,
                           weightClusterSize = 0,
                           borderType = "inside",
                           bordersMatLower = array(0, c(2, 2, 1)),
                           bordersMatUpper = array(0, c(2, 2, 1)))
  expect_identical(do.call(modelRoutineWrappers$critFunction, args), Inf)
})

test_that("the search of each model equals the reference, random stream included", {
  withr::local_seed(814)
  cases <- valuedCases()
  cases$maxNoImprove <- rep_len(c(0L, 2L, 1L), nrow(cases))
  draws <- 0L
  for (row in seq_len(nrow(cases))) {
    case <- cases[row, ]
    # Every third case is a network of twin clusters, whose units cost the
    # same in two or three candidates, so that the pass draws.
    problem <- if (row %% 3 == 0) {
      p <- twinProblem(nRel = case$nRel, weightKind = case$weightKind)
      if (case$tieModel == "poisson") p$M <- p$M * 3 else p$M <- p$M * 2 - 1
      p
    } else {
      caseProblem(case)
    }
    args <- modelRoutineArgs("kmBlock", case$tieModel, problem,
                             diagonal = case$diagonal, borderType = case$borderType,
                             regularize = case$regularize,
                             weightClusterSize = case$weightClusterSize,
                             maxNoImprove = case$maxNoImprove)
    reference <- expectSearchLikeReference(args, caseInfo(case),
                                           modelRoutineWrappers$kmBlock)
    draws <- draws + reference$draws
  }
  # The grid reaches exact ties, so the comparison covers the draws.
  expect_gt(draws, 0L)
})

test_that("the price of a move is the change of the criterion, for every model", {
  withr::local_seed(816)
  models <- list(bernoulli = NULL, poisson = refPoisson, gaussian = refGaussian)
  for (tieModel in names(models)) {
    for (diagonal in c("same", "ignore", "seperate")) {
      problem <- if (tieModel == "bernoulli") {
        randomProblem("continuous", nSets = 2L, nRel = 2L, sizes = 4:7,
                      nCopies = 0L)
      } else {
        valuedProblem(tieModel, "linked", 2L)
      }
      n <- length(problem$clu)
      est <- refMeansByBlocks(problem$M, problem$clu, problem$nClu,
                              refSuperblockMeans(problem$M, problem$setSizes,
                                                 diagonal),
                              diagonal, "none", NULL, NULL, FALSE, 0.01,
                              refTieModel(tieModel)$clamp)
      cluSet <- refCluSetFromCounts(problem$nClu)
      logs <- refLogProportions(refClusterSizes(problem$clu, length(cluSet)),
                                cluSet, problem$setSizes)
      # The densities and proportions held fixed, as within a pass.
      criterion <- function(clu) {
        refTieModel(tieModel)$criterion(problem$M, clu, problem$weights,
                                        problem$unitWeights, est$IM, est$diag,
                                        diagonal, logs, 2)
      }
      pricer <- if (tieModel == "bernoulli") {
        refCellPricer
      } else {
        function(...) refTotalsPricer(models[[tieModel]], ...)
      }
      for (i in sample.int(n, 3L)) {
        set <- cluSet[problem$clu[i] + 1L]
        candidates <- which(cluSet == set) - 1L
        price <- pricer(problem$M, problem$clu, problem$weights,
                        problem$unitWeights, est$IM, est$diag, diagonal, 2, logs,
                        problem$nClu, i)
        for (a in candidates) {
          moved <- problem$clu
          moved[i] <- a
          expect_equal(criterion(moved) - criterion(problem$clu),
                       price$cost(a) - price$cost(problem$clu[i]),
                       tolerance = 1e-9, info = paste(tieModel, diagonal, i, a))
        }
        # The cost the repair compares is the unit's whole share of the
        # criterion: what it adds over the same partition without its cells.
        if (tieModel != "bernoulli") {
          alone <- problem$weights
          alone[i, , ] <- 0
          alone[, i, ] <- 0
          share <- criterion(problem$clu) -
            refTieModel(tieModel)$criterion(problem$M, problem$clu, alone,
                                            replace(problem$unitWeights, i, 0),
                                            est$IM, est$diag, diagonal, logs, 2)
          expect_equal(price$unitCost(price$cost(problem$clu[i])), share,
                       tolerance = 1e-9, info = paste(tieModel, diagonal, i))
        }
      }
    }
  }
})

test_that("greedy merging of each model undoes the split of a planted cluster", {
  withr::local_seed(817)
  for (tieModel in c("poisson", "gaussian")) {
    planted <- rep(0:2, each = 6)
    means <- switch(tieModel,
                    poisson = matrix(c(0.2, 6, 1, 3, 0.5, 9, 8, 2, 0.1), 3),
                    gaussian = matrix(c(-4, 3, 0, 5, -2, 1, 2, 6, -5), 3))
    n <- length(planted)
    mu <- means[planted + 1L, planted + 1L]
    x <- switch(tieModel, poisson = stats::rpois(n * n, mu),
                gaussian = stats::rnorm(n * n, mu, 0.3))
    M <- array(as.double(x), c(n, n, 1))
    # Each planted cluster split in two halves: six clusters down to three.
    fine <- as.integer(planted * 2L + rep(c(0L, 1L), length.out = n))
    merged <- Tessarin:::.mergeDownRoutine(M, fine, array(1, dim(M)), rep(1, n), n,
                                           6L, 3L, "ignore", 1, FALSE, 0.01,
                                           tieModel = tieModel)
    expect_identical(merged, planted, info = tieModel)
  }
})

test_that("the routines name the model and the first cell outside its domain", {
  M <- array(1, c(4, 4, 2))
  clu <- c(0L, 0L, 1L, 1L)
  cases <- list(
    list("poisson", c(3, 4, 1), -1,
         'tieModel "poisson" needs finite values of at least 0; M[3, 4, 1] is -1'),
    list("poisson", c(1, 2, 2), Inf,
         'tieModel "poisson" needs finite values of at least 0; M[1, 2, 2] is Inf'),
    list("poisson", c(2, 1, 1), NA,
         'tieModel "poisson" needs finite values of at least 0; M[2, 1, 1] is NA'),
    list("gaussian", c(4, 4, 2), -Inf,
         'tieModel "gaussian" needs finite values; M[4, 4, 2] is -Inf'),
    list("gaussian", c(1, 3, 1), NaN,
         'tieModel "gaussian" needs finite values; M[1, 3, 1] is NaN')
  )
  stream <- withr::with_seed(2, {
    RNGkind("L'Ecuyer-CMRG")
    get(".Random.seed", envir = globalenv())
  })
  for (case in cases) {
    bad <- M
    bad[case[[2]][1], case[[2]][2], case[[2]][3]] <- case[[3]]
    # A later bad cell is not the one named.
    bad[4, 4, 2] <- if (case[[1]] == "poisson") -2 else bad[4, 4, 2]
    message <- paste0("Invalid argument: ", case[[4]])
    calls <- list(
      function() {
        callWith(modelRoutineWrappers$meanByBlocks,
                 modelRoutineArgs("meanByBlocks", case[[1]], M = bad, clu = clu))
      },
      function() {
        callWith(modelRoutineWrappers$kmBlock,
                 modelRoutineArgs("kmBlock", case[[1]], M = bad, clu = clu))
      },
      function() {
        callWith(modelRoutineWrappers$critFunction,
                 modelRoutineArgs("critFunction", case[[1]], M = bad, clu = clu))
      },
      function() {
        Tessarin:::.searchBatchRoutine(bad, cbind(clu), array(1, dim(bad)), rep(1, 4),
                                       4L, 2L, "same", 1, "none", NULL, NULL, NULL,
                                       NULL, 0L, FALSE, 0.01, list(stream),
                                       tieModel = case[[1]])
      },
      function() {
        Tessarin:::.mergeDownRoutine(bad, clu, array(1, dim(bad)), rep(1, 4), 4L, 2L,
                                     1L, "same", 1, FALSE, 0.01, tieModel = case[[1]])
      }
    )
    for (call in calls) {
      expect_error(call(), message, fixed = TRUE, info = case[[4]])
    }
  }
  # Bernoulli ties are read as before: values outside [0, 1] are accepted.
  wide <- M * 2
  expect_identical(
    do.call(modelRoutineWrappers$critFunction,
            modelRoutineArgs("critFunction", "bernoulli", M = wide, clu = clu)),
    callCritFunction(wide, clu))
})

test_that("a tie model per relation is one model, and bad names are refused", {
  withr::local_seed(818)
  problem <- valuedProblem("poisson", "oneMode", 2L)
  one <- do.call(modelRoutineWrappers$kmBlock,
                 modelRoutineArgs("kmBlock", "poisson", problem, maxNoImprove = -1L))
  both <- do.call(modelRoutineWrappers$kmBlock,
                  modelRoutineArgs("kmBlock", c("poisson", "poisson"), problem,
                                   maxNoImprove = -1L))
  expect_identical(both, one)
  refusals <- list(
    list(c("poisson", "binomial"),
         'tieModel is "binomial"; known tie models: "bernoulli", "poisson", "gaussian"'),
    list(c("poisson", "poisson", "poisson"), "tieModel names 3 models for 2 relations"),
    list(character(0), "tieModel names 0 models for 2 relations"),
    list(c("poisson", NA), "tieModel is NA for relation 2"),
    list("binomial",
         'tieModel is "binomial"; known tie models: "bernoulli", "poisson", "gaussian"')
  )
  for (case in refusals) {
    for (routine in names(modelRoutineWrappers)) {
      args <- modelRoutineArgs(routine, case[[1]], problem)
      expect_error(do.call(modelRoutineWrappers[[routine]], args),
                   paste0("Invalid argument: ", case[[2]]), fixed = TRUE,
                   info = paste(routine, case[[2]]))
    }
  }
})

test_that("the Bernoulli twins of the routines give what the fixed routines give", {
  withr::local_seed(819)
  for (row in 1:6) {
    problem <- randomProblem(sizes = 3:8)
    problem$nClusters <- sum(problem$nClu)
    for (routine in names(modelRoutineWrappers)) {
      args <- routineArgs(routine, problem, maxNoImprove = 1L)
      args <- args[names(args) %in% names(formals(routineWrappers[[routine]]))]
      expect_identical(
        withr::with_seed(row, do.call(modelRoutineWrappers[[routine]],
                                      c(args, list(tieModel = "bernoulli")))),
        withr::with_seed(row, do.call(routineWrappers[[routine]], args)),
        info = paste(routine, row))
    }
  }
})
