# A network without relations has no cells: the optimised pass and criterion
# hold empty cell tables for it and must not index into them at all (the
# sanitizer build reported a reference into an empty table for every unit).
# The criterion is then the cluster-size term alone.

sizeTerm <- function(clu, setSizes, unitWeights, weightClusterSize) {
  sets <- rep(seq_along(setSizes), setSizes)
  share <- as.vector(table(clu)[as.character(clu)]) / setSizes[sets]
  -sum(unitWeights * log(share)) * weightClusterSize
}

test_that("a network without relations is fitted and scored by the size term", {
  cases <- list(
    list(setSizes = 4L, nClu = 2L, clu = c(0L, 0L, 0L, 1L), diagonal = "same"),
    list(setSizes = 4L, nClu = 2L, clu = c(0L, 1L, 0L, 1L), diagonal = "ignore"),
    list(setSizes = c(3L, 2L), nClu = c(2L, 1L), clu = c(0L, 1L, 1L, 2L, 2L),
         diagonal = "seperate"),
    list(setSizes = 1L, nClu = 1L, clu = 0L, diagonal = "same")
  )
  for (case in cases) {
    n <- sum(case$setSizes)
    M <- array(0, c(n, n, 0))
    unitWeights <- seq_len(n) / n
    set.seed(2)
    fit <- callKmBlock(M, case$clu, weights = M, unitWeights = unitWeights,
                       setSizes = case$setSizes, nClu = case$nClu,
                       diagonal = case$diagonal, weightClusterSize = 1.5,
                       maxNoImprove = 3L)
    crit <- callCritFunction(M, fit$bestClu, weights = M, unitWeights = unitWeights,
                             nClusters = sum(case$nClu), setSizes = case$setSizes,
                             weightClusterSize = 1.5, diagonal = case$diagonal)
    expect_identical(dim(fit$IM), c(sum(case$nClu), sum(case$nClu), 0L))
    expect_identical(fit$bestCf, crit)
    expect_equal(crit, sizeTerm(fit$bestClu, case$setSizes, unitWeights, 1.5))
    expect_lte(fit$bestCf, sizeTerm(case$clu, case$setSizes, unitWeights, 1.5))
  }
})
