# Arguments that claim far more sets, units or clusters than the network has
# end in an R error before anything of that size is allocated or walked.
# Set sizes near the integer limit once overflowed the 32-bit running sums of
# the set bounds (undefined behaviour, reported by the sanitizer build); the
# bounds are now summed in 64 bits and a sum beyond an R integer is missing.

hugeClaimNetwork <- function() {
  M <- array(c(0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0), c(4, 4, 1))
  list(M = M, W = array(1, dim(M)), clu = c(0L, 0L, 1L, 1L))
}

test_that("huge claims end in an error naming what cannot be done", {
  x <- hugeClaimNetwork()
  big <- .Machine$integer.max
  crit <- function(nClusters, setSizes) {
    callCritFunction(x$M, x$clu, weights = x$W, nClusters = nClusters,
                     setSizes = setSizes)
  }
  means <- function(nClu, setSizes) {
    callMeanByBlocks(x$M, x$clu, nClu = nClu, setSizes = setSizes)
  }
  fit <- function(setSizes, nClu) {
    callKmBlock(x$M, x$clu, weights = x$W, setSizes = setSizes, nClu = nClu,
                maxNoImprove = 2L)
  }
  subcube <- "Cube::subcube(): indices out of bounds or incorrectly used"
  tooLarge <- "Cube::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  cases <- list(
    list(function() crit(2L, c(big, big)), subcube),
    list(function() crit(2L, c(big, 1L)), subcube),
    list(function() crit(2L, c(1L, big, big, 1L)), subcube),
    list(function() crit(2L, c(-big, -big)), subcube),
    # An exact first bound holding every unit, then bounds that overflow.
    list(function() crit(2L, c(4L, big, big)), subcube),
    list(function() means(2L, c(big, big)), subcube),
    list(function() means(c(1L, 1L), c(big, big, big)), subcube),
    list(function() crit(70000L, 4L), tooLarge),
    list(function() means(70000L, 4L), tooLarge),
    list(function() fit(c(big, big), c(1L, 1L)),
         "Invalid argument: setSizes add up to 4294967294 units but M has 4"),
    list(function() fit(4L, 70000L),
         paste("Invalid argument: set 1 has 4 units but 70000 clusters; a set needs",
               "at least as many units as clusters")),
    list(function() means(c(big, 1L), c(2L, 2L)),
         "Invalid argument: nClu adds up to 2147483648 clusters, more than can be indexed")
  )
  for (case in cases) {
    expect_error(case[[1]](), case[[2]], fixed = TRUE)
  }
})
