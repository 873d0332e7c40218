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

test_that("selectK's warm starts along k give criteria no worse than fits on their own", {
  sim <- withr::with_seed(3, simulateBlockmodel(
    clusterSizes = rep(8, 5), densities = matrix(0.05, 5, 5) + diag(0.75, 5)))
  alone <- withr::with_seed(1, selectK(sim$network, kGrid = 1:7, warm = FALSE))
  warm <- withr::with_seed(1, selectK(sim$network, kGrid = 1:7))
  # Up to the chosen k the fits search as long as on their own; past it they
  # may stop sooner.
  upTo <- seq_len(warm$best)
  expect_true(all(warm$table$criterion[upTo] <=
                    alone$table$criterion[upTo] + 1e-9 * abs(alone$table$criterion[upTo])),
              label = paste(format(warm$table$criterion - alone$table$criterion), collapse = " "))
  expect_identical(unname(bestFit(warm)$k), 5L)
  expect_identical(warm$best, alone$best)
  # The first candidate is the fit kmBlock() makes; the others start from
  # their neighbours as well, and every fit is scored as blockCriterion()
  # scores it.
  first <- withr::with_seed(1, kmBlock(sim$network, 1))
  first$call <- warm$fits[[1]]$call
  expect_identical(warm$fits[[1]], first)
  for (f in warm$fits[-1]) {
    expect_true("warm" %in% f$startType, label = paste("k =", f$k))
    expect_identical(blockCriterion(sim$network, f), f$criterion)
  }
})

