# Fitting from R: recovery of planted partitions, the shape of the fit, the
# agreement of the fit's criterion with the scoring function, and inputs.

test_that("a planted one-mode partition is recovered and described", {
  sim <- plantedOneMode()
  set.seed(1)
  fit <- kmBlock(sim$network, k = 3)
  expect_s3_class(fit, "tessarinFit")
  expect_equal(adjustedRandIndexForTest(fit$partition, sim$partition), 1)
  expect_identical(names(fit$partition), rownames(sim$network))
  expect_identical(dimnames(fit$IM), list(c("1", "2", "3"), c("1", "2", "3"), "R1"))
  expect_identical(unname(fit$k), 3L)
  expect_identical(unname(fit$clusters$units), unname(fit$partition))
  # The first round: the default 10 fresh starts, all informed.
  expect_length(fit$criteria, fit$search$starts)
  expect_identical(fit$startType[1:10], rep("informed", 10))
  expect_true(all(fit$startType %in% c("informed", "merged", "random", "perturbed",
                                       "split-merge", "crossover")))
  expect_identical(fit$criterion, min(fit$criteria))
  expect_identical(fit$criteria[fit$bestStart], fit$criterion)
  expect_gte(fit$search$agreeing, kmControl()$agree)
  expect_null(fit$diagonalDensities)
  expect_true(all(fit$IM > 0 & fit$IM < 1))
})

test_that("clusters of each set are numbered by decreasing size, ties by first unit", {
  sim <- withr::with_seed(3, simulateBlockmodel(
    clusterSizes = c(3, 7, 5), densities = matrix(c(0.9, 0.05, 0.05,
                                                   0.05, 0.9, 0.05,
                                                   0.05, 0.05, 0.9), 3)))
  set.seed(2)
  fit <- kmBlock(sim$network, k = 3)
  expect_identical(as.vector(table(fit$partition)), c(7L, 5L, 3L))
  expect_true(all(diff(tabulate(fit$partition)) <= 0))
})

test_that("the criterion of a fit equals the scoring function and the plain-R sum", {
  sim <- plantedOneMode()
  net <- sim$network
  w <- withr::with_seed(5, array(runif(length(net), 0.5, 2), dim(net)))
  uw <- withr::with_seed(6, runif(nrow(net), 0.5, 1.5))
  cases <- list(
    list(diagonal = "ignore"), list(diagonal = "same"), list(diagonal = "separate"),
    list(diagonal = "ignore", weights = w, unitWeights = uw, weightClusterSize = 0.5),
    list(diagonal = "ignore", regularize = TRUE), list(diagonal = "same", regularize = TRUE),
    list(diagonal = "ignore", borderType = "inside",
         lower = array(c(0.6, NA, NA, NA, 0.6, NA, NA, NA, 0.6), c(3, 3, 1))),
    list(diagonal = "ignore", borderType = "outside", lower = 0.3, upper = 0.6),
    list(diagonal = "separate", borderType = "inside", lower = 0.05, diagonalUpper = 0.5)
  )
  for (case in cases) {
    set.seed(7)
    fit <- do.call(kmBlock, c(list(net, k = 3, nStart = 6), case))
    shown <- vapply(case, function(v) if (length(v) == 1) format(v) else "<array>", "")
    label <- paste(names(case), shown, collapse = " ")
    scored <- do.call(blockCriterion, c(list(net, fit$partition), case))
    expect_identical(scored, fit$criterion, label = label)
    expect_identical(blockCriterion(net, fit, weights = case$weights, unitWeights = case$unitWeights),
                     fit$criterion, label = label)
    W <- if (is.null(case$weights)) array(1, c(dim(net), 1)) else array(case$weights, c(dim(net), 1))
    diagonal <- case$diagonal
    plain <- refCriterionOfPartition(
      array(net, c(dim(net), 1)), W, unname(fit$partition), 3L, 15L,
      fit$IM, fit$diagonalDensities, diagonal,
      unitWeights = if (is.null(case$unitWeights)) rep(1, 15) else case$unitWeights,
      weightClusterSize = if (is.null(case$weightClusterSize)) 1 else case$weightClusterSize)
    expect_equal(plain, fit$criterion, tolerance = 1e-10, label = label)
  }
})

