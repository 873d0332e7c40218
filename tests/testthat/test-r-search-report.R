# What the search says about itself: distinct starts counted once, the
# shares of the fresh starts over the rounds, the report of the fit and its
# print, one search for one cluster per set, a fit that a restart does not
# improve, and the default eps.

test_that("a partition's key ignores cluster numbers and tells partitions apart", {
  key <- Tessarin:::partitionKey
  a <- c(1L, 1L, 2L, 3L, 3L, 2L)
  expect_identical(key(a), key(c(3L, 3L, 1L, 2L, 2L, 1L)))
  expect_identical(key(a), key(a + 10L))
  others <- list(c(1L, 2L, 2L, 3L, 3L, 2L), c(1L, 1L, 2L, 3L, 3L, 3L), rev(a))
  for (b in others) expect_false(identical(key(a), key(b)), label = paste(b, collapse = ""))
})

test_that("a partition's key does not depend on the partitions keyed before it", {
  key <- Tessarin:::partitionKey
  set.seed(5)
  parts <- list(integer(0), 1L, sample.int(3L, 7L, TRUE), sample.int(4L, 7L, TRUE),
                sample.int(5L, 200L, TRUE), sample.int(2L, 6L, TRUE))
  alone <- vapply(parts, key, "")
  # Every order of lengths: longer, shorter, the same again.
  for (order in list(rev(seq_along(parts)), c(5L, 1L, 5L, 3L, 6L, 4L, 2L, 3L))) {
    expect_identical(vapply(parts[order], key, ""), alone[order],
                     label = paste(order, collapse = " "))
  }
  expect_identical(key(parts[[3]]), key(parts[[3]] + 2L))
})

test_that("copies of a start count once, and the gaps are those of the distinct others", {
  best <- list(criterion = 10, radius = 0)
  cases <- list(
    list(label = "clones of the best start", crit = c(10, 10, 10, 12, 14),
         keys = c("a", "a", "a", "b", "c"), independent = 3L, median = 3, worst = 4),
    list(label = "a clone that ended worse", crit = c(10, 11, 13, 13),
         keys = c("a", "a", "b", "b"), independent = 2L, median = 3, worst = 3),
    list(label = "all reach it", crit = c(10, 10), keys = c("a", "b"), independent = 2L,
         median = NA_real_, worst = NA_real_)
  )
  for (case in cases) {
    n <- length(case$crit)
    s <- Tessarin:::searchSummary(case$crit, numeric(n), rep("informed", n), case$keys, best,
                                  2L, 0L, "agreement", 1L)
    expect_identical(s$fresh, n, label = case$label)
    expect_identical(s$independent, case$independent, label = case$label)
    expect_identical(s$gapMedian, case$median, label = case$label)
    expect_identical(s$gapWorst, case$worst, label = case$label)
    expect_false(s$short, label = case$label)
  }
  # Perturbed restarts are not fresh evidence, whatever they reach.
  s <- Tessarin:::searchSummary(c(10, 10, 10), numeric(3), c("informed", "perturbed", "crossover"),
                                c("a", "b", "c"), best, 2L, 0L, "agreement", 1L)
  expect_identical(c(s$fresh, s$independent, s$reached), c(1L, 1L, 3L))
})

test_that("the fresh starts of the later rounds hold the shares over the rounds", {
  sim <- plantedOneMode()
  roundHalfUp <- function(x) floor(x + 0.5 + 1e-9)
  for (informedShare in c(0.8, 0.5, 0.25)) {
    control <- kmControl(informedShare = informedShare, agree = 1000L, maxQuiet = 1000L,
                         quietWork = 0, maxStarts = 200L)
    fit <- withr::with_seed(3, kmBlock(sim$network, 3, nStart = 2, control = control))
    later <- fit$startType[-(1:2)]
    later <- later[later %in% c("informed", "merged", "random")]
    informed <- sum(later != "random")
    label <- paste("informedShare", informedShare)
    expect_gte(length(later), 20L)
    expect_identical(informed, as.integer(roundHalfUp(length(later) * informedShare)),
                     label = label)
    # Random starts under the default share too, and merged ones under 0.5:
    # rounded round by round, two starts a round gave neither.
    expect_gt(sum(later == "random"), 0L, label = label)
    expect_lte(abs(sum(later == "merged") - informed * kmControl()$mergedShare), 1, label = label)
  }
})

