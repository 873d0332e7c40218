# Undirected networks are fitted as undirected: each pair of units counted
# once in the criterion, k (k + 1) / 2 densities within a set in logLik()
# and the ICL, symmetric simulations; read from the input or declared with
# `directed`.

# A planted undirected network: 3 clusters of 8 units, each pair drawn once.
plantedUndirected <- function(seed = 42) {
  withr::with_seed(seed, simulateBlockmodel(
    clusterSizes = c(8, 8, 8), directed = FALSE,
    densities = matrix(c(0.8, 0.1, 0.2,
                         0.1, 0.7, 0.1,
                         0.2, 0.1, 0.9), 3)))
}

# The criterion over the pairs i < j alone, written out: minus the Bernoulli
# log-likelihood of each pair under its block's density (clamped to eps).
pairCriterion <- function(A, clu, eps = 1e-4) {
  K <- max(clu)
  n <- nrow(A)
  total <- 0
  dens <- matrix(0, K, K)
  for (a in 1:K) for (b in 1:K) {
    cells <- outer(clu == a, clu == b) & (row(A) != col(A))
    dens[a, b] <- min(max(sum(A[cells]) / sum(cells), eps), 1 - eps)
  }
  for (i in 1:(n - 1)) for (j in (i + 1):n) {
    p <- dens[clu[i], clu[j]]
    total <- total - (A[i, j] * log(p) + (1 - A[i, j]) * log(1 - p))
  }
  total
}

test_that("a symmetric network counts each pair once", {
  sim <- plantedUndirected()
  A <- sim$network
  p <- sim$partition
  expect_equal(blockCriterion(A, p, weightClusterSize = 0), pairCriterion(A, p),
               tolerance = 1e-12)
  fit <- withr::with_seed(1, kmBlock(A, 3, nStart = 4))
  expect_false(fit$sets$directed)
  expect_equal(adjustedRandIndexForTest(fit$partition, p), 1)
  expect_identical(blockCriterion(A, fit), fit$criterion)
  expect_equal(fit$criterion, pairCriterion(A, unname(fit$partition)) -
                 sum(log(tabulate(fit$partition) / 24) * tabulate(fit$partition)),
               tolerance = 1e-12)
  expect_identical(fit$IM[, , 1], t(fit$IM[, , 1]))
  # declared directed, the same network counts each pair twice
  directedFit <- blockCriterion(A, p, weightClusterSize = 0, directed = TRUE)
  expect_equal(directedFit, 2 * pairCriterion(A, p), tolerance = 1e-12)
})

test_that("logLik, the ICL and simulate() follow the symmetric model", {
  sim <- plantedUndirected()
  fit <- withr::with_seed(1, kmBlock(sim$network, 3, nStart = 4))
  ll <- logLik(fit)
  # 2 proportions and 3 x 4 / 2 densities on 24 x 23 / 2 pairs
  expect_identical(attr(ll, "df"), 2L + 6L)
  expect_identical(attr(ll, "nobs"), 24 * 23 / 2)
  expect_equal(summary(fit)$icl, -fit$criterion - 2 / 2 * log(24) - 6 / 2 * log(24 * 23 / 2))
  sims <- simulate(fit, nsim = 3, seed = 2)
  for (s in sims) expect_true(isSymmetric(s))
  expect_output(print(fit), "One-mode undirected network: 24 units", fixed = TRUE)
  directed <- withr::with_seed(1, kmBlock(sim$network, 3, nStart = 4, directed = TRUE))
  expect_identical(attr(logLik(directed), "df"), 2L + 9L)
  expect_output(print(directed), "One-mode directed network: 24 units", fixed = TRUE)
})

test_that("the symmetric ICL picks two clusters on the karate club", {
  skip_if_not_installed("igraph")
  karate <- igraph::make_graph("Zachary")
  sel <- withr::with_seed(1, selectK(karate, kGrid = 1:5))
  expect_identical(unname(bestFit(sel)$k), 2L)
  expect_false(bestFit(sel)$sets$directed)
})

