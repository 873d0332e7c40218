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

# The families a user may name, by name.
familyConstructors <- function() list(bernoulli = bernoulli)

# A user's `family` as a family object: the name of a model in any letter
# case ("bernoulli"), its function (bernoulli) or its object (bernoulli()).
resolveFamily <- function(family, name = "family") {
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
    argError("`%s` must be %s; found a function that makes none of them", name, expected)
  }
  if (inherits(family, "family")) {
    argError("`%s` must be %s; found the %s family of stats::glm(), which is not a tie model",
             name, expected, found(family$family))
  }
  if (!checkmate::test_string(family) || !tolower(family) %in% names(known)) {
    argError("`%s` must be %s; found %s", name, expected, found(family))
  }
  known[[tolower(family)]]()
}

# The family of a fit; fits made before fits kept one are Bernoulli fits.
fitFamily <- function(fit) {
  family <- fit$settings$family
  if (is.null(family)) bernoulli() else family
}

# The family of each relation of a fit, one family object per relation: a
# fit keeps one family, or a list of one per relation.
fitFamilies <- function(fit) {
  family <- fitFamily(fit)
  if (inherits(family, "tessarinFamily")) family <- list(family)
  rep_len(family, length(fit$relationNames))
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
# `fromGraph`: the values came from a graph object.
bernoulliCheckTies <- function(x, store, fromGraph = FALSE) {
  lim <- store$range(x)
  if (lim[1] < 0 || lim[2] > 1) {
    bad <- store$firstCell(x, function(v) !is.na(v) & (v < 0 | v > 1))
    argError("`network` must hold tie values in [0, 1] (tie probabilities); found %s at %s. %s",
             format(bad$value), bad$at,
             probabilityAdvice(lim, store$wholeNumbers(x), fromGraph))
  }
  invisible(TRUE)
}

# What to do with tie values outside [0, 1]: counts or weights are binarised
# or rescaled; a graph's values come from its edge attribute or, without
# one, from the number of edges between two vertices.
probabilityAdvice <- function(lim, whole, fromGraph) {
  if (lim[1] < 0) {
    return("Negative values have no meaning as ties: rescale the network to [0, 1]")
  }
  advice <- sprintf(paste0("The network holds %s: binarise it (network > 0) or rescale it to ",
                           "[0, 1] (network / max(network)) before fitting"),
                    if (whole) "counts" else "weights above 1")
  if (fromGraph) {
    advice <- paste0(advice, "; for a graph, `attr` names the edge attribute read as the tie ",
                     "value (NULL: 1 per edge, so that only multiple edges give counts: ",
                     "igraph::simplify() merges them)")
  }
  advice
}

# n tie values drawn with the expected values `mean`: a 0/1 draw per cell.
bernoulliDraw <- function(n, mean) stats::rbinom(n, 1L, mean)

# The expected value of each cell from its block's mean (`means`, cells in
# any shape) and the units at its ends (`from`, `to`, unit numbers in the
# shape of `means`): the block mean itself, for a model without unit
# parameters, which leaves `from` and `to` unevaluated.
blockMeansExpected <- function(means, from, to, fit) means

noExtraParameters <- function(fit) 0L

# The part of minus the log-likelihood that no partition changes, at the
# model's cell weights or, with `unitScale`, at weight 1 for every counted
# cell (the ICL's scale): none when the likelihood of a tie is its
# probability.
noLogLikConstant <- function(model, unitScale) 0