test_that("scoring keeps empty clusters in their own set", {
  # Two sets; the second cluster of the first set is empty. The scoring
  # function knows k per set, so the clusters of the second set stay there.
  sim <- withr::with_seed(8, simulateBlockmodel(
    clusterSizes = list(c(4, 3), c(3, 3)),
    densities = matrix(runif(16, 0.1, 0.9), 4)))
  net <- sim$network
  p <- list(rep(1L, 7), c(1L, 1L, 2L, 1L, 2L, 2L))
  k <- c(2, 2)
  crit <- blockCriterion(net, p, k = k, setSizes = c(7, 6))
  dens <- blockDensities(net, p, k = k, setSizes = c(7, 6))
  clu <- c(p[[1]], p[[2]] + 2L)
  plain <- refCriterionOfPartition(array(net, c(13, 13, 1)), array(1, c(13, 13, 1)), clu,
                                   c(2L, 2L), c(7L, 6L), dens$IM, NULL, "ignore")
  expect_equal(crit, plain, tolerance = 1e-10)
  expect_true(is.finite(crit))
  # the same partition as numbers 1 to K
  expect_identical(blockCriterion(net, clu, k = k, setSizes = c(7, 6)), crit)
  # and as the start of a fit that runs one pass and keeps the start
  set.seed(1)
  f <- kmBlock(net, k = k, setSizes = c(7, 6), start = clu, nStart = 0, maxNoImprove = 0)
  expect_lte(f$criterion, crit)
})

test_that("an empty cluster of a later set stays in that set when scoring", {
  # The low-level criterion routine derives the layout from the partition and
  # counts a cluster without units in the first set; the scoring function
  # knows k per set and agrees with the plain-R criterion. The wrong set
  # shows in regularised densities, which shrink toward the superblock.
  sim <- withr::with_seed(9, simulateBlockmodel(
    clusterSizes = list(c(4, 3), c(3, 3)),
    densities = matrix(runif(16, 0.1, 0.9), 4)))
  net <- sim$network
  clu <- c(1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3)  # cluster 4 (set 2) is empty
  k <- c(2, 2)
  crit <- blockCriterion(net, clu, k = k, setSizes = c(7, 6), regularize = TRUE)
  dens <- blockDensities(net, clu, k = k, setSizes = c(7, 6), regularize = TRUE)
  plain <- refCriterionOfPartition(array(net, c(13, 13, 1)), array(1, c(13, 13, 1)), clu,
                                   c(2L, 2L), c(7L, 6L), dens$IM, NULL, "ignore")
  expect_equal(crit, plain, tolerance = 1e-10)
  M <- array(net, c(13, 13, 1))
  lowLevel <- callCritFunction(M, as.integer(clu - 1), nClusters = 4L, setSizes = c(7L, 6L),
                               diagonal = "ignore", regularize = TRUE, eps = 1e-4)
  expect_false(isTRUE(all.equal(lowLevel, crit)))
  # without empty clusters the two agree exactly
  full <- c(1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4)
  expect_identical(blockCriterion(net, full, setSizes = c(7, 6), regularize = TRUE),
                   callCritFunction(M, as.integer(full - 1), nClusters = 4L,
                                    setSizes = c(7L, 6L), diagonal = "ignore",
                                    regularize = TRUE, eps = 1e-4))
})

test_that("block densities follow the partition's numbering", {
  m <- tinyMatrix()
  d <- blockDensities(m, c(1, 1, 1, 2))
  expect_identical(dimnames(d$IM), list(c("1", "2"), c("1", "2"), "R1"))
  expect_equal(d$IM[1, 2, 1], 1 / 3)
  expect_equal(d$IM[2, 1, 1], 1 / 3)
  expect_equal(d$IM[1, 1, 1], 1 - 1e-4)
  sep <- blockDensities(m, c(1, 1, 1, 2), diagonal = "separate")
  expect_identical(dim(sep$diagonal), c(2L, 1L))
  expect_equal(unname(sep$diagonal[, 1]), c(1e-4, 1e-4))
})

