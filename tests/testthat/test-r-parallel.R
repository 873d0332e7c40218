# Restarts through future: the same seed gives the same fit under every plan.

test_that(paste("set.seed gives identical fits sequentially, on two workers and on a cluster",
                "of two machines, and the sequential fit exports nothing"), {
  skip_on_cran()
  localWorkerLibraries()
  sim <- plantedTwoMode()
  oldPlan <- future::plan(future::sequential)
  on.exit(future::plan(oldPlan), add = TRUE)
  set.seed(42)
  # A sequential plan made under a limit far below the network's size on
  # exported globals does not matter: the searches run here, through no
  # future.
  sequentialFit <- withr::with_options(list(future.globals.maxSize = 1024), {
    future::plan(future::sequential)
    kmBlock(sim$network, c(2, 2), nStart = 8, control = kmControl(localWork = 0, quietWork = 0))
  })
  seedAfterSequential <- .Random.seed
  sequentialFit$call <- NULL
  # Two local processes, and a cluster plan as for several machines, its two
  # "machines" this one (parallelly starts "localhost" workers without ssh).
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = 2),
    cluster = function() {
      future::plan(future::cluster, workers = c("localhost", "localhost"))
    }
  )
  for (nm in names(plans)) {
    plans[[nm]]()
    set.seed(42)
    # No warning of future about random numbers: every search sets its own stream.
    # Every round on the workers, however small; few rounds, as each one
    # sent to the workers costs some tenths of a second.
    expect_no_warning(parallelFit <- kmBlock(sim$network, c(2, 2), nStart = 8,
                                             control = kmControl(localWork = 0, quietWork = 0)))
    expect_identical(.Random.seed, seedAfterSequential, label = nm)
    parallelFit$call <- NULL
    expect_identical(parallelFit, sequentialFit, label = nm)
    future::plan(future::sequential)
  }
})

test_that("progress shows the way to the end of the search, not to the cap on starts", {
  skip_if_not_installed("progressr")
  # progressr signals nothing in a non-interactive session unless enabled
  withr::local_options(progressr.enable = TRUE)
  sim <- plantedOneMode()
  amounts <- numeric(0)
  messages <- character(0)
  steps <- NULL
  fit <- withCallingHandlers(
    withr::with_seed(1, kmBlock(sim$network, 3, nStart = 5, progress = TRUE,
                                control = kmControl(maxStarts = 4000, quietWork = 2000))),
    progression = function(cond) {
      if (inherits(cond, "progression") && identical(cond$type, "initiate")) steps <<- cond$steps
      if (inherits(cond, "progression") && identical(cond$type, "update")) {
        amounts <<- c(amounts, cond$amount)
        messages <<- c(messages, conditionMessage(cond))
      }
    })
  # A percentage filled round by round as the search nears a stopping rule;
  # the last message counts the searches made.
  expect_identical(steps, 100L)
  expect_identical(sum(amounts), 100)
  expect_true(all(amounts >= 0))
  expect_lt(fit$search$starts, 400L)
  # a fit that stops after a few hundredths of the cap fills the bar in
  # steps, not in one jump at the end
  expect_gt(sum(amounts > 0), 1L)
  expect_lt(max(amounts), 100)
  expect_identical(utils::tail(messages[nzchar(messages)], 1),
                   sprintf("%d searches", fit$search$starts))
})

