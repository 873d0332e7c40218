# The R functions fit and score alike on both engines over random small
# networks and the grid of options the sparse engine serves: the same
# partition from the same start with the same draws, criteria within 1e-9
# relative, the same densities. Tie values carry full mantissas, so that no
# two candidate costs of a pass come within rounding of each other.

engineLayouts <- list(
  oneMode = list(rows = 12L, k = 3L),
  linked = list(rows = 14L, k = c(2L, 3L), setSizes = c(8L, 6L)),
  twoMode = list(rows = 9L, cols = 7L, k = c(3L, 2L))
)

# The same random network as a dense matrix or array and as sparse Matrix
# relations.
enginePair <- function(lay, nRel, undirected, density = 0.35) {
  cols <- if (is.null(lay$cols)) lay$rows else lay$cols
  dense <- array(0, c(lay$rows, cols, nRel))
  for (r in seq_len(nRel)) {
    x <- matrix((runif(lay$rows * cols) < density) * fullPrecisionUniform(lay$rows * cols),
                lay$rows, cols)
    if (undirected) x[lower.tri(x)] <- t(x)[lower.tri(x)]
    dense[, , r] <- x
  }
  sparse <- lapply(seq_len(nRel), function(r) Matrix::Matrix(dense[, , r], sparse = TRUE))
  if (nRel == 1L) list(dense = dense[, , 1], sparse = sparse[[1]])
  else list(dense = dense, sparse = sparse)
}

engineGrid <- function() {
  expand.grid(layout = names(engineLayouts), diagonal = c("same", "ignore"),
              borderType = c("none", "inside", "outside"), regularize = c(FALSE, TRUE),
              stringsAsFactors = FALSE)
}

test_that("over random networks and the option grid the engines agree from the same start", {
  skip_if_not_installed("Matrix")
  withr::local_seed(1430)
  only <- kmControl(nFresh = 0L, nPerturb = 0L, nSplitMerge = 0L, nCross = 0L)
  grid <- engineGrid()
  for (g in seq_len(nrow(grid))) {
    lay <- engineLayouts[[grid$layout[g]]]
    twoMode <- grid$layout[g] == "twoMode"
    nRel <- pickOne(1:3)
    symmetric <- !twoMode && runif(1) < 0.4
    net <- enginePair(lay, nRel, undirected = symmetric)
    sizes <- if (twoMode) c(lay$rows, lay$cols) else if (is.null(lay$setSizes)) lay$rows else lay$setSizes
    K <- sum(lay$k)
    opts <- list(setSizes = lay$setSizes, diagonal = grid$diagonal[g],
                 borderType = grid$borderType[g], regularize = grid$regularize[g],
                 weightClusterSize = pickOne(c(0, 1, 2.5)), eps = pickOne(c(1e-4, 0.05)),
                 unitWeights = if (runif(1) < 0.5) runif(sum(sizes), 0.2, 2),
                 # Symmetric ties are read as undirected unless declared directed.
                 directed = if (symmetric && runif(1) < 0.3) TRUE)
    if (opts$borderType != "none") {
      lower <- array(runif(K * K * nRel, 0, 0.4), c(K, K, nRel))
      opts$lower <- lower
      opts$upper <- lower + runif(K * K * nRel, 0, 0.5)
    }
    start <- randomPartition(sizes, lay$k) + 1L
    info <- sprintf("grid row %d (%s, %d relation(s))", g, grid$layout[g], nRel)

    crit <- lapply(c("dense", "sparse"), function(e) {
      do.call(blockCriterion, c(list(net[[e]], start, k = lay$k), opts, engine = e))
    })
    expect_lte(abs(crit[[2]] - crit[[1]]), 1e-9 * max(1, abs(crit[[1]])), label = info)
    densOpts <- opts[setdiff(names(opts), c("weightClusterSize", "unitWeights"))]
    dens <- lapply(c("dense", "sparse"), function(e) {
      do.call(blockDensities, c(list(net[[e]], start, k = lay$k), densOpts, engine = e))
    })
    expect_equal(dens[[2]], dens[[1]], tolerance = 1e-12, info = info)

    seed <- get(".Random.seed", envir = globalenv())
    fits <- lapply(c("dense", "sparse"), function(e) {
      assign(".Random.seed", seed, envir = globalenv())
      fit <- do.call(kmBlock, c(list(net[[e]], k = lay$k, start = start, nStart = 0L,
                                     maxNoImprove = 3L, control = only), opts, engine = e))
      list(fit = fit, seed = get(".Random.seed", envir = globalenv()))
    })
    dense <- fits[[1]]$fit
    sparse <- fits[[2]]$fit
    expect_identical(c(dense$engine, sparse$engine), c("dense", "sparse"), info = info)
    expect_identical(sparse$sets$directed, dense$sets$directed, info = info)
    expect_identical(fits[[2]]$seed, fits[[1]]$seed, info = info)
    expect_identical(sparse$partition, dense$partition, info = info)
    expect_lte(abs(sparse$criterion - dense$criterion),
               1e-9 * max(1, abs(dense$criterion)), label = info)
    expect_equal(sparse$IM, dense$IM, tolerance = 1e-12, info = info)
  }
})

test_that("selectK runs on the sparse engine and ranks as on the dense one", {
  skip_if_not_installed("Matrix")
  # Planted ties of full-mantissa values: no exact ties between candidates.
  withr::local_seed(1431)
  x <- plantedOneMode()$network
  x <- x * fullPrecisionUniform(length(x))
  sparse <- Matrix::Matrix(x, sparse = TRUE)
  sel <- lapply(c("dense", "sparse"), function(e) {
    withr::with_seed(5, selectK(x, 2:4, nStart = 3L, engine = e))
  })
  expect_identical(vapply(sel[[2]]$fits, function(f) f$engine, ""), rep("sparse", 3))
  expect_identical(sel[[2]]$best, sel[[1]]$best)
  expect_equal(sel[[2]]$table, sel[[1]]$table, tolerance = 1e-9)
  expect_identical(withr::with_seed(5, selectK(sparse, 2:4, nStart = 3L, engine = "sparse"))$best,
                   sel[[1]]$best)
})
