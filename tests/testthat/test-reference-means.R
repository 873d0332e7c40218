# Block densities of the compiled core against the plain-R reference, bit for
# bit, over random small networks and the whole grid of estimation options.

describeOptions <- function(options, row, extra = "") {
  values <- vapply(options[row, , drop = FALSE], function(x) format(x[[1]]), "")
  paste0(paste(names(values), values, sep = " = ", collapse = ", "), extra)
}

test_that("the reference gives the densities of a small worked network", {
  M <- array(c(1, 1, 0, 1, 0, 0, 0, 1, 1), c(3, 3, 1))
  clu <- c(0L, 0L, 1L)
  args <- function(diagonal, regularize) {
    routineArgs("meanByBlocks", M = M, clu = clu, diagonal = diagonal,
                regularize = regularize)
  }
  densities <- function(diagonal, regularize = FALSE) {
    do.call(refMeanByBlocks, args(diagonal, regularize))
  }
  # Off the diagonal the set's density is 3/6.
  expect_equal(densities("ignore")$meansByBlocs[, , 1],
               matrix(c(0.99, 0.01, 0.5, 0.5), 2, 2))
  expect_equal(densities("same")$meansByBlocs[, , 1],
               matrix(c(0.75, 0.01, 0.5, 0.99), 2, 2))
  separate <- densities("seperate")
  expect_equal(separate$meansByBlocs, densities("ignore")$meansByBlocs)
  expect_equal(separate$meansByCluDiag, matrix(c(0.5, 0.99), 2, 1))
  p <- 0.5
  expect_equal(densities("ignore", TRUE)$meansByBlocs[, , 1],
               matrix(c((2 + p) / 3, p / 3, (1 + p) / 3, p), 2, 2))
  for (diagonal in c("same", "ignore", "seperate")) {
    for (regularize in c(FALSE, TRUE)) {
      expect_identical(
        do.call(.meanByBlocksRoutine, args(diagonal, regularize)),
        densities(diagonal, regularize),
        info = paste(diagonal, regularize)
      )
    }
  }
})

test_that("the reference holds densities inside and pushes them outside their bounds", {
  M <- array(c(1, 1, 0, 1, 0, 0, 0, 1, 1), c(3, 3, 1))
  clu <- c(0L, 0L, 1L)
  # Block (0, 1) has density 0.5 and block (1, 1) none of its own under
  # "ignore"; bounds per block, column-major: (0,0) (1,0) (0,1) (1,1).
  lower <- array(c(0.995, NaN, 0.25, 0.6), c(2, 2, 1))
  upper <- array(c(1, 0.5, 0.75, 0.4), c(2, 2, 1))
  inside <- refMeanByBlocks(M, clu, 2L, 3L, "ignore", "inside", lower, upper,
                            NULL, NULL, FALSE, 0.01)$meansByBlocs[, , 1]
  # 0.99 rises to 0.995; a NaN bound is passed over; 0.5 stays; crossed
  # bounds give the lower one to a density below it.
  expect_equal(inside, matrix(c(0.995, 0.01, 0.5, 0.6), 2, 2))
  outside <- refMeanByBlocks(M, clu, 2L, 3L, "ignore", "outside", lower, upper,
                             NULL, NULL, FALSE, 0.01)$meansByBlocs[, , 1]
  # Only 0.5, midway between 0.25 and 0.75, moves: up to the upper bound.
  expect_equal(outside, matrix(c(0.99, 0.01, 0.75, 0.5), 2, 2))
})

test_that(paste("block densities equal the reference for every diagonal treatment,",
                "border type, regularisation and margin"), {
  withr::local_seed(20251)
  options <- optionGrid(eps = c(0, 0.01, 0.2))
  kinds <- c("continuous", "binary", "sparse", "planted", "wide")
  for (row in seq_len(nrow(options))) {
    for (draw in 1:3) {
      # Sets may hold a single unit (NaN set densities without their
      # diagonal) and clusters may be empty (blocks without cells).
      problem <- randomProblem(kind = kinds[(row + draw) %% 5 + 1],
                               sizes = 1:9, fill = draw != 2)
      # Keywords in any letter case.
      diagonal <- options$diagonal[row]
      if (draw == 3) diagonal <- toupper(diagonal)
      args <- routineArgs("meanByBlocks", problem, diagonal = diagonal,
                          borderType = options$borderType[row],
                          regularize = options$regularize[row],
                          eps = options$eps[row])
      expect_identical(
        do.call(.meanByBlocksRoutine, args), do.call(refMeanByBlocks, args),
        info = describeOptions(options, row, paste0(", draw ", draw))
      )
    }
  }
})

