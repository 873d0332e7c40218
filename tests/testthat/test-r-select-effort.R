# How much selectK() searches at each k: quick fits along k, the full search
# of kmBlock() at the chosen k, and the stop of the sweep along k.

plantedBlocks <- function(sizes, inside, between, seed) {
  K <- length(sizes)
  withr::with_seed(seed, simulateBlockmodel(
    clusterSizes = sizes, densities = matrix(between, K, K) + diag(inside - between, K)))
}

test_that("selectK chooses the planted k and recovers the planted partition", {
  cases <- list(
    list(sizes = c(8, 8, 8), inside = 0.8, between = 0.1, seed = 1, kGrid = 1:6),
    list(sizes = rep(10, 4), inside = 0.7, between = 0.05, seed = 2, kGrid = 1:7),
    list(sizes = c(20, 12, 8, 15, 10), inside = 0.6, between = 0.05, seed = 3, kGrid = 2:9),
    list(sizes = rep(12, 6), inside = 0.75, between = 0.05, seed = 4, kGrid = 1:10)
  )
  for (case in cases) {
    sim <- plantedBlocks(case$sizes, case$inside, case$between, case$seed)
    sel <- withr::with_seed(1, selectK(sim$network, kGrid = case$kGrid))
    info <- paste("planted", paste(case$sizes, collapse = "+"))
    expect_identical(unname(bestFit(sel)$k), length(case$sizes), info = info)
    expect_identical(mclust::adjustedRandIndex(bestFit(sel)$partition, sim$partition), 1,
                     info = info)
  }
})

test_that("the chosen k gets the full search, the candidates far from it a quick fit", {
  sim <- plantedBlocks(rep(10, 4), 0.7, 0.05, seed = 2)
  sel <- withr::with_seed(1, selectK(sim$network, kGrid = 1:8))
  best <- bestFit(sel)
  expect_identical(unname(best$k), 4L)
  # The chosen fit searched with the settings of a fit on its own, and from
  # its neighbours' fits besides its fresh starts.
  expect_identical(best$settings$control, unclass(kmControl()))
  expect_identical(best$settings$nStart, 10L)
  expect_true(best$search$rounds > 1L)
  expect_true("warm" %in% best$startType)
  # As good as kmBlock() at that k, whatever its seed.
  alone <- vapply(1:3, function(seed) withr::with_seed(seed, kmBlock(sim$network, 4))$criterion,
                  numeric(1))
  expect_lte(best$criterion, min(alone) + 1e-9 * abs(min(alone)))
  # The neighbours were started again from the chosen fit; the candidates
  # two or more clusters away end with the first round of their quick fit.
  stops <- vapply(sel$fits, function(f) f$search$stop, "")
  far <- abs(seq_along(sel$fits) - 4L) >= 2L & seq_along(sel$fits) > 1L
  expect_identical(unique(stops[far]), "firstRound")
  expect_identical(stops[[1]], "unique")
  for (f in sel$fits[c(3, 5)]) expect_true("warm" %in% f$startType, label = paste("k =", f$k))
  # A quick fit is scored as any fit is.
  for (f in sel$fits) expect_identical(blockCriterion(sim$network, f), f$criterion)
})

