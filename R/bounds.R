# Density bounds: the user's lower and upper bounds as the routines take them.

# Density bounds of the blocks (K x K x R) and, under the separate diagonal,
# of the diagonal densities (K x R), as the routines take them. NA means no
# bound. Finite bounds are kept `margin` inside the family's range of means
# (`meanRange`, [0, 1] for tie probabilities), so that no bound can move a
# density onto an end of it.
prepareBounds <- function(borderType, lower, upper, diagonalLower, diagonalUpper,
                          diagonal, nClusters, nRel, margin, meanRange,
                          ranges = matrix(meanRange, 2L, nRel)) {
  if (borderType == "none") {
    if (!is.null(lower) || !is.null(upper) || !is.null(diagonalLower) ||
        !is.null(diagonalUpper)) {
      argError(paste0("density bounds were given but `borderType` is \"none\"; use ",
                      "borderType = \"inside\" (keep densities within the bounds) or \"outside\""))
    }
    return(list(lower = NULL, upper = NULL, diagonalLower = NULL,
                diagonalUpper = NULL, given = NULL))
  }
  if (is.null(lower) && is.null(upper) &&
      (diagonal != "separate" || (is.null(diagonalLower) && is.null(diagonalUpper)))) {
    argError("`borderType` is \"%s\" but neither `lower` nor `upper` was given", borderType)
  }
  cube <- function(b, name, absent) {
    shape <- c(nClusters, nClusters, nRel)
    if (is.null(b)) return(array(absent, shape))
    b <- plainNumbers(b, name)
    if (is.numeric(b) && length(b) == 1L) b <- array(b, shape)
    if (is.matrix(b) && nRel == 1L) b <- array(b, c(dim(b), 1L))
    if (!(is.numeric(b) || is.logical(b)) || !identical(as.integer(dim(b)), as.integer(shape))) {
      argError("`%s` must be a %s array of densities (clusters x clusters x relations); found %s",
               name, paste(shape, collapse = " x "), describeObject(b))
    }
    b <- array(as.double(b), shape)
    for (r in seq_len(nRel)) b[, , r] <- holdInRange(b[, , r], name, ranges[, r], margin, absent)
    b
  }
  mat <- function(b, name, absent) {
    shape <- c(nClusters, nRel)
    if (is.null(b)) return(matrix(absent, nClusters, nRel, byrow = TRUE))
    b <- plainNumbers(b, name)
    if (is.numeric(b) && length(b) == 1L) b <- matrix(b, nClusters, nRel)
    if (!is.null(dim(b)) && length(dim(b)) == 1L) b <- matrix(b, ncol = 1L)
    if (is.null(dim(b)) && nRel == 1L && length(b) == nClusters) b <- matrix(b, ncol = 1L)
    if (!(is.numeric(b) || is.logical(b)) || !identical(as.integer(dim(b)), as.integer(shape))) {
      argError("`%s` must be a %s matrix of densities (clusters x relations); found %s",
               name, paste(shape, collapse = " x "), describeObject(b))
    }
    b <- matrix(as.double(b), nClusters, nRel)
    for (r in seq_len(nRel)) b[, r] <- holdInRange(b[, r], name, ranges[, r], margin, absent[r])
    b
  }
  out <- list(lower = cube(lower, "lower", -Inf), upper = cube(upper, "upper", Inf),
              diagonalLower = NULL, diagonalUpper = NULL,
              given = list(lower = lower, upper = upper,
                           diagonalLower = diagonalLower, diagonalUpper = diagonalUpper))
  if (diagonal == "separate") {
    # Inside bounds replace a diagonal density by its raw mean held into the
    # bounds; an absent bound would let it reach an end of the range.
    lo <- if (borderType == "inside") ranges[1, ] + margin else rep(-Inf, nRel)
    hi <- if (borderType == "inside") ranges[2, ] - margin else rep(Inf, nRel)
    out$diagonalLower <- mat(diagonalLower, "diagonalLower", lo)
    out$diagonalUpper <- mat(diagonalUpper, "diagonalUpper", hi)
  } else if (!is.null(diagonalLower) || !is.null(diagonalUpper)) {
    argError(paste0("`diagonalLower` and `diagonalUpper` bound the diagonal densities and need ",
                    "diagonal = \"separate\"; found diagonal = \"%s\""),
             diagonal)
  }
  checkCrossedBounds(out$lower, out$upper, "lower", "upper")
  if (!is.null(out$diagonalLower)) {
    checkCrossedBounds(out$diagonalLower, out$diagonalUpper, "diagonalLower", "diagonalUpper")
  }
  if (borderType == "outside") {
    checkPairedBounds(out$lower, out$upper, "lower", "upper")
    # Outside bounds move a density lying between them to the nearer one.
    # Between -Inf and Inf both are equally far, so a density without either
    # bound would go to Inf: an empty interval leaves it as estimated.
    out$upper[out$lower == -Inf & out$upper == Inf] <- -Inf
    if (!is.null(out$diagonalLower)) {
      checkPairedBounds(out$diagonalLower, out$diagonalUpper, "diagonalLower",
                        "diagonalUpper")
      out$diagonalUpper[out$diagonalLower == -Inf & out$diagonalUpper == Inf] <- -Inf
    }
  }
  out
}

