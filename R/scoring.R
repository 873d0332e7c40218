# Scoring a given partition: its criterion and its block densities.

#' Criterion and block densities of a given partition
#'
#' `blockCriterion()` returns the criterion that [kmBlock()] minimises, for
#' a partition you give; `blockDensities()` returns its block densities. Both
#' take the same network, settings and conventions as [kmBlock()], and the
#' criterion is exactly the one a fit reports for the same partition, also
#' when some clusters have no units (`k` says how many clusters each set
#' has).
#'
#' A fit given as `partition` is scored as it was fitted: its partition is
#' matched to the network's units by name (the same units in another order
#' are the same network), and every setting the fit keeps that the call does
#' not give is taken from it: the set sizes, `twoMode`, `directed`,
#' `diagonal`, `weightClusterSize`, `borderType`, the bounds, `eps`,
#' `regularize`, `na`, `attr`, the family and the engine that ran (`fit$engine`).
#' `blockCriterion(network, fit)` is then `fit$criterion` to the bit, on both
#' engines. Cell `weights` and `unitWeights` are not kept in a fit: a fit made
#' with them is refused unless the call gives them again (by name). A setting
#' given in the call overrides the fit's.
#'
#' @inheritParams kmBlock
#' @param partition The partition: a fit from [kmBlock()], an igraph
#'   `communities` object, a list with one vector of labels per set (numbers
#'   1 to k, character labels or a factor), one vector of cluster numbers
#'   (1 to K, the clusters of each set numbered after those of the set
#'   before), or one vector of character labels or a factor (numbered within
#'   each set: character labels in sorted order, factor levels in their
#'   order, unused levels left out). Labels named by unit are matched to the
#'   units by name (else read by position). An error names the first bad
#'   label.
#' @param k Clusters per set; by default the highest label of each set. Give
#'   it when the last clusters of a set are empty. A fit is scored under its
#'   own `k`: leave `k` out, or give the same.
#' @return `blockCriterion()`: a number (lower is better). `blockDensities()`:
#'   a list with `IM` (K x K x R with dimnames) and `diagonal` (K x R under
#'   `diagonal = "separate"`, else `NULL`), the densities a fit of this
#'   partition shows: means over the cells of each block, `NA` for blocks
#'   without counted cells (see the section Block densities of [kmBlock()]).
#' @seealso [kmBlock()]
#' @examples
#' m <- matrix(c(0, 1, 1, 0,
#'               1, 0, 1, 0,
#'               1, 1, 0, 0,
#'               0, 0, 1, 0), 4, byrow = TRUE)
#' blockCriterion(m, c(1, 1, 1, 2))
#' blockDensities(m, c(1, 1, 1, 2))$IM
#' # the settings of a fit are taken over
#' fit <- kmBlock(m, k = 2, nStart = 4)
#' blockCriterion(m, fit) == fit$criterion
#' @export
blockCriterion <- function(network, partition, k = NULL, ..., setSizes = NULL,
                           twoMode = NULL, directed = NULL, diagonal = "ignore",
                           weightClusterSize = 1,
                           borderType = "none", lower = NULL, upper = NULL,
                           diagonalLower = NULL, diagonalUpper = NULL,
                           eps = 1e-4, regularize = FALSE, weights = NULL,
                           unitWeights = NULL, na = "fail", attr = NULL,
                           engine = "auto", family = "bernoulli") {
  checkDots(...)
  settings <- settingsOfCall()
  scored <- scoringModel(network, partition, k, settings, names(match.call()))
  criterionOf(scored$model, scored$clu)
}

#' @rdname blockCriterion
#' @export
blockDensities <- function(network, partition, k = NULL, ..., setSizes = NULL,
                           twoMode = NULL, directed = NULL, diagonal = "ignore",
                           borderType = "none",
                           lower = NULL, upper = NULL, diagonalLower = NULL,
                           diagonalUpper = NULL, eps = 1e-4,
                           regularize = FALSE, weights = NULL, na = "fail", attr = NULL,
                           engine = "auto", family = "bernoulli") {
  checkDots(...)
  settings <- settingsOfCall()
  scored <- scoringModel(network, partition, k, settings, names(match.call()),
                         needs = "weights")
  densitiesOf(scored$model, scored$clu)
}

# The model and the partition of a scoring call; settings the call does not
# give are taken from a fit passed as the partition, except the weights of
# `needs`, which a fit does not keep.
scoringModel <- function(network, partition, k, settings, givenNames,
                         needs = uncarriedSettings) {
  if (inherits(partition, "tessarinFit")) {
    settings <- inheritFitSettings(settings, partition, givenNames, needs)
  }
  model <- prepareModel(network, settings)
  if (inherits(partition, "tessarinFit") && !is.null(k)) {
    # A fit is scored as it was fitted; another k would be another model.
    given <- checkK(k, model$net$setSizes, model$net$setNames)
    if (!identical(given, unname(partition$k))) {
      argError(paste0("`k` is %s but `partition` is a fit with k = %s; leave `k` out to ",
                      "score the fit, or give its partition (fit$partition) with the `k` ",
                      "you want"),
               paste(k, collapse = ", "), paste(partition$k, collapse = ", "))
    }
  }
  p <- asGlobalPartition(partition, model$net, k)
  model <- setModelK(model, p$k)
  model$net$M <- imputeMissing(model, p$clu)
  list(model = model, clu = p$clu)
}
