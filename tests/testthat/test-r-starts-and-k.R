# A fit given as `start` or scored as a partition is checked against `k` set
# by set: its clusters are kept within their sets under another k where
# that is unambiguous (no more clusters than k allows), and refused where it
# is not; scoring a fit under another k is refused.

test_that("a start from a fit with more clusters than k is refused in R", {
  m <- plantedOneMode()$network
  four <- withr::with_seed(1, kmBlock(m, 4, nStart = 2))
  expect_error(kmBlock(m, 3, start = four, nStart = 2),
               paste0("`start` is a fit with 4 clusters in set \"units\" but `k` asks for 3 there; ",
                      "give a start with at most `k` clusters in every set"), fixed = TRUE)
  tm <- plantedTwoMode()$network
  f33 <- withr::with_seed(1, kmBlock(tm, c(3, 3), nStart = 2))
  expect_error(kmBlock(tm, c(3, 2), start = f33, nStart = 2),
               "`start` is a fit with 3 clusters in set \"cols\" but `k` asks for 2 there", fixed = TRUE)
  linked <- plantedLinkedSets()
  other <- withr::with_seed(1, kmBlock(linked$network, 2, setSizes = c(9, 9), nStart = 2))
  expect_error(kmBlock(linked$network, 2, setSizes = linked$setSizes, start = other, nStart = 2),
               "`start` is a fit of sets of 9, 9 units but the network's sets have 10, 8", fixed = TRUE)
})

test_that("a start from a fit with fewer clusters keeps every unit in its own set", {
  tm <- plantedTwoMode()$network
  f23 <- withr::with_seed(1, kmBlock(tm, c(2, 3), nStart = 2))
  startOnly <- kmControl(nFresh = 0, nPerturb = 0, nSplitMerge = 0, nCross = 0)
  fromFit <- withr::with_seed(2, kmBlock(tm, c(3, 3), start = f23, nStart = 0,
                                         maxNoImprove = 0, control = startOnly))
  # the same start as per-set labels, which say which set each cluster is in
  fromLabels <- withr::with_seed(2, kmBlock(tm, c(3, 3), start = unname(f23$clusters),
                                            nStart = 0, maxNoImprove = 0, control = startOnly))
  expect_identical(fromFit$criteria, fromLabels$criteria)
  expect_identical(fromFit$partition, fromLabels$partition)
  expect_true(all(fromFit$partition[names(f23$clusters$cols)] > 3L))
  expect_true(all(fromFit$partition[names(f23$clusters$rows)] <= 3L))
  # with the fit's own k the start is the fit's partition
  same <- withr::with_seed(2, kmBlock(tm, c(2, 3), start = f23, nStart = 0,
                                      maxNoImprove = 0, control = startOnly))
  expect_identical(same$partition, f23$partition)
})

test_that("scoring a fit under another k is refused, under its own k accepted", {
  m <- plantedOneMode()$network
  four <- withr::with_seed(1, kmBlock(m, 4, nStart = 2))
  msg <- paste0("`k` is 3 but `partition` is a fit with k = 4; leave `k` out to score the fit, ",
                "or give its partition (fit$partition) with the `k` you want")
  expect_error(blockCriterion(m, four, k = 3), msg, fixed = TRUE)
  expect_error(blockDensities(m, four, k = 3), msg, fixed = TRUE)
  expect_error(blockCriterion(m, four, k = 5), "`k` is 5 but `partition` is a fit with k = 4",
               fixed = TRUE)
  expect_identical(blockCriterion(m, four, k = 4), four$criterion)
  expect_identical(blockDensities(m, four, k = 4)$IM, four$IM)
  tm <- plantedTwoMode()$network
  f23 <- withr::with_seed(1, kmBlock(tm, c(2, 3), nStart = 2))
  expect_error(blockCriterion(tm, f23, k = c(3, 3)),
               "`k` is 3, 3 but `partition` is a fit with k = 2, 3", fixed = TRUE)
  expect_identical(blockCriterion(tm, f23, k = c(2, 3)), f23$criterion)
})

test_that("a start with empty clusters gets them filled: a k-cluster fit has k clusters", {
  # A 2-cluster fit as the start of a 4-cluster one left clusters 3 and 4
  # empty: an empty cluster costs nothing, so the start beat every full
  # partition and came back as the fit, its sizes 39 1 0 0.
  m <- plantedOneMode()$network
  two <- withr::with_seed(1, kmBlock(m, 2, nStart = 2))
  startOnly <- kmControl(nFresh = 0, nPerturb = 0, nSplitMerge = 0, nCross = 0)
  tm <- plantedTwoMode()$network
  f23 <- withr::with_seed(1, kmBlock(tm, c(2, 3), nStart = 2))
  cases <- list(
    list(network = m, k = 4, start = two, label = "a 2-cluster fit, k = 4"),
    list(network = m, k = 3, start = rep(1, 15), label = "one cluster, k = 3"),
    list(network = tm, k = c(3, 4), start = f23, label = "a two-mode fit, k = 3, 4")
  )
  for (case in cases) {
    for (nStart in c(0L, 2L)) {
      fit <- withr::with_seed(2, kmBlock(case$network, case$k, start = case$start,
                                         nStart = nStart, control = startOnly))
      sizes <- tabulate(fit$partition, sum(case$k))
      expect_true(all(sizes > 0), label = paste(case$label, nStart))
      expect_identical(blockCriterion(case$network, fit), fit$criterion, label = case$label)
    }
  }
})

test_that("empty clusters are filled as a scan of the labels per cluster fills them", {
  # The statement of the filling: each cluster in turn, where no label is
  # its own, takes a unit drawn from the clusters of more than one unit.
  byScans <- function(lab, k) {
    for (c in seq_len(k)) {
      if (!any(lab == c)) {
        sizes <- tabulate(lab, k)
        donors <- which(sizes[lab] > 1L)
        lab[donors[sample.int(length(donors), 1L)]] <- c
      }
    }
    lab
  }
  cases <- list(
    list(lab = c(1L, 2L, 3L, 1L), k = 3L, label = "none empty"),
    list(lab = c(2L, 2L, 2L, 2L, 3L), k = 4L, label = "the first and last empty"),
    list(lab = c(1L, 1L, 5L, 5L, 5L, 1L), k = 6L, label = "a run of empty clusters"),
    list(lab = c(3L, 3L, 1L, 3L, 3L), k = 5L, label = "donors that leave one unit"),
    list(lab = rep(1L, 8), k = 8L, label = "every cluster but one empty"),
    list(lab = withr::with_seed(9, sample(c(1:4, 7L), 200, replace = TRUE)), k = 9L,
         label = "many units")
  )
  for (case in cases) {
    for (seed in 1:3) {
      want <- withr::with_seed(seed, list(byScans(case$lab, case$k), .Random.seed))
      got <- withr::with_seed(seed, list(Tessarin:::fillEmpty(case$lab, case$k), .Random.seed))
      expect_identical(got, want, label = paste(case$label, seed))
      expect_true(all(tabulate(got[[1]], case$k) > 0), label = case$label)
    }
  }
})

test_that("a best partition with an empty cluster is reported, not returned as a fit", {
  m <- plantedOneMode()$network
  model <- Tessarin:::prepareModel(m, Tessarin:::modelSettings(), 3)
  expect_error(Tessarin:::checkFullClusters(model, c(rep(1L, 10), rep(2L, 5))),
               "the best partition found leaves cluster(s) 3 empty (set \"units\")", fixed = TRUE)
  expect_true(Tessarin:::checkFullClusters(model, rep(1:3, 5)))
})
