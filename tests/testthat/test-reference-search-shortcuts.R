# The optimisation ranks a unit's candidate clusters from its totals by
# cluster and sums a cost cell by cell only where two costs are too close to
# order from bounds, where a unit or a density leaves the ranges the bounds
# cover, and for the costs the repair of empty clusters compares. Each of
# these paths must give what the plain-R reference gives, draw for draw.

# A binary network of n units with planted clusters (denser inside), one
# set, directed, R relations.
plantedNetwork <- function(n, nClusters, nRel, inside = 0.6, between = 0.15) {
  planted <- rep(seq_len(nClusters), length.out = n)
  p <- ifelse(outer(planted, planted, "=="), inside, between)
  M <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) M[, , r] <- rbinom(n * n, 1, p)
  M
}

randomStart <- function(n, nClusters) {
  sample(rep(seq_len(nClusters) - 1L, length.out = n))
}

test_that(paste("the search equals the reference on planted networks for every",
                "diagonal treatment and border type"), {
  withr::local_seed(20261)
  cases <- expand.grid(diagonal = c("same", "ignore", "seperate"),
                       borderType = c("none", "inside", "outside"),
                       regularize = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    n <- 30L
    nRel <- pickOne(1:2)
    M <- plantedNetwork(n, 3L, nRel)
    bounds <- randomBounds(3L, nRel, kinds = c("ordered", "ordered", "equal",
                                                "openLow", "openHigh"))
    weights <- randomWeights(dim(M), pickOne(c("ones", "positive", "zeros")))
    args <- routineArgs("kmBlock", bounds, M = M, clu = randomStart(n, 3L),
                        weights = weights, diagonal = cases$diagonal[case],
                        weightClusterSize = pickOne(c(0, 1, 2.5)),
                        borderType = cases$borderType[case], maxNoImprove = 1L,
                        regularize = cases$regularize[case])
    expectSearchLikeReference(args, paste(cases[case, ], collapse = " "))
  }
})

test_that("the search equals the reference where candidates tie exactly or differ in the last bits", {
  withr::local_seed(20262)
  kinds <- c("duplicated units", "twin clusters", "binary symmetric",
             "continuous duplicates")
  cases <- expand.grid(kind = kinds, diagonal = c("same", "ignore", "seperate"),
                       stringsAsFactors = FALSE)
  draws <- 0L
  for (case in seq_len(nrow(cases))) {
    kind <- cases$kind[case]
    problem <- switch(kind,
      "duplicated units" = {
        M <- plantedNetwork(28L, 2L, pickOne(1:2), 0.5, 0.5)
        routineArgs("kmBlock", M = duplicateUnits(M, 28L, 12L),
                    clu = randomStart(28L, 3L))
      },
      "twin clusters" = {
        p <- twinProblem(nSets = pickOne(1:2), nRel = pickOne(1:2),
                         weightKind = "ones", split = pickOne(2:3))
        routineArgs("kmBlock", M = p$M, clu = p$clu, setSizes = p$setSizes,
                    nClu = p$nClu)
      },
      "binary symmetric" = {
        # Units 1-12 and 13-24 form two identical halves of a symmetric
        # network: every unit has a twin with the same row and column.
        half <- matrix(rbinom(144, 1, 0.4), 12)
        half <- half * upper.tri(half) + t(half * upper.tri(half))
        whole <- kronecker(matrix(1, 2, 2), half)
        routineArgs("kmBlock", M = array(whole, c(24, 24, 1)),
                    clu = randomStart(24L, 4L))
      },
      "continuous duplicates" = {
        # Tie values with many digits: costs of twins are equal only if
        # summed in the same order.
        M <- array(runif(26 * 26 * 2), c(26, 26, 2))
        routineArgs("kmBlock", M = duplicateUnits(M, 26L, 10L),
                    clu = randomStart(26L, 3L),
                    weights = randomWeights(dim(M), "positive"),
                    unitWeights = runif(26, 0.5, 1.5))
      }
    )
    problem$diagonal <- cases$diagonal[case]
    problem$maxNoImprove <- 2L
    reference <- expectSearchLikeReference(problem, paste(kind, cases$diagonal[case]))
    draws <- draws + reference$draws
  }
  expect_gt(draws, 0L)
})

