# Degree correction: the exposures of the units, from their degrees, that a
# degree-corrected Poisson model ("dcpoisson") gives the cells. In relation
# r the cell (i, j) is exposed e_i^out e_j^in, where e_i^out is unit i's
# out-degree (the sum of its counted row cells) over the mean out-degree of
# its set, and e_j^in likewise from the columns; an undirected network has
# one degree per unit, and a two-mode network row degrees for its first set
# and column degrees for its second. A unit of degree 0 has exposure 0 (and
# so does every unit of a set whose degrees are all 0). Both engines' routines
# take the exposures as an n x 2 x R array (out, in); the dense engine's
# degrees are weighted (the sum of w x over a unit's counted cells), so that
# with weights of 0 and 1 both readings of a network give the same ones.

# The exposures from the degrees (two n x R matrices) of units in sets of
# the given sizes: the n x 2 x R array of the sparse routines.
exposuresFromDegrees <- function(outDegree, inDegree, setSizes) {
  sets <- rep(seq_along(setSizes), setSizes)
  relative <- function(d) {
    m <- stats::ave(d, sets)
    ifelse(m > 0, d / m, 0)
  }
  nRel <- ncol(outDegree)
  e <- array(0, c(nrow(outDegree), 2L, nRel),
             dimnames = list(NULL, c("out", "in"), NULL))
  for (r in seq_len(nRel)) {
    e[, 1L, r] <- relative(outDegree[, r])
    e[, 2L, r] <- relative(inDegree[, r])
  }
  e
}

# The exposures of a sparse network as the sparse routines read it: its
# relations (n x n dgCMatrix objects), the counted superblocks (S x S x R,
# 0 or 1), the set sizes, whether it is directed, and the diagonal
# ("same" counts a unit's tie with itself in its degree, "ignore" does not).
degreeExposures <- function(relations, counted, setSizes, directed, diagonal) {
  degrees <- relationDegrees(relations, counted, setSizes, directed, diagonal)
  exposuresFromDegrees(degrees$out, degrees$`in`, setSizes)
}

# The degrees themselves (two n x R matrices, out and in), as above.
relationDegrees <- function(relations, counted, setSizes, directed, diagonal) {
  n <- sum(setSizes)
  sets <- rep(seq_along(setSizes), setSizes)
  nRel <- length(relations)
  outDegree <- inDegree <- matrix(0, n, nRel)
  for (r in seq_len(nRel)) {
    ties <- methods::as(relations[[r]], "TsparseMatrix")
    i <- ties@i + 1L
    j <- ties@j + 1L
    keep <- counted[cbind(sets[i], sets[j], r)] == 1L &
      (diagonal == "same" | i != j)
    outDegree[, r] <- sumBy(ties@x[keep], i[keep], n)
    inDegree[, r] <- if (isFALSE(directed)) outDegree[, r] else
      sumBy(ties@x[keep], j[keep], n)
  }
  list(out = outDegree, `in` = inDegree)
}

# The same from the dense arrays of the model (n x n x R ties and cell
# weights), whose undirected networks count each pair once, in one of its
# two cells: a unit's degree adds its counted row and column cells.
denseDegreeExposures <- function(M, W, setSizes, directed, diagonal) {
  degrees <- denseRelationDegrees(M, W, directed, diagonal)
  exposuresFromDegrees(degrees$out, degrees$`in`, setSizes)
}

# A unit's tie with itself is a counted cell unless the diagonal is ignored:
# under diagonal = "separate" it has its own rate, but its expected count is
# still e_i^out e_i^in times that rate, so a unit whose only ties are to
# itself must have exposures above 0.
denseRelationDegrees <- function(M, W, directed, diagonal) {
  n <- dim(M)[1]
  nRel <- dim(M)[3]
  outDegree <- inDegree <- matrix(0, n, nRel)
  for (r in seq_len(nRel)) {
    x <- M[, , r]
    # No weights: every cell weighs 1.
    if (!is.null(W)) {
      x <- x * W[, , r]
      x[W[, , r] == 0] <- 0
    }
    if (diagonal == "ignore") diag(x) <- 0
    if (isFALSE(directed)) {
      outDegree[, r] <- inDegree[, r] <- rowSums(x) + colSums(x) - diag(x)
    } else {
      outDegree[, r] <- rowSums(x)
      inDegree[, r] <- colSums(x)
    }
  }
  list(out = outDegree, `in` = inDegree)
}

# The sums of `x` by the units `at` (1 to n), 0 for a unit without a value.
sumBy <- function(x, at, n) {
  out <- numeric(n)
  if (length(x)) {
    s <- rowsum(x, at)
    out[as.integer(rownames(s))] <- s[, 1]
  }
  out
}

# What the ICL charges the unit parameters of degree-corrected relation r:
# half the log of the ties each is estimated from (its degree, at least 1),
# the free share of them (n - K of n units per direction). A unit's
# parameter is known from its ties, not from all the cells of the network,
# so charging it log(cells) as BIC charges a relation's parameters would
# refuse degree correction on every sparse network.
unitParameterPenalty <- function(degrees, r, setSizes, k, directed, twoMode) {
  n <- sum(setSizes)
  share <- if (n > 0) (n - sum(k)) / n else 0
  logs <- function(d) sum(log(pmax(d, 1)))
  sets <- rep(seq_along(setSizes), setSizes)
  if (twoMode) {
    total <- logs(degrees$out[sets == 1L, r]) + logs(degrees$`in`[sets == 2L, r])
  } else if (isFALSE(directed)) {
    total <- logs(degrees$out[, r])
  } else {
    total <- logs(degrees$out[, r]) + logs(degrees$`in`[, r])
  }
  share * total
}
