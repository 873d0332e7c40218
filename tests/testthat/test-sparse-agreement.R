# The sparse routines fit the model of the dense ones: from the same start
# and seed they reach the same partition, with criteria equal to 1e-9
# relative and the same densities, and draw the same random numbers, over
# random networks and the grid of options the sparse routines take.

sparseLayouts <- list(
  list(setSizes = 14L, nClu = 3L, layout = "linked"),
  list(setSizes = c(8L, 6L), nClu = c(2L, 3L), layout = "linked"),
  list(setSizes = c(5L, 6L, 4L), nClu = c(2L, 2L, 1L), layout = "linked"),
  list(setSizes = c(9L, 7L), nClu = c(3L, 2L), layout = "twoMode")
)

sparseOptionGrid <- function() {
  expand.grid(diagonal = c("same", "ignore"),
              borderType = c("none", "inside", "outside"),
              regularize = c(FALSE, TRUE), stringsAsFactors = FALSE)
}

test_that("from the same start the sparse search reaches the dense search's partition", {
  withr::local_seed(1401)
  grid <- sparseOptionGrid()
  for (g in seq_len(nrow(grid))) {
    for (l in seq_along(sparseLayouts)) {
      lay <- sparseLayouts[[l]]
      opts <- list(diagonal = grid$diagonal[g], borderType = grid$borderType[g],
                   regularize = grid$regularize[g],
                   weightClusterSize = pickOne(c(0, 1, 2.5)),
                   eps = pickOne(c(1e-4, 0.01, 0.1)))
      ties <- if (lay$layout == "twoMode") "directed" else
        pickOne(c("directed", "symmetric", "undirected"))
      p <- sparseProblem(lay$setSizes, lay$nClu, nRel = pickOne(1:3),
                         layout = lay$layout, density = pickOne(c(0.15, 0.4)),
                         undirected = ties != "directed", pairsOnce = ties == "undirected")
      n <- sum(lay$setSizes)
      uw <- randomUnitWeights(n, pickOne(c("ones", "positive")))
      bounds <- if (opts$borderType == "none") list() else
        sparseBounds(sum(lay$nClu), dim(p$M)[3])
      info <- sprintf("grid row %d, layout %d", g, l)
      for (maxNoImprove in c(-1L, 3L)) {
        fits <- fromSameStream(
          function() {
            do.call(Tessarin:::.kmBlockRoutine,
                    denseRoutineArgs(p, uw, opts, bounds, maxNoImprove))
          },
          function() {
            do.call(Tessarin:::.sparseKmBlockRoutine,
                    sparseRoutineArgs(p, uw, opts, bounds, maxNoImprove))
          }, info)
        expectSameSearch(fits[[2]], fits[[1]], info)
      }
    }
  }
})

test_that("binary networks give the densities and the criterion of the dense routines", {
  withr::local_seed(1402)
  grid <- sparseOptionGrid()
  for (g in seq_len(nrow(grid))) {
    lay <- sparseLayouts[[pickOne(seq_along(sparseLayouts))]]
    p <- sparseProblem(lay$setSizes, lay$nClu, nRel = pickOne(1:2),
                       layout = lay$layout, values = "binary",
                       density = pickOne(c(0.05, 0.3)),
                       pairsOnce = lay$layout != "twoMode" && runif(1) < 0.5)
    opts <- list(diagonal = grid$diagonal[g], borderType = grid$borderType[g],
                 regularize = grid$regularize[g], weightClusterSize = 1, eps = 1e-3)
    bounds <- if (opts$borderType == "none") list() else
      sparseBounds(sum(lay$nClu), dim(p$M)[3])
    uw <- rep(1, sum(lay$setSizes))
    info <- sprintf("grid row %d", g)
    dense <- do.call(Tessarin:::.kmBlockRoutine, denseRoutineArgs(p, uw, opts, bounds, -1L))
    sparse <- do.call(Tessarin:::.sparseKmBlockRoutine,
                      sparseRoutineArgs(p, uw, opts, bounds, -1L))
    # 0/1 ties give whole-number block sums in any order: the densities are
    # the same doubles.
    expect_identical(sparse$IM, dense$IM, info = info)
    expectCriterionAgrees(sparse$bestCf, dense$bestCf, info)
    means <- Tessarin:::.sparseMeanByBlocksRoutine(
      p$relations, p$counted, p$directed, p$clu, p$nClu, p$setSizes, opts$diagonal,
      opts$borderType, bounds$bordersMatLower, bounds$bordersMatUpper,
      opts$regularize, opts$eps)
    expect_identical(means$meansByBlocs, dense$IM, info = info)
  }
})