test_that("units with NaN or Inf tie values, NaN, infinite, zero or negative weights match the reference", {
  withr::local_seed(20263)
  # A table of spoilers, one line each, not wrapped.
  # nolint start
  spoilers <- list(
    "NaN weight on a diagonal" = function(M, W) { W[3, 3, 1] <- NaN; list(M, W) },
    "NaN weight off the diagonal" = function(M, W) { W[2, 5, 1] <- NaN; list(M, W) },
    "infinite weight" = function(M, W) { W[4, 7, 1] <- Inf; list(M, W) },
    "negative and zero weights" = function(M, W) {
      W[1, , 1] <- -1
      W[, 6, 1] <- 0
      list(M, W)
    },
    "tie value above 1" = function(M, W) { M[5, 2, 1] <- 1.5; list(M, W) },
    "negative tie value" = function(M, W) { M[8, 9, 1] <- -0.25; list(M, W) },
    "NaN tie value" = function(M, W) { M[9, 4, 1] <- NaN; list(M, W) },
    "NA tie value" = function(M, W) { M[9, 4, 1] <- NA; list(M, W) },
    "infinite tie value" = function(M, W) { M[2, 3, 1] <- Inf; list(M, W) },
    "tie value outside [0, 1] on a diagonal" = function(M, W) { M[7, 7, 1] <- 2; list(M, W) }
  )
  # nolint end
  for (name in names(spoilers)) {
    for (diagonal in c("same", "ignore", "seperate")) {
      M <- plantedNetwork(26L, 3L, 2L)
      spoilt <- spoilers[[name]](M, array(1, dim(M)))
      args <- routineArgs("kmBlock", M = spoilt[[1]], clu = randomStart(26L, 3L),
                          weights = spoilt[[2]], diagonal = diagonal,
                          maxNoImprove = 1L, regularize = runif(1) < 0.5)
      expectSearchLikeReference(args, paste(name, diagonal))
    }
  }
})

test_that("densities of exactly 0 or 1 and infinite proportion terms match the reference", {
  withr::local_seed(20264)
  cases <- expand.grid(
    situation = c("no margin", "regularised empty relation",
                  "empty start cluster", "empty start cluster, negative multiplier",
                  "zero unit weights"),
    diagonal = c("same", "ignore", "seperate"), stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    situation <- cases$situation[case]
    n <- 28L
    M <- plantedNetwork(n, 3L, 2L, inside = 1, between = 0.1)
    start <- randomStart(n, 4L)
    args <- routineArgs("kmBlock", M = M, clu = start, nClu = 4L,
                        diagonal = cases$diagonal[case], maxNoImprove = 1L)
    if (situation == "no margin") args$eps <- 0
    if (situation == "regularised empty relation") {
      args$M[, , 2] <- 0
      args$regularize <- TRUE
    }
    if (startsWith(situation, "empty start cluster")) {
      # Cluster 3 has no unit: its log proportion is -Inf.
      args$clu[args$clu == 3L] <- 0L
    }
    if (situation == "empty start cluster, negative multiplier")
      args$weightClusterSize <- -1
    if (situation == "zero unit weights")
      args$unitWeights <- ifelse(runif(n) < 0.5, 0, 1)
    expectSearchLikeReference(args, paste(situation, cases$diagonal[case]))
  }
})

test_that("the repair compares the exact costs of units placed during the pass", {
  # Many clusters for few units: passes empty clusters, and the repair must
  # pick the unit of highest cost, among units whose costs were only bounded
  # while they were placed.
  withr::local_seed(20265)
  for (case in 1:8) {
    n <- 24L
    nClusters <- pickOne(6:9)
    M <- plantedNetwork(n, 2L, pickOne(1:2), 0.7, 0.1)
    args <- routineArgs("kmBlock", M = M, clu = randomStart(n, nClusters),
                        weights = randomWeights(dim(M), pickOne(c("ones", "positive"))),
                        unitWeights = runif(n, 0.5, 2), nClu = nClusters,
                        diagonal = pickOne(c("same", "ignore", "seperate")),
                        maxNoImprove = 2L)
    expectSearchLikeReference(args, paste("case", case))
  }
})

