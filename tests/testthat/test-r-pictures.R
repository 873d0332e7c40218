# Pictures of fits of every size: the colour scale fitted to the densities,
# labels kept apart, missing and ignored cells, the ties of a large sparse
# fit drawn without its n x n arrays.

test_that("the colour scale is fitted to the densities present", {
  cases <- list(
    list("0 to 0.9: linear up to a round number", c(0.9, 0.1, 0, 0.35), 0, "linear", 1),
    list("sparse blocks, 0.0005 to 0.34: log", c(0.342, 0.0005, 0.01, 0.002), 0, "log", 0.342),
    list("empty blocks held at eps are no span", c(0.8, 1e-4, 0.3, 1e-4), 1e-4, "linear", 0.8),
    list("all 0: a scale from 0 to 1", c(0, 0, 0), 0, "linear", 1),
    list("NA blocks are left out", c(NA, 0.02, 0.01), 0, "linear", 0.02),
    list("one positive density, not a span", c(0, 0.002), 0, "linear", 0.002)
  )
  for (case in cases) {
    s <- densityScale(case[[2]], floor = case[[3]])
    expect_identical(s$type, case[[4]], label = case[[1]])
    expect_equal(max(s$ticks), case[[5]], label = case[[1]])
    expect_identical(length(s$labels), length(s$ticks), label = case[[1]])
  }
  # distinct densities get distinct colours, the darkest the densest, on
  # either scale
  for (d in list(c(0.000, 0.002, 0.05, 0.342), c(0, 0.1, 0.4, 0.8))) {
    s <- densityScale(d)
    expect_identical(anyDuplicated(s$colour(d)), 0L, label = paste(d, collapse = " "))
    expect_identical(s$colour(max(d)), s$palette[length(s$palette)])
    expect_identical(s$colour(0), s$palette[1])
  }
  expect_identical(densityScale(c(0.9, 0.1), "log")$type, "log")
  expect_identical(densityScale(c(0.342, 0.0005), "linear")$type, "linear")
  expect_error(plot(kmBlock(tinyMatrix(), 2, nStart = 1), scale = "sqrt"),
               "`scale` must be one of \"auto\", \"linear\", \"log\"", fixed = TRUE)
})

test_that("labels are moved apart, never overlapped, and kept in the axis", {
  cases <- list(
    list("apart already: left where they are", c(1, 3, 5), c(1, 1, 1), 6, c(1, 3, 5)),
    list("two narrow clusters side by side", c(2, 2.2, 5), c(1, 1, 1), 6, NULL),
    list("at the end of the axis", c(0.1, 5.9), c(1, 1), 6, c(0.5, 5.5)),
    list("crowded", c(3, 3, 3, 3), c(1.5, 1.5, 1.5, 1.5), 6, c(0.75, 2.25, 3.75, 5.25))
  )
  for (case in cases) {
    at <- spreadLabels(case[[2]], case[[3]], case[[4]])
    o <- order(at)
    gaps <- diff(at[o]) - (case[[3]][o][-1] + case[[3]][o][-length(o)]) / 2
    expect_true(all(gaps >= -1e-12), label = case[[1]])
    expect_true(all(at - case[[3]] / 2 >= -1e-12 & at + case[[3]] / 2 <= case[[4]] + 1e-12),
                label = case[[1]])
    if (!is.null(case[[5]])) expect_equal(at, case[[5]], label = case[[1]])
  }
})

