# Block densities of a given partition: the worked example, the eps clamp,
# regularisation, empty and single-unit clusters, superblock means, failures.

test_that("the three-unit example gives the densities worked out by hand", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  ignore <- callMeanByBlocks(M, clu, diagonal = "ignore")
  expect_named(ignore, "meansByBlocs")
  expect_identical(ignore$meansByBlocs, array(c(0.99, 0.01, 0.5, 0.5), c(2, 2, 1)))
  same <- callMeanByBlocks(M, clu, diagonal = "same")
  expect_named(same, "meansByBlocs")
  expect_identical(same$meansByBlocs, array(c(0.75, 0.01, 0.5, 0.99), c(2, 2, 1)))
  seperate <- callMeanByBlocks(M, clu, diagonal = "seperate")
  expect_named(seperate, c("meansByBlocs", "meansByCluDiag"))
  expect_identical(seperate$meansByBlocs, ignore$meansByBlocs)
  expect_identical(seperate$meansByCluDiag, matrix(c(0.5, 0.99), 2, 1))
})

test_that("regularisation shrinks every block toward its superblock density", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  p <- 3 / 6   # off-diagonal mean of the one set
  expect_equal(callMeanByBlocks(M, clu, diagonal = "ignore", regularize = TRUE)$meansByBlocs,
               array(c((2 + p) / 3, p / 3, (1 + p) / 3, p), c(2, 2, 1)),
               tolerance = 1e-15)
  q <- 5 / 9   # mean of all nine cells
  expect_equal(callMeanByBlocks(M, clu, diagonal = "same", regularize = TRUE)$meansByBlocs,
               array(c((3 + q) / 5, q / 3, (1 + q) / 3, (1 + q) / 2), c(2, 2, 1)),
               tolerance = 1e-15)
  seperate <- callMeanByBlocks(M, clu, diagonal = "seperate", regularize = TRUE)
  expect_equal(seperate$meansByBlocs,
               array(c((2 + p) / 3, p / 3, (1 + p) / 3, p), c(2, 2, 1)),
               tolerance = 1e-15)
  d <- 2 / 3   # mean of the diagonal cells of the set
  expect_equal(seperate$meansByCluDiag, matrix(c((d + 1) / 3, (d + 1) / 2), 2, 1),
               tolerance = 1e-15)
  # Regularised densities are not clamped by eps.
  expect_identical(
    callMeanByBlocks(M, clu, diagonal = "ignore", regularize = TRUE, eps = 0.4),
    callMeanByBlocks(M, clu, diagonal = "ignore", regularize = TRUE, eps = 0)
  )
  zero <- array(0, c(3, 3, 1))
  expect_identical(callMeanByBlocks(zero, clu, regularize = TRUE)$meansByBlocs,
                   array(0, c(2, 2, 1)))
})

test_that("the eps clamp tests the lower margin first and leaves the margins themselves", {
  # Four units in clusters (0, 0, 1, 1): block means 1, 0, 0.25 and 0.75.
  M <- array(0, c(4, 4, 1))
  M[1:2, 1:2, 1] <- 1
  M[3, 1, 1] <- 1
  M[3:4, 3:4, 1] <- c(1, 1, 1, 0)
  clu <- c(0L, 0L, 1L, 1L)
  means <- function(eps) callMeanByBlocks(M, clu, eps = eps)$meansByBlocs[, , 1]
  block <- function(b00, b10, b01, b11) matrix(c(b00, b10, b01, b11), 2, 2)
  expect_identical(means(0), block(1, 0.25, 0, 0.75))
  expect_identical(means(0.125), block(0.875, 0.25, 0.125, 0.75))
  expect_identical(means(0.25), block(0.75, 0.25, 0.25, 0.75))
  expect_identical(means(0.5), block(0.5, 0.5, 0.5, 0.5))
  # With eps above one half both margins cross and the lower one wins.
  expect_identical(means(0.6), block(1 - 0.6, 0.6, 0.6, 1 - 0.6))
  expect_identical(means(-0.1), block(1, 0.25, 0, 0.75))
})

