# Pictures: the fit (titles, unit labels, the density key) and the choice of
# k (the ICL and the criterion against k, the chosen k marked).

test_that("panel titles name the relations, or number relations given without names", {
  A <- plantedOneMode()$network
  fitOf <- function(network) withr::with_seed(1, kmBlock(network, 2, nStart = 1))
  cases <- list(
    list("one unnamed matrix", A, ""),
    list("unnamed list", list(A, t(A)), c("Relation 1", "Relation 2")),
    list("named list", list(likes = A, helps = t(A)), c("likes", "helps")),
    list("array with relation names",
         array(c(A, t(A)), c(15, 15, 2), dimnames = list(NULL, NULL, c("a", "b"))), c("a", "b"))
  )
  for (case in cases) {
    fit <- fitOf(case[[2]])
    expect_identical(panelTitles(fit, seq_along(fit$relationNames)), case[[3]], label = case[[1]])
  }
})

test_that("unit names are written when there are few units", {
  one <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 1))
  tm <- withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 1))
  cases <- list(
    list(one, 40, list(rows = TRUE, cols = TRUE)),
    list(one, 10, list(rows = FALSE, cols = FALSE)),
    list(tm, 12, list(rows = FALSE, cols = TRUE))
  )
  for (case in cases) expect_identical(unitsShown(case[[1]], case[[2]]), case[[3]])
})

test_that("plot(selectK()) draws the ICL and the criterion against k", {
  sim <- plantedOneMode()
  sel <- withr::with_seed(1, selectK(sim$network, kGrid = 1:4, nStart = 2))
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(sel, file = path), sel$table)
  expect_gt(file.size(path), 1000)
  expect_error(plot(sel, which = "AIC"), "`which` must be \"ICL\", \"criterion\" or both; found \"AIC\"",
               fixed = TRUE)
  skip_if_not_installed("vdiffr")
  skip_on_cran()
  vdiffr::expect_doppelganger("selection of k", function() plot(sel))
  vdiffr::expect_doppelganger("one-mode fit with unit labels",
                              function() plot(bestFit(sel), sim$network))
})
