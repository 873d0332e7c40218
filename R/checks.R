# Argument checks and the wording of their messages. Every check runs in R
# before any routine; each error names the argument, says what was expected
# and what was found.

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

# The diagonal treatment; "seperate" is read as "separate".
checkDiagonal <- function(diagonal) {
  checkKeyword(diagonal, "diagonal", c("ignore", "same", "separate"),
               aliases = c(seperate = "separate"))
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
    argError(paste0("`k` has %d entries but the network has %d sets; give one number per set ",
                    "or a single number for all"),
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

checkEps <- function(eps, regularize, family = bernoulli()) {
  eps <- plainNumbers(eps, "eps")
  families <- familyNames(family)
  if (!"bernoulli" %in% families) return(checkRateEps(eps, regularize, families))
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

# Without 0/1 ties eps is the floor of a rate (counts), which must be above
# 0 unless the rates are regularised, and means of real values have none.
checkRateEps <- function(eps, regularize, families) {
  if (!checkmate::test_number(eps, finite = TRUE)) {
    argError("`eps` must be a single finite number; found %s", found(eps))
  }
  if (any(families %in% c("poisson", "dcpoisson")) && !(eps > 0 || (regularize && eps == 0))) {
    argError(paste0("`eps` must be above 0 (the floor of a block rate)%s; found %s. A rate ",
                    "of 0 meeting a count above 0 makes the criterion Inf"),
             if (regularize) " or 0 with regularize = TRUE" else "", format(eps))
  }
  as.double(eps)
}

describeObject <- function(x) {
  d <- dim(x)
  if (!is.null(d)) {
    return(sprintf("%s of dimensions %s", class(x)[1], paste(d, collapse = " x ")))
  }
  sprintf("%s of length %d", class(x)[1], length(x))
}

deparseShort <- function(x) {
  s <- paste(deparse(x, width.cutoff = 60L), collapse = " ")
  if (nchar(s) > 60L) s <- paste0(substr(s, 1L, 57L), "...")
  s
}

listOrNone <- function(x) if (length(x)) paste(x, collapse = ", ") else "none"

checkSetSizes <- function(setSizes, n) {
  if (!is.numeric(setSizes) || length(setSizes) == 0L || anyNA(setSizes) ||
      any(setSizes != round(setSizes)) || any(setSizes < 1)) {
    argError("`setSizes` must be a vector of whole numbers of at least 1, one per set; found %s",
             deparseShort(setSizes))
  }
  if (sum(setSizes) != n) {
    argError("`setSizes` must add up to the %d units of `network`; they add up to %s",
             as.integer(n), format(sum(setSizes)))
  }
  invisible(TRUE)
}