test_that("every input form gives the same fit", {
  sim <- withr::with_seed(21, simulateBlockmodel(
    clusterSizes = c(6, 6), densities = array(c(0.9, 0.1, 0.1, 0.8,
                                                0.2, 0.7, 0.6, 0.1), c(2, 2, 2))))
  arr <- sim$network
  dimnames(arr) <- list(paste0("v", 1:12), paste0("v", 1:12), c("a", "b"))
  reference <- withr::with_seed(1, kmBlock(arr, k = 2, nStart = 4))
  forms <- list(
    list = list(a = arr[, , 1], b = arr[, , 2])
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    forms$igraph <- lapply(c(a = 1, b = 2), function(r) {
      igraph::graph_from_adjacency_matrix(arr[, , r], mode = "directed")
    })
  }
  if (requireNamespace("Matrix", quietly = TRUE)) {
    forms$Matrix <- lapply(c(a = 1, b = 2), function(r) Matrix::Matrix(arr[, , r], sparse = TRUE))
  }
  if (requireNamespace("network", quietly = TRUE)) {
    forms$network <- lapply(c(a = 1, b = 2), function(r) network::network(arr[, , r], directed = TRUE))
  }
  for (nm in names(forms)) {
    fit <- withr::with_seed(1, kmBlock(forms[[nm]], k = 2, nStart = 4))
    expect_identical(fit$criterion, reference$criterion, label = nm)
    expect_identical(unname(fit$partition), unname(reference$partition), label = nm)
    expect_identical(dimnames(fit$IM)[[3]], c("a", "b"), label = nm)
  }
  one <- withr::with_seed(1, kmBlock(arr[, , 1], k = 2, nStart = 4))
  sliced <- withr::with_seed(1, kmBlock(arr[, , 1, drop = FALSE], k = 2, nStart = 4))
  expect_identical(one$criterion, sliced$criterion)
})

test_that("edge attributes of graphs give the tie values", {
  skip_if_not_installed("igraph")
  g <- igraph::make_graph(c(1, 2, 2, 3, 3, 1, 4, 5), directed = FALSE)
  igraph::E(g)$strength <- c(1, 0.5, 0.5, 1)
  m <- igraph::as_adjacency_matrix(g, attr = "strength", sparse = FALSE)
  expect_identical(withr::with_seed(1, kmBlock(g, 2, attr = "strength", nStart = 3))$criterion,
                   withr::with_seed(1, kmBlock(m, 2, nStart = 3))$criterion)
  expect_error(kmBlock(g, 2, attr = "weight"),
               "`attr` is \"weight\" but the edges of `network` have no such attribute; found: strength",
               fixed = TRUE)
})

test_that("a rectangular matrix is a two-mode network", {
  sim <- plantedTwoMode()
  set.seed(3)
  fit <- kmBlock(sim$network, k = c(2, 2))
  expect_equal(adjustedRandIndexForTest(fit$partition, sim$partition), 1)
  expect_true(fit$sets$twoMode)
  expect_identical(unname(fit$sets$setSizes), c(14L, 10L))
  expect_identical(names(fit$clusters), c("rows", "cols"))
  expect_identical(names(fit$clusters$cols), colnames(sim$network))
  expect_identical(dimnames(fit$IM)[[1]], c("rows:1", "rows:2", "cols:1", "cols:2"))
  # within-set and column-to-row blocks have no counted cells
  expect_true(all(is.na(fit$IM[1:2, 1:2, ])))
  expect_true(all(is.na(fit$IM[3:4, 3:4, ])))
  expect_true(all(is.na(fit$IM[3:4, 1:2, ])))
  expect_false(anyNA(fit$IM[1:2, 3:4, ]))
  # the square form with the same weights is the same model
  n1 <- 14
  n <- 24
  M <- array(0, c(n, n, 2))
  W <- array(0, c(n, n, 2))
  for (r in 1:2) {
    M[1:n1, (n1 + 1):n, r] <- sim$network[, , r]
    M[(n1 + 1):n, 1:n1, r] <- t(sim$network[, , r])
    W[1:n1, (n1 + 1):n, r] <- 1
  }
  expect_identical(blockCriterion(M, fit$partition, setSizes = c(14, 10), weights = W),
                   fit$criterion)
})

test_that("bipartite graphs and network objects are two-mode networks", {
  tm <- plantedTwoMode()
  inc <- tm$network[, , 1]
  reference <- withr::with_seed(1, kmBlock(inc, c(2, 2), nStart = 4))
  inputs <- list()
  if (requireNamespace("igraph", quietly = TRUE)) {
    inputs$igraph <- igraph::graph_from_incidence_matrix(inc)
  }
  if (requireNamespace("network", quietly = TRUE)) {
    inputs$network <- network::network(inc, bipartite = TRUE, directed = FALSE)
  }
  for (nm in names(inputs)) {
    fit <- withr::with_seed(1, kmBlock(inputs[[nm]], c(2, 2), nStart = 4))
    expect_true(fit$sets$twoMode, label = nm)
    expect_identical(fit$criterion, reference$criterion, label = nm)
    expect_identical(names(fit$partition), names(reference$partition), label = nm)
  }
})

