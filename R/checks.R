# Argument checks run in R before any routine: each error names the argument,
# says what was expected and what was found.

argError <- function(...) stop(sprintf(...), call. = FALSE)

found <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.character(x)) return(paste0("\"", paste(x, collapse = "\", \""), "\""))
  deparseShort(x)
}

# Numbers as users may hold them: an integer64 (bit64) vector stores its
# values as the bit patterns of doubles, so it is converted by value; dates,
# times, durations and factors are not numbers of this model and are refused.
plainNumbers <- function(x, name) {
  if (!is.object(x)) return(x)
  if (inherits(x, "integer64")) {
    y <- suppressWarnings(as.double(x))
    if (!is.null(dim(x))) dim(y) <- dim(x)
    if (!is.null(dimnames(x))) dimnames(y) <- dimnames(x)
    if (is.null(dim(x)) && !is.null(names(x))) names(y) <- names(x)
    return(y)
  }
  if (inherits(x, c("factor", "Date", "POSIXt", "difftime"))) {
    argError("`%s` must hold plain numbers; found an object of class \"%s\"",
             name, class(x)[1])
  }
  x
}

checkFlag <- function(x, name) {
  if (!checkmate::test_flag(x)) {
    argError("`%s` must be TRUE or FALSE; found %s", name, found(x))
  }
  x
}

checkNumber <- function(x, name, lower = -Inf, upper = Inf) {
  x <- plainNumbers(x, name)
  if (!checkmate::test_number(x, lower = lower, upper = upper, finite = TRUE)) {
    argError("`%s` must be a single finite number in [%s, %s]; found %s",
             name, format(lower), format(upper), found(x))
  }
  as.double(x)
}

# Cluster labels: whole numbers from 1 up to the largest integer R holds.
isLabelVector <- function(p, n) {
  is.numeric(p) && length(p) == n && !anyNA(p) && all(is.finite(p)) &&
    all(p == round(p)) && all(p >= 1) && all(p <= .Machine$integer.max)
}

checkCount <- function(x, name, min = 0L) {
  x <- plainNumbers(x, name)
  if (!checkmate::test_int(x, lower = min)) {
    argError("`%s` must be a single whole number of at least %d; found %s",
             name, as.integer(min), found(x))
  }
  as.integer(round(x))
}

# A keyword from a list of choices, in any letter case.
checkKeyword <- function(x, name, choices, aliases = NULL) {
  shown <- paste0("\"", choices, "\"", collapse = ", ")
  if (!checkmate::test_string(x)) {
    argError("`%s` must be one of %s; found %s", name, shown, found(x))
  }
  key <- tolower(x)
  if (!is.null(aliases) && key %in% names(aliases)) key <- aliases[[key]]
  if (!key %in% choices) {
    argError("`%s` must be one of %s; found %s", name, shown, found(x))
  }
  key
}

# The diagonal treatment, as the routines spell it.
checkDiagonal <- function(diagonal) {
  key <- checkKeyword(diagonal, "diagonal", c("ignore", "same", "separate"),
                      aliases = c(seperate = "separate"))
  if (key == "separate") "seperate" else key
}

checkK <- function(k, setSizes, setNames) {
  k <- plainNumbers(k, "k")
  nSets <- length(setSizes)
  if (!is.numeric(k) || length(k) == 0L || anyNA(k) || any(k != round(k)) ||
      any(k < 1)) {
    argError("`k` must hold whole numbers of at least 1 (clusters per set); found %s",
             found(k))
  }
  if (length(k) > nSets) {
    argError("`k` has %d entries but the network has %d set(s); give one number of clusters per set",
             length(k), nSets)
  }
  if (length(k) != 1L && length(k) != nSets) {
    argError("`k` has %d entries but the network has %d sets; give one number per set or a single number for all",
             length(k), nSets)
  }
  k <- as.integer(rep_len(k, nSets))
  tooMany <- which(k > setSizes)
  if (length(tooMany)) {
    s <- tooMany[1]
    argError("`k` asks for %d clusters in set \"%s\", which has only %d units",
             k[s], setNames[s], setSizes[s])
  }
  k
}

checkUnitWeights <- function(unitWeights, n) {
  if (is.null(unitWeights)) return(rep(1, n))
  unitWeights <- plainNumbers(unitWeights, "unitWeights")
  if (!is.numeric(unitWeights) || length(unitWeights) != n || anyNA(unitWeights) ||
      any(!is.finite(unitWeights)) || any(unitWeights < 0)) {
    argError("`unitWeights` must be %d finite numbers of at least 0, one per unit; found %s",
             as.integer(n), describeObject(unitWeights))
  }
  as.double(unitWeights)
}

checkEps <- function(eps, regularize) {
  eps <- plainNumbers(eps, "eps")
  if (!checkmate::test_number(eps, finite = TRUE)) {
    argError("`eps` must be a single number in (0, 0.5); found %s", found(eps))
  }
  # Densities are kept in [eps, 1 - eps]: where 1 - eps rounds to 1, a pure
  # block gets density 1 and its cells a criterion term of 0 x log(0).
  if (eps > 0 && 1 - eps == 1) {
    argError(paste0(
      "`eps` must be large enough that 1 - eps is below 1 in double precision ",
      "(above %s); found %s"), format(.Machine$double.neg.eps / 2, digits = 2),
      format(eps))
  }
  if (!regularize && !(eps > 0 && eps < 0.5)) {
    argError(paste0(
      "`eps` must lie strictly between 0 and 0.5 when regularize = FALSE; found %s. ",
      "A block density of exactly 0 or 1 meeting a tie of the same value makes ",
      "the criterion NaN"), format(eps))
  }
  if (regularize && !(eps >= 0 && eps < 0.5)) {
    argError("`eps` must lie in [0, 0.5); found %s", format(eps))
  }
  as.double(eps)
}