# Bounds of one relation checked against its family's range of means and
# held `margin` inside it; NA (no bound) becomes `absent`.
holdInRange <- function(b, name, range, margin, absent) {
  checkBoundValues(b, name, range)
  b[is.na(b)] <- absent
  fin <- is.finite(b)
  b[fin] <- pmin(pmax(b[fin], range[1] + margin), range[2] - margin)
  b
}

# Bounds of Gaussian relations on the routines' scale: divided by the
# relation's scale, as its values are.
boundsToRoutineScale <- function(bounds, valued) {
  if (is.null(valued)) return(bounds)
  for (r in which(valued$families == "gaussian")) {
    s <- valued$scales[[r]]
    for (nm in c("lower", "upper")) {
      if (!is.null(bounds[[nm]])) bounds[[nm]][, , r] <- bounds[[nm]][, , r] / s
    }
    for (nm in c("diagonalLower", "diagonalUpper")) {
      if (!is.null(bounds[[nm]])) bounds[[nm]][, r] <- bounds[[nm]][, r] / s
    }
  }
  bounds
}

# Outside bounds exclude the interval between them. With one of them absent
# the interval would reach to -Inf or Inf, and a lone lower bound would then
# hold a density down to it, the opposite of what it reads as: refused.
checkPairedBounds <- function(lower, upper, lowerName, upperName) {
  single <- xor(lower == -Inf, upper == Inf)
  if (any(single)) {
    i <- which(single)[1]
    at <- arrayInd(i, dim(lower))
    argError(paste0("under borderType \"outside\" a density needs both bounds or ",
                    "neither (the bounds are the ends of the excluded interval); ",
                    "at [%s] only `%s` is given"), paste(at, collapse = ", "),
             if (lower[i] == -Inf) upperName else lowerName)
  }
}

# A lower bound above its upper bound has no density to hold: refused.
checkCrossedBounds <- function(lower, upper, lowerName, upperName) {
  crossed <- lower > upper
  if (any(crossed)) {
    at <- arrayInd(which(crossed)[1], dim(lower))
    argError("`%s` must not exceed `%s`; at [%s] the lower bound is %s and the upper %s",
             lowerName, upperName, paste(at, collapse = ", "),
             format(lower[crossed][1]), format(upper[crossed][1]))
  }
}

checkBoundValues <- function(b, name, meanRange) {
  v <- as.double(b)
  bad <- !is.na(v) & is.finite(v) & (v < meanRange[1] | v > meanRange[2])
  if (any(bad)) {
    argError("`%s` must hold densities in %s (NA for no bound); found %s",
             name, rangeText(meanRange), format(v[bad][1]))
  }
}