test_that("a neighbour that beats the chosen k after its check is searched in full in turn", {
  # Stand-in fits whose score is base[k] for a quick fit, lifted by lift[k]
  # once a fit started from a fully searched one, and by 0.5 more under the
  # full search: k = 3 ranks below k = 2 until the check started from the
  # full fit at 2 lifts it above.
  base <- c(1, 10, 8, 5, 2)
  lift <- c(0, 0, 5, 0, 0)
  calls <- character(0)
  fitAt <- function(k, along) {
    # The one partition at k = 1 is fitted as kmBlock() fits it, from no
    # neighbours.
    full <- identical(along$control, identity) && length(along$fits) > 0L
    fromFull <- any(vapply(along$fits, function(f) isTRUE(f$full), logical(1)))
    calls <<- c(calls, sprintf("%d%s", k, if (full) " full" else if (fromFull) " check" else ""))
    score <- base[k] + if (fromFull || full) lift[k] else 0
    if (full) score <- score + 0.5
    list(k = c(units = as.integer(k)), criterion = -score, full = full)
  }
  fits <- Tessarin:::warmFits(as.list(1:5), fitAt, function(f) -f$criterion)
  expect_identical(vapply(fits, function(f) f$full, logical(1)), c(FALSE, TRUE, TRUE, FALSE, FALSE))
  expect_identical(-vapply(fits, function(f) f$criterion, numeric(1)), c(1, 10.5, 13.5, 5, 2))
  # Up, down, the full search at 2, the check of 3, the full search at 3
  # and the check of 4; k = 1 has one partition and is never checked.
  expect_identical(calls, c("1", "2", "3", "4", "5", "4", "3", "2",
                            "2 full", "3 check", "3 full", "4 check"))
})

test_that("on a close choice the quick fits choose as fits on their own do", {
  # On 60 units of 6 planted clusters the ICL of k = 5 and k = 6 differ by
  # about 2: the quick fits and the searched ones must agree on the choice
  # that fits on their own make.
  sim <- plantedBlocks(rep(10, 6), 0.7, 0.1, seed = 5)
  quick <- withr::with_seed(1, selectK(sim$network, kGrid = 1:9))
  alone <- withr::with_seed(1, selectK(sim$network, kGrid = 1:9, warm = FALSE))
  expect_identical(quick$best, alone$best)
  fullSearch <- vapply(quick$fits, function(f) identical(f$settings$control, unclass(kmControl())),
                       logical(1))
  expect_true(fullSearch[quick$best])
  expect_lte(bestFit(quick)$criterion,
             bestFit(alone)$criterion + 1e-9 * abs(bestFit(alone)$criterion))
})

test_that("the sweep along k stops once the score has fallen below the best stopAfter times in a row", {
  # Scores in the order of fitting; the sweep fits up to the stop.
  cases <- list(
    list(scores = c(1, 3, 2, 1, 0, -1), stopAfter = 2, fitted = 1:4),
    list(scores = c(1, 3, 2, 4, 3, 2, 5), stopAfter = 2, fitted = 1:6),
    list(scores = c(1, 3, 2, 4, 3, 2, 5), stopAfter = 3, fitted = 1:7),
    list(scores = c(5, 4, 3, 2), stopAfter = 1, fitted = 1:2),
    list(scores = c(1, 2, 3, 4), stopAfter = 1, fitted = 1:4),
    list(scores = c(3, 3, 3), stopAfter = 2, fitted = 1:3),
    list(scores = c(1, 3, 2, 1, 0, -1), stopAfter = Inf, fitted = 1:6)
  )
  for (case in cases) {
    fits <- Tessarin:::sweepAlongK(as.list(seq_along(case$scores)), identity, case$stopAfter,
                                   function(i, fits) case$scores[[i]])
    expect_identical(which(!vapply(fits, is.null, logical(1))), case$fitted,
                     info = paste(case$scores, collapse = " "))
  }
  # Candidates are fitted in order of their total number of clusters,
  # whatever the order of kGrid.
  order <- integer(0)
  Tessarin:::sweepAlongK(list(3, 1, 2), identity, Inf, function(i, fits) {
    order <<- c(order, i)
    -i
  })
  expect_identical(order, c(2L, 3L, 1L))
})

