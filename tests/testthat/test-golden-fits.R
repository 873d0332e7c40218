# Full fits from fixed seeds, over both engines and the options that reach
# the compiled search, against the results kept in golden/fits.rds: the
# partition, the criterion, every start's criterion and kind, the densities
# and R's generator afterwards, all identical. They pin what the routine
# tests cannot: the searches' bounded criteria, the merged starts and the
# fit's choices between starts. golden/make-golden.R writes the file.

test_that("every golden fit is reproduced exactly", {
  skip_if_not_installed("Matrix")
  cases <- readRDS(test_path("golden", "fits.rds"))
  expect_gt(length(cases), 0L)
  withr::local_seed(1)
  for (case in cases) {
    expect_identical(goldenOutcome(case), case$expected, label = case$name)
  }
})
