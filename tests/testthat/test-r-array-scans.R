# The counts of counted cells (of sets and of blocks), the lists of counted
# ties and the first asymmetric pair of a relation are read from the arrays
# in compiled code; plain-R versions must agree exactly, also for a network
# without weights (W NULL: every cell weighs 1).

referenceCounted <- function(net, diagonal) {
  S <- length(net$setSizes)
  nRel <- dim(net$M)[3]
  sets <- rep(seq_len(S), net$setSizes)
  n <- length(sets)
  offDiag <- array(0, c(S, S, nRel))
  diag <- matrix(0, S, nRel)
  for (r in seq_len(nRel)) {
    cw <- (net$W[, , r] > 0) + 0
    for (a in seq_len(S)) for (b in seq_len(S)) {
      block <- cw[sets == a, sets == b, drop = FALSE]
      if (a == b && diagonal != "same") block[cbind(seq_len(nrow(block)), seq_len(nrow(block)))] <- 0
      offDiag[a, b, r] <- sum(block)
    }
    if (diagonal == "separate") diag[, r] <- tapply(diag(cw), sets, sum)
  }
  list(offDiag = offDiag, diag = diag)
}

referenceBlockCounts <- function(model, clu) {
  net <- model$net
  K <- sum(model$k)
  n <- length(clu)
  nRel <- dim(net$M)[3]
  diagonal <- model$settings$diagonal
  dg <- cbind(seq_len(n), seq_len(n))
  present <- sort(unique(clu))
  blocks <- array(0, c(K, K, nRel))
  diag <- matrix(0, K, nRel)
  for (r in seq_len(nRel)) {
    cw <- slice(net$W, r) > 0
    # An undirected network counts a pair in the cell above the diagonal;
    # both blocks of the pair's clusters have it.
    if (identical(net$directed, FALSE)) cw <- cw | t(cw)
    d <- cw[dg]
    if (diagonal != "same") cw[dg] <- FALSE
    blocks[present, present, r] <- t(rowsum(t(rowsum(cw + 0, clu, reorder = TRUE)), clu,
                                            reorder = TRUE))
    diag[present, r] <- rowsum(d + 0, clu, reorder = TRUE)[, 1]
  }
  list(blocks = blocks, diag = diag)
}

referenceTies <- function(net) {
  at <- which(net$M != 0 & net$W > 0)
  idx <- arrayInd(at, dim(net$M))
  list(i = idx[, 1], j = idx[, 2], relation = idx[, 3], x = net$M[at])
}

test_that("counted cells and counted ties agree with plain R", {
  withr::local_seed(11)
  cases <- expand.grid(diagonal = c("ignore", "same", "separate"), sets = 1:3,
                       nRel = 1:2, stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    cs <- cases[case, ]
    setSizes <- as.integer(sample(3:9, cs$sets, replace = TRUE))
    n <- sum(setSizes)
    M <- array(rbinom(n * n * cs$nRel, 1, 0.4) * sample(c(1, 0.5), n * n * cs$nRel, TRUE),
               c(n, n, cs$nRel))
    W <- array(sample(c(0, 0.5, 1, 2), n * n * cs$nRel, TRUE), c(n, n, cs$nRel))
    k <- pmin(setSizes, 3L)
    clu <- unlist(lapply(seq_along(k), function(s) {
      sum(k[seq_len(s - 1L)]) + sample(rep_len(seq_len(k[s]), setSizes[s]))
    }))
    for (weights in c("given", "none")) {
      net <- list(M = M, W = if (weights == "given") W, setSizes = setSizes)
      ones <- list(M = M, W = if (weights == "given") W else array(1, dim(M)),
                   setSizes = setSizes)
      label <- paste(cs$diagonal, cs$sets, "sets", cs$nRel, "relations, weights", weights)
      expect_identical(Tessarin:::countedCellsOf(net, cs$diagonal),
                       referenceCounted(ones, cs$diagonal), label = label)
      expect_identical(Tessarin:::countedTiesOf(net), referenceTies(ones), label = label)
      for (directed in c(TRUE, FALSE)) {
        net$directed <- ones$directed <- directed
        model <- list(net = net, k = k, settings = list(diagonal = cs$diagonal), engine = "dense")
        expect_identical(Tessarin:::blockCounts(model, clu),
                         referenceBlockCounts(modifyList(model, list(net = ones)), clu),
                         label = paste(label, if (directed) "directed" else "undirected"))
      }
    }
  }
})