test_that("stopAfter leaves out the candidates past the stop, and Inf fits them all", {
  sim <- plantedBlocks(c(8, 8, 8), 0.8, 0.1, seed = 1)
  for (warm in c(TRUE, FALSE)) {
    stopped <- withr::with_seed(1, selectK(sim$network, kGrid = 1:9, stopAfter = 2, warm = warm))
    all <- withr::with_seed(1, selectK(sim$network, kGrid = 1:9, warm = warm))
    info <- paste("warm =", warm)
    expect_identical(stopped$table$k, as.character(1:5), info = info)
    expect_identical(stopped$notFitted, data.frame(k = as.character(6:9),
                                                   family = rep("bernoulli", 4L)), info = info)
    expect_identical(unname(bestFit(stopped)$k), 3L, info = info)
    expect_identical(all$table$k, as.character(1:9), info = info)
    expect_identical(nrow(all$notFitted), 0L, info = info)
    expect_identical(unname(bestFit(all)$k), 3L, info = info)
    expect_output(print(stopped), "Not fitted (the sweep along k stopped): k = 6; 7; 8; 9",
                  fixed = TRUE)
  }
  # Without stopAfter and without warm starts the fits are those made on
  # their own, in the order of kGrid.
  alone <- withr::with_seed(1, selectK(sim$network, kGrid = 1:3, warm = FALSE))
  expect_identical(alone$fits[[2]]$criterion,
                   withr::with_seed(1, {
                     kmBlock(sim$network, 1)
                     kmBlock(sim$network, 2)
                   })$criterion)
  # Each tie model compared stops on its own.
  both <- withr::with_seed(1, selectK(sim$network, kGrid = 1:9, stopAfter = 2,
                                      families = c("bernoulli", "poisson")))
  expect_identical(unique(both$notFitted$family), c("bernoulli", "poisson"))
  expect_false(any(both$table$k %in% both$notFitted$k[both$notFitted$family == "bernoulli"] &
                     both$table$family == "bernoulli"))
})

test_that("the splits that separate clusters a fit had to share rank first", {
  # Each case: a fit with two planted clusters in one of its clusters,
  # split along the planted line (the first start) or in halves of
  # another cluster (the others); the planted split explains the most.
  oneMode <- plantedBlocks(c(10, 10, 10), 0.8, 0.1, seed = 6)
  twoMode <- plantedTwoMode()
  cases <- list(
    list(net = oneMode$network, k = 3L, planted = oneMode$partition,
         shared = c(1L, 2L), family = "bernoulli"),
    list(net = oneMode$network * 3, k = 3L, planted = oneMode$partition,
         shared = c(1L, 2L), family = "poisson"),
    # Rows 1 to 8 and 9 to 14 planted apart; columns in clusters 3 and 4.
    list(net = twoMode$network, k = c(2L, 2L),
         planted = c(rep(1:2, c(8, 6)), rep(3:4, c(5, 5))), shared = c(1L, 2L),
         family = "bernoulli")
  )
  for (case in cases) {
    model <- Tessarin:::prepareModel(case$net, Tessarin:::modelSettings(family = case$family),
                                     case$k)
    relations <- Tessarin:::countedRelations(model$net)
    planted <- case$planted
    # The fit below keeps the shared clusters as one; each wrong split cuts
    # another cluster in two, the units alternating.
    below <- planted
    below[below == case$shared[2]] <- case$shared[1]
    wrong <- lapply(setdiff(unique(planted), case$shared[2]), function(cl) {
      clu <- below
      units <- which(clu == cl)
      clu[units[c(TRUE, FALSE)]] <- case$shared[2]
      clu
    })
    ranked <- Tessarin:::rankedSplits(relations, c(list(planted), wrong), model$k)
    expect_identical(ranked[1], 1L, info = case$family)
    expect_length(ranked, length(wrong) + 1L)
  }
})