test_that("densities of 0 or 1 make the criterion Inf or NaN as cell by cell", {
  # Bounds at 0 and 1 force every density of a relation there: blocks whose
  # cells include a 0 (under 0) or a 1 (under 1) make the criterion NaN,
  # others make it Inf.
  withr::local_seed(1403)
  for (case in 1:12) {
    p <- sparseProblem(10L, 2L, values = pickOne(c("binary", "continuous")),
                       density = pickOne(c(0, 0.2, 1)))
    level <- pickOne(c(0, 1))
    bounds <- list(bordersMatLower = array(level, c(2, 2, 1)),
                   bordersMatUpper = array(level, c(2, 2, 1)))
    opts <- list(diagonal = pickOne(c("same", "ignore")), borderType = "inside",
                 regularize = FALSE, weightClusterSize = 1, eps = 1e-4)
    uw <- rep(1, 10)
    dense <- do.call(Tessarin:::.kmBlockRoutine, denseRoutineArgs(p, uw, opts, bounds, 1L))
    sparse <- do.call(Tessarin:::.sparseKmBlockRoutine,
                      sparseRoutineArgs(p, uw, opts, bounds, 1L))
    expect_identical(sparse$bestCf, dense$bestCf, info = paste("case", case))
    expect_identical(sparse$bestClu, dense$bestClu, info = paste("case", case))
  }
})

test_that("many starts in one call give what the dense routine gives start by start", {
  withr::local_seed(1404)
  lay <- sparseLayouts[[2]]
  p <- sparseProblem(lay$setSizes, lay$nClu, nRel = 2L)
  starts <- sapply(1:4, function(i) randomPartition(lay$setSizes, lay$nClu))
  streams <- Tessarin:::streamSeeds(4L)
  uw <- randomUnitWeights(sum(lay$setSizes))
  common <- list(unitWeights = uw, setSizes = p$setSizes, nClu = p$nClu,
                 diagonal = "ignore", weightClusterSize = 1, borderType = "none",
                 bordersMatLower = NULL, bordersMatUpper = NULL)
  seed <- get(".Random.seed", envir = globalenv())
  dense <- do.call(Tessarin:::.searchBatchRoutine,
                   c(list(M = p$M, starts = starts, weights = p$W), common,
                     list(bordersSeperateLower = NULL, bordersSeperateUpper = NULL,
                          maxNoImprove = 4L, regularize = FALSE, eps = 1e-4,
                          streams = streams)))
  sparse <- do.call(Tessarin:::.sparseSearchBatchRoutine,
                    c(list(relations = p$relations, counted = p$counted,
                           directed = TRUE, starts = starts), common,
                      list(maxNoImprove = 4L, regularize = FALSE, eps = 1e-4,
                           streams = streams)))
  expect_identical(get(".Random.seed", envir = globalenv()), seed)
  expect_named(sparse, c("bestCf", "radius", "bestClu", "passes", "searchPath", "timedOut"))
  expect_identical(sparse$timedOut, rep(FALSE, 4))
  expect_identical(sparse$searchPath, rep("sparse", 4))
  expect_identical(sparse$passes, dense$passes)
  expect_identical(sparse$bestClu, dense$bestClu)
  expect_identical(sparse$radius, c(0, 0, 0, 0))
  exact <- vapply(1:4, function(s) {
    Tessarin:::.kmBlockRoutine(p$M, dense$bestClu[, s], p$W, uw, p$setSizes, p$nClu,
                               "ignore", 1, "none", NULL, NULL, NULL, NULL, -1L,
                               FALSE, 1e-4)$bestCf
  }, numeric(1))
  expect_equal(sparse$bestCf, exact, tolerance = 1e-9)
})