test_that("missing ties can be read as absent cells", {
  m <- plantedOneMode()$network
  m[2, 5] <- NA
  m[7, 1] <- NA
  w <- matrix(1, 15, 15)
  w[is.na(m)] <- 0
  m0 <- m
  m0[is.na(m)] <- 0
  a <- withr::with_seed(4, kmBlock(m, 3, na = "absent", nStart = 6))
  b <- withr::with_seed(4, kmBlock(m0, 3, weights = w, nStart = 6))
  expect_identical(a$criterion, b$criterion)
  expect_identical(a$IM, b$IM)
  expect_identical(a$settings$na, "absent")
})

test_that("density bounds hold a hypothesised structure", {
  sim <- plantedOneMode()
  lower <- array(NA, c(3, 3, 1))
  upper <- array(NA, c(3, 3, 1))
  lower[1, 1, 1] <- 0.95
  upper[2, 3, 1] <- 0.02
  set.seed(9)
  fit <- kmBlock(sim$network, 3, borderType = "inside", lower = lower, upper = upper, nStart = 6)
  expect_gte(fit$IM[1, 1, 1], 0.95)
  expect_lte(fit$IM[2, 3, 1], 0.02)
  expect_identical(blockCriterion(sim$network, fit), fit$criterion)
  # outside bounds push every density out of the open interval
  out <- withr::with_seed(9, kmBlock(sim$network, 3, borderType = "outside", lower = 0.3,
                                     upper = 0.6, nStart = 4))
  expect_false(any(out$IM > 0.3 & out$IM < 0.6))
  # bounds of exactly 0 and 1 are kept eps inside
  fit01 <- withr::with_seed(9, kmBlock(sim$network, 3, borderType = "inside",
                                       lower = array(c(1, rep(NA, 8)), c(3, 3, 1)), nStart = 4))
  expect_equal(fit01$IM[1, 1, 1], 1 - 1e-4)
  expect_true(is.finite(fit01$criterion))
  # separate diagonal densities under inside bounds stay away from 0 and 1
  fitSep <- withr::with_seed(9, kmBlock(sim$network, 3, diagonal = "separate",
                                        borderType = "inside", lower = 0.01, nStart = 4))
  expect_true(all(fitSep$diagonalDensities >= 1e-4))
  expect_true(is.finite(fitSep$criterion))
})

test_that("linked sets get their own clusters", {
  sim <- withr::with_seed(13, simulateBlockmodel(
    clusterSizes = list(c(5, 5), c(4, 4)),
    densities = matrix(c(0.9, 0.1, 0.8, 0.1,
                         0.1, 0.9, 0.1, 0.8,
                         0.8, 0.1, 0.9, 0.1,
                         0.1, 0.8, 0.1, 0.9), 4)))
  fit <- withr::with_seed(2, kmBlock(sim$network, k = c(2, 2), setSizes = sim$setSizes))
  expect_equal(adjustedRandIndexForTest(fit$partition, sim$partition), 1)
  expect_identical(names(fit$k), c("set1", "set2"))
  expect_true(all(fit$partition[1:10] <= 2))
  expect_true(all(fit$partition[11:18] >= 3))
  named <- withr::with_seed(2, kmBlock(sim$network, k = 2, setSizes = c(A = 10, B = 8), nStart = 4))
  expect_identical(names(named$clusters), c("A", "B"))
})

test_that("the same seed gives the same fit and a user start is tried first", {
  sim <- plantedOneMode()
  a <- withr::with_seed(10, kmBlock(sim$network, 3, nStart = 5))
  b <- withr::with_seed(10, kmBlock(sim$network, 3, nStart = 5))
  a$call <- b$call <- NULL
  expect_identical(a, b)
  u <- withr::with_seed(10, kmBlock(sim$network, 3, nStart = 2, start = sim$partition))
  expect_identical(u$startType[1:3], c("user", "informed", "informed"))
  # The second round: two fresh starts, two perturbed restarts, two
  # split-merge moves, and crossovers once two distinct partitions have been
  # found; starts from finer fits come only from the third round on.
  expect_identical(u$startType[4:9], rep(c("informed", "perturbed", "split-merge"), each = 2))
  long <- withr::with_seed(10, kmBlock(sim$network, 3, nStart = 2, control = kmControl(
    agree = 100L, maxQuiet = 2L, quietTime = 0)))
  expect_gte(long$search$rounds, 3L)
  expect_identical(long$startType[1:8], rep(c("informed", "perturbed", "split-merge"),
                                            c(4, 2, 2)))
  third <- long$startType[-(1:8)]
  expect_identical(third[third != "crossover"][1], "merged")
  expect_lte(u$criteria[1], blockCriterion(sim$network, sim$partition))
  firstRoundOnly <- kmControl(nFresh = 0, nPerturb = 0, nSplitMerge = 0, nCross = 0)
  only <- withr::with_seed(10, kmBlock(sim$network, 3, nStart = 0, start = sim$partition,
                                       control = firstRoundOnly))
  expect_length(only$criteria, 1L)
  expect_identical(kmControl(informedShare = 0)$informedShare, 0)
  allRandom <- withr::with_seed(10, kmBlock(sim$network, 3, nStart = 4, control = kmControl(
    informedShare = 0, nFresh = 0, nPerturb = 0, nSplitMerge = 0, nCross = 0)))
  expect_identical(allRandom$startType, rep("random", 4))
})

