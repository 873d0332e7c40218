# Choice of the number of clusters by the integrated classification
# likelihood (ICL): selectK() and its result.

#' Choose the number of clusters by ICL
#'
#' Fits [kmBlock()] for every candidate `k` and ranks the fits by the
#' integrated classification likelihood (ICL) of Biernacki, Celeux and
#' Govaert (2000), in the form used for stochastic blockmodels by Daudin,
#' Picard and Robin (2008). Higher is better.
#'
#' For a fit with \eqn{k_s} clusters in set \eqn{s} of \eqn{n_s} units,
#' \deqn{ICL = -C_1 - \frac{1}{2}\sum_s (k_s - 1)\log n_s - \frac{1}{2}
#' \sum_{s,t,r} q_{st} \log N_{str}}{ICL = -C1 - 1/2 sum_s (k_s - 1) log(n_s)
#' - 1/2 sum_{s,t,r} q_st log(N_str)}
#' where \eqn{C_1} is the criterion of the fitted partition recomputed with
#' unit weights 1, every counted cell of weight 1 and `weightClusterSize` 1
#' (minus the complete-data log-likelihood), and \eqn{N_{str}} is the number
#' of counted cells of the superblock from set \eqn{s} to set \eqn{t} in
#' relation \eqn{r} (superblocks without counted cells, such as the
#' within-set blocks of a two-mode network, add nothing). \eqn{q_{st}} is
#' the number of block densities of the superblock: \eqn{k_s k_t}, and
#' \eqn{k_s (k_s + 1) / 2}{k_s (k_s + 1) / 2} within a set of an undirected
#' network, whose blocks (a, b) and (b, a) are one and whose pairs of units
#' are counted once (see `directed` in [kmBlock()]). Under
#' `diagonal = "separate"` the \eqn{k_s} diagonal densities of set \eqn{s} in
#' relation \eqn{r} add \eqn{\frac{1}{2} k_s \log D_{sr}}{1/2 k_s log(D_sr)}
#' to the penalty, \eqn{D_{sr}} the counted diagonal cells. Density bounds
#' are not taken into account in the number of parameters.
#'
#' @inheritParams kmBlock
#' @param kGrid Candidate numbers of clusters: a vector (each value used for
#'   every set), a matrix or data frame with one column per set and one
#'   candidate per row, or a list of per-set vectors.
#' @param ... Further arguments of [kmBlock()] (`nStart`, `diagonal`, ...).
#' @return An object of class `"tessarinSelection"`: `fits` (every fit, in
#'   the order of `kGrid`), `table` (k, criterion, ICL and rank of every
#'   candidate) and `best` (index of the fit with the highest ICL in
#'   `fits`). `bestFit()` returns that fit.
#' @references Biernacki, C., Celeux, G. and Govaert, G. (2000). Assessing a
#'   mixture model for clustering with the integrated completed likelihood.
#'   *IEEE Transactions on Pattern Analysis and Machine Intelligence* 22,
#'   719--725.
#'
#'   Daudin, J.-J., Picard, F. and Robin, S. (2008). A mixture model for
#'   random graphs. *Statistics and Computing* 18, 173--183.
#' @seealso [kmBlock()]
#' @examples
#' set.seed(3)
#' sim <- simulateBlockmodel(clusterSizes = c(10, 10, 10),
#'                           densities = matrix(c(0.8, 0.1, 0.1,
#'                                                0.1, 0.7, 0.1,
#'                                                0.1, 0.1, 0.8), 3))
#' sel <- selectK(sim$network, kGrid = 1:4, nStart = 4)
#' sel
#' bestFit(sel)$k
#' @export
selectK <- function(network, kGrid, ...) {
  if (missing(kGrid)) argError("`kGrid` is missing; give the candidate numbers of clusters")
  candidates <- kCandidates(kGrid)
  call <- match.call()
  fits <- lapply(candidates, function(k) kmBlock(network, k = k, ...))
  icl <- vapply(fits, iclOf, numeric(1))
  crit <- vapply(fits, function(f) f$criterion, numeric(1))
  kText <- vapply(fits, function(f) paste(f$k, collapse = ", "), character(1))
  tab <- data.frame(k = kText, criterion = crit, ICL = icl,
                    rank = rank(-icl, ties.method = "first"),
                    stringsAsFactors = FALSE)
  structure(list(fits = fits, table = tab, best = which.max(icl), call = call),
            class = "tessarinSelection")
}

