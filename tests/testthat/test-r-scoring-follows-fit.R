# A fit given as a partition is scored as it was fitted: matched to the
# network's units by name, with every setting it keeps (attr, engine, the
# model options) and the criterion it reports summed for the partition it
# reports, so that blockCriterion(network, fit) is fit$criterion to the bit
# on both engines.

# Networks of 40 units, 0/1 or weighted, on which sparse fits used to report
# a criterion summed under the search's cluster numbers rather than the
# fit's, and were scored on the dense engine by default.
smallNetwork <- function(seed, weighted) {
  withr::with_seed(seed, {
    m <- matrix(stats::rbinom(1600, 1, 0.2), 40)
    if (weighted) m <- m * stats::runif(1600)
    diag(m) <- 0
    dimnames(m) <- list(paste0("v", 1:40), paste0("v", 1:40))
    m
  })
}

test_that("the criterion of a fit is its partition's, to the bit, on both engines", {
  cases <- expand.grid(seed = 1:6, weighted = c(FALSE, TRUE), engine = c("dense", "sparse"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    m <- smallNetwork(case$seed, case$weighted)
    fit <- withr::with_seed(case$seed, kmBlock(m, 3, nStart = 3, engine = case$engine,
                                               control = kmControl(maxStarts = 10)))
    label <- paste(case, collapse = " ")
    expect_identical(fit$engine, case$engine, label = label)
    expect_identical(blockCriterion(m, fit), fit$criterion, label = label)
    expect_identical(blockCriterion(m, fit$partition, k = 3, engine = case$engine),
                     fit$criterion, label = label)
    expect_identical(fit$criteria[fit$bestStart], fit$criterion, label = label)
    expect_identical(blockDensities(m, fit)$IM, fit$IM, label = label)
  }
})

test_that("a fit is matched to the network's units by name, as a start and as a partition", {
  m <- plantedOneMode()$network
  fit <- withr::with_seed(1, kmBlock(m, 3, nStart = 3))
  perm <- withr::with_seed(2, sample.int(nrow(m)))
  shuffled <- m[perm, perm]
  byName <- blockCriterion(shuffled, fit$partition)
  expect_identical(blockCriterion(shuffled, fit), byName)
  expect_equal(blockCriterion(shuffled, fit), fit$criterion, tolerance = 1e-12)
  expect_identical(blockDensities(shuffled, fit)$IM, blockDensities(shuffled, fit$partition)$IM)
  startOnly <- kmControl(nFresh = 0, nPerturb = 0, nSplitMerge = 0, nCross = 0)
  fromFit <- withr::with_seed(3, kmBlock(shuffled, 3, start = fit, nStart = 0,
                                         control = startOnly))
  fromNamed <- withr::with_seed(3, kmBlock(shuffled, 3, start = fit$partition, nStart = 0,
                                           control = startOnly))
  expect_identical(fromFit$partition, fromNamed$partition)
  expect_identical(fromFit$criteria, fromNamed$criteria)
  # Units of linked sets may be reordered within their sets, not across them.
  linked <- plantedLinkedSets()
  lf <- withr::with_seed(1, kmBlock(linked$network, 2, setSizes = linked$setSizes, nStart = 2))
  within <- c(10:1, 18:11)
  expect_identical(blockCriterion(linked$network[within, within], lf),
                   blockCriterion(linked$network[within, within], lf$partition,
                                  setSizes = linked$setSizes))
  across <- c(11, 2:10, 1, 12:18)
  expect_error(blockCriterion(linked$network[across, across], lf),
               paste("`partition` is a fit with unit \"s2u1\" in set \"set2\"",
                     "but the network has it in set \"set1\""),
               fixed = TRUE)
})

test_that("a fit carries attr, the engine that ran and its model options to scoring", {
  skip_if_not_installed("igraph")
  m <- smallNetwork(7, weighted = TRUE)
  g <- igraph::graph_from_adjacency_matrix(m, mode = "directed", weighted = TRUE)
  weightedFit <- withr::with_seed(1, kmBlock(g, 3, attr = "weight", nStart = 3))
  expect_identical(weightedFit$settings$attr, "weight")
  sparseFit <- withr::with_seed(1, kmBlock(m, 3, engine = "sparse", nStart = 3))
  expect_identical(sparseFit$settings$engine, "sparse")
  optionsFit <- withr::with_seed(1, kmBlock(m, 3, diagonal = "same", eps = 1e-3,
                                            weightClusterSize = 0.5, nStart = 3))
  cases <- list(
    list(network = g, fit = weightedFit, other = list(attr = NULL)),
    list(network = m, fit = sparseFit, other = list(engine = "dense")),
    list(network = m, fit = optionsFit, other = list(diagonal = "ignore"))
  )
  for (case in cases) {
    label <- names(case$other)
    expect_identical(blockCriterion(case$network, case$fit), case$fit$criterion, label = label)
    expect_identical(blockDensities(case$network, case$fit)$IM, case$fit$IM, label = label)
    # A setting the call gives overrides the fit's.
    overridden <- do.call(blockCriterion, c(list(case$network, case$fit), case$other))
    expect_false(identical(overridden, case$fit$criterion), label = label)
  }
})

test_that("settings a fit cannot carry are asked for again by name", {
  m <- smallNetwork(8, weighted = FALSE)
  w <- matrix(withr::with_seed(1, stats::runif(1600)), 40)
  uw <- withr::with_seed(2, stats::runif(40))
  cases <- list(
    list(args = list(weights = w), call = blockCriterion, name = "weights"),
    list(args = list(weights = w), call = blockDensities, name = "weights"),
    list(args = list(unitWeights = uw), call = blockCriterion, name = "unitWeights")
  )
  for (case in cases) {
    fit <- withr::with_seed(1, do.call(kmBlock, c(list(m, 3, nStart = 2), case$args)))
    expect_error(case$call(m, fit),
                 sprintf(paste("`partition` is a fit made with `%s`, which a fit does not keep;",
                               "give them again to score it"), case$name), fixed = TRUE)
    again <- do.call(case$call, c(list(m, fit), case$args))
    if (is.list(again)) again <- again$IM
    expect_identical(again, if (identical(case$call, blockDensities)) fit$IM else fit$criterion,
                     label = case$name)
  }
})