test_that("the nonzero count of an input is that of sum(x != 0, na.rm = TRUE)", {
  inputs <- list(
    double = c(0, 1, -0, 0.5, NA, NaN, Inf, -Inf, -2),
    integer = c(0L, 3L, NA, -1L, 0L),
    logical = c(TRUE, FALSE, NA, TRUE),
    matrix = matrix(c(0, 1, 1, NA, 0, 2), 2),
    array = array(c(1L, 0L, 0L, 5L, NA, 0L, 1L, 1L), c(2, 2, 2)),
    empty = numeric(0)
  )
  for (kind in names(inputs)) {
    x <- inputs[[kind]]
    expect_identical(Tessarin:::nonzeroCount(x), as.double(sum(x != 0, na.rm = TRUE)),
                     label = kind)
  }
  expect_error(Tessarin:::nonzeroCount(c("a", "b")), "double, integer or logical", fixed = TRUE)
})

referenceAsymmetry <- function(m) {
  tm <- t(m)
  same <- (m == tm) | (is.na(m) & is.na(tm))
  same[is.na(same)] <- FALSE
  if (all(same)) return(NULL)
  as.vector(arrayInd(which(!same)[1], dim(m)))
}

test_that("the first asymmetric pair agrees with plain R, missing values included", {
  withr::local_seed(12)
  for (case in 1:30) {
    n <- sample(1:7, 1)
    m <- matrix(sample(c(0, 1, 0.5), n * n, TRUE), n)
    m[lower.tri(m)] <- t(m)[lower.tri(m)]
    # Symmetric, or broken in a few cells, with NA and NaN here and there.
    broken <- sample(n * n, min(n * n, sample(0:2, 1)))
    if (case %% 3 != 0) m[broken] <- sample(c(0, 1, NA, NaN), 1)
    a <- array(c(t(m), m), c(n, n, 2))
    expect_identical(Tessarin:::firstAsymmetry(a, 2L), referenceAsymmetry(m),
                     label = paste("case", case))
  }
})

test_that("the counting routines refuse arrays of the wrong shape", {
  a <- array(1, c(3, 3, 1))
  # The tie array gives the shape; the weights, when given, must have it.
  for (W in list(NULL, a)) {
    expect_error(Tessarin:::.countedCellsRoutine(matrix(1, 3, 3), W, rep(0L, 3), 1L, FALSE,
                                                 FALSE), "M must be an n x n x R array")
    expect_error(Tessarin:::.countedCellsRoutine(a, W, c(0L, 1L), 2L, FALSE, FALSE),
                 "one group of 0 to 1 per unit")
    expect_error(Tessarin:::.countedCellsRoutine(a, W, c(0L, 2L, 1L), 2L, FALSE, FALSE),
                 "groups\\[2\\] is not a group")
    expect_error(Tessarin:::.countedTiesRoutine(matrix(1, 3, 3), W), "M must be an n x n x R array")
  }
  expect_error(Tessarin:::.countedCellsRoutine(a, matrix(1, 3, 3), rep(0L, 3), 1L, FALSE, FALSE),
               "weights must be an n x n x R array")
  expect_error(Tessarin:::.countedCellsRoutine(a, array(1, c(3, 3, 2)), rep(0L, 3), 1L, FALSE,
                                               FALSE), "same dimensions")
  expect_error(Tessarin:::.countedTiesRoutine(array(1, c(3, 3, 1)), array(1, c(3, 3, 2))),
               "same dimensions")
  expect_error(Tessarin:::.firstAsymmetryRoutine(array(1, c(3, 3, 1)), 2L), "relation 2 of 1")
})