kCandidates <- function(kGrid) {
  if (is.data.frame(kGrid)) kGrid <- as.matrix(kGrid)
  if (is.matrix(kGrid)) {
    if (!is.numeric(kGrid) || nrow(kGrid) == 0L) {
      argError("`kGrid` as a matrix must hold numbers, one candidate per row; found %s",
               describeObject(kGrid))
    }
    return(lapply(seq_len(nrow(kGrid)), function(i) unname(kGrid[i, ])))
  }
  if (is.list(kGrid)) {
    if (length(kGrid) == 0L) argError("`kGrid` is an empty list; give at least one candidate")
    return(lapply(kGrid, function(k) k))
  }
  if (!is.numeric(kGrid) || length(kGrid) == 0L) {
    argError(paste0("`kGrid` must be numbers of clusters (a vector, a matrix with one ",
                    "column per set, or a list); found %s"),
             found(kGrid))
  }
  as.list(kGrid)
}

#' @rdname selectK
#' @param x A selection from `selectK()`.
#' @export
bestFit <- function(x) {
  if (!inherits(x, "tessarinSelection")) {
    argError("`x` must come from selectK(); found %s", describeObject(x))
  }
  x$fits[[x$best]]
}

#' @rdname selectK
#' @export
print.tessarinSelection <- function(x, ...) {
  cat("Choice of the number of clusters by ICL (higher is better)\n")
  tab <- x$table
  tab$criterion <- format(tab$criterion, digits = 8)
  tab$ICL <- format(tab$ICL, digits = 8)
  tab$best <- ifelse(seq_len(nrow(tab)) == x$best, "*", "")
  print(tab, row.names = FALSE)
  invisible(x)
}

#' @rdname selectK
#' @param which What to draw against the candidates, one panel each:
#'   `"ICL"` and/or `"criterion"`.
#' @param file Optional path of a PNG file to write instead of drawing on
#'   the current device.
#' @param width,height Size of the PNG in pixels.
#' @return `plot()`: the table of the selection, invisibly.
#' @export
plot.tessarinSelection <- function(x, which = c("ICL", "criterion"), file = NULL,
                                   width = 800, height = 450, ...) {
  checkDots(...)
  if (!is.character(which) || !length(which) || !all(which %in% c("ICL", "criterion"))) {
    argError("`which` must be \"ICL\", \"criterion\" or both; found %s", found(which))
  }
  if (!is.null(file)) {
    if (!checkmate::test_string(file)) argError("`file` must be a path; found %s", found(file))
    grDevices::png(file, width = width, height = height)
    on.exit(grDevices::dev.off(), add = TRUE)
  }
  tab <- x$table
  op <- graphics::par(mfrow = c(1, length(which)), mar = c(4.5, 5, 3, 1))
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  at <- seq_len(nrow(tab))
  for (w in which) {
    y <- tab[[w]]
    graphics::plot(at, y, type = "b", pch = 19, xaxt = "n", xlab = "k (clusters per set)",
                   ylab = if (w == "ICL") "ICL (higher is better)" else "criterion (lower is better)",
                   main = if (w == "ICL") "ICL" else "Criterion")
    graphics::axis(1, at = at, labels = tab$k)
    graphics::abline(v = x$best, lty = 2, col = "grey50")
    graphics::points(x$best, y[x$best], pch = 21, cex = 2, lwd = 2, col = "firebrick")
  }
  invisible(tab)
}
