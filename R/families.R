# Tie models as family objects, in the manner of stats::binomial(): what the
# R layer asks of a model (the values its ties may take and the advice when
# they do not, the range of its means, draws, expected values, free
# parameters and constants), so that inputs, simulation, bounds, plots and
# the ICL ask the family instead of assuming 0/1 ties.

# The Bernoulli tie model: a tie value in [0, 1] read as a tie probability,
# one density per block. Its functions are defined once, outside the object,
# so that every bernoulli() is identical() to every other and a fit that
# keeps one compares equal to another fit of the same data.
bernoulli <- function() {
  structure(list(
    name = "bernoulli",
    # Means (block densities) lie in this range: bounds are held inside it
    # and plots shade across it.
    meanRange = c(0, 1),
    # What a mean of this model is, as drawn by simulateBlockmodel().
    meanName = "probabilities",
    checkTies = bernoulliCheckTies,
    draw = bernoulliDraw,
    expected = blockMeansExpected,
    # Free parameters of a block with counted cells (and of a diagonal under
    # diagonal = "separate"), and those of the whole fit beyond the blocks
    # (per relation or per unit): none for this model.
    blockParameters = 1L,
    extraParameters = noExtraParameters,
    logLikConstant = noLogLikConstant
  ), class = "tessarinFamily")
}

# Counts between units, one rate per block: a cell's tie value is a draw of
# the Poisson law of its block's rate. Rates are floored at `eps`.
poisson <- function() {
  structure(list(
    name = "poisson",
    meanRange = c(0, Inf),
    meanName = "rates",
    checkTies = countsCheckTies,
    draw = poissonDraw,
    expected = blockMeansExpected,
    blockParameters = 1L,
    extraParameters = noExtraParameters,
    logLikConstant = poissonLogLikConstant
  ), class = "tessarinFamily")
}

# Real-valued ties, one mean per block and one variance per relation (one
# per block would degenerate on constant blocks and cost K^2 parameters).
gaussian <- function() {
  structure(list(
    name = "gaussian",
    meanRange = c(-Inf, Inf),
    meanName = "means",
    checkTies = realCheckTies,
    draw = gaussianDraw,
    expected = blockMeansExpected,
    blockParameters = 1L,
    extraParameters = oneVariance,
    logLikConstant = gaussianLogLikConstant
  ), class = "tessarinFamily")
}

# Degree-corrected counts: the expected count of a cell is
# theta_i theta_j omega_ab, the unit parameters fixed from the degrees
# before the fit (see unitExposures()). Its block means are the rates
# lambda_ab of the exposures; a fit reports omega_ab and theta.
dcpoisson <- function() {
  structure(list(
    name = "dcpoisson",
    meanRange = c(0, Inf),
    meanName = "rates",
    checkTies = dcpoissonCheckTies,
    draw = poissonDraw,
    expected = degreeCorrectedExpected,
    blockParameters = 1L,
    extraParameters = freeUnitParameters,
    logLikConstant = poissonLogLikConstant
  ), class = "tessarinFamily")
}

# The families a user may name, by name.
familyConstructors <- function() {
  list(bernoulli = bernoulli, poisson = poisson, gaussian = gaussian, dcpoisson = dcpoisson)
}

# A user's `family` as family objects: one family for every relation (a
# single family object) or one per relation (a list of them, class
# "tessarinFamilyList"), each given as the name of a model in any letter
# case ("poisson"), its object, or the poisson() and gaussian() of stats
# with their canonical links, which a glm user will type. Tessarin's own
# constructors are not exported: poisson() and gaussian() would mask the
# ones of stats in the user's session and break glm(family = poisson).
resolveFamily <- function(family, name = "family") {
  if (is.character(family) && length(family) > 1L) family <- as.list(family)
  if (is.list(family) && is.null(names(family)) &&
      !inherits(family, c("tessarinFamily", "family"))) {
    if (!length(family)) argError("`%s` must name at least one family; found an empty list", name)
    out <- lapply(seq_along(family), function(r) {
      resolveOneFamily(family[[r]], sprintf("%s[[%d]]", name, r))
    })
    names(out) <- NULL
    if (all(vapply(out, function(f) identical(f, out[[1]]), logical(1)))) return(out[[1]])
    return(structure(out, class = "tessarinFamilyList"))
  }
  resolveOneFamily(family, name)
}

