# The counts of counted cells and the lists of counted ties are read from
# the arrays in compiled code; plain-R versions of both must agree exactly.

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
    net <- list(M = M, W = W, setSizes = setSizes)
    label <- paste(cs$diagonal, cs$sets, "sets", cs$nRel, "relations")
    expect_identical(Tessarin:::countedCellsOf(net, cs$diagonal),
                     referenceCounted(net, cs$diagonal), label = label)
    expect_identical(Tessarin:::countedTiesOf(net), referenceTies(net), label = label)
  }
})

test_that("the counting routines refuse arrays of the wrong shape", {
  expect_error(Tessarin:::.countedCellsRoutine(matrix(1, 3, 3), 3L, FALSE), "n x n x R array")
  expect_error(Tessarin:::.countedCellsRoutine(array(1, c(3, 3, 1)), c(1L, 1L), FALSE),
               "add up to 2, not to the 3 units")
  expect_error(Tessarin:::.countedTiesRoutine(array(1, c(3, 3, 1)), array(1, c(3, 3, 2))),
               "same dimensions")
})