test_that("a neighbour far below the chosen k is left unchecked, a near one is checked", {
  # Stand-in fits as above, of 100 counted cells: the margin is ten times
  # the full search's gain at the best (0.5) or 5 log(100) = 23.0, whichever
  # is larger. k = 2 is 50.5 below the best at 3, k = 4 10.5 below.
  counted <- list(offDiag = array(100, c(1, 1, 1)), diag = matrix(0, 1, 1))
  base <- c(1, 50, 100, 90, 2)
  calls <- character(0)
  fitAt <- function(k, along) {
    full <- identical(along$control, identity) && length(along$fits) > 0L
    check <- !full && identical(along$nStart, identity) && length(along$fits) > 0L
    calls <<- c(calls, sprintf("%d%s", k, if (full) " full" else if (check) " check" else ""))
    list(k = c(units = as.integer(k)), criterion = -(base[k] + if (full) 0.5 else 0),
         counted = counted)
  }
  fits <- Tessarin:::warmFits(as.list(1:5), fitAt, function(f) -f$criterion)
  expect_identical(calls, c("1", "2", "3", "4", "5", "4", "3", "2", "3 full", "4 check"))
  expect_identical(-vapply(fits, function(f) f$criterion, numeric(1)), c(1, 50, 100.5, 90, 2))
  margins <- list(list(cells = 100, gain = 0, margin = 5 * log(100)),
                  list(cells = 100, gain = 4, margin = 40),
                  list(cells = 0, gain = 0, margin = Inf))
  for (m in margins) {
    fit <- list(counted = list(offDiag = array(m$cells, c(1, 1, 1)), diag = matrix(0, 1, 1)))
    expect_identical(Tessarin:::checkMargin(fit, m$gain), m$margin,
                     info = paste(m$cells, m$gain))
  }
})

test_that("on a larger planted network the lean selection keeps the right k and a full fit", {
  # 240 units in 4 clusters: k = 3 is far below k = 4 (by 603), k = 5 near
  # (by 42, below 5 log(240 * 239) = 54.8); the quick fits past k = 4
  # start from one split each.
  sim <- plantedBlocks(rep(60, 4), 0.3, 0.05, seed = 7)
  sel <- withr::with_seed(1, selectK(sim$network, kGrid = 1:8))
  best <- bestFit(sel)
  expect_identical(unname(best$k), 4L)
  expect_identical(mclust::adjustedRandIndex(best$partition, sim$partition), 1)
  alone <- vapply(1:2, function(seed) withr::with_seed(seed, kmBlock(sim$network, 4))$criterion,
                  numeric(1))
  expect_lte(best$criterion, min(alone) + 1e-9 * abs(min(alone)))
  # The far neighbour keeps its quick fit; the near one was checked.
  stops <- vapply(sel$fits, function(f) f$search$stop, "")
  expect_identical(stops[3], "firstRound")
  expect_false(stops[5] == "firstRound")
  # A quick fit searched at most three splits of the fit below, and one
  # past the best; every fit kept is a full fit, as kmBlock() builds it.
  warmSearched <- vapply(sel$fits, function(f) sum(f$startType == "warm"), integer(1))
  quick <- stops == "firstRound"
  expect_true(all(warmSearched[quick] <= 3L))
  expect_true(all(warmSearched[quick & seq_along(stops) > 5L] <= 1L))
  reference <- withr::with_seed(1, kmBlock(sim$network, 4))
  for (f in sel$fits) {
    expect_identical(names(f), names(reference))
    expect_null(attr(f, "light"))
    expect_identical(dim(f$IM), c(rep(as.integer(sum(f$k)), 2), 1L))
    expect_identical(f$IM, blockDensities(sim$network, f)$IM)
    expect_identical(blockCriterion(sim$network, f), f$criterion)
  }
})

test_that("a light fit completed is the fit kmBlock() builds", {
  sim <- plantedTwoMode()
  fit <- withr::with_seed(3, kmBlock(sim$network, c(2, 2), nStart = 2))
  model <- Tessarin:::prepareModel(sim$network, Tessarin:::modelSettings(), c(2, 2))
  light <- fit
  light["IM"] <- list(NULL)
  light$criterion <- light$criteria[light$bestStart] <- 0
  attr(light, "light") <- TRUE
  expect_identical(Tessarin:::completeFit(model, light), fit)
  expect_identical(Tessarin:::completeFit(model, fit), fit)
})