test_that("the report says how the search went and why it stopped", {
  sim <- plantedOneMode()
  settled <- withr::with_seed(1, kmBlock(sim$network, 3))
  capped <- withr::with_seed(1, kmBlock(sim$network, 3, nStart = 3,
                                        control = kmControl(maxStarts = 4L)))
  timed <- withr::with_seed(1, kmBlock(sim$network, 3, control = kmControl(maxTime = 1e-9)))
  cases <- list(
    list(fit = settled, stop = c("agreement", "noImprovement"), short = FALSE, advice = NULL),
    list(fit = capped, stop = "maxStarts", short = TRUE, advice = "Raise maxStarts"),
    list(fit = timed, stop = "maxTime", short = TRUE, advice = "Raise maxTime")
  )
  for (case in cases) {
    s <- case$fit$search
    expect_true(s$stop %in% case$stop, label = s$stop)
    expect_identical(s$short, case$short, label = s$stop)
    expect_lte(s$agreeing, s$independent)
    expect_lte(s$independent, s$fresh)
    expect_identical(s$fresh, sum(case$fit$startType %in% c("informed", "merged", "random")))
    expect_identical(s$starts, length(case$fit$criteria))
    out <- capture.output(print(case$fit))
    expect_true(any(grepl(sprintf("reached by %d of %d distinct fresh starts", s$agreeing,
                                  s$independent), out, fixed = TRUE)), label = s$stop)
    expect_identical(any(grepl("stopped short", out, fixed = TRUE)), case$short,
                     label = s$stop)
    if (!is.null(case$advice)) {
      expect_true(any(grepl(case$advice, out, fixed = TRUE)), label = s$stop)
    }
  }
  expect_gte(settled$search$agreeing, kmControl()$agree)
  # The other distinct starts' gaps are above the best and ordered.
  if (!is.na(settled$search$gapWorst)) {
    expect_gt(settled$search$gapMedian, 0)
    expect_gte(settled$search$gapWorst, settled$search$gapMedian)
  }
})

test_that("gains below the tolerance are kept but do not reset the quiet count", {
  # Rounds of a search of a criterion near 1000: whether the round found a
  # new best, that best, and the count of rounds without progress, the
  # smaller gains since the last progress and the start that made it after
  # the round, under relTol 1e-3 (a gain of more than 1 from the anchor).
  rounds <- list(
    list(improved = TRUE, criterion = 1000, start = 1L, quiet = 0L, small = 0L, since = 1L),
    list(improved = FALSE, criterion = 1000, start = 1L, quiet = 1L, small = 0L, since = 1L),
    list(improved = TRUE, criterion = 999.5, start = 9L, quiet = 2L, small = 1L, since = 1L),
    list(improved = TRUE, criterion = 999.2, start = 14L, quiet = 3L, small = 2L, since = 1L),
    # Small gains add up: 1.2 from the anchor at 1000 is progress.
    list(improved = TRUE, criterion = 998.8, start = 20L, quiet = 0L, small = 0L, since = 20L),
    list(improved = FALSE, criterion = 998.8, start = 20L, quiet = 1L, small = 0L, since = 20L),
    list(improved = TRUE, criterion = 990, start = 31L, quiet = 0L, small = 0L, since = 31L)
  )
  state <- Tessarin:::progressState()
  exact <- Tessarin:::progressState()
  for (i in seq_along(rounds)) {
    r <- rounds[[i]]
    state <- Tessarin:::countProgress(state, r$criterion, r$start, r$improved, 1e-3)
    expect_identical(c(state$quiet, state$smallGains, state$since), c(r$quiet, r$small, r$since),
                     label = paste("round", i))
    # Without a tolerance every improvement resets the count, as before.
    exact <- Tessarin:::countProgress(exact, r$criterion, r$start, r$improved, 0)
    expect_identical(exact$quiet, if (r$improved) 0L else 1L, label = paste("exact, round", i))
  }
  # A gain of exactly the tolerance is not above it.
  at <- Tessarin:::countProgress(Tessarin:::progressState(), 1000, 1L, TRUE, 1e-3)
  expect_identical(Tessarin:::countProgress(at, 999, 2L, TRUE, 1e-3)$quiet, 1L)
  expect_identical(Tessarin:::countProgress(at, 998.99, 2L, TRUE, 1e-3)$quiet, 0L)
})