test_that("directedness is read from the input unless declared", {
  sim <- plantedUndirected()
  A <- sim$network
  asym <- A
  asym[1, 2] <- 1 - asym[2, 1]
  cases <- list(
    list("symmetric matrix", A, list(), FALSE),
    list("asymmetric matrix", asym, list(), TRUE),
    list("list of symmetric matrices", list(a = A, b = A), list(), FALSE),
    list("one asymmetric relation", list(a = A, b = asym), list(), TRUE),
    list("symmetric matrix declared directed", A, list(directed = TRUE), TRUE),
    list("linked sets", A, list(setSizes = c(12, 12)), FALSE),
    list("symmetric weights", A, list(weights = A + 1), FALSE),
    list("weights above the diagonal only", A, list(weights = upper.tri(A) + 0), TRUE)
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    cases <- c(cases, list(
      list("undirected igraph", igraph::graph_from_adjacency_matrix(A, mode = "undirected"),
           list(), FALSE),
      list("directed igraph of symmetric ties",
           igraph::graph_from_adjacency_matrix(A, mode = "directed"), list(), TRUE),
      list("directed igraph declared undirected",
           igraph::graph_from_adjacency_matrix(A, mode = "directed"), list(directed = FALSE),
           FALSE)))
  }
  if (requireNamespace("network", quietly = TRUE)) {
    cases <- c(cases, list(
      list("undirected network object", network::network(A, directed = FALSE), list(), FALSE),
      list("directed network object", network::network(asym), list(), TRUE)))
  }
  for (case in cases) {
    fit <- withr::with_seed(1, do.call(kmBlock, c(list(case[[2]], 2, nStart = 2), case[[3]])))
    expect_identical(fit$sets$directed, case[[4]], label = case[[1]])
  }
  tm <- plantedTwoMode()$network
  expect_identical(withr::with_seed(1, kmBlock(tm, c(2, 2), nStart = 2))$sets$directed, NA)
})

test_that("linked sets of an undirected network show every block, symmetric", {
  sim <- plantedUndirected()
  fit <- withr::with_seed(1, kmBlock(sim$network, c(2, 2), setSizes = c(12, 12), nStart = 4))
  expect_false(anyNA(fit$IM))
  expect_identical(fit$IM[, , 1], t(fit$IM[, , 1]))
  # within each set 2 x 3 / 2 densities, between the sets 2 x 2
  expect_identical(attr(logLik(fit), "df"), 2L + 3L + 3L + 4L)
  expect_identical(blockCriterion(sim$network, fit), fit$criterion)
})

test_that("a fit keeps its directedness when scored", {
  A <- plantedUndirected()$network
  fit <- withr::with_seed(1, kmBlock(A, 3, nStart = 2, directed = TRUE))
  expect_identical(blockCriterion(A, fit), fit$criterion)
  expect_identical(blockCriterion(A, fit$partition, directed = TRUE), fit$criterion)
  expect_false(identical(blockCriterion(A, fit$partition), fit$criterion))
})

test_that("declarations that do not fit the network are refused", {
  A <- plantedUndirected()$network
  asym <- A
  asym[3, 5] <- 1 - asym[5, 3]
  w <- A * 0 + 1
  w[2, 7] <- 2
  tm <- plantedTwoMode()$network
  # nolint start
  cases <- list(
    list(quote(kmBlock(asym, 2, directed = FALSE)), sprintf("`directed` is FALSE but relation 1 of `network` is not symmetric: network[5, 3, 1] is %s but network[3, 5, 1] is %s; an undirected network has one value per pair of units", asym[5, 3], asym[3, 5])),
    list(quote(kmBlock(list(a = A, b = asym), 2, directed = FALSE)), "`directed` is FALSE but relation \"b\" of `network` is not symmetric"),
    list(quote(kmBlock(A, 2, weights = w, directed = FALSE)), "`weights` must be symmetric when `directed` is FALSE, since pairs are counted once: weights[7, 2, 1] is 1 but weights[2, 7, 1] is 2. Give symmetric weights, or leave `directed` out"),
    list(quote(kmBlock(tm, c(2, 2), directed = FALSE)), "`directed` has no meaning for a two-mode network, whose ties run from its rows to its columns and are counted once; leave it NULL"),
    list(quote(kmBlock(A, 2, directed = "no")), "`directed` must be TRUE or FALSE; found \"no\"")
  )
  # nolint end
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]])[1])
  }
  # weights that count the two cells of a pair apart make the network directed
  expect_true(withr::with_seed(1, kmBlock(A, 2, weights = w, nStart = 2))$sets$directed)
})