test_that("clusters without units give NaN blocks, or superblock densities when regularised", {
  M <- array(c(0.2, 0.9, 0.4, 0.1, 0.7, 0.3, 0.8, 0.6, 0.5, 1, 0, 0.25,
               0.35, 0.45, 0.55, 0.65), c(4, 4, 1))
  clu <- c(0L, 0L, 1L, 1L)
  offDiagonal <- M[, , 1][row(M[, , 1]) != col(M[, , 1])]
  for (diagonal in c("same", "ignore", "seperate")) {
    got <- callMeanByBlocks(M, clu, nClu = 3L, diagonal = diagonal)
    im <- got$meansByBlocs[, , 1]
    expect_true(all(is.nan(im[3, 1:2])), info = diagonal)
    expect_true(all(is.nan(im[1:2, 3])), info = diagonal)
    if (diagonal == "same") {
      expect_true(is.nan(im[3, 3]))
    } else {
      expect_equal(im[3, 3], mean(offDiagonal), info = diagonal)
    }
    reg <- callMeanByBlocks(M, clu, nClu = 3L, diagonal = diagonal, regularize = TRUE)
    im <- reg$meansByBlocs[, , 1]
    sb <- if (diagonal == "same") mean(M) else mean(offDiagonal)
    expect_equal(c(im[3, ], im[, 3]), rep(sb, 6), info = diagonal)
    if (diagonal == "seperate") {
      expect_true(is.nan(got$meansByCluDiag[3, 1]))
      expect_equal(reg$meansByCluDiag[3, 1], mean(diag(M[, , 1])))
    }
  }
})

test_that("a cluster of one unit has no cells in its diagonal block unless the diagonal counts", {
  M <- threeUnitNetwork()
  M[3, 3, 1] <- 0.3
  clu <- c(0L, 0L, 1L)
  p <- 3 / 6
  for (regularize in c(FALSE, TRUE)) {
    for (diagonal in c("ignore", "seperate")) {
      got <- callMeanByBlocks(M, clu, diagonal = diagonal, regularize = regularize)
      expect_identical(got$meansByBlocs[2, 2, 1], p, info = paste(diagonal, regularize))
    }
  }
  expect_identical(callMeanByBlocks(M, clu, diagonal = "same")$meansByBlocs[2, 2, 1], 0.3)
  expect_identical(callMeanByBlocks(M, clu, diagonal = "same", eps = 0.4)$meansByBlocs[2, 2, 1],
                   0.4)
  q <- 4.3 / 9
  expect_equal(callMeanByBlocks(M, clu, diagonal = "same", regularize = TRUE)$meansByBlocs[2, 2, 1],
               (0.3 + q) / 2)
  # Its diagonal density under seperate is its one diagonal cell.
  expect_identical(callMeanByBlocks(M, clu, diagonal = "seperate")$meansByCluDiag[2, 1], 0.3)
})

