# The size limit, option Tessarin.maxBytes, is checked wherever it is read,
# the error naming the option; and every call that holds n x n arrays is
# checked against what it holds at its peak, before it allocates.

test_that("a bad Tessarin.maxBytes is refused by every call that reads it, naming the option", {
  sim <- plantedOneMode()
  m <- sim$network
  fit <- withr::with_seed(1, kmBlock(m, 3, nStart = 2))
  calls <- list(
    kmBlock = function() kmBlock(m, 3, nStart = 2),
    kmControl = function() kmControl(),
    blockCriterion = function() blockCriterion(m, fit),
    blockDensities = function() blockDensities(m, fit),
    fitted = function() fitted(fit),
    simulate = function() simulate(fit),
    simulateBlockmodel = function() simulateBlockmodel(clusterSizes = c(2, 2), densities = diag(2)),
    plot = function() plot(fit, network = m, file = tempfile(fileext = ".png"))
  )
  values <- list(NA, c(1e9, 2e9), "abc", -1, 0, NaN, Inf, factor("1e9"))
  for (value in values) {
    withr::local_options(Tessarin.maxBytes = value)
    for (call in names(calls)) {
      expect_error(calls[[call]](), "option `Tessarin.maxBytes`", fixed = TRUE,
                   label = paste(call, deparse(value)))
    }
  }
  withr::local_options(Tessarin.maxBytes = "abc")
  expect_error(kmControl(), paste0("the option `Tessarin.maxBytes` must be a single finite ",
                                   "number of bytes, at least 1; found \"abc\""), fixed = TRUE)
})

test_that("fitted() and simulate() are refused where what they hold at their peak passes the limit", {
  fit <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 2))
  # 15 units, one relation: an n x n array of doubles is 1800 bytes.
  cases <- list(
    list(limit = 3000, call = function() fitted(fit),
         message = paste("fitted() of a fit of 15 units and 1 relation(s) would hold about 3600",
                         "bytes at its peak, more than the limit of 3000 bytes (option Tessarin.maxBytes)")),
    list(limit = 5000, call = function() simulate(fit),
         message = paste("simulate() of a fit of 15 units and 1 relation(s) would hold about 7200",
                         "bytes at its peak, more than the limit of 5000 bytes (option Tessarin.maxBytes)")),
    list(limit = 5000,
         call = function() simulateBlockmodel(clusterSizes = c(8, 7), densities = diag(2)),
         message = "simulateBlockmodel() of 15 units and 1 relation(s) would hold about 7200 bytes")
  )
  for (case in cases) {
    withr::with_options(list(Tessarin.maxBytes = case$limit),
                        expect_error(case$call(), case$message, fixed = TRUE))
  }
  withr::local_options(Tessarin.maxBytes = 5000)
  expect_identical(dim(fitted(fit)), c(15L, 15L))
  withr::local_options(Tessarin.maxBytes = 7200)
  expect_length(simulate(fit, seed = 1), 1L)
})
