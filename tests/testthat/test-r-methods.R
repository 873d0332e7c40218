# Methods of a fit, model choice by ICL and simulation.

test_that("print and summary show the fit", {
  sim <- plantedOneMode()
  fit <- withr::with_seed(1, kmBlock(sim$network, 3, nStart = 6))
  two <- withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 6))
  sep <- withr::with_seed(1, kmBlock(sim$network, 2, diagonal = "separate", nStart = 4))
  expect_snapshot({
    print(fit)
    summary(fit, truth = sim$partition)
    two
    summary(two, truth = plantedTwoMode()$clusters)
    sep
  })
  expect_output(expect_identical(print(fit), fit), "Criterion")
})

test_that("summary reports the adjusted Rand index per set", {
  tm <- plantedTwoMode()
  fit <- withr::with_seed(1, kmBlock(tm$network, c(2, 2), nStart = 6))
  s <- summary(fit, truth = tm$partition)
  expect_identical(names(s$ari), c("all", "rows", "cols"))
  expect_equal(unname(s$ari), c(1, 1, 1))
  shuffled <- summary(fit, truth = rev(tm$partition))
  expect_lt(shuffled$ari[["all"]], 1)
})

test_that("ICL follows its formula and selectK keeps every fit", {
  sim <- plantedOneMode()
  set.seed(2)
  sel <- selectK(sim$network, kGrid = 1:4, nStart = 6)
  expect_s3_class(sel, "tessarinSelection")
  expect_length(sel$fits, 4L)
  expect_identical(sel$table$k, c("1", "2", "3", "4"))
  expect_identical(bestFit(sel), sel$fits[[sel$best]])
  expect_identical(sel$best, which.max(sel$table$ICL))
  expect_identical(sel$table$rank[sel$best], 1L)
  expect_identical(unname(bestFit(sel)$k), 3L)
  # the formula written out for k = 3 on 15 units: 2 free proportions,
  # 9 densities on 15 * 14 counted cells
  f3 <- sel$fits[[3]]
  expect_equal(sel$table$ICL[3], -f3$criterion - 2 / 2 * log(15) - 9 / 2 * log(15 * 14))
  expect_identical(summary(f3)$icl, sel$table$ICL[3])
  expect_output(print(sel), "ICL")
})

test_that("ICL uses unit weights and counted cells only", {
  tm <- plantedTwoMode()
  fit <- withr::with_seed(3, kmBlock(tm$network, c(2, 2), nStart = 6, weightClusterSize = 3))
  unitCrit <- blockCriterion(tm$network, fit, weightClusterSize = 1)
  # two sets of 14 and 10 units, 2 relations of 14 x 10 counted cells each
  expected <- -unitCrit - (log(14) + log(10)) / 2 - 2 * (4 / 2) * log(140)
  expect_equal(summary(fit)$icl, expected)
  grid <- rbind(c(1, 1), c(2, 2), c(3, 2))
  sel <- withr::with_seed(3, selectK(tm$network, kGrid = grid, nStart = 6))
  expect_identical(sel$table$k, c("1, 1", "2, 2", "3, 2"))
  expect_identical(unname(bestFit(sel)$k), c(2L, 2L))
  asList <- withr::with_seed(3, selectK(tm$network, kGrid = list(c(1, 1), c(2, 2), c(3, 2)), nStart = 6))
  expect_identical(asList$table, sel$table)
})

test_that("simulated networks have the requested layout and densities", {
  set.seed(4)
  sim <- simulateBlockmodel(clusterSizes = c(30, 20), densities = matrix(c(0.9, 0.1, 0.3, 0.6), 2))
  expect_identical(dim(sim$network), c(50L, 50L))
  expect_identical(sim$partition, rep(1:2, c(30, 20)))
  expect_true(all(diag(sim$network) == 0))
  expect_true(all(sim$network %in% c(0, 1)))
  expect_equal(mean(sim$network[31:50, 1:30]), 0.1, tolerance = 0.05)
  und <- simulateBlockmodel(clusterSizes = c(5, 5), densities = matrix(c(0.9, 0.1, 0.1, 0.9), 2),
                            directed = FALSE, loops = TRUE)
  expect_true(isSymmetric(und$network))
  two <- simulateBlockmodel(clusterSizes = list(c(3, 4), c(2, 2, 2)),
                            densities = array(runif(12), c(2, 3, 2)), twoMode = TRUE)
  expect_identical(dim(two$network), c(7L, 6L, 2L))
  expect_identical(two$partition, c(rep(1:2, c(3, 4)), rep(3:5, c(2, 2, 2))))
  expect_identical(names(two$clusters), c("rows", "cols"))
  a <- withr::with_seed(9, simulateBlockmodel(clusterSizes = 4, densities = 0.5))
  b <- withr::with_seed(9, simulateBlockmodel(clusterSizes = 4, densities = 0.5))
  expect_identical(a, b)
})

test_that("simulate() draws from the fitted densities", {
  tm <- plantedTwoMode()
  fit <- withr::with_seed(5, kmBlock(tm$network, c(2, 2), nStart = 6))
  sims <- simulate(fit, nsim = 3, seed = 11)
  expect_length(sims, 3L)
  expect_identical(dim(sims[[1]]), dim(tm$network))
  expect_identical(dimnames(sims[[1]])[1:2], dimnames(tm$network)[1:2])
  expect_identical(sims, simulate(fit, nsim = 3, seed = 11))
  one <- withr::with_seed(5, kmBlock(plantedOneMode()$network, 3, nStart = 4))
  s1 <- simulate(one, seed = 2)[[1]]
  expect_true(is.matrix(s1))
  expect_true(all(diag(s1) == 0))
  f <- fitted(one)
  expect_identical(dim(f), c(15L, 15L, 1L))
  expect_equal(f[1, 2, 1], one$IM[one$partition[1], one$partition[2], 1])
  ll <- logLik(one)
  expect_identical(as.numeric(ll), -one$criterion)
  expect_identical(attr(ll, "df"), 2L + 9L)
})

test_that("fitted() of a two-mode fit has the incidence's shape", {
  tm <- plantedTwoMode()
  fit <- withr::with_seed(5, kmBlock(tm$network, c(2, 2), nStart = 6))
  f <- fitted(fit)
  expect_identical(dim(f), dim(tm$network))
  expect_identical(dimnames(f), dimnames(tm$network))
  rowCl <- fit$partition[rownames(tm$network)]
  colCl <- fit$partition[colnames(tm$network)]
  for (r in 1:2) {
    expect_identical(unname(f[, , r]), unname(fit$IM[rowCl, colCl, r]))
  }
  expect_false(anyNA(f))
  expect_identical(dim(f), dim(simulate(fit, seed = 1)[[1]]))
})

test_that("plot draws every relation and writes a PNG", {
  tm <- plantedTwoMode()
  fit <- withr::with_seed(5, kmBlock(tm$network, c(2, 2), nStart = 6))
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(fit, tm$network, file = path), path)
  expect_gt(file.size(path), 1000)
  one <- withr::with_seed(5, kmBlock(plantedOneMode()$network, 3, nStart = 4))
  pdfPath <- withr::local_tempfile(fileext = ".pdf")
  grDevices::pdf(pdfPath)
  expect_null(plot(one, relations = 1))
  expect_null(plot(fit, tm$network, relations = "buys"))
  grDevices::dev.off()
  skip_if_not_installed("vdiffr")
  skip_on_cran()
  vdiffr::expect_doppelganger("two-mode fit", function() plot(fit, tm$network))
})
