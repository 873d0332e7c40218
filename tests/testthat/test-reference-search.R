# The compiled search against the plain-R reference: the best criterion, the
# best partition, its densities and the state of R's generator afterwards
# must all be identical when both start from the same seed.

test_that("the reference prices a unit's candidate clusters as in a worked case", {
  M <- array(c(0, 0, 1, 0), c(2, 2, 1))
  IM <- array(c(0.5, 0.2, 0.9, 0.5), c(2, 2, 1))
  cost <- function(j) {
    refCandidateCost(M, c(1L, 1L), array(1, c(2, 2, 1)), c(1, 1), IM, NULL,
                     "ignore", 1, log(c(0.5, 0.5)), 1L, j)
  }
  expect_equal(cost(0L), -log(0.9) - log(1 - 0.2) - log(0.5))
  expect_equal(cost(1L), -log(0.5) - log(1 - 0.5) - log(0.5))
  expect_equal(c(cost(0L), cost(1L)), c(1.0217, 2.0794), tolerance = 1e-4)
  withr::local_seed(1)
  pass <- refSetGroups(M, c(1L, 1L), array(1, c(2, 2, 1)), c(1, 1), IM, 2L,
                       2L, NULL, "ignore", 1, c(1L, 1L), log(c(0.5, 0.5)))
  expect_identical(pass$clu[1], 0L)
  expect_identical(pass$cluSizes, c(1L, 1L))
})

test_that("the reference repairs an emptied cluster with the worst-placed unit that can move", {
  # Costs by unit; units 1 and 2 share cluster 0, unit 3 is alone in 1.
  repaired <- refRepairSet(clu = c(0L, 0L, 1L), unitCost = c(1, 2, 5),
                           newCluSizes = c(2L, 1L, 0L), firstCluster = 0L,
                           endCluster = 3L, firstUnit = 0L, endUnit = 3L)
  # Unit 3 costs most but cannot leave; unit 2 is next.
  expect_identical(repaired$clu, c(0L, 2L, 1L))
  expect_identical(repaired$newCluSizes, c(1L, 1L, 1L))
  expect_identical(repaired$unitCost, c(1, 0, -1))
  # With nobody left to move the cluster stays empty.
  stuck <- refRepairSet(clu = c(0L, 1L), unitCost = c(3, 4),
                        newCluSizes = c(1L, 1L, 0L), firstCluster = 0L,
                        endCluster = 3L, firstUnit = 0L, endUnit = 2L)
  expect_identical(stuck$newCluSizes, c(1L, 1L, 0L))
})

test_that(paste("the search equals the reference for every diagonal treatment,",
                "border type, regularisation and stopping rule"), {
  withr::local_seed(4242)
  options <- optionGrid(maxNoImprove = c(-1L, 0L, 2L, NA))
  draws <- 0L
  passes <- integer(0)
  for (row in seq_len(nrow(options))) {
    # Alternately a general random network (1-3 sets and relations) and one
    # built for exact ties between twin clusters.
    problem <- if (row %% 2 == 0) {
      randomProblem(sizes = 3:9,
                    boundPairKinds = c("ordered", "ordered", "equal",
                                       "crossed", "openLow", "openHigh",
                                       "nanLow", "nanHigh"))
    } else {
      twinProblem()
    }
    args <- routineArgs("kmBlock", problem, diagonal = options$diagonal[row],
                        weightClusterSize = pickOne(c(0, 1)),
                        borderType = options$borderType[row],
                        maxNoImprove = options$maxNoImprove[row],
                        regularize = options$regularize[row])
    info <- paste(options$diagonal[row], options$borderType[row],
                  options$regularize[row], options$maxNoImprove[row])
    reference <- expectSearchLikeReference(args, info)
    draws <- draws + reference$draws
    passes[row] <- reference$passes
  }
  # The fixtures must reach the tie-breaking, and with a stopping rule that
  # allows passes, more than the minimum of passes.
  expect_gt(draws, 0L)
  stopsEarly <- is.na(options$maxNoImprove) | options$maxNoImprove < 0
  expect_true(all(passes[stopsEarly] == 0L))
  expect_true(any(passes[!stopsEarly] > options$maxNoImprove[!stopsEarly] + 1L))
})

