# Runs the testthat suite against the installed package and prints one closing
# line "N passed, M failed"; the exit status is non-zero when anything failed.
options(testthat.progress.max_fails = Inf)
suppressPackageStartupMessages({
  library(testthat)
  library(Tessarin)
})
# The full suite, slow and parallel tests included; R CMD check runs it as on CRAN.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
testDir <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "tests/testthat"
results <- as.data.frame(testthat::test_dir(
  testDir, package = "Tessarin", load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
nFailed <- sum(results$failed) + sum(results$error)
nPassed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
nPassed <- nPassed - sum(results$warning)
cat(sprintf("%d passed, %d failed\n", max(nPassed, 0L), nFailed))
quit(status = if (nFailed > 0) 1 else 0)