test_that("superblock densities average the cells between whole sets", {
  # Two sets of 2 and 3 units, two clusters each; clusters 1 and 3 are left
  # empty, so with regularisation their blocks show the superblock means.
  M <- array(seq(0.02, 0.98, length.out = 50), c(5, 5, 2))
  M[, , 2] <- M[, , 2]^2
  clu <- c(0L, 0L, 2L, 2L, 2L)
  sets <- list(1:2, 3:5)
  superblock <- function(s, t, r, diagonal) {
    cells <- M[sets[[s]], sets[[t]], r]
    if (s == t && diagonal != "same") cells <- cells[row(cells) != col(cells)]
    mean(cells)
  }
  for (diagonal in c("same", "ignore", "seperate")) {
    got <- callMeanByBlocks(M, clu, nClu = c(2L, 2L), setSizes = c(2L, 3L),
                            diagonal = diagonal, regularize = TRUE)
    for (r in 1:2) {
      im <- got$meansByBlocs[, , r]
      info <- paste(diagonal, r)
      expect_equal(im[2, 4], superblock(1, 2, r, diagonal), info = info)
      expect_equal(im[4, 2], superblock(2, 1, r, diagonal), info = info)
      expect_equal(im[2, 2], superblock(1, 1, r, diagonal), info = info)
      expect_equal(im[4, 4], superblock(2, 2, r, diagonal), info = info)
      expect_equal(im[2, 1], superblock(1, 1, r, diagonal), info = info)
      expect_equal(im[4, 1], superblock(2, 1, r, diagonal), info = info)
      if (diagonal == "seperate") {
        expect_equal(got$meansByCluDiag[2, r], mean(diag(M[1:2, 1:2, r])), info = info)
        expect_equal(got$meansByCluDiag[4, r], mean(diag(M[3:5, 3:5, r])), info = info)
      }
    }
  }
  # The blocks between the sets never treat a cell as diagonal.
  a <- callMeanByBlocks(M, clu, nClu = c(2L, 2L), setSizes = c(2L, 3L),
                        diagonal = "same", regularize = TRUE)$meansByBlocs
  b <- callMeanByBlocks(M, clu, nClu = c(2L, 2L), setSizes = c(2L, 3L),
                        diagonal = "ignore", regularize = TRUE)$meansByBlocs
  expect_identical(a[1:2, 3:4, ], b[1:2, 3:4, ])
  expect_identical(a[3:4, 1:2, ], b[3:4, 1:2, ])
})

test_that("a set of one unit has no off-diagonal cells of its own", {
  M <- array(c(0.4, 0.2, 0.6, 0.8, 0.1, 0.3, 0.5, 0.7, 0.9), c(3, 3, 1))
  clu <- c(0L, 1L, 1L)
  for (regularize in c(FALSE, TRUE)) {
    ignore <- callMeanByBlocks(M, clu, nClu = c(1L, 1L), setSizes = c(1L, 2L),
                               diagonal = "ignore", regularize = regularize)
    expect_true(is.nan(ignore$meansByBlocs[1, 1, 1]), info = regularize)
    seperate <- callMeanByBlocks(M, clu, nClu = c(1L, 1L), setSizes = c(1L, 2L),
                                 diagonal = "seperate", regularize = regularize)
    expect_true(is.nan(seperate$meansByBlocs[1, 1, 1]), info = regularize)
  }
  same <- callMeanByBlocks(M, clu, nClu = c(1L, 1L), setSizes = c(1L, 2L), diagonal = "same")
  expect_identical(same$meansByBlocs[1, 1, 1], 0.4)
  same <- callMeanByBlocks(M, clu, nClu = c(1L, 1L), setSizes = c(1L, 2L),
                           diagonal = "same", regularize = TRUE)
  expect_identical(same$meansByBlocs[1, 1, 1], (0.4 + 0.4) / 2)
})

test_that("set sizes adding up to fewer units leave the trailing units out of the superblocks", {
  M <- array(c(0.4, 0.2, 0.6, 0.8, 0.1, 0.3, 0.5, 0.7, 0.9), c(3, 3, 1))
  got <- callMeanByBlocks(M, c(0L, 0L, 0L), nClu = 2L, setSizes = 2L, regularize = TRUE)
  expect_equal(got$meansByBlocs[2, 2, 1], mean(M[1:2, 1:2, 1]))
})

test_that("with no relations there is nothing to estimate", {
  M <- array(0, c(3, 3, 0))
  for (diagonal in c("same", "ignore", "seperate")) {
    got <- callMeanByBlocks(M, c(0L, 0L, 1L), diagonal = diagonal)
    expect_named(got, "meansByBlocs")
    expect_identical(dim(got$meansByBlocs), c(2L, 2L, 0L))
  }
  # No superblock is taken, so set sizes that do not fit raise nothing.
  expect_identical(dim(callMeanByBlocks(M, c(0L, 0L, 1L), nClu = c(1L, 1L),
                                        setSizes = c(0L, 3L))$meansByBlocs),
                   c(2L, 2L, 0L))
})

test_that("a network without units gives empty densities", {
  M <- array(0, c(0, 0, 2))
  for (diagonal in c("same", "seperate")) {
    got <- callMeanByBlocks(M, integer(0), nClu = integer(0), setSizes = integer(0),
                            diagonal = diagonal)
    expect_named(got, "meansByBlocs")
    expect_identical(dim(got$meansByBlocs), c(0L, 0L, 2L))
  }
})