test_that("the search equals the reference on binary networks with duplicated units", {
  withr::local_seed(777)
  cases <- expand.grid(nSets = 1:3, nRel = 1:3,
                       diagonal = c("same", "ignore", "seperate"),
                       stringsAsFactors = FALSE)
  draws <- 0L
  for (case in seq_len(nrow(cases))) {
    problem <- if (case %% 3 == 0) {
      twinProblem(cases$nSets[case], cases$nRel[case], nCopies = pickOne(0:2))
    } else {
      randomProblem(kind = pickOne(c("binary", "sparse", "planted")),
                    nSets = cases$nSets[case], nRel = cases$nRel[case],
                    sizes = 3:8, nCopies = pickOne(1:3),
                    weightKind = pickOne(c("ones", "positive")))
    }
    args <- routineArgs("kmBlock", problem, diagonal = cases$diagonal[case],
                        weightClusterSize = pickOne(c(0, 0.5, 1)),
                        borderType = pickOne(c("none", "inside", "outside")),
                        maxNoImprove = pickOne(0:2), regularize = runif(1) < 0.5)
    reference <- expectSearchLikeReference(
      args, paste(cases$nSets[case], "sets,", cases$nRel[case], "relations,",
                  cases$diagonal[case])
    )
    draws <- draws + reference$draws
  }
  expect_gt(draws, 0L)
})

test_that("the search equals the reference with odd weights and ties, empty start clusters and no margin", {
  withr::local_seed(1001)
  cases <- expand.grid(
    diagonal = c("same", "ignore", "seperate"),
    weightKind = c("zeros", "odd"),
    unitWeightKind = c("zeros", "odd"),
    eps = c(0, 0.05),
    tieKind = c("binary", "wide"),
    stringsAsFactors = FALSE
  )
  for (case in seq_len(nrow(cases))) {
    # Start partitions may leave clusters empty: their log proportion is
    # -Inf, so only the repair can refill them.
    problem <- randomProblem(kind = cases$tieKind[case], sizes = 3:8,
                             fill = case %% 2 == 0,
                             weightKind = cases$weightKind[case],
                             unitWeightKind = cases$unitWeightKind[case])
    args <- routineArgs("kmBlock", problem, diagonal = cases$diagonal[case],
                        weightClusterSize = pickOne(c(0, 1, 3)),
                        borderType = pickOne(c("none", "inside", "outside")),
                        maxNoImprove = pickOne(0:2), regularize = runif(1) < 0.5,
                        eps = cases$eps[case])
    expectSearchLikeReference(
      args, paste(cases$diagonal[case], cases$weightKind[case],
                  cases$unitWeightKind[case], cases$eps[case],
                  cases$tieKind[case])
    )
  }
})

test_that("the search keeps the names of the starting partition like the reference", {
  withr::local_seed(5)
  problem <- twinProblem(nSets = 2L, nRel = 1L)
  names(problem$clu) <- paste0("u", seq_along(problem$clu))
  args <- routineArgs("kmBlock", problem, maxNoImprove = 1L)
  reference <- expectSearchLikeReference(args, "named partition")
  expect_identical(names(reference$bestClu), names(problem$clu))
})

test_that("the search equals the reference on unusual but accepted layouts", {
  withr::local_seed(2024)
  cases <- expand.grid(
    layout = c("stray partition", "no relations", "single-unit sets",
               "three twins", "negative multiplier"),
    diagonal = c("same", "ignore", "seperate"),
    stringsAsFactors = FALSE
  )
  draws <- 0L
  for (case in seq_len(nrow(cases))) {
    layout <- cases$layout[case]
    problem <- switch(layout,
      "stray partition" = {
        # Units in clusters of other sets take their candidates from that
        # set, while the repair counts them with the set of their position.
        p <- randomProblem(nSets = pickOne(2:3), sizes = 3:8)
        p$clu <- strayPartition(p$setSizes, p$nClu)
        p
      },
      "no relations" = randomProblem(nRel = 0L, sizes = 3:8),
      "single-unit sets" = randomProblem(nSets = 3L, sizes = 1:4),
      "three twins" = twinProblem(nSets = pickOne(1:2), split = 3L),
      "negative multiplier" = randomProblem(sizes = 3:8, kind = "binary")
    )
    weightClusterSize <- pickOne(c(0, 1))
    if (layout == "negative multiplier") weightClusterSize <- -1
    args <- routineArgs("kmBlock", problem, diagonal = cases$diagonal[case],
                        weightClusterSize = weightClusterSize,
                        borderType = pickOne(c("none", "inside", "outside")),
                        maxNoImprove = pickOne(0:2), regularize = runif(1) < 0.5)
    reference <- expectSearchLikeReference(args, paste(layout,
                                                       cases$diagonal[case]))
    draws <- draws + reference$draws
  }
  expect_gt(draws, 0L)
})

