# maxTime bounds the embedding, the starts and the searches, not only the
# rounds: a limit already past when the search begins leaves no room for the
# embedding of the units, so the one start a fit needs is a random one (or
# the user's), and its search ends after its first pass; the fit says it
# stopped at the time limit and why it made no informed start. On 20,000
# units with k = 100 and maxTime = 2 the fit used to take 40 s and more, in
# the informed starts of its first round, then 7 s, in the embedding
# (bench/max-time.R measures it).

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
    expect_identical(fit$startType, if (is.null(case$start)) "random" else "user",
                     label = case$label)
    expect_false(fit$search$embedded, label = case$label)
    expect_lte(fit$search$timedOut, 1L, label = case$label)
    expect_true(all(tabulate(fit$partition, sum(case$k)) > 0), label = case$label)
    expect_identical(blockCriterion(case$network, fit), fit$criterion, label = case$label)
    out <- capture.output(print(fit))
    expect_true(any(grepl("No informed start was made", out, fixed = TRUE)), label = case$label)
    expect_true(any(grepl("Raise maxTime", out, fixed = TRUE)), label = case$label)
  }
  # Without a limit the embedding is made and the report says nothing of it.
  free <- withr::with_seed(1, kmBlock(m, 3, nStart = 2))
  expect_true(free$search$embedded)
  expect_identical(free$search$timedOut, 0L)
  expect_false(any(grepl("maxTime", capture.output(print(free)), fixed = TRUE)))
})

# One search of `model` from `start`, as a round under a limit already past
# runs it: from the first of the round's streams, ended after its first pass.
firstPassOnly <- function(model, starts) {
  seeds <- Tessarin:::streamSeeds(length(starts))
  Tessarin:::searchFromEach(model, starts[1], seeds[1], 10L, timeLimit = 0)
}

test_that("the searches of a round run one by one under a time limit are the same searches", {
  m <- plantedOneMode()$network
  model <- Tessarin:::prepareModel(m, Tessarin:::modelSettings(), 3)
  starts <- withr::with_seed(4, lapply(1:4, function(i) sample(rep(1:3, 5))))
  together <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL))
  oneByOne <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                         deadline = proc.time()[["elapsed"]] + 1e6))
  expect_identical(oneByOne, together)
  # Past the deadline, the first search still runs, for one pass; those not
  # run are NULL in their places.
  first <- withr::with_seed(5, Tessarin:::searchRound(model, starts, 10L, function(...) NULL,
                                                      deadline = 0))
  expect_identical(first, c(withr::with_seed(5, firstPassOnly(model, starts)),
                            list(NULL, NULL, NULL)))
  expect_true(first[[1]]$timedOut)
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
  expect_identical(past, c(withr::with_seed(5, firstPassOnly(model, starts)),
                           rep(list(NULL), 5)))
  # A fit whose first round goes to the workers stops inside it.
  fit <- withr::with_seed(1, kmBlock(m, 3, nStart = 50,
                                     control = kmControl(localWork = 0, maxTime = 1e-9)))
  expect_identical(fit$search$stopped, "the time limit")
  expect_identical(fit$search$starts, 1L)
})

