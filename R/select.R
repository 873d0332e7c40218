# Choice of the number of clusters by the integrated classification
# likelihood (ICL): selectK() and its result.

#' Choose the number of clusters by ICL
#'
#' Fits [kmBlock()] for every candidate `k` (and every tie model of
#' `families`) and ranks the fits by the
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
#' are not taken into account in the number of parameters. Under the valued
#' tie models \eqn{C_1} also holds the constants of the likelihood (the
#' log(x!) of counts; the variance of a Gaussian relation), the variance of
#' a Gaussian relation adds half the log of all counted cells, and the unit
#' parameters of a degree-corrected relation add, for each of the
#' \eqn{n - K} free ones per direction, half the log of the unit's degree
#' (at least 1): a unit's parameter is estimated from its ties, so charging
#' it the log of all cells would refuse degree correction on sparse
#' networks whatever their degrees.
#'
#' @inheritParams kmBlock
#' @param kGrid Candidate numbers of clusters: a vector (each value used for
#'   every set), a matrix or data frame with one column per set and one
#'   candidate per row, or a list of per-set vectors, whose every
#'   combination is a candidate (`list(1:4, 1:5)`: 20 candidates of a
#'   two-mode network, 1 to 4 row clusters with 1 to 5 column clusters).
#' @param ... Further arguments of [kmBlock()] (`nStart`, `diagonal`, ...).
#' @param families Optional tie models to compare on the network, such as
#'   `c("poisson", "dcpoisson")` (whether the degrees call for degree
#'   correction) or `c("bernoulli", "poisson")`: every candidate `k` is fitted
#'   under each, and the table ranks all of them together. Each element is a
#'   `family` as [kmBlock()] takes it, so a list element may give one per
#'   relation (`list(c("poisson", "gaussian"), "gaussian")`). Without it
#'   `family` serves every candidate; the two cannot both be given.
#' @param by What ranks the candidates: `"ICL"` (default, higher is better),
#'   `"BIC"` or `"AIC"` (lower is better), from [logLik()] of each fit.
#' @param warm Whether the fits start from their neighbours along k (see
#'   Warm starts); `FALSE` fits every candidate on its own, as [kmBlock()]
#'   alone would.
#' @section Warm starts:
#' The candidates are fitted in order of their total number of clusters.
#' A fit with one cluster more than a fit already made in one set starts,
#' besides its fresh starts, from that fit with each of its clusters of the
#' set split in two along the units' spectral embedding (start type
#' `"warm"`) and settles after a quarter of the searches (`quietWork`) of a
#' fit on its own; once two fits in a row have a lower ICL than the best so
#' far, the larger candidates settle after a twentieth of `quietWork` and
#' stop after at most 3 rounds in a row without improvement (`maxQuiet`),
#' so that their criteria may be a little above those of fits on their own.
#' Then, from the largest candidate down, a short search
#' at each k starts from its fit and from the fits with one cluster more,
#' merged greedily by the criterion down to k; its fit replaces the one at k
#' where its criterion is lower. The first candidate is fitted as
#' [kmBlock()] fits it.
#' @return An object of class `"tessarinSelection"`: `fits` (every fit, in
#'   the order of `kGrid`, all the k of one tie model before the next),
#'   `table` (k, tie model, criterion, ICL, BIC, AIC and rank of every
#'   candidate), `by`, `best` (index of the best fit by `by` in `fits`) and
#'   `bestFamily` (its tie model). `bestFit()` returns that fit; `print()`
#'   names the winning tie model when several are compared.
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
selectK <- function(network, kGrid, ..., family = "bernoulli", families = NULL,
                    by = "ICL", warm = TRUE) {
  if (missing(kGrid)) argError("`kGrid` is missing; give the candidate numbers of clusters")
  candidates <- kCandidates(kGrid)
  by <- toupper(checkKeyword(by, "by", c("icl", "bic", "aic")))
  warm <- checkFlag(warm, "warm")
  models <- familyCandidates(families, family, familyGiven = !missing(family))
  call <- match.call()
  fitAt <- function(k, model, along = NULL) {
    # Read by kmBlock() through selectKWarm(): the fits of neighbouring k
    # and the effort of this fit.
    .warmAlongK <- along # nolint: object_usage_linter.
    # The candidates come from `kGrid`: a `k` the network refuses is named so.
    withCallingHandlers(kmBlock(network, k = k, ..., family = model), error = function(e) {
      msg <- conditionMessage(e)
      if (startsWith(msg, "`k` ")) {
        argError("`kGrid` gives the candidate k = (%s): %s", paste(k, collapse = ", "),
                 sub("^`k` ", "it ", msg))
      }
    })
  }
  # Warm starts run along k within one tie model, never across models.
  fits <- do.call(c, lapply(models, function(model) {
    fitOne <- function(k, along = NULL) fitAt(k, model, along)
    if (warm) warmFits(candidates, fitOne) else lapply(candidates, fitOne)
  }))
  icl <- vapply(fits, iclOf, numeric(1))
  crit <- vapply(fits, function(f) f$criterion, numeric(1))
  kText <- vapply(fits, function(f) paste(f$k, collapse = ", "), character(1))
  ll <- lapply(fits, logLik)
  tab <- data.frame(k = kText, family = vapply(fits, familiesText, character(1)),
                    criterion = crit, ICL = icl,
                    BIC = vapply(ll, stats::BIC, numeric(1)),
                    AIC = vapply(ll, stats::AIC, numeric(1)),
                    stringsAsFactors = FALSE)
  # ICL is higher for the better fit; AIC and BIC are lower.
  score <- if (by == "ICL") tab$ICL else -tab[[by]]
  tab$rank <- rank(-score, ties.method = "first")
  best <- which.max(score)
  structure(list(fits = fits, table = tab, best = best, by = by,
                 bestFamily = tab$family[best], call = call),
            class = "tessarinSelection")
}

