# A fit given no cell weights weighs every cell 1 without holding an array of
# ones: its network keeps no weight array where every weight is 1, and the
# internal routines read NULL weights as all 1. Every result must be the one
# the same fit gives with an explicit array of ones.

# Fits x without weights and with `ones` as weights from the same seed; the
# two must agree in every field but the record of whether weights were given
# (and the call), and leave the generator in the same state.
expectSameFitWithOnes <- function(x, ones, k, label, ...) {
  fitWith <- function(weights) {
    set.seed(20261226)
    fit <- kmBlock(x, k = k, weights = weights, engine = "dense", nStart = 3L, ...)
    list(fit = fit, seed = .Random.seed)
  }
  without <- fitWith(NULL)
  with <- fitWith(ones)
  expect_identical(without$seed, with$seed, label = label)
  fields <- setdiff(names(with$fit), c("settings", "call"))
  expect_identical(names(without$fit), names(with$fit), label = label)
  for (field in fields) {
    expect_identical(without$fit[[field]], with$fit[[field]],
                     label = paste(label, "field", field))
  }
  kept <- function(fit) fit$settings[setdiff(names(fit$settings), "weighted")]
  expect_identical(kept(without$fit), kept(with$fit), label = label)
  expect_false(without$fit$settings$weighted[["cells"]], label = label)
  expect_true(with$fit$settings$weighted[["cells"]], label = label)
}

blocks3 <- matrix(c(0.8, 0.1, 0.2,
                    0.1, 0.7, 0.1,
                    0.3, 0.1, 0.9), 3, byrow = TRUE)
plantedNet <- function(seed, ...) withr::with_seed(seed, simulateBlockmodel(...)$network)
symmetricBlocks <- function(x) {
  x[lower.tri(x)] <- t(x)[lower.tri(x)]
  x
}

test_that("a fit without weights is the fit with weights of 1, case by case", {
  oneMode <- plantedNet(301, clusterSizes = c(7, 6, 6), densities = blocks3)
  twoRel <- plantedNet(302, clusterSizes = c(6, 6, 5),
                       densities = array(c(blocks3, t(blocks3)), c(3, 3, 2)))
  undirected <- plantedNet(303, clusterSizes = c(6, 6, 6),
                           densities = symmetricBlocks(blocks3), directed = FALSE)
  twoMode <- plantedNet(304, clusterSizes = list(c(6, 5), c(4, 5)),
                        densities = matrix(c(0.85, 0.1, 0.15, 0.75), 2), twoMode = TRUE)
  withMissing <- oneMode
  withr::with_seed(305, withMissing[sample.int(length(withMissing), 25)] <- NA)
  # Full mantissas: the dense cell layout runs, not the bit layout.
  valued <- withr::with_seed(306, matrix(runif(18 * 18) * (runif(18 * 18) < 0.5), 18))
  counts <- withr::with_seed(307, matrix(rpois(17 * 17, 2), 17))
  gaussian <- withr::with_seed(308, matrix(rnorm(16 * 16, 1), 16))
  onesOf <- function(x) array(1, dim(x))
  cases <- list(
    list(label = "one-mode directed, diagonal ignored", x = oneMode, k = 3L),
    list(label = "one-mode directed, diagonal same", x = oneMode, k = 3L,
         args = list(diagonal = "same")),
    list(label = "one-mode directed, diagonal separate", x = oneMode, k = 2L,
         args = list(diagonal = "separate")),
    list(label = "one-mode undirected", x = undirected, k = 3L),
    list(label = "one-mode read as directed", x = undirected, k = 3L,
         args = list(directed = TRUE)),
    list(label = "two-mode", x = twoMode, k = c(2L, 2L)),
    list(label = "two relations", x = twoRel, k = 3L),
    list(label = "two relations, diagonal separate", x = twoRel, k = 3L,
         args = list(diagonal = "separate")),
    list(label = "missing ties absent", x = withMissing, k = 3L, args = list(na = "absent")),
    list(label = "missing ties zero", x = withMissing, k = 3L, args = list(na = "zero")),
    list(label = "valued ties", x = valued, k = 3L),
    list(label = "valued ties, regularised", x = valued, k = 2L,
         args = list(regularize = TRUE)),
    list(label = "unit weights and size term", x = oneMode, k = 3L,
         args = list(unitWeights = seq(0.5, 1.5, length.out = 19), weightClusterSize = 2)),
    list(label = "counts", x = counts, k = 2L, args = list(family = "poisson")),
    list(label = "Gaussian", x = gaussian, k = 2L, args = list(family = "gaussian")),
    list(label = "Gaussian, diagonal same", x = gaussian, k = 3L,
         args = list(family = "gaussian", diagonal = "same"))
  )
  for (case in cases) {
    do.call(expectSameFitWithOnes, c(list(case$x, onesOf(case$x), case$k, case$label),
                                     case$args))
  }
})

