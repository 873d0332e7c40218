# The sparse routines refuse what they cannot read before any work, each with
# a message that names the argument.

sparseErrorCases <- function() {
  good <- sparseProblem(c(5L, 4L), c(2L, 2L), layout = "twoMode")
  dense <- Matrix::Matrix(as.matrix(good$relations[[1]]), sparse = FALSE)
  outside <- good$relations[[1]]
  outside@x[1] <- 1.5
  oneWay <- good$relations[[1]]
  oneWay[1, 9] <- 0.5
  oneWay[9, 1] <- 0
  wrongSets <- good$clu
  wrongSets[1] <- 3L
  list(
    list(change = list(diagonal = "seperate"),
         message = "treat the diagonal as \"same\" or \"ignore\", not \"seperate\""),
    list(change = list(relations = list(dense)),
         message = "relations[[1]] is not a dgCMatrix"),
    list(change = list(relations = list(good$relations[[1]][1:8, 1:8])),
         message = "relations[[1]] is 8 x 8 but the sets hold 9 units"),
    list(change = list(relations = list(outside)),
         message = "tie values must lie in [0, 1]"),
    list(change = list(relations = list(oneWay), directed = FALSE),
         message = "relations[[1]] is not symmetric, but an undirected network"),
    list(change = list(counted = array(1L, c(2, 2, 2))),
         message = "counted must be an array of 2 x 2 x 1 (sets x sets x relations)"),
    list(change = list(counted = array(2L, c(2, 2, 1))),
         message = "counted must hold 0 and 1 only"),
    list(change = list(clu = wrongSets),
         message = "unit 1 of set 1 is in cluster 3, which is not a cluster of its set (0 to 1)"),
    list(change = list(unitWeights = rep(1, 3)),
         message = "unitWeights has 3 entries but the sets hold 9 units"),
    list(change = list(nClu = c(2L, 5L)),
         message = "set 2 has 4 units but 5 clusters")
  )
}

test_that("the sparse search refuses bad arguments with a message naming them", {
  withr::local_seed(1410)
  p <- sparseProblem(c(5L, 4L), c(2L, 2L), layout = "twoMode")
  opts <- list(diagonal = "ignore", borderType = "none", regularize = FALSE,
               weightClusterSize = 1, eps = 1e-4)
  base <- sparseRoutineArgs(p, rep(1, 9), opts, list(), 2L)
  for (case in sparseErrorCases()) {
    args <- base
    args[names(case$change)] <- case$change
    expect_error(do.call(Tessarin:::.sparseKmBlockRoutine, args), case$message,
                 fixed = TRUE, info = case$message)
  }
})

test_that("the caller's partition and relations are left as they were", {
  withr::local_seed(1411)
  p <- sparseProblem(12L, 3L)
  kept <- list(clu = p$clu + 0L, x = p$relations[[1]]@x + 0)
  res <- Tessarin:::.sparseKmBlockRoutine(p$relations, p$counted, TRUE, p$clu, rep(1, 12),
                                          12L, 3L, "same", 1, "none", NULL, NULL, 5L,
                                          FALSE, 1e-4)
  expect_identical(p$clu, kept$clu)
  expect_identical(p$relations[[1]]@x, kept$x)
  expect_false(identical(res$bestClu, p$clu))
})
