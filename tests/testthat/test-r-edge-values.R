# Values at the edges of what the checks accept (bounds on one side only,
# integer64 input, the smallest eps) give the right fit, not a wrong one
# without a word; values beyond them get the clear error of the error table.

test_that("an absent bound under borderType outside leaves a density as estimated", {
  withr::local_seed(31)
  sim <- plantedOneMode()
  free <- kmBlock(sim$network, 3, nStart = 4)
  clusters <- free$partition
  open <- blockDensities(sim$network, clusters)$IM
  # One bounded block; all others without a bound on either side.
  lower <- upper <- matrix(NA, 3, 3)
  lower[1, 2] <- open[1, 2, 1] - 0.05
  upper[1, 2] <- open[1, 2, 1] + 0.1
  bounded <- blockDensities(sim$network, clusters, borderType = "outside",
                            lower = lower, upper = upper)$IM
  expect_identical(bounded[-4], open[-4])
  expect_identical(bounded[1, 2, 1], lower[1, 2])
  # Diagonal bounds alone, with no block bound at all.
  fit <- kmBlock(sim$network, 3, nStart = 4, diagonal = "separate",
                 borderType = "outside", diagonalLower = 0.2, diagonalUpper = 0.4)
  expect_true(is.finite(fit$criterion))
  expect_true(all(is.finite(fit$IM)))
  plain <- blockDensities(sim$network, fit$partition, diagonal = "separate")
  expect_identical(fit$IM, plain$IM)
})

test_that("integer64 networks, weights and partitions are read by value", {
  skip_if_not_installed("bit64")
  m <- tinyMatrix()
  m64 <- bit64::as.integer64(m)
  dim(m64) <- dim(m)
  dimnames(m64) <- dimnames(m)
  clusters <- c(1, 1, 2, 2)
  expect_identical(blockCriterion(m64, bit64::as.integer64(clusters)),
                   blockCriterion(m, clusters))
  expect_identical(blockDensities(m64, clusters), blockDensities(m, clusters))
  w64 <- bit64::as.integer64(m * 0 + 2)
  dim(w64) <- dim(m)
  expect_identical(blockCriterion(m, clusters, weights = w64),
                   blockCriterion(m, clusters, weights = m * 0 + 2))
  set.seed(3)
  a <- kmBlock(m64, bit64::as.integer64(2), nStart = 3)
  set.seed(3)
  b <- kmBlock(m, 2, nStart = 3)
  expect_identical(a[c("partition", "criterion", "IM")], b[c("partition", "criterion", "IM")])
})

test_that("the smallest accepted eps keeps a pure block's criterion finite", {
  m <- matrix(0, 8, 8)
  m[1:4, 1:4] <- 1
  diag(m) <- 0
  for (eps in c(1e-16, 6e-17)) {
    expect_true(is.finite(blockCriterion(m, rep(1:2, each = 4), eps = eps)), label = eps)
  }
})

