# Inputs the model cannot read as they are (counts, weighted graphs, edge
# lists) are refused with what to do about them.

test_that("a graph whose edges give counts is refused with what to do", {
  skip_if_not_installed("igraph")
  multi <- igraph::make_graph(c(1, 2, 1, 2, 2, 3, 3, 1), directed = FALSE)
  expect_error(kmBlock(multi, 2),
               paste0("found 2 at network[2, 1, 1]. The network holds counts: binarise it ",
                      "(network > 0) or rescale it to [0, 1] (network / max(network)) before ",
                      "fitting; for a graph, `attr` names the edge attribute read as the tie ",
                      "value (NULL: 1 per edge, so that only multiple edges give counts: ",
                      "igraph::simplify() merges them)"), fixed = TRUE)
  weighted <- igraph::set_edge_attr(igraph::make_ring(4), "weight", value = c(38, 1, 2, 3))
  expect_error(kmBlock(weighted, 2, attr = "weight"), "found 38 at network[2, 1, 1]", fixed = TRUE)
  # without `attr` each edge is one tie
  expect_identical(kmBlock(weighted, 2, nStart = 1)$sets$setSizes, c(units = 4L))
})

test_that("a square data frame of numbers is an adjacency matrix", {
  expect_identical(blockCriterion(as.data.frame(tinyMatrix()), c(1, 1, 2, 2)),
                   blockCriterion(tinyMatrix(), c(1, 1, 2, 2)))
})