test_that("a network without weights holds a weight array only where some cells weigh 0", {
  oneMode <- plantedNet(311, clusterSizes = c(4, 4), densities = blocks3[1:2, 1:2])
  undirected <- plantedNet(312, clusterSizes = c(4, 4),
                           densities = symmetricBlocks(blocks3[1:2, 1:2]), directed = FALSE)
  twoMode <- plantedNet(313, clusterSizes = list(c(3, 3), c(2, 2)),
                        densities = matrix(c(0.85, 0.1, 0.15, 0.75), 2), twoMode = TRUE)
  withMissing <- oneMode
  withMissing[2, 3] <- NA
  cases <- list(
    list(label = "directed", x = oneMode, held = FALSE),
    list(label = "two relations", x = array(c(oneMode, t(oneMode)), c(8, 8, 2)), held = FALSE),
    list(label = "missing ties zero", x = withMissing, args = list(na = "zero"), held = FALSE),
    list(label = "undirected", x = undirected, held = TRUE),
    list(label = "two-mode", x = twoMode, held = TRUE),
    list(label = "missing ties absent", x = withMissing, args = list(na = "absent"),
         held = TRUE),
    list(label = "weights given", x = oneMode, args = list(weights = matrix(1, 8, 8)),
         held = TRUE)
  )
  for (case in cases) {
    net <- do.call(Tessarin:::prepareNetwork, c(list(case$x), case$args))
    expect_identical(!is.null(net$W), case$held, label = case$label)
    if (!case$held) {
      expect_identical(Tessarin:::cellWeightTotal(net), as.double(length(net$M)),
                       label = case$label)
      expect_identical(Tessarin:::weightSlice(net, 1L), matrix(1, 8, 8), label = case$label)
    }
  }
})

# The arguments of the internal dense routines for a random problem, weights
# as given (NULL or an array); the batch of searches runs two starts on
# `streams`.
internalCalls <- function(problem, weights, tieModel, streams = Tessarin:::streamSeeds(2L)) {
  withWeights <- function(args) {
    args["weights"] <- list(weights)
    c(args, list(exposures = NULL, tieModel = tieModel))
  }
  km <- routineArgs("kmBlock", problem, diagonal = "same", maxNoImprove = 2L)
  batch <- c(list(M = km$M, starts = cbind(km$clu, rev(km$clu))), km[-(1:2)],
             list(streams = streams))
  merge <- c(km[c("M", "clu", "weights", "unitWeights", "setSizes")],
             list(nCluFrom = km$nClu, nCluTo = pmax(1L, km$nClu - 1L)),
             km[c("diagonal", "weightClusterSize", "regularize", "eps")])
  list(kmBlock = withWeights(km),
       critFunction = withWeights(routineArgs("critFunction", problem, diagonal = "same")),
       searchBatch = withWeights(batch),
       mergeDown = withWeights(merge))
}

internalRoutines <- list(
  kmBlock = Tessarin:::.modelKmBlockRoutine,
  critFunction = Tessarin:::.modelCritFunctionRoutine,
  searchBatch = Tessarin:::.searchBatchRoutine,
  mergeDown = Tessarin:::.mergeDownRoutine
)

test_that("the internal dense routines read NULL weights as weights of 1", {
  withr::local_seed(321)
  for (case in 1:24) {
    kind <- c("binary", "continuous", "sparse", "planted")[(case - 1L) %% 4L + 1L]
    problem <- randomProblem(kind)
    # A valued model prices from totals.
    tieModel <- if (case %% 3L == 0L) "gaussian" else "bernoulli"
    streams <- Tessarin:::streamSeeds(2L)
    withNull <- internalCalls(problem, NULL, tieModel, streams)
    withOnes <- internalCalls(problem, array(1, dim(problem$M)), tieModel, streams)
    for (routine in names(internalRoutines)) {
      label <- sprintf("case %d (%s, %s), %s", case, kind, tieModel, routine)
      run <- function(args) {
        set.seed(case)
        value <- do.call(internalRoutines[[routine]], args)
        list(value = value, seed = .Random.seed)
      }
      expect_identical(run(withNull[[routine]]), run(withOnes[[routine]]), label = label)
    }
  }
})

test_that("the internal dense routines refuse weights of the wrong shape", {
  withr::local_seed(322)
  problem <- randomProblem("binary", nSets = 1L, nRel = 1L)
  n <- dim(problem$M)[1]
  bad <- list(
    list(weights = array(1, c(n - 1L, n, 1)),
         message = sprintf("weights is %d x %d x 1 but must be at least as large as M (%d x %d x 1)",
                           n - 1L, n, n, n)),
    list(weights = matrix(1, n, n), message = "Input array must have exactly 3 dimensions"),
    list(weights = array("1", c(n, n, 1)), message = "Not compatible with requested type")
  )
  # The criterion routine has never checked the shape of the weights: it
  # reads them element by element, and a cell outside them is an error there.
  bad[[1]]$message <- c(rep(bad[[1]]$message, 3), "index out of bounds")
  for (b in bad) {
    calls <- internalCalls(problem, b$weights, "bernoulli")
    routines <- c("kmBlock", "searchBatch", "mergeDown", "critFunction")
    for (i in seq_along(routines)) {
      expect_error(do.call(internalRoutines[[routines[i]]], calls[[routines[i]]]),
                   b$message[min(i, length(b$message))], fixed = TRUE,
                   label = paste(routines[i], b$message[1]))
    }
  }
})