test_that("set sizes that do not match the network stop at the superblocks", {
  M <- array(0.5, c(4, 4, 1))
  subcube <- "Cube::subcube(): indices out of bounds or incorrectly used"
  for (setSizes in list(c(0L, 4L), c(4L, 0L), c(2L, 0L, 2L), 5L, c(3L, 3L),
                        c(-1L, 5L), c(NA, 4L))) {
    expect_error(callMeanByBlocks(M, rep(0L, 4), nClu = 1L, setSizes = setSizes),
                 subcube, fixed = TRUE, info = paste(setSizes, collapse = " "))
  }
})

test_that("partitions that do not fit the network stop with index errors", {
  M <- array(0.5, c(4, 4, 1))
  for (diagonal in c("same", "ignore", "seperate")) {
    expect_error(callMeanByBlocks(M, c(0L, 1L), nClu = 2L, diagonal = diagonal),
                 "Index out of bounds: [index=2; extent=2].", fixed = TRUE, info = diagonal)
    for (clu in list(c(0L, 0L, 1L, 2L), c(0L, 0L, 1L, -1L), c(0L, 1L, NA, 1L))) {
      expect_error(callMeanByBlocks(M, clu, nClu = 2L, diagonal = diagonal),
                   "Cube::operator(): index out of bounds", fixed = TRUE,
                   info = paste(diagonal, clu))
    }
  }
  # Under seperate the first cell of unit 0 is its diagonal cell.
  for (bad in c(2L, -1L, NA)) {
    expect_error(callMeanByBlocks(M, c(bad, 0L, 1L, 1L), nClu = 2L, diagonal = "seperate"),
                 "Mat::operator(): index out of bounds", fixed = TRUE)
    expect_error(callMeanByBlocks(M, c(bad, 0L, 1L, 1L), nClu = 2L, diagonal = "same"),
                 "Cube::operator(): index out of bounds", fixed = TRUE)
  }
  # Entries of clu past the units of M are not read.
  expect_identical(callMeanByBlocks(M, c(0L, 0L, 1L, 1L, 99L), nClu = 2L),
                   callMeanByBlocks(M, c(0L, 0L, 1L, 1L), nClu = 2L))
})

test_that("the estimation changes no argument and draws no random number", {
  M <- threeUnitNetwork()
  clu <- c(0L, 0L, 1L)
  nClu <- 2L
  setSizes <- 3L
  keep <- list(M + 0, clu + 0L, nClu + 0L, setSizes + 0L)
  set.seed(17)
  before <- .Random.seed
  for (diagonal in c("same", "ignore", "seperate")) {
    for (regularize in c(FALSE, TRUE)) {
      callMeanByBlocks(M, clu, nClu = nClu, setSizes = setSizes, diagonal = diagonal,
                       regularize = regularize)
    }
  }
  expect_identical(list(M, clu, nClu, setSizes), keep)
  # No random number is drawn either.
  expect_identical(.Random.seed, before)
})

test_that("kmBlock reports the same densities for its start as meanByBlocks", {
  M <- array(c(0.2, 0.9, 0.4, 0.1, 0.7, 0.3, 0.8, 0.6, 0.5, 1, 0, 0.25,
               0.35, 0.45, 0.55, 0.65), c(4, 4, 1))
  clu <- c(0L, 1L, 2L, 2L)
  for (diagonal in c("same", "ignore", "seperate")) {
    for (regularize in c(FALSE, TRUE)) {
      means <- callMeanByBlocks(M, clu, nClu = c(2L, 1L), setSizes = c(2L, 2L),
                                diagonal = diagonal, regularize = regularize)
      fit <- callKmBlock(M, clu, nClu = c(2L, 1L), setSizes = c(2L, 2L),
                         diagonal = diagonal, regularize = regularize, maxNoImprove = -1L)
      expect_identical(fit$IM, means$meansByBlocs, info = paste(diagonal, regularize))
    }
  }
})