test_that("a worker given no time runs only the searches a fit needs, whatever its clock says", {
  m <- plantedOneMode()$network
  model <- Tessarin:::prepareModel(m, Tessarin:::modelSettings(), 3)
  starts <- withr::with_seed(4, lapply(1:6, function(i) sample(rep(1:3, 5))))
  seeds <- withr::with_seed(5, Tessarin:::streamSeeds(length(starts)))
  chunks <- parallel::splitIndices(length(starts), 2L)
  part <- function(c, atLeast) {
    list(starts = starts[chunks[[c]]], seeds = seeds[chunks[[c]]], atLeast = atLeast)
  }
  # No model to search with: a worker that started a search would fail.
  for (c in seq_along(chunks)) {
    idle <- Tessarin:::workerSearches(part(c, 0L), NULL, NULL, NULL, 10L, remaining = 0)
    expect_identical(idle, list(runs = rep(list(NULL), length(chunks[[c]]))),
                     label = sprintf("chunk %d", c))
  }
  # The first chunk still runs the one search a fit needs, for one pass.
  first <- Tessarin:::workerSearches(part(1L, 1L), model, NULL, NULL, 10L, remaining = 0)
  expect_identical(first$runs, c(withr::with_seed(5, firstPassOnly(model, starts)),
                                 rep(list(NULL), length(chunks[[1]]) - 1L)))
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

test_that("a search batch given a time limit ends each search after a pass, and none without", {
  withr::local_seed(1405)
  lay <- list(setSizes = c(8L, 6L), nClu = c(2L, 3L))
  p <- sparseProblem(lay$setSizes, lay$nClu, nRel = 2L)
  starts <- sapply(1:4, function(i) randomPartition(lay$setSizes, lay$nClu))
  streams <- Tessarin:::streamSeeds(4L)
  common <- list(unitWeights = rep(1, sum(lay$setSizes)), setSizes = p$setSizes, nClu = p$nClu,
                 diagonal = "ignore", weightClusterSize = 1, borderType = "none",
                 bordersMatLower = NULL, bordersMatUpper = NULL)
  engines <- list(
    dense = function(...) {
      do.call(Tessarin:::.searchBatchRoutine,
              c(list(M = p$M, starts = starts, weights = p$W), common,
                list(bordersSeperateLower = NULL, bordersSeperateUpper = NULL,
                     maxNoImprove = 10L, regularize = FALSE, eps = 1e-4, streams = streams),
                list(...)))
    },
    sparse = function(...) {
      do.call(Tessarin:::.sparseSearchBatchRoutine,
              c(list(relations = p$relations, counted = p$counted, directed = TRUE,
                     starts = starts), common,
                list(maxNoImprove = 10L, regularize = FALSE, eps = 1e-4, streams = streams),
                list(...)))
    })
  for (engine in names(engines)) {
    run <- engines[[engine]]
    seed <- get(".Random.seed", envir = globalenv())
    free <- run()
    expect_false(any(free$timedOut), label = engine)
    expect_gt(max(free$passes), 1L, label = engine)
    # A limit not reached, or none, leaves every search as it was.
    for (limit in list(NULL, Inf, 1e6)) {
      expect_identical(run(timeLimit = limit), free, label = engine)
    }
    cut <- run(timeLimit = 0)
    expect_identical(cut$passes, rep(1L, 4), label = engine)
    # A search that its first pass settles ends by its rule, not at the limit.
    expect_identical(cut$timedOut, free$passes > 1L, label = engine)
    expect_true(all(cut$bestCf >= free$bestCf), label = engine)
    expect_identical(get(".Random.seed", envir = globalenv()), seed, label = engine)
    for (bad in list(-1, NA_real_, c(1, 2), "1")) {
      expect_error(run(timeLimit = bad),
                   "Invalid argument: timeLimit must be NULL or one number of seconds >= 0",
                   fixed = TRUE, label = engine)
    }
  }
})

test_that("a crossover whose merging is foreseen to overrun is not made", {
  m <- plantedOneMode()$network
  model <- Tessarin:::prepareModel(m, Tessarin:::modelSettings(), 3)
  a <- rep(1:3, each = 5)
  b <- rep(1:3, 5)
  always <- function(seconds) TRUE
  never <- function(seconds) FALSE
  child <- withr::with_seed(1, Tessarin:::crossoverStart(model, a, b))
  expect_identical(withr::with_seed(1, Tessarin:::crossoverStart(model, a, b, always)), child)
  expect_null(Tessarin:::crossoverStart(model, a, b, never))
  # Parents that agree need no merging: the child is the parent, whatever
  # the clock says.
  expect_identical(Tessarin:::crossoverStart(model, a, a, never), a)
  # The foreseen seconds grow with the overlap's clusters (by their cube)
  # and are next to nothing where nothing is merged; only clusters of one
  # set are paired, so the same clusters in two sets cost less.
  seconds <- function(model, from, to) Tessarin:::mergeDownSeconds(model, from, to)
  expect_lt(seconds(model, 3L, 3L), 1e-3)
  expect_gt(seconds(model, 400L, 20L), 10 * seconds(model, 160L, 20L))
  expect_gt(seconds(model, 400L, 20L), 5)
  two <- Tessarin:::prepareModel(plantedTwoMode()$network, Tessarin:::modelSettings(), c(2, 2))
  expect_lt(seconds(two, c(40L, 40L), c(2L, 2L)), seconds(two, c(78L, 2L), c(2L, 2L)))
})

test_that("the search keeps the foreseen time of building the fit", {
  small <- Tessarin:::prepareModel(plantedOneMode()$network, Tessarin:::modelSettings(), 3)
  large <- Tessarin:::setModelK(small, 12L)
  finish <- Tessarin:::finishSeconds(small)
  expect_gte(finish, 0.02)
  expect_gt(Tessarin:::finishSeconds(large), finish)
  expect_identical(Tessarin:::searchDeadline(small, 100, 5), 105 - finish)
  expect_identical(Tessarin:::searchDeadline(small, 100, Inf), Inf)
  # A limit below it leaves no time for any search past the first pass of
  # one random start, however fast the machine.
  fit <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 10,
                                     control = kmControl(maxTime = finish / 2)))
  expect_identical(fit$search$stopped, "the time limit")
  expect_identical(fit$search$starts, 1L)
  expect_false(fit$search$embedded)
})

test_that("selectK() under a time limit bounds the whole selection", {
  m <- plantedOneMode()$network
  for (warm in c(TRUE, FALSE)) {
    sel <- withr::with_seed(1, selectK(m, 2:5, nStart = 3, warm = warm,
                                       control = kmControl(maxTime = 1e-9)))
    info <- paste("warm", warm)
    # The first candidate is fitted, from one start; the others are not.
    expect_identical(length(sel$fits), 1L, info = info)
    expect_identical(sel$table$k, "2", info = info)
    expect_identical(sel$notFitted$k, as.character(3:5), info = info)
    fit <- bestFit(sel)
    expect_identical(fit$search$stopped, "the time limit", info = info)
    expect_identical(fit$search$starts, 1L, info = info)
    expect_false(fit$search$embedded, info = info)
    # The fit kept is a full one.
    expect_false(is.null(fit$IM), info = info)
    expect_identical(blockCriterion(m, fit), fit$criterion, info = info)
  }
  # A distant limit fits every candidate as no limit does.
  free <- withr::with_seed(1, selectK(m, 2:4, nStart = 3))
  distant <- withr::with_seed(1, selectK(m, 2:4, nStart = 3, control = kmControl(maxTime = 1e6)))
  expect_identical(distant$table, free$table)
  expect_identical(lapply(distant$fits, `[[`, "partition"), lapply(free$fits, `[[`, "partition"))
  expect_error(selectK(m, 2:3, control = list(maxTime = 1)),
               "`control` must come from kmControl(); found list of length 1", fixed = TRUE)
  # A fit under selectK() counts from the selection's call.
  began <- function() {
    .selectionBegan <- 12.5 # nolint: object_usage_linter.
    Tessarin:::selectionBegan()
  }
  expect_identical(began(), 12.5)
})