# The tie models a selection compares, each a `family` as kmBlock() takes it
# (one name for every relation, or one per relation): those of `families`,
# else the one `family`.
familyCandidates <- function(families, family, familyGiven) {
  if (is.null(families)) return(list(family))
  if (familyGiven) {
    argError(paste0("`family` and `families` cannot both be given: `families` lists the ",
                    "tie models compared, `family` fixes one; found both"))
  }
  if (is.character(families)) families <- as.list(families)
  if (!is.list(families) || !length(families)) {
    argError(paste0("`families` must be the tie models to compare, such as ",
                    "c(\"poisson\", \"dcpoisson\") (a list for one per relation); found %s"),
             found(families))
  }
  if (anyDuplicated(families)) {
    argError("`families` names a tie model twice; found %s",
             found(unlist(families[duplicated(families)][1])))
  }
  families
}

# The fits of the candidates with warm starts along k: upwards in the total
# number of clusters, every fit starting besides from splits of the fits
# with one cluster fewer; then downwards, a short search at every k from
# the fit itself and the merges of the fits with one cluster more, kept
# where it beats the fit. The fit at k - 1 split, and that at k + 1 merged,
# are near the best partition at k, so that a fit needs fewer fresh starts
# to settle.
warmFits <- function(candidates, fitAt) {
  fits <- vector("list", length(candidates))
  total <- vapply(candidates, sum, numeric(1))
  kOf <- function(i) {
    sets <- length(fits[[which(!vapply(fits, is.null, logical(1)))[1]]]$k)
    rep_len(as.integer(candidates[[i]]), sets)
  }
  neighbours <- function(i, step) {
    Filter(function(f) {
      !is.null(f) && sum(f$k) == sum(kOf(i)) + step && all(sign(f$k - kOf(i)) %in% c(0, step))
    }, fits)
  }
  # Once two fits in a row have a lower ICL than the best so far, k is
  # past its choice: the fits above it search for less long.
  icl <- numeric(0)
  for (i in order(total)) {
    below <- if (length(icl)) neighbours(i, -1L)
    pastChoice <- length(icl) > 2L && all(utils::tail(icl, 2L) < max(icl))
    along <- if (length(below)) {
      list(fits = below, control = if (pastChoice) shorterSettling else quickerSettling,
           nStart = identity)
    }
    fits[[i]] <- fitAt(candidates[[i]], along)
    icl <- c(icl, iclOf(fits[[i]]))
  }
  for (i in order(total, decreasing = TRUE)) {
    above <- neighbours(i, 1L)
    if (!length(above)) next
    shorter <- fitAt(candidates[[i]], list(fits = c(above, fits[i]), control = shortSearch,
                                           nStart = function(n) 1L))
    if (shorter$criterion < fits[[i]]$criterion) fits[[i]] <- shorter
  }
  fits
}