test_that("warm starts split each cluster of the fit at k - 1 and merge the fit at k + 1", {
  sim <- plantedTwoMode()
  model <- Tessarin:::prepareModel(sim$network, Tessarin:::modelSettings(), c(2, 2))
  embedding <- Tessarin:::spectralEmbedding(Tessarin:::unitProfiles(model$net), model$k)
  below <- withr::with_seed(1, kmBlock(sim$network, c(1, 2), nStart = 2))
  above <- withr::with_seed(1, kmBlock(sim$network, c(3, 2), nStart = 2))
  far <- withr::with_seed(1, kmBlock(sim$network, c(3, 3), nStart = 2))
  same <- withr::with_seed(1, kmBlock(sim$network, c(2, 2), nStart = 2))
  cases <- list(
    list(fit = below, starts = 1L, label = "one cluster fewer in the first set: its one cluster split"),
    list(fit = above, starts = 1L, label = "one cluster more: merged down"),
    list(fit = far, starts = 1L, label = "clusters more in both sets: merged down"),
    list(fit = same, starts = 1L, label = "the fit at k itself")
  )
  for (case in cases) {
    starts <- withr::with_seed(2, Tessarin:::warmStarts(model, list(case$fit), embedding,
                                                        kmControl()))
    expect_length(starts, case$starts)
    for (clu in starts) {
      # every cluster of both sets used, each unit in a cluster of its set
      expect_true(all(tabulate(clu, 4L) > 0), label = case$label)
      expect_identical(Tessarin:::clusterSets(c(2, 2))[clu],
                       Tessarin:::unitSets(model$net$setSizes), label = case$label)
    }
  }
  # A split keeps the rest of the fit: the units of the other set as they were.
  split <- withr::with_seed(2, Tessarin:::warmStarts(model, list(below), embedding, kmControl()))[[1]]
  rows <- model$net$setSizes[1]
  expect_identical(unname(split[-seq_len(rows)] - 2L),
                   unname(Tessarin:::asGlobalPartition(below, model$net)$clu[-seq_len(rows)] - 1L))
  expect_identical(sort(unique(split[seq_len(rows)])), 1:2)
  # Two clusters fewer in a set is not a neighbour.
  twoBelow <- withr::with_seed(1, kmBlock(sim$network, c(1, 1), nStart = 1))
  expect_length(Tessarin:::warmStarts(model, list(twoBelow), embedding, kmControl()), 0L)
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
  # a list holds per-set candidates: every combination of them
  asMatrix <- withr::with_seed(3, selectK(tm$network, kGrid = rbind(c(2, 2), c(3, 2), c(2, 3), c(3, 3)),
                                          nStart = 2))
  asList <- withr::with_seed(3, selectK(tm$network, kGrid = list(2:3, 2:3), nStart = 2))
  expect_identical(asList$table, asMatrix$table)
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
  # one relation: a matrix, indexed as the network is
  f <- fitted(one)
  expect_true(is.matrix(f))
  expect_identical(dim(f), c(15L, 15L))
  expect_identical(dimnames(f), list(one$unitNames, one$unitNames))
  expect_equal(f[1, 2], one$IM[one$partition[1], one$partition[2], 1])
  expect_identical(dim(f[, 1:5]), c(15L, 5L))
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

test_that("summary() takes known groups of every set, of one set, or a list by set", {
  tm <- plantedTwoMode()
  fit <- withr::with_seed(1, kmBlock(tm$network, c(2, 2), nStart = 6))
  rows <- tm$clusters$rows
  cols <- tm$clusters$cols
  cases <- list(
    list("every unit", tm$partition, c("all", "rows", "cols")),
    list("the rows alone", rows, "rows"),
    list("a list naming the rows", list(rows = rows), "rows"),
    list("a list naming the columns", list(cols = cols), "cols"),
    list("a list in the sets' order", list(rows, cols), c("all", "rows", "cols")),
    list("a list with a set unknown", list(NULL, cols), "cols"),
    list("factor labels", factor(letters[rows]), "rows")
  )
  for (case in cases) {
    ari <- summary(fit, truth = case[[2]])$ari
    expect_identical(names(ari), case[[3]], label = case[[1]])
    expect_equal(unname(ari), rep(1, length(case[[3]])), label = case[[1]])
  }
  square <- withr::with_seed(1, kmBlock(plantedLinkedSets()$network, c(2, 2),
                                        setSizes = c(9, 9), nStart = 2))
  errors <- list(
    list(quote(summary(fit, truth = 1:5)),
         "`truth` must give one label per unit (24) or per unit of one set (14 or 10); found 5"),
    list(quote(summary(fit, truth = list(people = rows))),
         "`truth` names the set \"people\", which the fit does not have; its sets are \"rows\", \"cols\""),
    list(quote(summary(fit, truth = list(rows = rows[-1]))),
         "`truth$rows` must give one label per unit of the set (14); found 13"),
    list(quote(summary(fit, truth = list(rows))),
         "`truth` as an unnamed list must have one element per set (2); found 1"),
    list(quote(summary(fit, truth = replace(rows, 3, NA))),
         paste("`truth` for set \"rows\" is NA at unit 3; the known partition needs a label for",
               "every unit of the set")),
    list(quote(summary(square, truth = rep(1:2, length.out = 9))),
         paste("`truth` has 9 labels, the size of several sets (set1, set2); give a list named by",
               "set, such as list(set1 = ...)"))
  )
  for (case in errors) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("a kGrid candidate the network refuses is named as one of kGrid", {
  tm <- plantedTwoMode()
  expect_error(selectK(tm$network, kGrid = list(1:2, 1:2, 1), nStart = 1),
               "`kGrid` gives the candidate k = (1, 1, 1): it has 3 entries but the network has 2 set(s)",
               fixed = TRUE)
  expect_error(selectK(tm$network, kGrid = list(1:2, "a"), nStart = 1),
               "`kGrid[[2]]` must hold the candidate numbers of clusters of set 2; found \"a\"",
               fixed = TRUE)
  sel <- withr::with_seed(1, selectK(tm$network, kGrid = list(1:4, 1:2), nStart = 1))
  expect_identical(sel$table$k, paste(rep(1:4, 2), rep(1:2, each = 4), sep = ", "))
})
