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
#'   candidate per row, or a list of per-set vectors, whose every
#'   combination is a candidate (`list(1:4, 1:5)`: 20 candidates of a
#'   two-mode network, 1 to 4 row clusters with 1 to 5 column clusters).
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
#' plot(sel)
#'
#' # two-mode: every combination of 1 to 3 row and 1 to 3 column clusters,
#' # drawn as a heat map of the ICL
#' inc <- simulateBlockmodel(clusterSizes = list(c(8, 8), c(6, 6, 6)),
#'                           densities = matrix(c(0.8, 0.1, 0.1, 0.7, 0.6, 0.1), 2),
#'                           twoMode = TRUE)
#' grid <- selectK(inc$network, kGrid = list(1:3, 1:3), nStart = 2)
#' plot(grid)
#' tidy(grid)
#' @export
selectK <- function(network, kGrid, ..., family = "bernoulli") {
  if (missing(kGrid)) argError("`kGrid` is missing; give the candidate numbers of clusters")
  candidates <- kCandidates(kGrid)
  call <- match.call()
  fits <- lapply(candidates, function(k) {
    # The candidates come from `kGrid`: a `k` the network refuses is named so.
    withCallingHandlers(kmBlock(network, k = k, ..., family = family), error = function(e) {
      msg <- conditionMessage(e)
      if (startsWith(msg, "`k` ")) {
        argError("`kGrid` gives the candidate k = (%s): %s", paste(k, collapse = ", "),
                 sub("^`k` ", "it ", msg))
      }
    })
  })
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
    for (s in seq_along(kGrid)) {
      if (!is.numeric(kGrid[[s]]) || length(kGrid[[s]]) == 0L) {
        argError("`kGrid[[%d]]` must hold the candidate numbers of clusters of set %d; found %s",
                 s, s, found(kGrid[[s]]))
      }
    }
    # Every combination of the per-set candidates, the first set's varying
    # fastest.
    grid <- as.matrix(expand.grid(lapply(kGrid, unique), KEEP.OUT.ATTRS = FALSE))
    return(lapply(seq_len(nrow(grid)), function(i) unname(grid[i, ])))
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
#' @details `plot()` draws, for candidates of one set, the ICL (and the
#'   criterion) against k, the chosen k marked. For a grid over two sets,
#'   such as the row and column clusters of a two-mode network, it draws a
#'   heat map over the two numbers of clusters, darker for a higher ICL (for
#'   the criterion, darker for lower), each candidate's value written in its
#'   cell and the chosen one framed; a candidate of more sets is a point per
#'   candidate, not joined, as the grid has no order. `autoplot()` (with
#'   ggplot2 installed) draws the same with ggplot2, and [tidy()] gives the
#'   table.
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
  ks <- selectionK(x)
  op <- graphics::par(mfrow = c(1, length(which)), mar = c(4.5, 5, 3, 1))
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  for (w in which) {
    label <- if (w == "ICL") "ICL (higher is better)" else "criterion (lower is better)"
    title <- if (w == "ICL") "ICL" else "Criterion"
    if (ncol(ks) == 2L) {
      drawSelectionGrid(ks, tab[[w]], x$best, higherBetter = w == "ICL", title = title,
                        setNames = colnames(ks))
    } else {
      drawSelectionLine(ks, tab, tab[[w]], x$best, label, title)
    }
  }
  invisible(tab)
}

# The k of every candidate, one column per set (named by set).
selectionK <- function(x) {
  ks <- do.call(rbind, lapply(x$fits, function(f) f$k))
  colnames(ks) <- names(x$fits[[1]]$k)
  ks
}

drawSelectionLine <- function(ks, tab, y, best, label, title) {
  oneSet <- ncol(ks) == 1L
  at <- if (oneSet) ks[, 1] else seq_len(nrow(tab))
  graphics::plot(at, y, type = if (oneSet) "b" else "p", pch = 19, xaxt = "n",
                 xlab = if (oneSet) "k (clusters)" else "k (clusters per set)", ylab = label,
                 main = title)
  graphics::axis(1, at = at, labels = tab$k, las = if (oneSet) 1 else 2)
  graphics::abline(v = at[best], lty = 2, col = "grey50")
  graphics::points(at[best], y[best], pch = 21, cex = 2, lwd = 2, col = "firebrick")
}

# A heat map of the values of a two-set grid over its numbers of clusters,
# darker for the better values, the chosen candidate framed.
drawSelectionGrid <- function(ks, y, best, higherBetter, title, setNames) {
  xs <- sort(unique(ks[, 1]))
  ys <- sort(unique(ks[, 2]))
  z <- matrix(NA_real_, length(xs), length(ys))
  z[cbind(match(ks[, 1], xs), match(ks[, 2], ys))] <- y
  palette <- grDevices::hcl.colors(64, "Blues 3", rev = higherBetter)
  finite <- is.finite(z)
  span <- if (any(finite)) range(z[finite]) else c(0, 1)
  if (span[1] == span[2]) span <- span + c(-0.5, 0.5)
  graphics::image(seq_along(xs), seq_along(ys), z, col = palette, zlim = span,
                  xaxt = "n", yaxt = "n", main = title,
                  xlab = sprintf("k of %s", setNames[1]), ylab = sprintf("k of %s", setNames[2]))
  graphics::axis(1, at = seq_along(xs), labels = xs, tick = FALSE)
  graphics::axis(2, at = seq_along(ys), labels = ys, las = 1, tick = FALSE)
  if (length(xs) * length(ys) <= 100L) {
    pos <- which(finite, arr.ind = TRUE)
    level <- (z[finite] - span[1]) / (span[2] - span[1])
    dark <- if (higherBetter) level > 0.55 else level < 0.45
    graphics::text(pos[, 1], pos[, 2], format(round(z[finite]), big.mark = ","),
                   cex = max(0.5, min(0.9, 6 / max(length(xs), length(ys)))),
                   col = ifelse(dark, "white", "black"))
  }
  bx <- match(ks[best, 1], xs)
  by <- match(ks[best, 2], ys)
  graphics::rect(bx - 0.5, by - 0.5, bx + 0.5, by + 0.5, border = "firebrick", lwd = 3)
  graphics::box()
}