test_that("the densities returned by the search are those of its partition", {
  withr::local_seed(7)
  for (diagonal in c("same", "ignore", "seperate")) {
    for (borderType in c("none", "inside", "outside")) {
      problem <- randomProblem(boundPairKinds = c("ordered", "equal", "crossed",
                                                  "nanLow", "nanHigh"))
      args <- routineArgs("meanByBlocks", problem, diagonal = diagonal,
                          borderType = borderType, regularize = runif(1) < 0.5)
      fit <- do.call(.kmBlockRoutine,
                     routineArgs("kmBlock", problem, diagonal = diagonal,
                                 borderType = borderType, maxNoImprove = -1L,
                                 regularize = args$regularize, eps = args$eps))
      expect_identical(fit$IM, do.call(refMeanByBlocks, args)$meansByBlocs,
                       info = paste(diagonal, borderType))
    }
  }
})

test_that("block densities are the same on a second call and leave the arguments unchanged", {
  withr::local_seed(99)
  problem <- randomProblem(nSets = 2L, nRel = 2L)
  args <- routineArgs("meanByBlocks", problem, diagonal = "seperate",
                      borderType = "outside")
  kept <- args
  first <- do.call(.meanByBlocksRoutine, args)
  second <- do.call(.meanByBlocksRoutine, args)
  expect_identical(first, second)
  expect_identical(args, kept)
  expect_identical(first, do.call(refMeanByBlocks, args))
})

test_that("block densities equal the reference for layouts the search would refuse", {
  withr::local_seed(314)
  options <- expand.grid(diagonal = c("same", "ignore", "seperate"),
                         regularize = c(FALSE, TRUE),
                         stringsAsFactors = FALSE)
  layouts <- c("fewer cluster counts than sets", "sets short of the units",
               "partition longer than the network", "no relations",
               "stray partition")
  for (row in seq_len(nrow(options))) {
    for (layout in layouts) {
      nSets <- if (layout == layouts[1]) pickOne(2:3) else pickOne(1:3)
      nRel <- if (layout == layouts[4]) 0L else pickOne(1:3)
      problem <- randomProblem(nSets = nSets, nRel = nRel)
      if (layout == layouts[1]) {
        # Clusters of the first sets only, spread over all units.
        problem$nClu <- problem$nClu[-length(problem$nClu)]
        problem$clu <- strayPartition(problem$setSizes, problem$nClu)
      }
      if (layout == layouts[2]) {
        # The last units belong to no set and enter no set's density.
        last <- length(problem$setSizes)
        problem$setSizes[last] <- problem$setSizes[last] - 1L
        if (problem$setSizes[last] == 0L) problem$setSizes[last] <- 1L
        problem$M <- randomTies(c(problem$setSizes, 1L), dim(problem$M)[3])
        problem$clu <- c(problem$clu, 0L)[seq_len(dim(problem$M)[1])]
      }
      if (layout == layouts[3]) problem$clu <- c(problem$clu, 0L, 1L, 2L)
      if (layout == layouts[5]) {
        problem$clu <- strayPartition(problem$setSizes, problem$nClu)
      }
      bounds <- randomBounds(sum(problem$nClu), dim(problem$M)[3])
      problem[names(bounds)] <- bounds
      for (borderType in c("none", "inside", "outside")) {
        args <- routineArgs("meanByBlocks", problem,
                            diagonal = options$diagonal[row],
                            borderType = borderType,
                            regularize = options$regularize[row])
        expect_identical(
          do.call(.meanByBlocksRoutine, args), do.call(refMeanByBlocks, args),
          info = paste(layout, options$diagonal[row], borderType,
                       options$regularize[row])
        )
      }
    }
  }
})