test_that("greedy merging of a sparse network merges as the dense routine does", {
  withr::local_seed(1405)
  for (l in seq_along(sparseLayouts)) {
    lay <- sparseLayouts[[l]]
    fine <- pmin(lay$nClu * 2L, lay$setSizes)
    p <- sparseProblem(lay$setSizes, fine, nRel = pickOne(1:2), layout = lay$layout,
                       pairsOnce = lay$layout != "twoMode" && runif(1) < 0.5)
    uw <- randomUnitWeights(sum(lay$setSizes))
    diagonal <- pickOne(c("same", "ignore"))
    regularize <- runif(1) < 0.5
    dense <- Tessarin:::.mergeDownRoutine(p$M, p$clu, p$W, uw, p$setSizes, fine,
                                          lay$nClu, diagonal, 1, regularize, 1e-3)
    sparse <- Tessarin:::.sparseMergeDownRoutine(p$relations, p$counted, p$directed,
                                                 p$clu, uw,
                                                 p$setSizes, fine, lay$nClu, diagonal,
                                                 1, regularize, 1e-3)
    expect_identical(sparse, dense, info = paste("layout", l))
  }
})

test_that("searches of 0/1 networks, directed and undirected, reach the dense partitions", {
  # Whole-number block sums make the densities of blocks (a, b) and (b, a)
  # of an undirected network the same doubles, where the pass counts a
  # unit's cells with the units before and after it together. 0/1 ties also
  # make candidates that cost the same in exact arithmetic (units with the
  # same ties), which the two orders of summation can tell apart by a
  # rounding error: there the engines may part, but only between partitions
  # of the same criterion.
  withr::local_seed(1406)
  for (case in 1:40) {
    n <- pickOne(20:60)
    k <- pickOne(2:5)
    p <- sparseProblem(n, k, nRel = pickOne(1:2), values = "binary",
                       density = runif(1, 0.05, 0.4), pairsOnce = case %% 2 == 0)
    opts <- list(diagonal = pickOne(c("same", "ignore")), borderType = "none",
                 regularize = runif(1) < 0.3, weightClusterSize = 1, eps = 1e-4)
    uw <- rep(1, n)
    info <- paste("case", case)
    seed <- get(".Random.seed", envir = globalenv())
    dense <- do.call(Tessarin:::.kmBlockRoutine, denseRoutineArgs(p, uw, opts, list(), 5L))
    afterDense <- get(".Random.seed", envir = globalenv())
    assign(".Random.seed", seed, envir = globalenv())
    sparse <- do.call(Tessarin:::.sparseKmBlockRoutine,
                      sparseRoutineArgs(p, uw, opts, list(), 5L))
    expect_identical(get(".Random.seed", envir = globalenv()), afterDense, info = info)
    expectCriterionAgrees(sparse$bestCf, dense$bestCf, info)
    if (!identical(sparse$bestClu, dense$bestClu)) {
      scored <- denseRoutineArgs(c(list(clu = sparse$bestClu), p[names(p) != "clu"]), uw,
                                 opts, list(), -1L)
      expect_lte(abs(do.call(Tessarin:::.kmBlockRoutine, scored)$bestCf - dense$bestCf),
                 1e-12 * abs(dense$bestCf), label = info)
    }
  }
})