test_that("perturbed restarts start from the best partition with some units moved", {
  sim <- plantedTwoMode()
  model <- Tessarin:::prepareModel(sim$network, Tessarin:::modelSettings(), k = c(2, 2))
  clu0 <- sim$partition
  for (share in c(0.1, 0.5, 1)) {
    p <- withr::with_seed(1, Tessarin:::perturbStart(model, clu0, share))
    # every unit stays in its own set and every cluster keeps a unit
    expect_true(all(p[1:14] %in% 1:2) && all(p[15:24] %in% 3:4))
    expect_identical(sort(unique(p)), 1:4)
    expect_lte(sum(p != clu0), round(share * 14) + round(share * 10) + 2)
  }
  # the best criterion never gets worse through the later rounds, whose
  # first round is the same
  base <- withr::with_seed(2, kmBlock(sim$network, c(2, 2), nStart = 4, control = kmControl(
    nFresh = 0, nPerturb = 0, nSplitMerge = 0, nCross = 0)))
  more <- withr::with_seed(2, kmBlock(sim$network, c(2, 2), nStart = 4, control = kmControl(
    nFresh = 0, nPerturb = 7, nSplitMerge = 0, nCross = 0, agree = 4, patience = 1)))
  expect_identical(more$criteria[1:4], base$criteria)
  expect_lte(more$criterion, base$criterion)
  expect_identical(more$criterion, min(more$criteria))
  expect_identical(more$startType[5:11], rep("perturbed", 7))
})

test_that("regularised fits run when no superblock is all 0 or all 1", {
  sim <- plantedOneMode()
  fit <- withr::with_seed(1, kmBlock(sim$network, 3, regularize = TRUE, nStart = 6))
  expect_true(is.finite(fit$criterion))
  expect_identical(blockCriterion(sim$network, fit), fit$criterion)
  # a two-mode network: the within-set superblocks are all 0 but not counted
  tm <- plantedTwoMode()
  f2 <- withr::with_seed(1, kmBlock(tm$network, c(2, 2), regularize = TRUE, nStart = 6))
  expect_true(is.finite(f2$criterion))
  # a relation with no ties is refused, naming it
  arr <- array(c(sim$network, rep(0, 225)), c(15, 15, 2),
               dimnames = list(NULL, NULL, c("friend", "enemy")))
  expect_error(kmBlock(arr, 3, regularize = TRUE),
               "in relation \"enemy\" every cell from set \"units\" to set \"units\" is 0",
               fixed = TRUE)
  expect_true(is.finite(withr::with_seed(1, kmBlock(arr, 3, nStart = 4))$criterion))
})

test_that("degenerate networks fit without errors and every method works", {
  cases <- list(
    single = list(matrix(0, 1, 1), 1),
    empty = list(matrix(0, 5, 5), 2),
    complete = list(matrix(1, 5, 5), 2),
    allClusters = list(withr::with_seed(1, matrix(runif(25), 5)), 5),
    oneRow = list(matrix(c(1, 0, 1), 1, 3), c(1, 2)),
    oneColumn = list(matrix(c(1, 0, 1, 1), 4, 1), c(2, 1)),
    allMissing = list(matrix(NA, 4, 4), 2)
  )
  pdfPath <- withr::local_tempfile(fileext = ".pdf")
  grDevices::pdf(pdfPath)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (nm in names(cases)) {
    x <- cases[[nm]][[1]]
    fit <- withr::with_seed(1, kmBlock(x, cases[[nm]][[2]], nStart = 3, na = "absent"))
    expect_true(is.finite(fit$criterion), label = nm)
    expect_identical(blockCriterion(x, fit, na = "absent"), fit$criterion, label = nm)
    expect_output(print(summary(fit)), "ICL", label = nm)
    expect_identical(dim(simulate(fit)[[1]]), dim(x), label = nm)
    expect_identical(dim(fitted(fit))[1], length(fit$partition), label = nm)
    expect_null(plot(fit, x, na = "absent"), label = nm)
  }
})