resolveOneFamily <- function(family, name) {
  known <- familyConstructors()
  shown <- paste0("\"", names(known), "\"", collapse = ", ")
  expected <- sprintf("one of %s (a name, the function or its object, such as %s())",
                      shown, names(known)[1])
  if (inherits(family, "tessarinFamily")) {
    made <- if (is.list(family) && checkmate::test_string(family$name)) known[[family$name]]
    if (is.function(made) && setequal(names(family), names(made()))) return(family)
    argError("`%s` must be %s; found a \"tessarinFamily\" object that none of them makes",
             name, expected)
  }
  if (is.function(family)) {
    for (nm in names(known)) if (identical(family, known[[nm]])) return(known[[nm]]())
    if (identical(family, stats::poisson)) return(poisson())
    if (identical(family, stats::gaussian)) return(gaussian())
    argError("`%s` must be %s; found a function that makes none of them", name, expected)
  }
  if (inherits(family, "family")) {
    canonical <- c(poisson = "log", gaussian = "identity")
    if (family$family %in% names(canonical) &&
        identical(family$link, canonical[[family$family]])) {
      return(known[[family$family]]())
    }
    if (family$family %in% names(canonical)) {
      argError("`%s` must be %s; found the %s family of stats::glm() with link %s, not %s",
               name, expected, found(family$family), found(family$link),
               found(canonical[[family$family]]))
    }
    argError("`%s` must be %s; found the %s family of stats::glm(), which is not a tie model",
             name, expected, found(family$family))
  }
  if (!checkmate::test_string(family) || !tolower(family) %in% names(known)) {
    argError("`%s` must be %s; found %s", name, expected, found(family))
  }
  known[[tolower(family)]]()
}

# The family of every relation, of `nRel`: one family recycled, or one per
# relation.
relationFamilies <- function(family, nRel) {
  if (inherits(family, "tessarinFamily")) return(rep(list(family), nRel))
  if (length(family) != nRel) {
    argError(paste0("`family` must give one family for every relation or one per relation ",
                    "(%d); found %d"), nRel, length(family))
  }
  unclass(family)
}

# The family setting of a fit; fits made before fits kept one are Bernoulli
# fits.
fitFamily <- function(fit) {
  family <- fit$settings$family
  if (is.null(family)) bernoulli() else family
}

# The family of each relation of a fit, as a list of family objects.
fitFamilies <- function(fit) relationFamilies(fitFamily(fit), length(fit$relationNames))

# The names of the families of a `family` setting, one per family given.
familyNames <- function(family) {
  if (inherits(family, "tessarinFamily")) family$name else
    vapply(family, function(f) f$name, character(1))
}

# The names of the families of a model's relations.
modelFamilyNames <- function(model) {
  vapply(relationFamilies(model$settings$family, relationCount(model$net)),
         function(f) f$name, character(1))
}

#' @noRd
#' @export
print.tessarinFamily <- function(x, ...) {
  cat(sprintf("Tie model: %s (means in %s)\n", x$name, rangeText(x$meanRange)))
  invisible(x)
}

# A range as written in messages: [0, 1], or [0, Inf) where an end is open.
rangeText <- function(range) {
  sprintf("%s%s, %s%s", if (is.finite(range[1])) "[" else "(", format(range[1]),
          format(range[2]), if (is.finite(range[2])) "]" else ")")
}

# Tie values of a network as a storage of the reading holds them (the dense
# array or the sparse relations; missing values already dealt with): each in
# [0, 1], else refused at the first bad cell with what to do about it.
# `fromGraph`: the values came from a graph object. `rel`: the relations this
# family models (NULL: all of them).
bernoulliCheckTies <- function(x, store, fromGraph = FALSE, rel = NULL) {
  lim <- store$range(x, rel)
  if (lim[1] < 0 || lim[2] > 1) {
    bad <- store$firstCell(x, function(v) !is.na(v) & (v < 0 | v > 1), rel)
    argError("`network` must hold tie values in [0, 1] (tie probabilities); found %s at %s. %s",
             format(bad$value), bad$at,
             probabilityAdvice(lim, store$wholeNumbers(x, rel), fromGraph, rel))
  }
  invisible(TRUE)
}

# What to do with tie values outside [0, 1]: counts or weights are binarised
# or rescaled, or fitted by the model of their kind; a graph's values come
# from its edge attribute or, without one, from the number of edges between
# two vertices. `rel`: the relation, where each relation has a family of its
# own; the advice is then about that relation and its entry of `family`, as
# binarising the whole network would spoil the relations of other families.
probabilityAdvice <- function(lim, whole, fromGraph, rel = NULL) {
  subject <- if (is.null(rel)) "the network" else sprintf("relation %d", rel)
  instead <- function(family) {
    if (is.null(rel)) return(sprintf("family = \"%s\"", family))
    sprintf("\"%s\" as entry %d of `family`", family, rel)
  }
  if (lim[1] < 0) {
    return(paste0("Negative values have no meaning as ties: rescale ", subject, " to [0, 1], ",
                  "or fit them as real values with ", instead("gaussian")))
  }
  advice <- if (is.null(rel)) {
    sprintf(paste0("The network holds %s: binarise it (network > 0) or rescale it to ",
                   "[0, 1] (network / max(network)) before fitting"),
            if (whole) "counts" else "weights above 1")
  } else {
    sprintf("Relation %d holds %s: binarise it or rescale it to [0, 1] before fitting", rel,
            if (whole) "counts" else "weights above 1")
  }
  if (fromGraph) {
    advice <- paste0(advice, "; for a graph, `attr` names the edge attribute read as the tie ",
                     "value (NULL: 1 per edge, so that only multiple edges give counts: ",
                     "igraph::simplify() merges them)")
  }
  paste0(advice, if (whole) "; or fit the counts as they are with " else
    "; or fit the weights as they are with ", instead(if (whole) "poisson" else "gaussian"))
}