test_that("tie values whose embedding distances underflow still give informed starts", {
  # With k = 40, ties of 1e-170 and below (down to the smallest denormal)
  # gave an embedding whose squared distances round to 0, and the spread
  # centres stopped in sample.int: "too few positive probabilities".
  tiny <- withr::with_seed(5, matrix(stats::rbinom(45 * 45, 1, 0.5), 45))
  cases <- expand.grid(value = c(1e-170, 1e-300, 4e-320, 5e-324),
                       engine = c("dense", "sparse"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    m <- tiny * cases$value[i]
    label <- paste(format(cases$value[i]), cases$engine[i])
    # The sparse engine warns that eps hides such blocks, as it should.
    fit <- function() {
      withCallingHandlers(
        withr::with_seed(1, kmBlock(m, 40, nStart = 2, engine = cases$engine[i],
                                    control = kmControl(maxStarts = 4))),
        warning = function(w) {
          if (grepl("above the mean density", conditionMessage(w))) invokeRestart("muffleWarning")
        })
    }
    first <- fit()
    expect_true(all(tabulate(first$partition, 40) > 0), label = label)
    expect_identical(fit()$partition, first$partition, label = label)
  }
  # Distinct rows whose squared distances round to 0: the centres are drawn
  # uniformly among the rows not drawn yet, all distinct.
  x <- cbind(seq_len(50) * 1e-170, 0)
  centres <- withr::with_seed(1, Tessarin:::spreadCentres(x, 40))
  expect_identical(nrow(unique(centres)), 40L)
  # An embedding of ordinary scale is left as it is; a tiny one is scaled by
  # a power of two.
  expect_identical(Tessarin:::scaledUp(x * 1e150), x * 1e150)
  for (small in list(x, x * 1e-150, cbind(c(5e-324, 1e-323), 0))) {
    y <- Tessarin:::scaledUp(small)
    # Exact: every ratio of coordinates is kept.
    expect_identical(y[, 1] / y[1, 1], small[, 1] / small[1, 1])
    expect_true(max(abs(y)) >= 0.5 && max(abs(y)) < 1)
  }
})

test_that("the squared distances of the spread centres are the doubles of rowSums()", {
  # The R expression the compiled distances stand for: every draw of a
  # centre is weighted by these doubles, so a last bit changes the start.
  inR <- function(x, i) rowSums((x - rep(x[i, ], each = nrow(x)))^2)
  withr::local_seed(5)
  # A row whose squares, 1 and forty of 2^-58, sum to 1 + 2^-52 in long
  # double and to 1 in double: the order and width of the accumulator show.
  wide <- rbind(0, c(1, rep(2^-29, 40)), c(-1, rep(-2^-29, 40)))
  cases <- list(
    normal = matrix(rnorm(60), 20),
    cancelling = cbind(1e16 + 0:9, rnorm(10), -1e-16 * (0:9)),
    wide = wide,
    huge = cbind(c(1e300, -1e300, 0, 1), c(1e308, -1e308, 1, 0)),
    tiny = cbind(c(5e-324, 1e-323, 0, -5e-324), c(1e-310, 0, 2e-310, 1e-300)),
    special = cbind(c(Inf, -Inf, NaN, 1, NA), c(1, Inf, 0, NA, 2)),
    oneColumn = matrix(rnorm(7), 7),
    oneRow = matrix(rnorm(5), 1),
    signedZeros = cbind(c(0, -0, 0), c(-0, 0, 1)),
    manyRows = matrix(runif(3 * 10050) * 10^sample(-8:8, 3 * 10050, TRUE), ncol = 3)
  )
  for (nm in names(cases)) {
    x <- cases[[nm]]
    for (i in unique(c(1L, nrow(x), sample.int(nrow(x), min(3L, nrow(x)))))) {
      expect_identical(Tessarin:::rowDistances(x, i), inR(x, i), label = sprintf("%s, row %d", nm, i))
    }
  }
  if (.Machine$sizeof.longdouble > 0L) {
    expect_identical(Tessarin:::rowDistances(wide, 1L)[2], 1 + 2^-52)
  }
  # The spread centres themselves, drawn from the same distances and the same
  # draws, match the R expression's.
  spreadInR <- function(x, k) {
    n <- nrow(x)
    chosen <- sample.int(n, 1L)
    nearest <- inR(x, chosen)
    for (j in seq_len(k - 1L)) {
      nxt <- sample.int(n, 1L, prob = nearest)
      chosen <- c(chosen, nxt)
      nearest <- pmin(nearest, inR(x, nxt))
    }
    x[chosen, , drop = FALSE]
  }
  x <- cases$manyRows
  expect_identical(withr::with_seed(2, Tessarin:::spreadCentres(x, 12L)),
                   withr::with_seed(2, spreadInR(x, 12L)))
  expect_error(Tessarin:::rowDistances(matrix(1:4, 2), 1L),
               "x must be a double matrix", fixed = TRUE)
  expect_error(Tessarin:::rowDistances(matrix(0, 2, 2), 3L), "row 3 of 2", fixed = TRUE)
})
