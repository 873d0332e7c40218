# Scoring a fit again gives the fit back: blockCriterion(network, fit) is the
# fit's criterion and blockDensities(network, fit) its block and diagonal
# densities, to the bit, for every diagonal treatment, border type and layout
# of sets. The settings, the bounds and the set sizes travel from the fit to
# the scoring call, so any of them lost on the way shows here; the same
# settings given by hand, and the reference criterion of the fit's own
# densities, must agree too.

# The three layouts: the network, clusters per set, the set sizes to give
# kmBlock(), and the square form the core sees (ties M and cell weights W,
# units x units x relations). The square networks get self-ties, so that the
# diagonal treatments and the diagonal bounds have cells to work on; the
# units of a two-mode network have none.
scoringLayouts <- function() {
  one <- withSelfTies(plantedOneMode()$network, 31)
  linked <- plantedLinkedSets()
  linkedNet <- withSelfTies(linked$network, 32)
  twoMode <- plantedTwoMode()$network
  list(
    "one set" = list(network = one, k = 3, setSizes = NULL,
                     M = array(one, c(dim(one), 1)),
                     W = array(1, c(dim(one), 1))),
    "two linked sets" = list(network = linkedNet, k = c(2, 2),
                             setSizes = linked$setSizes,
                             M = array(linkedNet, c(dim(linkedNet), 1)),
                             W = array(1, c(dim(linkedNet), 1))),
    "two-mode" = c(list(network = twoMode, k = c(2, 2), setSizes = NULL),
                   squareTwoMode(twoMode))
  )
}

withSelfTies <- function(m, seed) {
  diag(m) <- withr::with_seed(seed, stats::rbinom(nrow(m), 1, 0.5))
  m
}

# A rows x columns x relations network as the core sees it: rows then columns
# as units, each tie counted once from its row to its column.
squareTwoMode <- function(x) {
  n1 <- dim(x)[1]
  n <- n1 + dim(x)[2]
  cols <- (n1 + 1):n
  M <- W <- array(0, c(n, n, dim(x)[3]))
  for (r in seq_len(dim(x)[3])) {
    M[1:n1, cols, r] <- x[, , r]
    M[cols, 1:n1, r] <- t(x[, , r])
    W[1:n1, cols, r] <- 1
  }
  list(M = M, W = W)
}

# Bounds for K clusters and R relations (K is 3 or 4). Blocks (1, 1) and
# (1, K) have a bound on one side only (under "outside", where bounds come in
# pairs, the other one near 1 or 0). (1, K - 1), (2, K) and (K, 1) have
# both, lower <= upper since crossed bounds are refused: a narrow interval
# that "inside" moves most densities into, a wide one that "outside" moves
# most densities out of, and one between. Every other block has neither
# bound and is left as estimated under both border types. In a two-mode
# layout only the blocks from the row clusters (1, 2) to the column clusters
# (3, 4) have counted cells; three of the bounded blocks are among them. The
# diagonal densities of clusters 1 to 3 get a lower bound, an upper one or
# both; the others none.
scoringBounds <- function(K, R, borderType) {
  lower <- upper <- array(NA_real_, c(K, K, R))
  lower[1, 1, ] <- 0.95
  upper[1, K, ] <- 0.05
  lower[1, K - 1, ] <- 0.5
  upper[1, K - 1, ] <- 0.6
  lower[2, K, ] <- 0.05
  upper[2, K, ] <- 0.95
  lower[K, 1, ] <- 0.3
  upper[K, 1, ] <- 0.7
  diagonalLower <- diagonalUpper <- matrix(NA_real_, K, R)
  diagonalLower[1, ] <- 0.2
  diagonalUpper[2, ] <- 0.4
  diagonalLower[3, ] <- 0.45
  diagonalUpper[3, ] <- 0.55
  if (borderType == "outside") {
    # Outside bounds come in pairs, the ends of the excluded interval.
    upper[1, 1, ] <- 0.99
    lower[1, K, ] <- 0.01
    diagonalUpper[1, ] <- 0.99
    diagonalLower[2, ] <- 0.01
  }
  list(lower = lower, upper = upper, diagonalLower = diagonalLower,
       diagonalUpper = diagonalUpper)
}

# Whether densities keep to their bounds: inside them under "inside"; under
# "outside" none strictly between them, an absent side counting as -Inf or
# Inf. Blocks without counted cells (NA) and densities without any bound are
# not judged.
boundsHeld <- function(densities, lower, upper, borderType) {
  lo <- ifelse(is.na(lower), -Inf, lower)
  hi <- ifelse(is.na(upper), Inf, upper)
  judged <- !is.na(densities) & !(is.na(lower) & is.na(upper))
  held <- if (borderType == "inside") {
    densities >= lo & densities <= hi
  } else {
    !(densities > lo & densities < hi)
  }
  all(held[judged])
}

test_that("scoring a fit gives its criterion and densities for every diagonal, border type and layout", {
  layouts <- scoringLayouts()
  cases <- expand.grid(diagonal = c("ignore", "same", "separate"),
                       borderType = c("none", "inside", "outside"),
                       layout = names(layouts), stringsAsFactors = FALSE)
  for (case in seq_len(nrow(cases))) {
    diagonal <- cases$diagonal[case]
    borderType <- cases$borderType[case]
    layout <- layouts[[cases$layout[case]]]
    label <- paste(cases[case, ], collapse = ", ")
    K <- sum(layout$k)
    R <- dim(layout$M)[3]
    settings <- list(k = layout$k, setSizes = layout$setSizes,
                     diagonal = diagonal, borderType = borderType)
    if (borderType != "none") {
      bounds <- scoringBounds(K, R, borderType)
      if (diagonal != "separate") {
        bounds[c("diagonalLower", "diagonalUpper")] <- NULL
      }
      settings <- c(settings, bounds)
    }
    fit <- withr::with_seed(case, do.call(kmBlock, c(
      list(layout$network, nStart = 3, control = kmControl(nPerturb = 2)),
      settings)))
    expect_true(is.finite(fit$criterion), label = label)
    if (borderType != "none") {
      expect_true(boundsHeld(fit$IM, bounds$lower, bounds$upper, borderType),
                  label = label)
    }
    if (borderType != "none" && diagonal == "separate") {
      expect_true(boundsHeld(fit$diagonalDensities, bounds$diagonalLower,
                             bounds$diagonalUpper, borderType), label = label)
    }

    expect_identical(blockCriterion(layout$network, fit), fit$criterion,
                     label = label)
    densities <- blockDensities(layout$network, fit)
    expect_identical(densities$IM, fit$IM, label = label)
    expect_identical(densities$diagonal, fit$diagonalDensities, label = label)
    expect_identical(is.null(fit$diagonalDensities), diagonal != "separate",
                     label = label)

    # The settings given by hand instead of read from the fit.
    byHand <- c(list(layout$network, fit$partition), settings)
    expect_identical(do.call(blockCriterion, byHand), fit$criterion,
                     label = label)
    densitiesByHand <- do.call(blockDensities, byHand)
    expect_identical(densitiesByHand$IM, fit$IM, label = label)
    expect_identical(densitiesByHand$diagonal, fit$diagonalDensities,
                     label = label)

    # The criterion of the fit's partition under the densities it shows.
    setSizes <- layout$setSizes
    if (is.null(setSizes)) setSizes <- unname(fit$sets$setSizes)
    expect_identical(
      refCriterionOfPartition(layout$M, layout$W, unname(fit$partition),
                              unname(fit$k), setSizes, fit$IM,
                              fit$diagonalDensities, diagonal),
      fit$criterion, label = label)
  }
})
