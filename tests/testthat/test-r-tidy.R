# Tidy results: tidy() the blocks, glance() one row per fit, augment() the
# units, for fits and selections; autoplot() with ggplot2.

test_that("tidy() gives every block with its density and its pairs of units", {
  one <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 2))
  two <- withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 2))
  S <- plantedOneMode()$network
  S[lower.tri(S)] <- t(S)[lower.tri(S)]
  und <- withr::with_seed(1, kmBlock(S, 2, directed = FALSE, nStart = 1))
  same <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 2, diagonal = "same", nStart = 1))
  # fit, rows, the blocks' pairs as counted by logLik()'s nobs
  cases <- list(
    list("one-mode", one, 9L),
    list("two-mode, row to column blocks", two, 8L),
    list("undirected: a pair once", und, 4L),
    list("diagonal counted", same, 4L)
  )
  for (case in cases) {
    fit <- case[[2]]
    tb <- tidy(fit)
    expect_identical(nrow(tb), case[[3]], label = case[[1]])
    expect_identical(tb$density, fit$IM[cbind(match(tb$from, rownames(fit$IM)),
                                               match(tb$to, rownames(fit$IM)),
                                               match(tb$relation, fit$relationNames))],
                     label = case[[1]])
    # every counted cell lies in one block (unweighted, no missing cells)
    if (!isFALSE(fit$sets$directed)) {
      expect_equal(sum(tb$cells), attr(logLik(fit), "nobs"), label = case[[1]])
    }
  }
  expect_equal(sum(tidy(und)$cells[tidy(und)$from <= tidy(und)$to]), attr(logLik(und), "nobs"))
  expect_true(all(tidy(two)$fromSet == "rows" & tidy(two)$toSet == "cols"))
  sep <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 2, diagonal = "separate",
                                     nStart = 1))
  diagonalRows <- tidy(sep)[tidy(sep)$part == "diagonal", ]
  expect_identical(diagonalRows$density, unname(sep$diagonalDensities[, 1]))
})

test_that("glance() gives one row per fit, augment() the units with their clusters", {
  fit <- withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 2))
  g <- glance(fit)
  expect_identical(nrow(g), 1L)
  expect_identical(g$k, "2, 2")
  expect_identical(g$ICL, summary(fit)$icl)
  expect_identical(g$logLik, as.numeric(logLik(fit)))
  expect_identical(g$units, 24L)
  a <- augment(fit)
  expect_identical(a$unit, fit$unitNames)
  expect_identical(a$.cluster, unname(unlist(fit$clusters)))
  info <- data.frame(age = seq_len(24))
  expect_identical(augment(fit, data = info)$age, seq_len(24))
  expect_error(augment(fit, data = info[1:3, , drop = FALSE]),
               "`data` must be a data frame with one row per unit (24); found 3 rows", fixed = TRUE)
  sel <- withr::with_seed(2, selectK(plantedTwoMode()$network, kGrid = list(1:2, 2), nStart = 2))
  ts <- tidy(sel)
  expect_identical(ts$k.rows, c(1L, 2L))
  expect_identical(ts$k.cols, c(2L, 2L))
  expect_identical(ts$ICL, sel$table$ICL)
  expect_identical(which(ts$best), sel$best)
  gs <- glance(sel)
  expect_identical(gs$criterion, sel$table$criterion)
  expect_identical(nrow(gs), 2L)
  expect_identical(augment(sel), augment(bestFit(sel)))
})

test_that("autoplot() draws fits and selections with ggplot2", {
  skip_if_not_installed("ggplot2")
  fit <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 2))
  p <- ggplot2::autoplot(fit)
  expect_s3_class(p, "ggplot")
  expect_identical(nrow(p$data), 9L)
  grid <- withr::with_seed(2, selectK(plantedTwoMode()$network, kGrid = list(1:2, 1:2), nStart = 1))
  expect_s3_class(ggplot2::autoplot(grid), "ggplot")
  line <- withr::with_seed(2, selectK(plantedOneMode()$network, kGrid = 1:3, nStart = 1))
  expect_s3_class(ggplot2::autoplot(line), "ggplot")
  skip_if_not_installed("vdiffr")
  skip_on_cran()
  vdiffr::expect_doppelganger("autoplot of a fit", p)
  vdiffr::expect_doppelganger("autoplot of a two-mode grid", ggplot2::autoplot(grid))
})