test_that(paste("the network kept on the workers serves only its own fit: fits of different",
                "networks and settings in a row on the same workers equal the sequential ones"), {
  skip_on_cran()
  localWorkerLibraries()
  oldPlan <- future::plan(future::sequential)
  on.exit(future::plan(oldPlan), add = TRUE)
  one <- plantedOneMode()$network
  # Fits in a row whose networks or settings differ, and one network
  # fitted twice, so that every worker holds networks of earlier fits.
  cases <- list(
    list(network = one, k = 3, weightClusterSize = 1),
    list(network = 1 - one, k = 3, weightClusterSize = 1),
    list(network = one, k = 2, weightClusterSize = 1),
    list(network = one, k = 3, weightClusterSize = 0),
    list(network = plantedTwoMode()$network, k = c(2, 2), weightClusterSize = 1),
    list(network = one, k = 3, weightClusterSize = 1)
  )
  fitAll <- function() {
    lapply(seq_along(cases), function(i) {
      set.seed(100 + i)
      # Some of these small fits warn of blocks with too few ties, alike
      # under every plan.
      fit <- suppressWarnings(do.call(kmBlock, c(cases[[i]], list(
        nStart = 6, control = kmControl(localWork = 0, quietWork = 0)))))
      fit$call <- NULL
      list(fit = fit, seed = .Random.seed)
    })
  }
  sequentialFits <- fitAll()
  future::plan(future::multisession, workers = 2)
  expect_identical(fitAll(), sequentialFits)
  # Workers that hold another fit's network under their keys, and new ones.
  expect_identical(fitAll(), sequentialFits)
  future::plan(future::multisession, workers = 3)
  expect_identical(fitAll(), sequentialFits)
})

test_that(paste("a round on a worker that lacks the fit's network (given no chunk before,",
                "or started again) sends it there and gives the searches of one session"), {
  skip_on_cran()
  localWorkerLibraries()
  oldPlan <- future::plan(future::sequential)
  on.exit(future::plan(oldPlan), add = TRUE)
  model <- Tessarin:::setModelK(
    Tessarin:::prepareModel(plantedOneMode()$network, Tessarin:::modelSettings()), 3L)
  starts <- withr::with_seed(3, lapply(1:6, function(i) sample(rep(1:3, 5))))
  # The rounds of one fit: one start (a single worker gets the network),
  # then three (a second worker gets a chunk), then, after the workers
  # are started again, three more.
  rounds <- list(1, 2:4, 2:4, 4:6)
  runRounds <- function(restartBefore = 0L) {
    shared <- Tessarin:::sharedNetwork(model$net)
    set.seed(7)
    lapply(seq_along(rounds), function(r) {
      if (r == restartBefore) future::plan(future::multisession, workers = 2)
      Tessarin:::searchRound(model, starts[rounds[[r]]], 50L, function(...) NULL,
                             shared = shared)
    })
  }
  sequentialRuns <- runRounds()
  future::plan(future::multisession, workers = 2)
  expect_identical(runRounds(restartBefore = 3L), sequentialRuns)
  # Rounds of a model whose network is not the shared one take it along.
  other <- model
  other$net$M <- 1 - other$net$M
  shared <- Tessarin:::sharedNetwork(model$net)
  set.seed(8)
  viaWorkers <- Tessarin:::searchRound(other, starts, 50L, function(...) NULL, shared = shared)
  future::plan(future::sequential)
  set.seed(8)
  expect_identical(viaWorkers, Tessarin:::searchRound(other, starts, 50L, function(...) NULL))
})

test_that("a worker keeps the networks of the last two fits only", {
  held <- Tessarin:::heldNetworks
  kept <- mget(held$order, envir = held)
  keptOrder <- held$order
  on.exit({
    rm(list = setdiff(ls(held), "order"), envir = held)
    for (key in keptOrder) assign(key, kept[[key]], envir = held)
    held$order <- keptOrder
  }, add = TRUE)
  for (i in 1:4) Tessarin:::holdNetwork(sprintf("fit %d", i), list(i = i))
  expect_identical(held$order, c("fit 3", "fit 4"))
  expect_identical(sort(setdiff(ls(held), "order")), c("fit 3", "fit 4"))
  expect_null(Tessarin:::heldNetwork("fit 1"))
  expect_identical(Tessarin:::heldNetwork("fit 4"), list(i = 4L))
  expect_null(Tessarin:::heldNetwork("order"))
  # A network sent again under its key is kept once.
  Tessarin:::holdNetwork("fit 4", list(i = 4L))
  expect_identical(held$order, c("fit 3", "fit 4"))
})