test_that("a fit's own missing cells, and the diagonal it ignores, are read and drawn as such", {
  A <- plantedOneMode()$network
  A[2, 5] <- A[9, 1] <- NA
  fit <- withr::with_seed(1, kmBlock(A, 3, na = "absent", nStart = 2))
  ties <- pictureTies(fit, A, list())[[1]]
  expect_setequal(split(ties$missing, row(ties$missing)), list(c(2L, 5L), c(9L, 1L)))
  expect_identical(nrow(ties$ties), as.integer(sum(A > 0, na.rm = TRUE)))
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(fit, A, file = path), path)
  # an undirected network's pairs in both of their cells, a two-mode one's
  # incidence only
  S <- plantedOneMode()$network
  S[lower.tri(S)] <- t(S)[lower.tri(S)]
  und <- withr::with_seed(1, kmBlock(S, 2, directed = FALSE, nStart = 1))
  cells <- pictureTies(und, S, list())[[1]]$ties
  expect_identical(nrow(cells), as.integer(sum(S > 0)))
  expect_true(all(S[cells] > 0))
  tm <- plantedTwoMode()
  two <- withr::with_seed(1, kmBlock(tm$network, c(2, 2), nStart = 1))
  inc <- pictureTies(two, tm$network, list())
  expect_identical(nrow(inc[[2]]$ties), as.integer(sum(tm$network[, , 2] > 0)))
  expect_true(all(inc[[2]]$ties[, 2] > 14L))
  expect_error(plot(fit, A[-1, -1]), "`network` has 14 units but the fit has 15", fixed = TRUE)
})

test_that("a large sparse fit is drawn from its blocks and sparse ties, without the dense arrays", {
  n <- 12000
  sizes <- c(6000, 4000, 2000)
  p <- matrix(2e-5, 3, 3)
  diag(p) <- c(2e-4, 5e-4, 2e-3)
  A <- plantedSparseBlocks(sizes, p)
  # Peak megabytes of the R heap while `expr` runs.
  peakOf <- function(expr) {
    gc(reset = TRUE)
    before <- sum(gc()[, 2])
    force(expr)
    sum(gc()[, 6]) - before
  }
  fitPeak <- peakOf(fit <- withr::with_seed(1, kmBlock(A, 3, nStart = 1, engine = "sparse",
                                                       eps = 1e-8,
                                                       control = kmControl(maxStarts = 2))))
  # The dense arrays would take 16 n^2 bytes (2.3 GB): any reading of them is
  # refused under this limit.
  withr::local_options(Tessarin.maxBytes = 1e7)
  expect_error(fitted(fit), "Tessarin.maxBytes", fixed = TRUE)
  path <- withr::local_tempfile(fileext = ".png")
  plotPeak <- peakOf(plot(fit, A, file = path, width = 400, height = 400))
  expect_gt(file.size(path), 1000)
  expect_lt(plotPeak, 2 * fitPeak)
  expect_identical(densityScale(shownDensities(fit, 1), floor = 1e-8)$type, "log")
})

test_that("the pictures of small fits and of the choice of k", {
  skip_if_not_installed("vdiffr")
  skip_on_cran()
  # a two-mode fit with missing ties, a narrow cluster and the row names
  # below the panel
  tm <- plantedTwoMode()$network
  tm[1, 2, 1] <- tm[3, 7, 2] <- NA
  two <- withr::with_seed(2, kmBlock(tm, c(3, 2), na = "absent", nStart = 4))
  vdiffr::expect_doppelganger("two-mode fit with missing ties", function() plot(two, tm))
  # sparse blocks on a log scale, the ties as a raster
  A <- as.matrix(plantedSparseBlocks(c(40, 30, 10), matrix(c(0.3, 0.01, 0.02,
                                                            0.005, 0.2, 0.01,
                                                            0.02, 0.01, 0.5), 3)))
  fit <- withr::with_seed(2, kmBlock(A, 3, nStart = 4, eps = 1e-6))
  vdiffr::expect_doppelganger("log scale and raster", function() plot(fit, A, maxCells = 20))
  vdiffr::expect_doppelganger("densities only, linear scale",
                              function() plot(fit, scale = "linear"))
  grid <- withr::with_seed(3, selectK(plantedTwoMode()$network, kGrid = list(1:3, 1:2),
                                      nStart = 2))
  vdiffr::expect_doppelganger("two-mode grid of k as a heat map", function() plot(grid))
  expect_identical(plot(grid, which = "ICL", file = withr::local_tempfile(fileext = ".png")),
                   grid$table)
})