test_that("the search rounds every product before it adds it, as the reference does", {
  # The network of the criterion's test of the same name: every partition
  # with one unit in each cluster has the criterion 0 exactly, and the pass
  # and its repair keep one unit in each. A fused multiply-add in the
  # criterion of the start, of a pass or of the plain code (no pass, no cell
  # layout) would report the rounding error of a proportion term instead.
  withr::local_seed(77)
  problem <- list(M = array(0, c(2, 2, 1)), clu = c(0L, 1L),
                  weights = array(0, c(2, 2, 1)), unitWeights = c(1, -1),
                  setSizes = 2L, nClu = 2L)
  for (weightClusterSize in c(0.1, 0.3, 2.5, 1 / 3)) {
    for (maxNoImprove in c(-1L, 0L, 2L)) {
      args <- routineArgs("kmBlock", problem, diagonal = "same",
                          maxNoImprove = maxNoImprove,
                          weightClusterSize = weightClusterSize)
      reference <- expectSearchLikeReference(
        args, paste(weightClusterSize, maxNoImprove)
      )
      expect_identical(reference$bestCf, 0)
    }
  }
})

test_that("the search equals the reference when candidate costs agree up to the order of their terms", {
  # A unit of one of three twin clusters, under regularisation without the
  # diagonal, sees the other two twins at costs made of the same terms in
  # different orders: equal in exact arithmetic, often not in floating
  # point. Only the fixed order of the sums decides which are exact ties.
  withr::local_seed(8)
  cases <- expand.grid(diagonal = c("ignore", "seperate", "same"),
                       weightKind = c("ones", "positive"),
                       draw = 1:2, stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    problem <- twinProblem(nSets = pickOne(1:2), nRel = pickOne(1:2),
                           split = 3L, weightKind = cases$weightKind[case])
    args <- routineArgs("kmBlock", problem, diagonal = cases$diagonal[case],
                        maxNoImprove = pickOne(0:1), regularize = TRUE)
    expectSearchLikeReference(args, paste(cases$diagonal[case],
                                          cases$weightKind[case],
                                          cases$draw[case]))
  }
})

test_that("the search equals the reference when emptied clusters are refilled from equally placed units", {
  # Twin clusters merged into one leave clusters empty at the start; the
  # pass cannot refill them (their log proportion is -Inf), so the repair
  # must. Identical units side by side, with equal weights and without the
  # diagonal, are placed at exactly equal costs, and the repair has to take
  # the first of them; apart, their costs are sums of the same terms in
  # other orders and may differ in the last bits, and the repair has to
  # take the exact worst.
  withr::local_seed(606)
  cases <- expand.grid(diagonal = c("ignore", "same", "seperate"),
                       regularize = c(FALSE, TRUE), contiguous = c(TRUE, FALSE),
                       draw = 1:3, stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    split <- pickOne(2:3)
    problem <- twinProblem(nSets = pickOne(1:2), nRel = pickOne(1:2),
                           split = split, weightKind = "ones",
                           contiguous = cases$contiguous[case])
    # Every unit goes to the first twin of its group, and in each set one
    # unit strays into another group's cluster, so that the first pass
    # improves the start and its repaired partition is kept.
    problem$clu <- as.integer(problem$clu - problem$clu %% split)
    offsets <- c(0L, cumsum(problem$setSizes))
    for (s in seq_along(problem$setSizes)) {
      units <- offsets[s] + seq_len(problem$setSizes[s])
      u <- pickOne(units)
      others <- units[problem$group[units] != problem$group[u]]
      if (length(others) > 0L) problem$clu[u] <- problem$clu[pickOne(others)]
    }
    args <- routineArgs("kmBlock", problem, diagonal = cases$diagonal[case],
                        weightClusterSize = pickOne(c(0.5, 1)),
                        borderType = pickOne(c("none", "inside")),
                        maxNoImprove = pickOne(0:1),
                        regularize = cases$regularize[case])
    expectSearchLikeReference(args, paste(cases$diagonal[case],
                                          cases$regularize[case],
                                          cases$contiguous[case],
                                          cases$draw[case]))
  }
})
