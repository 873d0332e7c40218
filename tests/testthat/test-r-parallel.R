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