test_that("the repair of an empty cluster moves the unit the dense pass moves", {
  # Every unit joins one cluster and the repair refills the empty one with the
  # worst-placed unit; two units cost the same in exact arithmetic, and the
  # dense pass's sum in unit order tells them apart by a rounding the sparse
  # sums do not make. Started from the partition the sparse search used to
  # stop at, both searches must reach the dense one, of a lower criterion.
  undirectedTies <- matrix(0, 11, 11)
  edges <- rbind(c(1, 4), c(1, 8), c(2, 2), c(2, 3), c(3, 4), c(3, 5), c(3, 9),
                 c(4, 6), c(5, 5), c(5, 9), c(10, 11))
  undirectedTies[edges] <- 1
  undirectedTies[edges[, 2:1]] <- 1
  directedTies <- matrix(0, 7, 7)
  directedTies[rbind(c(2, 2), c(2, 7), c(4, 3), c(6, 1), c(6, 2))] <- 1
  cases <- list(
    list(name = "undirected, self-loops, diagonal same", ties = undirectedTies,
         pairsOnce = TRUE, k = 3L, clu = c(1L, 1L, 0L, 2L, 1L, 1L, 1L, 1L, 1L, 1L, 1L),
         opts = list(diagonal = "same", regularize = FALSE, eps = 0.01),
         expected = c(1L, 1L, 0L, 1L, 2L, 1L, 1L, 1L, 1L, 1L, 1L)),
    list(name = "directed, regularised", ties = directedTies, pairsOnce = FALSE,
         k = 2L, clu = c(0L, 1L, 0L, 0L, 0L, 0L, 0L),
         opts = list(diagonal = "ignore", regularize = TRUE, eps = 1e-4),
         expected = c(0L, 0L, 0L, 0L, 0L, 1L, 0L))
  )
  for (case in cases) {
    n <- nrow(case$ties)
    W <- matrix(1, n, n)
    if (case$pairsOnce) W[lower.tri(W)] <- 0
    relation <- methods::as(methods::as(Matrix::Matrix(case$ties, sparse = TRUE),
                                        "generalMatrix"), "dgCMatrix")
    p <- list(M = array(case$ties, c(n, n, 1)), W = array(W, c(n, n, 1)),
              relations = list(relation), counted = array(1L, c(1, 1, 1)),
              directed = !case$pairsOnce, setSizes = as.integer(n), nClu = case$k,
              clu = case$clu)
    opts <- c(case$opts, list(borderType = "none", weightClusterSize = 2))
    uw <- rep(1, n)
    withr::local_seed(1407)
    dense <- do.call(Tessarin:::.kmBlockRoutine, denseRoutineArgs(p, uw, opts, list(), 2L))
    sparse <- do.call(Tessarin:::.sparseKmBlockRoutine,
                      sparseRoutineArgs(p, uw, opts, list(), 2L))
    expect_identical(dense$bestClu, case$expected, info = case$name)
    expect_identical(sparse$bestClu, dense$bestClu, info = case$name)
    expectCriterionAgrees(sparse$bestCf, dense$bestCf, case$name)
  }
})

test_that("with clusters past one byte's labels the sparse search reaches the dense partition", {
  # The sparse pass and the block sums read each tie's far-end label in one
  # byte up to 256 clusters in all and in two bytes past that: at the
  # boundary, with one set and with several, whose clusters are numbered
  # after those of the sets before them, so that one set's labels cross it
  # and another's lie all past it.
  cases <- list(
    list(setSizes = 520L, nClu = 255L, layout = "linked", pairsOnce = FALSE),
    list(setSizes = 520L, nClu = 256L, layout = "linked", pairsOnce = TRUE),
    list(setSizes = 520L, nClu = 257L, layout = "linked", pairsOnce = FALSE),
    list(setSizes = c(240L, 280L), nClu = c(120L, 136L), layout = "linked",
         pairsOnce = FALSE),
    list(setSizes = c(240L, 280L), nClu = c(120L, 137L), layout = "linked",
         pairsOnce = TRUE),
    list(setSizes = c(100L, 260L, 200L), nClu = c(50L, 130L, 100L), layout = "linked",
         pairsOnce = FALSE),
    list(setSizes = c(260L, 280L), nClu = c(130L, 140L), layout = "twoMode",
         pairsOnce = FALSE)
  )
  withr::local_seed(1408)
  opts <- list(diagonal = "ignore", borderType = "none", regularize = FALSE,
               weightClusterSize = 1, eps = 1e-4)
  for (case in cases) {
    info <- sprintf("%s clusters in sets of %s, %s%s", paste(case$nClu, collapse = "+"),
                    paste(case$setSizes, collapse = "+"), case$layout,
                    if (case$pairsOnce) ", undirected" else "")
    p <- plantedSparseProblem(case$setSizes, case$nClu, case$layout, case$pairsOnce)
    uw <- rep(1, sum(case$setSizes))
    fits <- fromSameStream(
      function() {
        do.call(Tessarin:::.kmBlockRoutine, denseRoutineArgs(p, uw, opts, list(), 2L))
      },
      function() {
        do.call(Tessarin:::.sparseKmBlockRoutine, sparseRoutineArgs(p, uw, opts, list(), 2L))
      }, info)
    expect_false(identical(fits[[1]]$bestClu, p$clu), info = info)
    expectSameSearch(fits[[2]], fits[[1]], info)
  }
})
