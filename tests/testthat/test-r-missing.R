# Missing ties: refused, read as no tie (na = "zero"), or left out as
# unobserved cells (na = "absent"), whose block densities are then means over
# the observed cells alone.

# NA in a share of the cells of x, drawn with its own seed.
withMissing <- function(x, share, seed) {
  withr::with_seed(seed, x[array(stats::runif(length(x)) < share, dim(x))] <- NA)
  x
}

# Mean of the observed cells of every block of a one-mode relation, the
# diagonal left out unless `diagonal = "same"`; under "separate" the
# diagonal cells of each cluster apart; kept `eps` away from 0 and 1.
observedBlockMeans <- function(A, clu, diagonal = "ignore", eps = 1e-4) {
  K <- max(clu)
  offDiag <- if (diagonal == "same") TRUE else row(A) != col(A)
  IM <- matrix(NA_real_, K, K)
  for (a in 1:K) for (b in 1:K) {
    v <- A[outer(clu == a, clu == b) & offDiag]
    IM[a, b] <- mean(v[!is.na(v)])
  }
  d <- vapply(1:K, function(a) {
    v <- diag(A)[clu == a]
    mean(v[!is.na(v)])
  }, numeric(1))
  clamp <- function(p) pmin(pmax(p, eps), 1 - eps)
  list(IM = clamp(IM), diag = clamp(d))
}

test_that("densities of unobserved cells are means over the observed cells", {
  sim <- withr::with_seed(3, simulateBlockmodel(clusterSizes = c(30, 30),
                                                densities = matrix(c(0.6, 0.1, 0.1, 0.5), 2)))
  A <- withMissing(sim$network, 0.4, 5)
  fit <- withr::with_seed(1, kmBlock(A, 2, na = "absent", nStart = 4))
  expect_equal(adjustedRandIndexForTest(fit$partition, sim$partition), 1)
  expect_equal(unname(fit$IM[, , 1]), observedBlockMeans(A, fit$partition)$IM,
               tolerance = 1e-12)
  # the densities of the complete network, not 0.6 times them
  complete <- observedBlockMeans(sim$network, unname(fit$partition))$IM
  expect_lt(max(abs(fit$IM[, , 1] - complete)), 0.04)
  expect_identical(fit$unobserved$cells, sum(is.na(A)))
  expect_false(is.na(fit$unobserved$rounds))
  # the partition and densities are a fixed point: the network with its
  # unobserved cells at their blocks' densities and weight 0 gives the fit
  filled <- A
  filled[is.na(A)] <- fit$IM[, , 1][cbind(fit$partition[row(A)[is.na(A)]],
                                          fit$partition[col(A)[is.na(A)]])]
  again <- withr::with_seed(1, kmBlock(filled, 2, weights = 1 - is.na(A), start = fit,
                                       nStart = 0))
  expect_identical(unname(again$partition), unname(fit$partition))
  expect_equal(again$criterion, fit$criterion, tolerance = 1e-12)
  # scoring the fit, or its partition, fills in the same cells
  expect_identical(blockCriterion(A, fit), fit$criterion)
  expect_identical(blockCriterion(A, fit$partition, na = "absent"), fit$criterion)
  expect_identical(blockDensities(A, fit$partition, na = "absent")$IM, fit$IM)
})

test_that("observed means under every layout and diagonal treatment", {
  one <- withMissing(plantedOneMode()$network, 0.3, 7)
  diag(one)[c(2, 9)] <- c(1, 0)
  linked <- withMissing(plantedLinkedSets()$network, 0.3, 8)
  undirected <- plantedOneMode()$network
  undirected[lower.tri(undirected)] <- t(undirected)[lower.tri(undirected)]
  undirected <- withMissing(undirected, 0.3, 9)
  undirected[lower.tri(undirected)] <- t(undirected)[lower.tri(undirected)]
  cases <- list(
    list("one-mode", one, list(k = 3)),
    list("diagonal same", one, list(k = 3, diagonal = "same")),
    list("diagonal separate", one, list(k = 3, diagonal = "separate")),
    list("linked sets", linked, list(k = c(2, 2), setSizes = c(10, 8))),
    list("undirected", undirected, list(k = 3))
  )
  for (case in cases) {
    A <- case[[2]]
    fit <- withr::with_seed(1, do.call(kmBlock, c(list(A, na = "absent", nStart = 3), case[[3]])))
    diagonal <- if (is.null(case[[3]]$diagonal)) "ignore" else case[[3]]$diagonal
    ref <- observedBlockMeans(A, unname(fit$partition), diagonal)
    expect_equal(unname(fit$IM[, , 1]), ref$IM, tolerance = 1e-12, label = case[[1]])
    if (diagonal == "separate") {
      expect_equal(unname(fit$diagonalDensities[, 1]), ref$diag, tolerance = 1e-12,
                   label = case[[1]])
    }
    expect_identical(blockCriterion(A, fit), fit$criterion, label = case[[1]])
  }
  expect_false(withr::with_seed(1, kmBlock(undirected, 3, na = "absent", nStart = 2))$sets$directed)
  tm <- plantedTwoMode()
  inc <- withMissing(tm$network[, , 1], 0.3, 10)
  fit <- withr::with_seed(1, kmBlock(inc, c(2, 2), na = "absent", nStart = 3))
  rows <- fit$clusters$rows
  cols <- fit$clusters$cols
  ref <- outer(1:2, 1:2, Vectorize(function(a, b) {
    v <- inc[rows == a, cols == b]
    mean(v[!is.na(v)])
  }))
  expect_equal(unname(fit$IM[1:2, 3:4, 1]), ref, tolerance = 1e-12)
  expect_identical(blockCriterion(inc, fit), fit$criterion)
})

test_that("na = \"zero\" reads a missing tie as no tie, counted", {
  A <- withMissing(plantedOneMode()$network, 0.2, 4)
  zeros <- A
  zeros[is.na(A)] <- 0
  fit <- withr::with_seed(2, kmBlock(A, 3, na = "zero", nStart = 4))
  reference <- withr::with_seed(2, kmBlock(zeros, 3, nStart = 4))
  expect_identical(fit$criterion, reference$criterion)
  expect_identical(fit$IM, reference$IM)
  expect_null(fit$unobserved)
  expect_identical(attr(logLik(fit), "nobs"), attr(logLik(reference), "nobs"))
})

test_that("print() says how many cells were unobserved", {
  A <- withMissing(plantedOneMode()$network, 0.2, 4)
  fit <- withr::with_seed(2, kmBlock(A, 3, na = "absent", nStart = 4))
  shown <- sprintf("Unobserved cells: %d, densities over the observed cells (fixed point after",
                   sum(is.na(A)))
  expect_output(print(fit), shown, fixed = TRUE)
  # an undirected network counts a missing pair once, as it counts its cells
  S <- plantedOneMode()$network
  S[lower.tri(S)] <- t(S)[lower.tri(S)]
  S[2, 5] <- S[5, 2] <- NA
  S[7, 7] <- NA
  und <- withr::with_seed(2, kmBlock(S, 3, na = "absent", directed = FALSE, diagonal = "same",
                                     nStart = 2))
  expect_identical(und$unobserved$cells, 2L)
  expect_output(print(und), "Unobserved cells: 2,", fixed = TRUE)
})