test_that("a fit completed from one reading of the network is the fit kmBlock() builds", {
  # The search routine run without a pass gives the criterion and the block
  # densities together; under every model setting they are those of the
  # criterion and density routines, and the completed fit is kmBlock()'s.
  sim <- plantedBlocks(c(7, 6, 5), 0.8, 0.1, seed = 6)
  weights <- withr::with_seed(7, matrix(stats::runif(18^2, 0.5, 2), 18))
  inc <- plantedTwoMode()
  undirected <- pmax(sim$network, t(sim$network))
  cases <- list(
    list(net = sim$network, k = 3, args = list()),
    list(net = sim$network, k = 3, args = list(engine = "sparse")),
    list(net = sim$network, k = 3, args = list(diagonal = "same")),
    list(net = sim$network, k = 3, args = list(diagonal = "separate")),
    list(net = undirected, k = 3, args = list(directed = FALSE)),
    list(net = undirected, k = 3, args = list(directed = FALSE, engine = "sparse")),
    list(net = sim$network, k = 3, args = list(regularize = TRUE)),
    list(net = sim$network, k = 3, args = list(eps = 1e-3)),
    list(net = sim$network, k = 3, args = list(lower = 0.15, upper = 0.7, borderType = "inside")),
    list(net = sim$network, k = 3, args = list(lower = 0.2, upper = 0.6, borderType = "outside")),
    list(net = sim$network, k = 3, args = list(weights = weights)),
    list(net = sim$network, k = 3, args = list(unitWeights = rep(1:2, 9), weightClusterSize = 0)),
    list(net = sim$network * 3, k = 3, args = list(family = "poisson")),
    list(net = sim$network * 3, k = 3, args = list(family = "dcpoisson")),
    list(net = sim$network + weights, k = 3, args = list(family = "gaussian")),
    list(net = sim$network * 3, k = 3, args = list(family = "poisson", diagonal = "separate")),
    list(net = inc$network, k = c(2, 2), args = list()),
    list(net = inc$network, k = c(2, 2), args = list(engine = "sparse"))
  )
  for (case in cases) {
    info <- paste(names(case$args), vapply(case$args, function(a) paste(head(a, 2), collapse = " "),
                                           ""), collapse = ", ")
    fit <- withr::with_seed(3, do.call(kmBlock, c(list(case$net, case$k, nStart = 2), case$args)))
    settings <- do.call(Tessarin:::modelSettings, case$args)
    model <- Tessarin:::prepareModel(case$net, settings, case$k)
    clu <- unname(fit$partition)
    scored <- Tessarin:::scoredDensities(model, clu)
    expect_identical(scored$criterion, Tessarin:::criterionOf(model, clu), info = info)
    expect_identical(scored$routine, Tessarin:::routineDensities(model, clu), info = info)
    if (!is.null(model$valued)) next
    light <- fit
    light[c("IM", "diagonalDensities")] <- list(NULL)
    light$criterion <- light$criteria[light$bestStart] <- 0
    attr(light, "light") <- TRUE
    expect_identical(Tessarin:::completeFit(model, light), fit, info = info)
  }
})

test_that("a fit along k is replaced only by another partition with a lower criterion", {
  # The light fits' criteria are known to within their rounding: the same
  # partition found again under other cluster numbers, a few bits lower,
  # keeps the fit it would replace.
  fit <- function(partition, criterion) list(partition = partition, criterion = criterion)
  kept <- fit(c(1L, 1L, 2L, 2L, 3L), 10)
  cases <- list(
    list(new = fit(c(3L, 3L, 1L, 1L, 2L), 10 - 1e-12), improves = FALSE),
    list(new = fit(c(1L, 1L, 2L, 3L, 3L), 10 - 1e-12), improves = TRUE),
    list(new = fit(c(1L, 1L, 2L, 3L, 3L), 10), improves = FALSE),
    list(new = fit(c(1L, 1L, 2L, 3L, 3L), 11), improves = FALSE),
    list(new = list(criterion = 9), improves = TRUE)
  )
  for (case in cases) {
    expect_identical(Tessarin:::improves(case$new, kept), case$improves,
                     info = paste(c(case$new$partition, case$new$criterion), collapse = " "))
  }
})
