# A two-mode network is read from what the object says of itself (the `type`
# vertex attribute of an igraph graph, the `bipartite` attribute of a network
# object, or `twoMode = TRUE`), not from the shape of its matrix: a 10 x 10
# incidence matrix is as two-mode as a 10 x 8 one.

# A planted 10 x 10 incidence: 5 + 5 rows, 5 + 5 columns.
squareIncidence <- function() {
  withr::with_seed(5, simulateBlockmodel(
    clusterSizes = list(c(5, 5), c(5, 5)),
    densities = matrix(c(0.9, 0.1, 0.1, 0.9), 2), twoMode = TRUE))
}

test_that("bipartite graphs and network objects with sets of equal size are two-mode", {
  sim <- squareIncidence()
  inc <- sim$network
  reference <- withr::with_seed(1, kmBlock(inc, c(2, 2), twoMode = TRUE, nStart = 4))
  expect_identical(unname(reference$sets$setSizes), c(10L, 10L))
  expect_equal(adjustedRandIndexForTest(reference$partition, sim$partition), 1)
  inputs <- list()
  if (requireNamespace("igraph", quietly = TRUE)) {
    inputs$igraph <- igraph::graph_from_incidence_matrix(inc)
  }
  if (requireNamespace("network", quietly = TRUE)) {
    inputs$network <- network::network(inc, bipartite = 10)
  }
  skip_if(length(inputs) == 0L, "neither igraph nor network is installed")
  for (nm in names(inputs)) {
    fit <- withr::with_seed(1, kmBlock(inputs[[nm]], c(2, 2), nStart = 4))
    expect_true(fit$sets$twoMode, label = nm)
    expect_identical(fit$sets$setSizes, reference$sets$setSizes, label = nm)
    expect_identical(fit$criterion, reference$criterion, label = nm)
    expect_identical(fit$partition, reference$partition, label = nm)
  }
})

test_that("twoMode = TRUE declares a square matrix an incidence", {
  sim <- squareIncidence()
  inc <- sim$network
  fit <- withr::with_seed(2, kmBlock(inc, c(2, 2), twoMode = TRUE, nStart = 4))
  expect_true(fit$sets$twoMode)
  expect_identical(names(fit$partition), c(rownames(inc), colnames(inc)))
  # the same model as the square form with ties counted once, rows to columns
  n <- 20
  M <- W <- matrix(0, n, n)
  M[1:10, 11:20] <- inc
  M[11:20, 1:10] <- t(inc)
  W[1:10, 11:20] <- 1
  expect_identical(blockCriterion(M, fit$partition, setSizes = c(10, 10), weights = W),
                   fit$criterion)
  # read as it comes, a square matrix is one set of units: with rows and
  # columns named apart it is refused, pointing to twoMode = TRUE
  expect_error(kmBlock(inc, 2), paste0("`network` has row names and column names that name ",
                                       "different units (column \"c1\" is not a row)"),
               fixed = TRUE)
  expect_error(kmBlock(inc, 2), "For a two-mode network give twoMode = TRUE", fixed = TRUE)
  one <- withr::with_seed(2, kmBlock(unname(inc), 2, nStart = 4))
  expect_false(one$sets$twoMode)
  expect_identical(unname(one$sets$setSizes), 10L)
})

test_that("twoMode = FALSE is refused for a network whose rows and columns are two sets", {
  sim <- squareIncidence()
  inc <- sim$network
  expect_error(kmBlock(inc[1:9, ], 2, twoMode = FALSE),
               "`twoMode` is FALSE but `network` is a 9 x 10 rectangular network", fixed = TRUE)
  skip_if_not_installed("igraph")
  expect_error(kmBlock(igraph::graph_from_incidence_matrix(inc), 2, twoMode = FALSE),
               "`twoMode` is FALSE but `network` is a bipartite graph or network object",
               fixed = TRUE)
  skip_if_not_installed("network")
  expect_error(kmBlock(network::network(inc, bipartite = 10), 2, twoMode = FALSE),
               "`twoMode` is FALSE but `network` is a bipartite graph or network object",
               fixed = TRUE)
})

test_that("a one-mode graph with a logical type attribute is refused, saying why", {
  skip_if_not_installed("igraph")
  karate <- igraph::make_graph("Zachary")
  igraph::V(karate)$type <- rep(c(TRUE, FALSE), 17)
  expect_error(kmBlock(karate, c(2, 2)),
               paste0("`network` has a vertex attribute `type`, which makes it bipartite, ",
                      "but 39 of its 78 ties join vertices of the same type"), fixed = TRUE)
  expect_error(kmBlock(list(friends = karate), c(2, 2)),
               "`network[[1]]` has a vertex attribute `type`", fixed = TRUE)
  igraph::V(karate)$type <- rep(1:2, 17)
  expect_error(kmBlock(karate, 2), "`network` has a vertex attribute `type` that is not TRUE/FALSE",
               fixed = TRUE)
  # without the attribute it is the one-mode network it is
  plain <- igraph::delete_vertex_attr(karate, "type")
  expect_identical(unname(withr::with_seed(1, kmBlock(plain, 2, nStart = 2))$sets$setSizes), 34L)
})
