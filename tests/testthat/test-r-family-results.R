# The family object moved every Bernoulli expression of the R layer into one
# place: fits, their methods, simulated networks and scores must be what
# they were before, bit for bit and with the same random stream.

test_that("fits, their methods and draws are those of the build before the family object", {
  skip_if_not_installed("Matrix")
  source(test_path("fixtures", "family-results.R"), local = TRUE)
  before <- readRDS(test_path("fixtures", "family-results.rds"))
  now <- familyResults()
  expect_identical(names(now$fits), names(before$fits))
  for (nm in names(before$fits)) {
    for (part in names(before$fits[[nm]])) {
      expect_identical(now$fits[[nm]][[part]], before$fits[[nm]][[part]],
                       label = sprintf("%s: %s", nm, part))
    }
  }
  for (nm in names(before$simulated)) {
    expect_identical(now$simulated[[nm]], before$simulated[[nm]], label = nm)
  }
  expect_identical(now$plotted, before$plotted)
  expect_identical(now$selection, before$selection)
})