test_that("starts within the tolerance of the best agree, and the report counts both ways", {
  best <- list(criterion = 1000, radius = 0)
  crit <- c(1000, 1000.005, 1000.02, 1003)
  reach <- Tessarin:::reachesBest
  expect_identical(reach(crit, numeric(4), best), c(TRUE, FALSE, FALSE, FALSE))
  expect_identical(reach(crit, numeric(4), best, 1e-5), c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(reach(crit, numeric(4), best, 1e-4), c(TRUE, TRUE, TRUE, FALSE))
  # A start known only to within its radius may reach it.
  expect_identical(reach(1000.02, 0.01, best, 1e-5), TRUE)
  s <- Tessarin:::searchSummary(crit, numeric(4), rep("informed", 4), c("a", "b", "c", "d"),
                                best, 5L, 10L, "noImprovement", 3L, 1e-4, 2L)
  expect_identical(c(s$independent, s$agreeing, s$exact, s$reached), c(4L, 3L, 1L, 3L))
  # The gaps are those of the starts that did not agree.
  expect_identical(c(s$gapMedian, s$gapWorst), c(3, 3))
  expect_identical(s$relTol, 1e-4)
  expect_identical(s$smallGains, 2L)
})

test_that("the stop reason says which rule fired and whether the tolerance decided it", {
  summary <- function(stop, crit, relTol, smallGains = 0L) {
    best <- list(criterion = 1000, radius = 0)
    agreeing <- sum(Tessarin:::reachesBest(crit, 0, best, relTol))
    Tessarin:::searchSummary(crit, numeric(2), c("informed", "informed"), c("a", "b"), best,
                             12L, 10L, stop, agreeing, relTol, smallGains)$stopped
  }
  apart <- c(1000, 1000.005)
  cases <- list(
    list(stop = "agreement", crit = c(1000, 1000), relTol = 1e-5, small = 0L,
         words = "agreement"),
    list(stop = "agreement", crit = apart, relTol = 1e-5, small = 0L,
         words = "agreement within 1e-05 of the best (2 distinct fresh starts, 1 exactly)"),
    list(stop = "noImprovement", crit = apart, relTol = 0, small = 0L,
         words = "10 rounds without improvement"),
    list(stop = "noImprovement", crit = apart, relTol = 1e-5, small = 0L,
         words = "10 rounds without improvement"),
    list(stop = "noImprovement", crit = apart, relTol = 1e-5, small = 3L,
         words = paste("10 rounds without improvement of more than 1e-05 of the criterion",
                       "(3 smaller gains kept)"))
  )
  for (case in cases) {
    expect_identical(summary(case$stop, case$crit, case$relTol, case$small), case$words,
                     label = paste(case$stop, case$relTol, case$small))
  }
  # A fit reports its tolerance. On this network distinct starts end in
  # optima a few percent apart: within 5% they agree, exactly fewer do.
  sizes <- c(70, 60, 50, 45, 35)
  dens <- matrix(0.06, 5, 5)
  diag(dens) <- c(0.3, 0.25, 0.35, 0.2, 0.3)
  sim <- withr::with_seed(21, simulateBlockmodel(clusterSizes = sizes, densities = dens))
  loose <- withr::with_seed(1, kmBlock(sim$network, 5, control = kmControl(relTol = 0.05)))
  exact <- withr::with_seed(1, kmBlock(sim$network, 5, control = kmControl(relTol = 0)))
  s <- loose$search
  expect_identical(s$relTol, 0.05)
  expect_identical(s$stop, "agreement")
  expect_gt(s$agreeing, s$exact)
  expect_identical(s$stopped, sprintf(
    "agreement within 0.05 of the best (%d distinct fresh starts, %d exactly)", s$agreeing,
    s$exact))
  expect_true(any(grepl(sprintf("reached by %d of %d distinct fresh starts, within 0.05 of it (%d exactly)",
                                s$agreeing, s$independent, s$exact),
                        capture.output(print(loose)), fixed = TRUE)))
  expect_identical(exact$search$agreeing, exact$search$exact)
  expect_identical(exact$search$stopped, "agreement")
  expect_false(any(grepl("within", capture.output(print(exact)), fixed = TRUE)))
})

test_that("the largest caps kmControl takes leave the search to its other stops", {
  # The wait without fresh evidence is three times maxQuiet, a product that
  # overflowed an integer.
  # On this network some rounds end with no distinct fresh start at the best.
  x <- withr::with_seed(2, matrix(rbinom(400, 1, 0.2), 20))
  big <- .Machine$integer.max
  fit <- withr::with_seed(1, kmBlock(x, 2, control = kmControl(maxQuiet = big, maxStarts = 24L)))
  expect_identical(fit$search$stop, "maxStarts")
  expect_gte(fit$search$starts, 24L)
})

test_that("one cluster in every set is one search", {
  one <- plantedOneMode()$network
  two <- plantedTwoMode()$network
  cases <- list(
    list(network = one, k = 1, start = NULL, engine = "dense", label = "one-mode"),
    list(network = one, k = 1, start = rep(1L, 15), engine = "dense", label = "a user start"),
    list(network = one, k = 1, start = NULL, engine = "sparse", label = "the sparse engine"),
    list(network = two, k = c(1, 1), start = NULL, engine = "dense", label = "two-mode")
  )
  for (case in cases) {
    fit <- withr::with_seed(1, kmBlock(case$network, case$k, start = case$start,
                                       engine = case$engine))
    expect_identical(fit$startType, "unique", label = case$label)
    expect_identical(fit$search$starts, 1L, label = case$label)
    expect_identical(fit$search$stop, "unique", label = case$label)
    expect_identical(unname(fit$partition), rep(c(1L, 2L)[seq_along(case$k)], fit$sets$setSizes),
                     label = case$label)
    expect_identical(blockCriterion(case$network, fit), fit$criterion, label = case$label)
  }
})

test_that("a restart from the default fit of a mid-size planted network does not improve it", {
  sizes <- c(70, 60, 50, 45, 35)
  dens <- matrix(0.06, 5, 5)
  diag(dens) <- c(0.3, 0.25, 0.35, 0.2, 0.3)
  dens[1, 2] <- 0.15
  dens[4, 5] <- 0.12
  sim <- withr::with_seed(21, simulateBlockmodel(clusterSizes = sizes, densities = dens))
  fit <- withr::with_seed(1, kmBlock(sim$network, 5))
  again <- withr::with_seed(2, kmBlock(sim$network, 5, start = fit))
  expect_gte(again$criterion, fit$criterion - 1e-9 * abs(fit$criterion))
  expect_false(fit$search$short)
})

test_that("the default eps is 1e-4 on dense networks and follows sparse ones", {
  sim <- plantedOneMode()
  byDefault <- withr::with_seed(4, kmBlock(sim$network, 3))
  given <- withr::with_seed(4, kmBlock(sim$network, 3, eps = 1e-4))
  byDefault$call <- given$call <- NULL
  expect_identical(byDefault, given)
  expect_identical(byDefault$settings$eps, 1e-4)
  expect_identical(blockCriterion(sim$network, sim$partition),
                   blockCriterion(sim$network, sim$partition, eps = 1e-4))
  # A sparse network of two relations: a hundredth of the smaller mean
  # density, on both engines, for the fit and for scoring.
  n <- 400L
  groups <- rep(1:4, each = n / 4)
  ties <- function(seed, inside) {
    withr::with_seed(seed, {
      p <- ifelse(outer(groups, groups, "=="), inside, inside / 50)
      m <- (matrix(runif(n * n), n) < p) + 0
      diag(m) <- 0
      m
    })
  }
  rel <- list(a = ties(1, 0.02), b = ties(2, 0.01))
  means <- vapply(rel, function(m) sum(m) / (n * (n - 1)), numeric(1))
  expect_true(all(means < 0.01))
  expected <- 0.01 * min(means)
  for (engine in c("dense", "sparse")) {
    net <- if (engine == "sparse") lapply(rel, Matrix::Matrix, sparse = TRUE) else rel
    fit <- withr::with_seed(1, kmBlock(net, 4, engine = engine, nStart = 3,
                                       control = kmControl(maxStarts = 20L)))
    expect_equal(fit$settings$eps, expected, tolerance = 1e-12, label = engine)
    expect_identical(blockCriterion(net, fit), fit$criterion, label = engine)
    expect_identical(blockCriterion(net, fit$partition, engine = engine),
                     blockCriterion(net, fit$partition, engine = engine, eps = fit$settings$eps),
                     label = engine)
  }
})

test_that("blocks with ties held at eps are warned about, and small densities print", {
  sim <- plantedOneMode()
  expect_warning(withr::with_seed(1, kmBlock(sim$network, 3, eps = 0.3, nStart = 2)),
                 "held at eps (0.3)", fixed = TRUE)
  expect_no_warning(withr::with_seed(1, kmBlock(sim$network, 3, nStart = 2)))
  # The default eps can hide a block far sparser than its relation; the
  # warning then does not send the user back to that default.
  planted <- rep(1:2, each = 150)
  x <- withr::with_seed(2, matrix(rbinom(300^2, 1, 0.3), 300) * outer(planted, planted, "=="))
  x[1, 300] <- 1
  expect_warning(withr::with_seed(1, kmBlock(x, 2, start = planted, nStart = 0)),
                 "the default eps, chosen from the relations' mean densities, is above them",
                 fixed = TRUE)
  # An empty block sits at eps with no tie: no warning, and its density
  # prints with its digits rather than as 0.
  m <- matrix(0, 12, 12)
  m[1:6, 1:6] <- 1
  m[7:12, 7:12] <- 1
  diag(m) <- 0
  fit <- expect_no_warning(withr::with_seed(1, kmBlock(m, 2, nStart = 2)))
  out <- capture.output(print(fit))
  expect_true(any(grepl("1e-04", out, fixed = TRUE)))
})