test_that("two-mode and multi-set networks, and units in clusters of other sets, match the reference", {
  withr::local_seed(20266)
  for (case in 1:9) {
    setSizes <- c(14L, 12L, 10L)[seq_len(if (case <= 3) 2L else 3L)]
    nClu <- c(2L, 3L, 2L)[seq_along(setSizes)]
    n <- sum(setSizes)
    M <- plantedNetwork(n, 4L, pickOne(1:2))
    weights <- array(1, dim(M))
    if (case %% 3 == 1) {
      # Two-mode: no ties are counted inside a set.
      offsets <- c(0L, cumsum(setSizes))
      for (s in seq_along(setSizes)) {
        inSet <- (offsets[s] + 1L):offsets[s + 1L]
        weights[inSet, inSet, ] <- 0
      }
    }
    clu <- randomPartition(setSizes, nClu)
    if (case %% 3 == 0) clu <- strayPartition(setSizes, nClu)
    diagonal <- pickOne(c("same", "ignore", "seperate"))
    borderType <- pickOne(c("none", "inside"))
    bounds <- randomBounds(sum(nClu), dim(M)[3], kinds = c("ordered", "openLow"))
    args <- routineArgs("kmBlock", bounds, M = M, clu = clu, weights = weights,
                        setSizes = setSizes, nClu = nClu, diagonal = diagonal,
                        borderType = borderType, maxNoImprove = 1L)
    expectSearchLikeReference(args, paste("case", case))
  }
})

test_that("two identical calls give identical fits and leave the generator alike", {
  withr::local_seed(20267)
  M <- duplicateUnits(plantedNetwork(40L, 4L, 2L), 40L, 10L)
  args <- routineArgs("kmBlock", M = M, clu = randomStart(40L, 4L),
                      maxNoImprove = 3L)
  seed <- get(".Random.seed", envir = globalenv())
  first <- do.call(Tessarin:::.kmBlockRoutine, args)
  after <- get(".Random.seed", envir = globalenv())
  assign(".Random.seed", seed, envir = globalenv())
  second <- do.call(Tessarin:::.kmBlockRoutine, args)
  expect_identical(first, second)
  expect_identical(get(".Random.seed", envir = globalenv()), after)
})

test_that("a block holding both NA and NaN keeps the one met last, whatever the size of the network", {
  # Cells are met relation by relation, row by row, column by column. The
  # large network takes the block sums that read rows in runs, the small
  # one too; both must end like the cell-by-cell loop.
  cases <- expand.grid(first = c("NA", "NaN"), n = c(3L, 150L),
                       diagonal = c("same", "seperate"), stringsAsFactors = FALSE)
  value <- c("NA" = NA_real_, "NaN" = NaN)
  for (case in seq_len(nrow(cases))) {
    n <- cases$n[case]
    M <- array(0, c(n, n, 1))
    M[1, 2, 1] <- value[[cases$first[case]]]
    M[2, 1, 1] <- value[[setdiff(names(value), cases$first[case])]]
    M[1, 1, 1] <- value[[cases$first[case]]]
    M[2, 2, 1] <- value[[setdiff(names(value), cases$first[case])]]
    clu <- rep(0L, n)
    means <- callMeanByBlocks(M, clu, nClu = 1L, diagonal = cases$diagonal[case])
    last <- setdiff(names(value), cases$first[case])
    info <- paste(cases[case, ], collapse = " ")
    expect_identical(is.nan(means$meansByBlocs[1, 1, 1]), last == "NaN", info = info)
    expect_true(is.na(means$meansByBlocs[1, 1, 1]), info = info)
    if (cases$diagonal[case] == "seperate")
      expect_identical(is.nan(means$meansByCluDiag[1, 1]), last == "NaN", info = info)
  }
})