# Counts: finite values of at least 0 (whole or not: a rate model reads any
# such value).
countsCheckTies <- function(x, store, fromGraph = FALSE, rel = NULL, family = "poisson") {
  lim <- store$range(x, rel)
  if (lim[1] < 0 || !is.finite(lim[2])) {
    bad <- store$firstCell(x, function(v) !is.na(v) & (v < 0 | !is.finite(v)), rel)
    advice <- if (bad$value < 0) {
      ". Negative values are no counts: family = \"gaussian\" fits real values"
    }
    argError(paste0("`network` must hold counts of at least 0 for family \"%s\"; found %s ",
                    "at %s%s"), family, format(bad$value), bad$at, if (is.null(advice)) "" else advice)
  }
  invisible(TRUE)
}

dcpoissonCheckTies <- function(x, store, fromGraph = FALSE, rel = NULL) {
  countsCheckTies(x, store, fromGraph, rel, family = "dcpoisson")
}

realCheckTies <- function(x, store, fromGraph = FALSE, rel = NULL) {
  lim <- store$range(x, rel)
  if (!all(is.finite(lim))) {
    bad <- store$firstCell(x, function(v) !is.na(v) & !is.finite(v), rel)
    argError("`network` must hold finite tie values for family \"gaussian\"; found %s at %s",
             format(bad$value), bad$at)
  }
  invisible(TRUE)
}

# n tie values drawn with the expected values `mean`: a 0/1 draw per cell,
# a count, or a real value of the relation's variance.
bernoulliDraw <- function(n, mean, variance = NULL) stats::rbinom(n, 1L, mean)
poissonDraw <- function(n, mean, variance = NULL) stats::rpois(n, mean)
gaussianDraw <- function(n, mean, variance = 1) stats::rnorm(n, mean, sqrt(variance))

# The expected value of each cell from its block's mean (`means`, cells in
# any shape) and the units at its ends (`from`, `to`, unit numbers in the
# shape of `means`) in relation `r`: the block mean itself, for a model
# without unit parameters, which leaves `from` and `to` unevaluated.
blockMeansExpected <- function(means, from, to, fit, r = 1L) means

# theta_i theta_j omega_ab: the fit's means of a degree-corrected relation
# are the expected counts between whole clusters (omega).
degreeCorrectedExpected <- function(means, from, to, fit, r = 1L) {
  theta <- fit$unitParameters[[r]]
  expected <- means * theta$out[from] * theta[["in"]][to]
  if (is.null(fit$diagonalDensities)) return(expected)
  # A diagonal omega is the expected total of its cluster's own cells,
  # lambda sum e_i^out e_i^in: a unit's share is its theta^out theta^in over
  # the cluster's sum of them.
  self <- from == to
  clu <- unname(fit$partition)
  own <- unname(theta$out * theta[["in"]])
  shares <- tabulateSums(own, clu, sum(fit$k))[clu[from[self]]]
  expected[self] <- ifelse(shares > 0, expected[self] / shares, 0)
  expected
}

# Free parameters of relation `r` of a fit beyond its blocks: none, one
# variance, or the unit parameters of the degrees (n - k per set and
# direction, as theta sums to 1 in each cluster; an undirected relation has
# one direction, a two-mode one the rows' out- and the columns' in-degrees).
noExtraParameters <- function(fit, r = 1L) 0L
oneVariance <- function(fit, r = 1L) 1L
freeUnitParameters <- function(fit, r = 1L) {
  free <- as.integer(fit$sets$setSizes - fit$k)
  if (fit$sets$twoMode) return(sum(free))
  if (isFALSE(fit$sets$directed)) sum(free) else 2L * sum(free)
}

# The part of minus the log-likelihood of relation `r` that the criterion
# leaves out, at the model's cell weights or, with `unitScale`, at weight 1
# for every counted cell (the ICL's scale): none when the likelihood of a
# tie is its probability. `fitted`: the partition and the densities on the
# routines' scale, for a family whose constant depends on them.
noLogLikConstant <- function(model, unitScale, r = 1L, fitted = NULL) 0

# log(x!) (and, degree-corrected, -x log(e_i e_j)), summed when the network
# was read (valuedConstants()).
poissonLogLikConstant <- function(model, unitScale, r = 1L, fitted = NULL) {
  model$valued$constants[if (unitScale) "unit" else "fit", r]
}

# The variance of a relation is its maximum-likelihood value given the
# partition, sigma^2 = SSE / W: minus the log-likelihood is then
# W / 2 (log(2 pi sigma^2) + 1), of which the criterion holds SSE / (2 s^2).
gaussianLogLikConstant <- function(model, unitScale, r = 1L, fitted = NULL) {
  fit <- gaussianFit(model, fitted, r, unitScale)
  if (fit$W == 0) return(0)
  fit$W / 2 * (log(2 * pi * fit$sse / fit$W) + 1) - fit$sse / (2 * fit$scale^2)
}
