# A fit asked for more passes than anyone can wait for must give control back
# when the user interrupts it, and leave the session able to fit again. The
# optimiser checks for an interrupt before every pass, and an interrupt
# unwinds the C++ frames before R handles it, so nothing is leaked.

# A fit that never ends: with no ties and no cluster-size term every unit
# costs the same in both clusters, so every pass draws at each unit and moves
# units at random without ever lowering the criterion.
endlessFitArgs <- function() {
  n <- 8L
  M <- array(0, c(n, n, 1L))
  # Runs until maxNoImprove + 1 passes in a row bring nothing: about 2^31.
  routineArgs("kmBlock", M = M, clu = rep(0:1, each = 4L), diagonal = "ignore",
              weightClusterSize = 0, maxNoImprove = .Machine$integer.max)
}

test_that("a time limit ends an endless fit as an error and the next fit works", {
  args <- endlessFitArgs()
  routine <- function(maxNoImprove) {
    do.call(Tessarin:::.kmBlockRoutine, utils::modifyList(args, list(maxNoImprove = maxNoImprove)))
  }
  # The time limit holds in this process only: restarts sent to workers
  # would run the endless fit on.
  if (requireNamespace("future", quietly = TRUE)) {
    oldPlan <- future::plan(future::sequential)
    on.exit(future::plan(oldPlan), add = TRUE)
  }
  exported <- function(maxNoImprove) {
    Tessarin::kmBlock(args$M[, , 1], k = 2L, nStart = 2L, maxNoImprove = maxNoImprove,
                      weightClusterSize = 0)
  }
  for (fit in list(routine = routine, kmBlock = exported)) {
    set.seed(1)
    before <- fit(5L)
    # The optimiser checks for interrupts and time limits before every pass
    # with R's own check, so an expired limit is the error R gives in R code.
    outcome <- tryCatch({
      setTimeLimit(elapsed = 1, transient = TRUE)
      fit(.Machine$integer.max)
      "finished"
    }, interrupt = function(cond) "interrupted",
       error = function(e) paste("error:", conditionMessage(e)),
       finally = setTimeLimit(elapsed = Inf))
    expect_identical(outcome, "error: reached elapsed time limit")
    set.seed(1)
    after <- fit(5L)
    expect_identical(after, before)
  }
  skip_if_not_installed("R.utils")
  timedOut <- tryCatch(R.utils::withTimeout(routine(.Machine$integer.max),
                                            timeout = 1, onTimeout = "error"),
                       TimeoutException = function(e) "timed out")
  expect_identical(timedOut, "timed out")
})

test_that("an interrupt signal stops a fit in a child session, which then fits again", {
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))
  dir <- tempfile("interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pidFile <- file.path(dir, "pid")
  resultFile <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  argsFile <- file.path(dir, "args.rds")
  saveRDS(endlessFitArgs(), argsFile)
  writeLines(c(
    sprintf(".libPaths(c(%s))", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Tessarin))",
    sprintf("args <- readRDS(%s)", deparse(argsFile)),
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pidFile)),
    "first <- tryCatch({ do.call(Tessarin:::.kmBlockRoutine, args); 'finished' },",
    "  interrupt = function(cond) 'interrupted',",
    "  error = function(e) paste('error:', conditionMessage(e)))",
    "args$maxNoImprove <- 3L",
    "second <- do.call(Tessarin:::.kmBlockRoutine, args)",
    "ok <- is.list(second) && length(second$bestClu) == 8L",
    sprintf("writeLines(c(first, if (ok) 'refit ok' else 'refit failed'), %s)",
            deparse(resultFile))
  ), script)

  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE,
          stdout = file.path(dir, "out"), stderr = file.path(dir, "err"))
  waitFor <- function(path, seconds) {
    for (i in seq_len(seconds * 10)) {
      if (file.exists(path) && length(readLines(path, warn = FALSE)) > 0L) return(TRUE)
      Sys.sleep(0.1)
    }
    FALSE
  }
  expect_true(waitFor(pidFile, 60))
  pid <- as.integer(readLines(pidFile))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # The child writes its pid just before the fit; give it time to enter it.
  Sys.sleep(1)
  tools::pskill(pid, tools::SIGINT)
  expect_true(waitFor(resultFile, 60))
  expect_identical(readLines(resultFile), c("interrupted", "refit ok"))
})

test_that("an interrupt under a multisession plan stops the workers' starts too", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future", "1.49.0")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))
  dir <- tempfile("interrupt-workers-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pidFile <- file.path(dir, "pid")
  resultFile <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  saveRDS(endlessFitArgs(), file.path(dir, "args.rds"))
  writeLines(c(
    sprintf(".libPaths(c(%s))", paste(deparse(.libPaths()), collapse = "")),
    sprintf("Sys.setenv(R_LIBS = %s)", deparse(paste(.libPaths(), collapse = ":"))),
    "suppressPackageStartupMessages(library(Tessarin))",
    sprintf("args <- readRDS(%s)", deparse(file.path(dir, "args.rds"))),
    "future::plan(future::multisession, workers = 2)",
    "invisible(future::value(future::future(1)))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pidFile)),
    # Every start runs for hours unless it is stopped.
    "first <- tryCatch({",
    "  kmBlock(args$M[, , 1], k = 2L, nStart = 4L, maxNoImprove = .Machine$integer.max,",
    "          weightClusterSize = 0, control = kmControl(localWork = 0))",
    "  'finished'",
    "}, interrupt = function(cond) 'interrupted',",
    "   error = function(e) paste('error:', conditionMessage(e)))",
    # The next fit sends its rounds to the same workers: it waits for ever
    # if they are still busy with the first fit's searches.
    "took <- system.time(second <- kmBlock(args$M[, , 1], k = 2L, nStart = 4L,",
    "                                      weightClusterSize = 0,",
    "                                      control = kmControl(localWork = 0)))[['elapsed']]",
    sprintf("writeLines(c(first, if (took < 60) 'next fit soon' else 'next fit waited'), %s)",
            deparse(resultFile))
  ), script)
  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE,
          stdout = file.path(dir, "out"), stderr = file.path(dir, "err"))
  waitFor <- function(path, seconds) {
    for (i in seq_len(seconds * 10)) {
      if (file.exists(path) && length(readLines(path, warn = FALSE)) > 0L) return(TRUE)
      Sys.sleep(0.1)
    }
    FALSE
  }
  expect_true(waitFor(pidFile, 120))
  pid <- as.integer(readLines(pidFile))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # Time for the starts to reach the workers.
  Sys.sleep(3)
  tools::pskill(pid, tools::SIGINT)
  expect_true(waitFor(resultFile, 120))
  result <- readLines(resultFile)
  # Collecting the round's futures cancels those outstanding and interrupts
  # their workers; the interrupt reaches the caller as an interrupt.
  expect_identical(result[1], "interrupted")
  expect_identical(result[2], "next fit soon")
  # Once the session has ended, none of its workers is left searching.
  workersOf <- function() {
    ps <- suppressWarnings(system2("ps", c("-eo", "args"), stdout = TRUE, stderr = FALSE))
    grep(sprintf("parallelly.parent=%d[.]", pid), ps, value = TRUE)
  }
  left <- workersOf()
  for (i in seq_len(300)) {
    if (!length(left)) break
    Sys.sleep(0.1)
    left <- workersOf()
  }
  expect_length(left, 0L)
})
