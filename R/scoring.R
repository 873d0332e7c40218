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
#' @inheritParams kmBlock
#' @param partition The partition: a fit from [kmBlock()], a list with one
#'   vector of labels (1 to k) per set, or one vector of cluster numbers
#'   (1 to K, the clusters of each set numbered after those of the set
#'   before).
#' @param k Clusters per set; by default the highest label of each set. Give
#'   it when the last clusters of a set are empty.
#' @return `blockCriterion()`: a number (lower is better). `blockDensities()`:
#'   a list with `IM` (K x K x R with dimnames; `NA` for blocks without
#'   counted cells) and `diagonal` (K x R under `diagonal = "separate"`, else
#'   `NULL`).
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
                           twoMode = NULL, diagonal = "ignore", weightClusterSize = 1,
                           borderType = "none", lower = NULL, upper = NULL,
                           diagonalLower = NULL, diagonalUpper = NULL,
                           eps = 1e-4, regularize = FALSE, weights = NULL,
                           unitWeights = NULL, na = "fail", attr = NULL,
                           engine = "auto") {
  checkDots(...)
  settings <- settingsOfCall()
  scored <- scoringModel(network, partition, k, settings, names(match.call()))
  criterionOf(scored$model, scored$clu)
}

#' @rdname blockCriterion
#' @export
blockDensities <- function(network, partition, k = NULL, ..., setSizes = NULL,
                           twoMode = NULL, diagonal = "ignore", borderType = "none",
                           lower = NULL, upper = NULL, diagonalLower = NULL,
                           diagonalUpper = NULL, eps = 1e-4,
                           regularize = FALSE, na = "fail", attr = NULL,
                           engine = "auto") {
  checkDots(...)
  settings <- settingsOfCall()
  scored <- scoringModel(network, partition, k, settings, names(match.call()))
  densitiesOf(scored$model, scored$clu)
}

# The model and the partition of a scoring call; settings the call does not
# give are taken from a fit passed as the partition.
scoringModel <- function(network, partition, k, settings, givenNames) {
  if (inherits(partition, "tessarinFit")) {
    settings <- inheritFitSettings(settings, partition, givenNames)
  }
  model <- prepareModel(network, settings)
  p <- asGlobalPartition(partition, model$net, k)
  list(model = setModelK(model, p$k), clu = p$clu)
}
