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
  # Past the deadline, the first search still runs; those not run are NULL
  # in their places.
  first <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                      deadline = 0))
  expect_identical(first, c(together[1], list(NULL, NULL, NULL)))
})

test_that("workers are given the time that remains and stop their searches there", {
  skip_on_cran()
  localWorkerLibraries()
  m <- plantedOneMode()$network
  model <- Tessarin:::prepareModel(m, Tessarin:::modelSettings(), 3)
  starts <- withr::with_seed(4, lapply(1:6, function(i) sample(rep(1:3, 5))))
  together <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL))
  oldPlan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oldPlan), add = TRUE)
  # Every round on the workers (localWork 0): under a distant limit they run
  # every search, as this session would; past it, the first worker runs the
  # one search a fit needs and the other none.
  distant <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                        deadline = proc.time()[["elapsed"]] + 1e6))
  expect_identical(distant, together)
  past <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                     deadline = 0))
  expect_identical(past, c(together[1], rep(list(NULL), 5)))
  # A fit whose first round goes to the workers stops inside it.
  fit <- withr::with_seed(1, kmBlock(m, 3, nStart = 50,
                                     control = kmControl(localWork = 0, maxTime = 1e-9)))
  expect_identical(fit$search$stopped, "the time limit")
  expect_identical(fit$search$starts, 1L)
})

test_that("a time limit stops the first round inside it, its starts and its searches", {
  sim <- withr::with_seed(2, simulateBlockmodel(clusterSizes = rep(40, 5),
                                                densities = matrix(0.1, 5, 5) + diag(0.4, 5)))
  # 400 starts of 200 units take seconds: the limit falls inside the round.
  cut <- withr::with_seed(1, kmBlock(sim$network, 5, nStart = 400,
                                     control = kmControl(maxTime = 0.2)))
  expect_identical(cut$search$rounds, 1L)
  expect_identical(cut$search$stopped, "the time limit")
  expect_lt(cut$search$starts, 400L)
})