# A fit with warm starts settles after a quarter of the searches of one
# without: its neighbours' partitions bring it near its best.
quickerSettling <- function(control) {
  control$quietWork <- control$quietWork / 4
  control
}

# Past the chosen k, a fit settles after a twentieth of the searches and
# stops after at most 3 rounds in a row without improvement: there the
# rounds go on finding ever smaller gains (k = 10 on a planted 2000-unit
# network of 8 clusters: 34 rounds, 473 searches; every k of 2 to 12 on 16
# units, 1,250 searches each) that do not change the choice.
shorterSettling <- function(control) {
  control$quietWork <- control$quietWork / 20
  control$maxQuiet <- min(control$maxQuiet, 3L)
  control
}

# The search downwards: its first round and one more, stopped once a round
# brings nothing.
shortSearch <- function(control) {
  control$maxQuiet <- 1L
  control$quietWork <- 0
  control
}

# The warm starts selectK() gives the fit it is making, if any: a list of
# the neighbouring fits and of the changes to the settings of the search.
selectKWarm <- function() dynGet(".warmAlongK", ifnotfound = NULL, inherits = FALSE)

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
  by <- selectionBy(x)
  tab <- x$table
  several <- length(unique(tab$family)) > 1L
  cat(sprintf("Choice of the number of clusters%s by %s (%s is better)\n",
              if (several) " and of the tie model" else "", by,
              if (by == "ICL") "higher" else "lower"))
  shown <- c("k", if (several) "family", "criterion", "ICL", if (by != "ICL") by, "rank")
  tab <- tab[, intersect(shown, names(tab)), drop = FALSE]
  for (col in intersect(c("criterion", "ICL", "AIC", "BIC"), names(tab))) {
    tab[[col]] <- format(tab[[col]], digits = 8)
  }
  tab$best <- ifelse(seq_len(nrow(tab)) == x$best, "*", "")
  print(tab, row.names = FALSE)
  if (several) {
    cat(sprintf("Best by %s: %s with k = (%s)\n", by, x$table$family[x$best],
                x$table$k[x$best]))
  }
  invisible(x)
}

# What a selection ranks by; selections made before the choice ranked by ICL.
selectionBy <- function(x) if (is.null(x$by)) "ICL" else x$by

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
      # A grid has room for one tie model: the winning one.
      own <- if (is.null(tab$family)) seq_len(nrow(tab)) else
        which(tab$family == tab$family[x$best])
      if (length(unique(tab$family)) > 1L) title <- paste0(title, ", ", tab$family[x$best])
      drawSelectionGrid(ks[own, , drop = FALSE], tab[[w]][own], match(x$best, own),
                        higherBetter = w == "ICL", title = title, setNames = colnames(ks))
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

# The values against k, a line per tie model where several are compared.
drawSelectionLine <- function(ks, tab, y, best, label, title) {
  oneSet <- ncol(ks) == 1L
  family <- if (is.null(tab$family)) rep("", nrow(tab)) else tab$family
  models <- unique(family)
  at <- if (oneSet) ks[, 1] else match(tab$k, unique(tab$k))
  xlab <- if (oneSet) "k (clusters)" else "k (clusters per set)"
  if (length(models) == 1L) {
    graphics::plot(at, y, type = if (oneSet) "b" else "p", pch = 19, xaxt = "n",
                   xlab = xlab, ylab = label, main = title)
  } else {
    colours <- grDevices::hcl.colors(length(models), "Dark 3")
    graphics::plot(range(at), range(y[is.finite(y)]), type = "n", xaxt = "n",
                   xlab = xlab, ylab = label, main = title)
    for (m in seq_along(models)) {
      one <- family == models[m]
      graphics::points(at[one], y[one], type = if (oneSet) "b" else "p", pch = 19,
                       col = colours[m])
    }
    graphics::legend("bottomright", legend = models, col = colours, pch = 19, lty = 1,
                     bty = "n", cex = 0.85)
  }
  first <- !duplicated(tab$k)
  graphics::axis(1, at = at[first], labels = tab$k[first], las = if (oneSet) 1 else 2)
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
