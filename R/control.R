# The control object of the search: its tuning knobs, checked where made and
# again where used.

#' Tuning knobs of the restarts
#'
#' @param informedShare Share of the `nStart` starts that are informed
#'   (clustering of the units' tie profiles) rather than uniform random
#'   partitions; a number in \[0, 1\].
#' @param nPerturb Number of perturbed restarts run after the first starts:
#'   each starts from the best partition found so far with a share
#'   `perturbShare` of the units of every set moved to random clusters
#'   (an iterated local search). 0 turns them off.
#' @param perturbShare Share of the units moved in a perturbed restart.
#' @param perturbBatch Perturbed restarts per round; the rounds run one after
#'   the other, the restarts of a round in parallel. The result does not
#'   depend on the number of workers, only on this setting.
#' @param kmeansIterMax Iterations of [stats::kmeans()] for an informed start.
#' @param maxBytes Largest size in bytes of the dense tie and weight arrays
#'   (16 n^2 R for n units and R relations) that is accepted before any
#'   conversion; larger networks are refused early.
#' @return A list of class `"kmControl"`.
#' @seealso [kmBlock()]
#' @examples
#' kmControl(informedShare = 0.25)
#' @export
kmControl <- function(informedShare = 0.5, nPerturb = 20L, perturbShare = 0.2,
                      perturbBatch = 5L, kmeansIterMax = 30L,
                      maxBytes = defaultMaxBytes()) {
  checkedControl(list(informedShare = informedShare, nPerturb = nPerturb,
                      perturbShare = perturbShare, perturbBatch = perturbBatch,
                      kmeansIterMax = kmeansIterMax, maxBytes = maxBytes))
}

# The control settings checked field by field; `prefix` names where they
# came from in the messages.
checkedControl <- function(x, prefix = "") {
  nm <- function(field) paste0(prefix, field)
  structure(list(
    informedShare = checkNumber(x$informedShare, nm("informedShare"), 0, 1),
    nPerturb = checkCount(x$nPerturb, nm("nPerturb"), 0L),
    perturbShare = checkNumber(x$perturbShare, nm("perturbShare"), 0, 1),
    perturbBatch = checkCount(x$perturbBatch, nm("perturbBatch"), 1L),
    kmeansIterMax = checkCount(x$kmeansIterMax, nm("kmeansIterMax"), 1L),
    maxBytes = checkNumber(x$maxBytes, nm("maxBytes"), 1)
  ), class = "kmControl")
}

# A control list may have been edited since kmControl() made it: checked
# again where it is used.
useControl <- function(control) {
  if (!inherits(control, "kmControl")) {
    argError("`control` must come from kmControl(); found %s", describeObject(control))
  }
  checkedControl(control, "control$")
}

#' @export
print.kmControl <- function(x, ...) {
  cat("Restart control: informed share ", x$informedShare, ", ",
      x$nPerturb, " perturbed restarts (", 100 * x$perturbShare,
      "% of units moved, rounds of ", x$perturbBatch, "), k-means iterations ",
      x$kmeansIterMax, ", size limit ", format(x$maxBytes), " bytes\n", sep = "")
  invisible(x)
}
