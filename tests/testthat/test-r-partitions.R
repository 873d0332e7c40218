# Partitions as users have them: numbers, character labels, factors, igraph
# communities, lists per set and fits; a bad label is named by its position.

test_that("every kind of partition gives the same criterion", {
  sim <- plantedOneMode()
  A <- sim$network
  p <- sim$partition
  reference <- blockCriterion(A, p)
  letters3 <- c("b", "a", "c")[p]
  cases <- list(
    list("numbers", p),
    list("integers as doubles", as.double(p)),
    list("one-column matrix", matrix(p)),
    list("character labels", letters3),
    list("factor", factor(letters3)),
    list("factor with an unused level", factor(letters3, levels = c("z", "c", "a", "b"))),
    list("list of one set", list(p)),
    list("list of character labels", list(letters3)),
    list("labels named by unit, in another order",
         stats::setNames(p, rownames(A))[c(15:1)]),
    list("a list of labels named by unit", list(stats::setNames(letters3, rownames(A))[c(2:15, 1)])),
    list("fit", withr::with_seed(1, kmBlock(A, 3, start = p, nStart = 0, maxNoImprove = 0L)))
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    g <- igraph::graph_from_adjacency_matrix(A, mode = "directed")
    comm <- igraph::make_clusters(g, membership = p)
    cases <- c(cases, list(list("igraph communities", comm)))
  }
  for (case in cases) {
    expect_equal(blockCriterion(A, case[[2]]), reference, tolerance = 1e-12, label = case[[1]])
  }
})

test_that("character labels of several sets are numbered within each set", {
  sim <- plantedLinkedSets()
  A <- sim$network
  p <- sim$partition
  reference <- blockCriterion(A, p, setSizes = c(10, 8))
  sets <- rep(1:2, c(10, 8))
  labels <- c("x", "y")[(p - 1) %% 2 + 1]
  expect_equal(blockCriterion(A, labels, setSizes = c(10, 8)), reference, tolerance = 1e-12)
  expect_equal(blockCriterion(A, split(labels, sets), setSizes = c(10, 8)), reference,
               tolerance = 1e-12)
  fit <- withr::with_seed(1, kmBlock(A, c(2, 2), setSizes = c(10, 8), start = labels, nStart = 1))
  expect_identical(fit$startType[1], "user")
})

test_that("a bad label is named by its position", {
  m <- tinyMatrix()
  chars <- c("a", NA, "b", "a")
  tm <- plantedTwoMode()$network
  # nolint start
  cases <- list(
    list(quote(blockCriterion(m, c(1, 2, 1.5, 1))), "`partition[3]` is 1.5; labels are whole numbers"),
    list(quote(blockCriterion(m, c(1, NA, 2, 1))), "`partition[2]` is NA; every unit needs a cluster"),
    list(quote(blockCriterion(m, chars)), "`partition[2]` is NA; every unit needs a cluster"),
    list(quote(blockCriterion(m, factor(chars))), "`partition[2]` is NA; every unit needs a cluster"),
    list(quote(blockCriterion(m, c("a", "b"))), "`partition` has 2 labels but the network has 4 units; give the cluster of each unit"),
    list(quote(blockCriterion(m, c(TRUE, FALSE, TRUE, TRUE))), "`partition` must be the cluster of each unit (numbers 1 to k, character labels or a factor), a list of labels per set, a communities object or a fit; found logical of length 4"),
    list(quote(blockCriterion(m, data.frame(cl = 1:4))), "`partition` is a data frame; give one of its columns (the cluster of each unit), or a list of labels per set"),
    list(quote(blockCriterion(m, list(c(1, 2), c("a", NA)), setSizes = c(2, 2))), "`partition[[2]][2]` is NA; every unit needs a cluster"),
    list(quote(blockCriterion(m, list(c(1, 2), 1:3), setSizes = c(2, 2))), "`partition[[2]]` has 3 labels but the network has 2 units in set \"set2\"; give the cluster of each unit"),
    list(quote(kmBlock(tm, c(2, 2), start = list(rep(1:2, 7), rep(0:1, 5)))), "`start[[2]][1]` is 0; labels start at 1")
  )
  # nolint end
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]])[1])
  }
})
