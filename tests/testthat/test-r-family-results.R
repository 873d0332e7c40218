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
  # the selection's table has gained the tie model and BIC and AIC; the
  # columns it had keep their values
  expect_identical(now$selection[names(before$selection)], before$selection)
  expect_identical(now$selection$family, rep("bernoulli", nrow(before$selection)))
})

test_that("a fit keeps its family, and scoring a fit takes it over", {
  sim <- plantedOneMode()
  set.seed(3)
  fit <- kmBlock(sim$network, k = 3, nStart = 2)
  expect_identical(fit$settings$family, bernoulli())
  expect_identical(fit$logLikConstants, c(fit = 0, unit = 0))
  # A fit made before fits kept a family or constants reads as a Bernoulli fit.
  old <- fit
  old$settings$family <- NULL
  old$logLikConstants <- NULL
  expect_identical(logLik(old), logLik(fit))
  expect_identical(summary(old)$icl, summary(fit)$icl)
  expect_identical(blockCriterion(sim$network, old), fit$criterion)
  expect_identical(simulate(old, seed = 2), simulate(fit, seed = 2))
})
