# Accessors of a fit read the same fit the list holds: memberships, the data
# frame, coef(), predict(), nobs(), and the graphs for igraph.

oneModeFit <- function() withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 4))
twoModeFit <- function() withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 4))

test_that("memberships and the data frame give the per-set labels", {
  fit <- oneModeFit()
  expect_identical(memberships(fit), fit$clusters$units)
  expect_identical(memberships(fit, set = 1), fit$clusters$units)
  tm <- twoModeFit()
  expect_identical(memberships(tm), tm$clusters)
  expect_identical(memberships(tm, set = "cols"), tm$clusters$cols)
  df <- as.data.frame(tm)
  expect_identical(names(df), c("unit", "set", "cluster"))
  expect_identical(df$unit, tm$unitNames)
  expect_identical(df$set, rep(c("rows", "cols"), c(14, 10)))
  expect_identical(df$cluster, unname(c(tm$clusters$rows, tm$clusters$cols)))
})

test_that("coef() gives the densities and the cluster proportions", {
  for (fit in list(oneModeFit(), twoModeFit())) {
    cf <- coef(fit)
    expect_identical(cf$densities, fit$IM)
    expect_identical(names(cf$proportions), names(fit$k))
    for (s in seq_along(fit$k)) {
      expect_equal(sum(cf$proportions[[s]]), 1)
      expect_identical(names(cf$proportions[[s]]), as.character(seq_len(fit$k[s])))
      expect_equal(unname(cf$proportions[[s]]),
                   tabulate(fit$clusters[[s]], fit$k[s]) / length(fit$clusters[[s]]))
    }
    expect_null(cf$diagonal)
  }
  separate <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 2,
                                          diagonal = "separate"))
  expect_identical(coef(separate)$diagonal, separate$diagonalDensities)
})

test_that("predict() gives the tie probabilities of every pair or of the pairs given", {
  fit <- oneModeFit()
  expect_identical(predict(fit), fitted(fit))
  p <- fitted(fit)
  pairs <- rbind(c(1, 2), c(15, 3), c(4, 4))
  expect_identical(predict(fit, pairs = pairs), p[pairs])
  named <- data.frame(from = fit$unitNames[pairs[, 1]], to = fit$unitNames[pairs[, 2]])
  expect_identical(predict(fit, pairs = named), p[pairs])
  tm <- twoModeFit()
  got <- predict(tm, pairs = rbind(c(1, 1), c(14, 10)))
  expect_identical(dim(got), c(2L, 2L))
  expect_identical(colnames(got), c("likes", "buys"))
  expect_identical(unname(got[2, "buys"]), fitted(tm)[14, 10, "buys"])
  # Where the n x n arrays would not fit (a large sparse network), pairs
  # are still read from the densities.
  all <- fitted(tm)
  withr::local_options(Tessarin.maxBytes = 1000)
  expect_error(fitted(tm), "ask predict(fit, pairs = ...) for the pairs you need", fixed = TRUE)
  expect_identical(predict(tm, pairs = rbind(c(14, 10)))[1, ], all[14, 10, ])
})

test_that("nobs() counts the observations of the criterion", {
  fit <- oneModeFit()
  expect_identical(nobs(fit), 15 * 14)
  expect_identical(nobs(fit), attr(logLik(fit), "nobs"))
  expect_identical(nobs(twoModeFit()), 14 * 10 * 2)
  A <- plantedOneMode()$network
  A[lower.tri(A)] <- t(A)[lower.tri(A)]
  expect_identical(nobs(withr::with_seed(1, kmBlock(A, 2, nStart = 2))), 15 * 14 / 2)
})

test_that("the accessors refuse what they cannot answer", {
  fit <- oneModeFit()
  # nolint start
  cases <- list(
    list(quote(residuals(fit)), "residuals() needs the network, which a fit does not keep: compute `network - fitted(fit)` (fitted() has the network's shape)"),
    list(quote(memberships(fit, set = "rows")), "`set` is \"rows\" but the fit's sets are \"units\""),
    list(quote(memberships(fit, set = 2)), "`set` is 2 but the fit's sets are \"units\""),
    list(quote(memberships(list(), set = 2)), "`object` must be a fit from kmBlock(); found list of length 0"),
    list(quote(predict(fit, pairs = 1:3)), "`pairs` must be a two-column matrix or data frame of unit names or numbers, one pair per row; found integer of length 3"),
    list(quote(predict(fit, pairs = cbind(1, 16))), "`pairs[1, 2]` is 16, which is not a unit of the fit (numbers 1 to 15)"),
    list(quote(predict(fit, pairs = cbind(c("u1", "u2"), c("u2", "zz")))), "`pairs[2, 2]` is \"zz\", which is not a unit of the fit (by name)"),
    list(quote(blockGraph(fit, relation = "R2")), "`relation` must be one of the fit's relations (\"R1\", or 1 to 1); found \"R2\"")
  )
  # nolint end
  for (case in cases) {
    if (identical(case[[1]][[1]], quote(blockGraph))) skip_if_not_installed("igraph")
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("igraph graphs carry the partition, and the block graph the densities", {
  skip_if_not_installed("igraph")
  karate <- igraph::make_graph("Zachary")
  fit <- withr::with_seed(1, kmBlock(karate, 2, nStart = 4))
  g <- toIgraph(fit, karate)
  expect_identical(igraph::V(g)$cluster, unname(fit$clusters$units))
  expect_identical(igraph::ecount(g), igraph::ecount(karate))
  fromMatrix <- toIgraph(fit, as.matrix(igraph::as_adjacency_matrix(karate, sparse = FALSE)))
  expect_false(igraph::is_directed(fromMatrix))
  expect_identical(igraph::ecount(fromMatrix), 78)
  tm <- twoModeFit()
  inc <- plantedTwoMode()$network[, , 1]
  gt <- toIgraph(tm, inc)
  expect_true(igraph::is_bipartite(gt))
  expect_identical(igraph::V(gt)$type, rep(c(FALSE, TRUE), c(14, 10)))
  expect_identical(igraph::ecount(gt), sum(inc))
  directed <- oneModeFit()
  # one edge per block: K^2 directed, K (K + 1) / 2 undirected, k1 k2 two-mode
  cases <- list(list(directed, 1, 9), list(fit, 1, 3), list(tm, "buys", 4))
  for (case in cases) {
    b <- blockGraph(case[[1]], relation = case[[2]])
    expect_identical(igraph::ecount(b), case[[3]])
    ends <- igraph::ends(b, igraph::E(b))
    im <- case[[1]]$IM[, , case[[2]]]
    expect_identical(igraph::E(b)$density, im[ends])
    expect_identical(sum(igraph::V(b)$size), length(case[[1]]$partition))
  }
  expect_error(toIgraph(fit, igraph::make_ring(5)),
               "`network` has 5 vertices but the fit has 34 units", fixed = TRUE)
})