checkDots <- function(...) {
  if (...length() > 0L) {
    nm <- names(list(...))
    if (is.null(nm)) nm <- rep("", ...length())
    nm[!nzchar(nm)] <- "<unnamed>"
    argError("unknown argument(s): %s; check the spelling against the help page",
             paste(nm, collapse = ", "))
  }
}

# Density bounds of the blocks (K x K x R) and, under the separate diagonal,
# of the diagonal densities (K x R), as the routines take them. NA means no
# bound. Finite bounds are kept `margin` away from 0 and 1, so that no bound
# can move a density onto 0 or 1.
prepareBounds <- function(borderType, lower, upper, diagonalLower, diagonalUpper,
                          diagonal, nClusters, nRel, margin) {
  if (borderType == "none") {
    if (!is.null(lower) || !is.null(upper) || !is.null(diagonalLower) ||
        !is.null(diagonalUpper)) {
      argError("density bounds were given but `borderType` is \"none\"; use borderType = \"inside\" (keep densities within the bounds) or \"outside\"")
    }
    return(list(lower = NULL, upper = NULL, diagonalLower = NULL,
                diagonalUpper = NULL, given = NULL))
  }
  if (is.null(lower) && is.null(upper) &&
      (diagonal != "seperate" || (is.null(diagonalLower) && is.null(diagonalUpper)))) {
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
    checkBoundValues(b, name)
    b <- array(as.double(b), shape)
    b[is.na(b)] <- absent
    fin <- is.finite(b)
    b[fin] <- pmin(pmax(b[fin], margin), 1 - margin)
    b
  }
  mat <- function(b, name, absent) {
    shape <- c(nClusters, nRel)
    if (is.null(b)) return(matrix(absent, nClusters, nRel))
    b <- plainNumbers(b, name)
    if (is.numeric(b) && length(b) == 1L) b <- matrix(b, nClusters, nRel)
    if (!is.null(dim(b)) && length(dim(b)) == 1L) b <- matrix(b, ncol = 1L)
    if (is.null(dim(b)) && nRel == 1L && length(b) == nClusters) b <- matrix(b, ncol = 1L)
    if (!(is.numeric(b) || is.logical(b)) || !identical(as.integer(dim(b)), as.integer(shape))) {
      argError("`%s` must be a %s matrix of densities (clusters x relations); found %s",
               name, paste(shape, collapse = " x "), describeObject(b))
    }
    checkBoundValues(b, name)
    b <- matrix(as.double(b), nClusters, nRel)
    b[is.na(b)] <- absent
    fin <- is.finite(b)
    b[fin] <- pmin(pmax(b[fin], margin), 1 - margin)
    b
  }
  out <- list(lower = cube(lower, "lower", -Inf), upper = cube(upper, "upper", Inf),
              diagonalLower = NULL, diagonalUpper = NULL,
              given = list(lower = lower, upper = upper,
                           diagonalLower = diagonalLower, diagonalUpper = diagonalUpper))
  if (diagonal == "seperate") {
    # Inside bounds replace a diagonal density by its raw mean held into the
    # bounds; an absent bound would let it reach 0 or 1.
    lo <- if (borderType == "inside") margin else -Inf
    hi <- if (borderType == "inside") 1 - margin else Inf
    out$diagonalLower <- mat(diagonalLower, "diagonalLower", lo)
    out$diagonalUpper <- mat(diagonalUpper, "diagonalUpper", hi)
  } else if (!is.null(diagonalLower) || !is.null(diagonalUpper)) {
    argError("`diagonalLower` and `diagonalUpper` bound the diagonal densities and need diagonal = \"separate\"; found diagonal = \"%s\"",
             diagonal)
  }
  checkCrossedBounds(out$lower, out$upper, "lower", "upper")
  if (!is.null(out$diagonalLower)) {
    checkCrossedBounds(out$diagonalLower, out$diagonalUpper, "diagonalLower", "diagonalUpper")
  }
  if (borderType == "outside") {
    # Outside bounds move a density lying between them to the nearer one.
    # Between -Inf and Inf both are equally far, so a density without either
    # bound would go to Inf: an empty interval leaves it as estimated.
    out$upper[out$lower == -Inf & out$upper == Inf] <- -Inf
    if (!is.null(out$diagonalLower)) {
      out$diagonalUpper[out$diagonalLower == -Inf & out$diagonalUpper == Inf] <- -Inf
    }
  }
  out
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

checkBoundValues <- function(b, name) {
  v <- as.double(b)
  bad <- !is.na(v) & is.finite(v) & (v < 0 | v > 1)
  if (any(bad)) {
    argError("`%s` must hold densities in [0, 1] (NA for no bound); found %s",
             name, format(v[bad][1]))
  }
}
