# maxTime bounds the starts and the searches, not only the rounds: a limit
# already past when the search begins leaves one start and one search (a fit
# needs one), and the fit says it stopped at the time limit. On 20,000 units
# with k = 100 and maxTime = 2 the fit used to take 40 s and more, in the
# informed starts of its first round (bench/max-time.R measures it).

test_that("a fit past its time limit makes one start and one search, and says so", {
  m <- plantedOneMode()$network
  tm <- plantedTwoMode()$network
  cases <- list(
    list(network = m, k = 3, start = NULL, engine = "dense", label = "informed starts"),
    list(network = m, k = 3, start = rep(1:3, 5), engine = "dense", label = "a start of the user's"),
    list(network = m, k = 3, start = NULL, engine = "sparse", label = "the sparse engine"),
    list(network = tm, k = c(2, 2), start = NULL, engine = "dense", label = "a two-mode network")
  )
  for (case in cases) {
    fit <- withr::with_seed(1, kmBlock(case$network, case$k, start = case$start,
                                       nStart = 10, engine = case$engine,
                                       control = kmControl(maxTime = 1e-9)))
    expect_identical(fit$search$stopped, "the time limit", label = case$label)
    expect_identical(fit$search$starts, 1L, label = case$label)
    expect_identical(fit$startType, if (is.null(case$start)) "informed" else "user",
                     label = case$label)
    expect_true(all(tabulate(fit$partition, sum(case$k)) > 0), label = case$label)
    expect_identical(blockCriterion(case$network, fit), fit$criterion, label = case$label)
  }
})

test_that("the searches of a round run one by one under a time limit are the same searches", {
  m <- plantedOneMode()$network
  model <- Tessarin:::prepareModel(m, Tessarin:::modelSettings(), 3)
  starts <- withr::with_seed(4, lapply(1:4, function(i) sample(rep(1:3, 5))))
  together <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL))
  oneByOne <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                         deadline = proc.time()[["elapsed"]] + 1e6))
  expect_identical(oneByOne, together)
  # Past the deadline, the first search still runs.
  first <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                      deadline = 0))
  expect_identical(first, together[1])
})
