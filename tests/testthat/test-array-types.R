# Arrays that are not double are coerced by R on their way into the routines.
# The coerced copy must stay alive for the whole call: under gctorture every
# allocation collects garbage, so a cube left pointing into a freed copy reads
# memory that later allocations have reused, or crashes. The calls run in a
# child session, so that a crash fails the test instead of ending the suite,
# and a read of freed memory that keeps changing (a search that may then
# never settle) ends at a time limit.

coercedArrayCases <- function() {
  set.seed(21)
  n <- 300L
  clu <- as.integer(rep(0:2, length.out = n))
  M <- array(as.double(stats::runif(n * n) < 0.3), c(n, n, 1L))
  weights <- array(1, c(n, n, 1L))
  weights[sample.int(n * n, 2000)] <- 0
  # Bounds larger than K x K x R are accepted and read in part; their size
  # makes the coerced copies large blocks that the allocator hands out again.
  lower <- array(0, c(40L, 40L, 1L))
  upper <- array(1, c(40L, 40L, 1L))
  problem <- list(M = M, clu = clu, weights = weights, unitWeights = rep(1, n),
                  setSizes = n, nClu = 3L, nClusters = 3L, diagonal = "ignore",
                  weightClusterSize = 1, borderType = "inside",
                  bordersMatLower = lower, bordersMatUpper = upper,
                  bordersSeperateLower = NULL, bordersSeperateUpper = NULL,
                  maxNoImprove = 2L, regularize = FALSE, eps = 1e-4)
  cubes <- list(meanByBlocks = c("M", "bordersMatLower", "bordersMatUpper"),
                kmBlock = c("M", "weights", "bordersMatLower", "bordersMatUpper"),
                critFunction = c("M", "weights", "bordersMatLower", "bordersMatUpper"))
  coerce <- list(integer = as.integer, logical = as.logical,
                 complex = as.complex, raw = as.raw)
  cases <- list()
  for (routine in names(routineWrappers)) {
    args <- routineArgs(routine, problem)
    for (arg in cubes[[routine]]) for (type in names(coerce)) {
      given <- args
      # Whole-numbered cells keep their value under every coercion; the
      # logical and raw forms of a weight array carry 0/1 weights.
      x <- round(given[[arg]])
      given[[arg]] <- array(coerce[[type]](x), dim(x))
      expected <- args
      expected[[arg]] <- array(as.double(x), dim(x))
      cases[[length(cases) + 1L]] <- list(
        routine = paste0("_Tessarin_", routine), label = paste(routine, arg, type),
        given = given, expected = expected)
    }
  }
  cases
}

test_that("coerced arrays stay alive through a call under gctorture", {
  skip_on_cran()
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))
  dir <- tempfile("coerced-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  cases <- coercedArrayCases()
  casesFile <- file.path(dir, "cases.rds")
  resultsFile <- file.path(dir, "results.rds")
  saveRDS(lapply(cases, function(cs) cs[c("routine", "label", "given")]), casesFile)
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(c(%s))", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Tessarin))",
    sprintf("cases <- readRDS(%s)", deparse(casesFile)),
    "results <- lapply(cases, function(cs) {",
    "  setTimeLimit(elapsed = 30, transient = TRUE)",
    "  gctorture(TRUE)",
    "  out <- tryCatch(do.call(.Call, c(list(cs$routine), unname(cs$given))),",
    "                  error = function(e) conditionMessage(e),",
    "                  interrupt = function(e) 'interrupted')",
    "  gctorture(FALSE)",
    "  setTimeLimit(elapsed = Inf)",
    "  out",
    "})",
    sprintf("saveRDS(results, %s)", deparse(resultsFile))
  ), script)
  # glibc fills freed blocks with this byte, so that a read of a freed copy
  # gives values far from any tie value rather than the old ones.
  status <- system2(rscript, c("--vanilla", shQuote(script)),
                    stdout = file.path(dir, "out"), stderr = file.path(dir, "err"),
                    env = "MALLOC_PERTURB_=69", timeout = 600)
  expect_identical(status, 0L)
  skip_if_not(file.exists(resultsFile), "the child session died")
  results <- readRDS(resultsFile)
  differ <- vapply(seq_along(cases), function(i) {
    expected <- do.call(.Call, c(list(cases[[i]]$routine),
                                 unname(cases[[i]]$expected)))
    !identical(results[[i]], expected)
  }, logical(1))
  # The cases whose result differs from that of double arrays: none.
  expect_identical(vapply(cases, `[[`, "", "label")[differ], character(0))
})
