# Tidy results of fits and selections, as the R ecosystem (broom) expects
# them: tidy() the blocks, glance() one row per fit, augment() the units;
# autoplot() the same pictures with ggplot2.

#' Tidy results of a fit or a selection
#'
#' Methods of the generics of the `generics` package (those of broom), so
#' that fits and selections go into data frames, dplyr pipelines and ggplot2
#' pictures as other models do.
#'
#' * `tidy()` of a fit: one row per block and relation, with the relation's
#'   tie model (`family`), the clusters it
#'   runs `from` and `to` (their names, sets and sizes), its `density` (the
#'   block parameter of the tie model: the density, rate, omega or mean) and
#'   its `cells` (the pairs of units of the block: the cells the model
#'   counts, before cell weights and unobserved cells); a two-mode fit gives
#'   the blocks from row clusters to column clusters only. Under
#'   `diagonal = "separate"`, the diagonal densities follow as rows whose
#'   `part` is `"diagonal"`.
#' * `glance()` of a fit: one row: `k` (per set, as text), `family` (the
#'   tie model, or one per relation where they differ), `criterion`,
#'   `ICL`, `logLik`, `AIC`, `BIC`, `df` (free parameters), `nobs` (counted cells),
#'   `units`, `relations` and `engine`.
#' * `augment()` of a fit: the units with their set and cluster (`.set`,
#'   `.cluster`, the label within the set), added to `data` when it is given
#'   (a data frame with one row per unit, in the network's order), else to
#'   a data frame of the unit names.
#' * `tidy()` of a selection: one row per candidate: `k`, a column of the
#'   clusters of each set (`k.<set>`), `family`, `criterion`, `ICL`,
#'   `logLik`, `AIC`, `BIC`, `rank` and `best`. `glance()` of a selection: `glance()` of every fit, one row
#'   each, with `rank` and `best`. `augment()` of a selection: that of its
#'   best fit.
#'
#' @param x A fit from [kmBlock()] or a selection from [selectK()].
#' @param data For `augment()`: `NULL`, or a data frame with one row per
#'   unit.
#' @param ... Not used.
#' @return A data frame.
#' @examples
#' set.seed(2)
#' sim <- simulateBlockmodel(clusterSizes = c(6, 6),
#'                           densities = matrix(c(0.9, 0.1, 0.1, 0.8), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' tidy(fit)
#' glance(fit)
#' head(augment(fit))
#' sel <- selectK(sim$network, kGrid = 1:3, nStart = 2)
#' tidy(sel)
#' @name tessarinFit-tidy
NULL

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' @rdname tessarinFit-tidy
#' @method tidy tessarinFit
#' @export
tidy.tessarinFit <- function(x, ...) {
  checkDots(...)
  clusterNames <- dimnames(x$IM)[[1]]
  clusterSet <- rep.int(seq_along(x$k), x$k)
  sizes <- unlist(lapply(seq_along(x$clusters), function(s) tabulate(x$clusters[[s]], x$k[s])))
  K <- length(clusterNames)
  grid <- expand.grid(to = seq_len(K), from = seq_len(K))
  if (x$sets$twoMode) grid <- grid[clusterSet[grid$from] == 1L & clusterSet[grid$to] == 2L, ]
  setNames <- names(x$k)
  undirected <- isFALSE(x$sets$directed)
  pairs <- as.double(sizes[grid$from]) * sizes[grid$to]
  own <- grid$from == grid$to
  if (!identical(x$settings$diagonal, "same")) pairs[own] <- pairs[own] - sizes[grid$from[own]]
  if (undirected) pairs[own] <- pairs[own] / 2 + if (identical(x$settings$diagonal, "same"))
    sizes[grid$from[own]] / 2 else 0
  families <- vapply(fitFamilies(x), function(f) f$name, character(1))
  out <- do.call(rbind, lapply(seq_along(x$relationNames), function(r) {
    data.frame(relation = x$relationNames[r], family = families[r], part = "block",
               from = clusterNames[grid$from], to = clusterNames[grid$to],
               fromSet = setNames[clusterSet[grid$from]], toSet = setNames[clusterSet[grid$to]],
               fromSize = sizes[grid$from], toSize = sizes[grid$to],
               density = x$IM[cbind(grid$from, grid$to, r)], cells = pairs,
               stringsAsFactors = FALSE)
  }))
  if (!is.null(x$diagonalDensities)) {
    diagRows <- do.call(rbind, lapply(seq_along(x$relationNames), function(r) {
      data.frame(relation = x$relationNames[r], family = families[r], part = "diagonal",
                 from = clusterNames, to = clusterNames,
                 fromSet = setNames[clusterSet], toSet = setNames[clusterSet],
                 fromSize = sizes, toSize = sizes,
                 density = x$diagonalDensities[, r], cells = as.double(sizes),
                 stringsAsFactors = FALSE)
    }))
    out <- rbind(out, diagRows)
  }
  rownames(out) <- NULL
  out
}

#' @rdname tessarinFit-tidy
#' @method glance tessarinFit
#' @export
glance.tessarinFit <- function(x, ...) {
  checkDots(...)
  ll <- logLik(x)
  data.frame(k = paste(x$k, collapse = ", "), family = familiesText(x),
             criterion = x$criterion, ICL = iclOf(x),
             logLik = as.numeric(ll), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             df = attr(ll, "df"), nobs = attr(ll, "nobs"),
             units = length(x$partition), relations = length(x$relationNames),
             engine = fitEngine(x),
             stringsAsFactors = FALSE)
}

# The tie model of a fit in one word, or one per relation where they differ.
familiesText <- function(fit) {
  names <- vapply(fitFamilies(fit), function(f) f$name, character(1))
  if (length(unique(names)) <= 1L) names[1] else paste(names, collapse = ", ")
}

#' @rdname tessarinFit-tidy
#' @method augment tessarinFit
#' @export
augment.tessarinFit <- function(x, data = NULL, ...) {
  checkDots(...)
  units <- as.data.frame(x)
  if (is.null(data)) {
    data <- data.frame(unit = units$unit, stringsAsFactors = FALSE)
  } else {
    if (!is.data.frame(data)) data <- tryCatch(as.data.frame(data), error = function(e) NULL)
    if (is.null(data) || nrow(data) != nrow(units)) {
      argError("`data` must be a data frame with one row per unit (%d); found %s",
               nrow(units), if (is.null(data)) "an object that is not one" else
                 sprintf("%d rows", nrow(data)))
    }
  }
  data$.set <- units$set
  data$.cluster <- units$cluster
  data
}

#' @rdname tessarinFit-tidy
#' @method tidy tessarinSelection
#' @export
tidy.tessarinSelection <- function(x, ...) {
  checkDots(...)
  # The k of every candidate, a column per set.
  perSet <- as.data.frame(do.call(rbind, lapply(x$fits, function(f) f$k)))
  names(perSet) <- paste0("k.", names(x$fits[[1]]$k))
  tab <- x$table
  data.frame(k = tab$k, perSet, family = vapply(x$fits, familiesText, character(1)),
             criterion = tab$criterion, ICL = tab$ICL,
             logLik = vapply(x$fits, function(f) as.numeric(logLik(f)), numeric(1)),
             AIC = vapply(x$fits, function(f) stats::AIC(logLik(f)), numeric(1)),
             BIC = vapply(x$fits, function(f) stats::BIC(logLik(f)), numeric(1)),
             rank = tab$rank, best = seq_len(nrow(tab)) == x$best,
             stringsAsFactors = FALSE, check.names = FALSE)
}

#' @rdname tessarinFit-tidy
#' @method glance tessarinSelection
#' @export
glance.tessarinSelection <- function(x, ...) {
  checkDots(...)
  out <- do.call(rbind, lapply(x$fits, glance.tessarinFit))
  out$rank <- x$table$rank
  out$best <- seq_len(nrow(out)) == x$best
  out
}

#' @rdname tessarinFit-tidy
#' @method augment tessarinSelection
#' @export
augment.tessarinSelection <- function(x, data = NULL, ...) {
  augment.tessarinFit(bestFit(x), data = data, ...)
}

#' ggplot2 pictures of a fit or a selection
#'
#' With ggplot2 installed: `autoplot()` of a fit draws its block densities
#' as tiles (rows by columns of clusters, one facet per relation) on the
#' colour scale of [plot.tessarinFit()] (logarithmic when the densities span
#' two orders of magnitude), from [tidy()] of the fit; that of a selection
#' draws the ICL (or the criterion it ranks by) against k, a line per tie
#' model compared, or a heat map over the two numbers of clusters of a
#' two-set grid (of the winning tie model), the chosen k marked. The base pictures,
#' [plot.tessarinFit()] and `plot()` of a [selectK()] result, draw the ties
#' as well.
#'
#' @param object A fit from [kmBlock()] or a selection from [selectK()].
#' @param scale Colour scale of the block parameters: `"auto"`, `"linear"`,
#'   `"log"` or `"diverging"`, as in [plot.tessarinFit()].
#' @param ... Not used.
#' @return A ggplot object.
#' @examplesIf requireNamespace("ggplot2", quietly = TRUE)
#' set.seed(2)
#' sim <- simulateBlockmodel(clusterSizes = c(6, 6),
#'                           densities = matrix(c(0.9, 0.1, 0.1, 0.8), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' ggplot2::autoplot(fit)
#' @name tessarinFit-autoplot
#' @exportS3Method ggplot2::autoplot
# nolint start: object_name_linter, object_usage_linter. (a method of a generic
# not imported; ggplot2's `.data` pronoun)
autoplot.tessarinFit <- function(object, scale = "auto", ...) {
  checkDots(...)
  needGgplot()
  scale <- checkKeyword(scale, "scale", c("auto", "linear", "log", "diverging"))
  blocks <- tidy.tessarinFit(object)
  blocks <- blocks[blocks$part == "block", ]
  floor <- if (isTRUE(object$settings$regularize)) 0 else object$settings$eps
  models <- unique(blocks$family)
  # Relations of different tie models share the fill by their place on
  # their own scales; the key then reads from low to high.
  scales <- lapply(models, function(m) {
    familyScale(blocks$density[blocks$family == m], scale, m, floor = floor)
  })
  colours <- scales[[1]]
  shade <- rep(NA_real_, nrow(blocks))
  for (m in seq_along(models)) {
    own <- blocks$family == models[m] & !is.na(blocks$density)
    shade[own] <- scales[[m]]$position(blocks$density[own])
  }
  if (length(models) > 1L) {
    colours <- list(type = "mixed", palette = grDevices::hcl.colors(101, "Blues 3", rev = TRUE),
                    position = identity, ticks = c(0, 1), labels = c("low", "high"),
                    what = "parameter\n(scale per tie model)")
  }
  clusterNames <- dimnames(object$IM)[[1]]
  blocks$from <- factor(blocks$from, rev(clusterNames))
  blocks$to <- factor(blocks$to, clusterNames)
  blocks$relation <- factor(blocks$relation, object$relationNames)
  blocks$shade <- shade
  ggplot2::ggplot(blocks, ggplot2::aes(x = .data$to, y = .data$from, fill = .data$shade)) +
    ggplot2::geom_tile(colour = "grey40") +
    ggplot2::scale_fill_gradientn(colours = colours$palette, limits = c(0, 1),
                                  breaks = colours$position(colours$ticks),
                                  labels = colours$labels, na.value = "grey90",
                                  name = paste0("block ", colours$what,
                                                if (colours$type == "log") "\n(log scale)")) +
    ggplot2::facet_wrap(ggplot2::vars(.data$relation)) +
    ggplot2::labs(x = "to cluster", y = "from cluster") +
    ggplot2::theme_minimal()
}

#' @rdname tessarinFit-autoplot
#' @exportS3Method ggplot2::autoplot
autoplot.tessarinSelection <- function(object, ...) {
  checkDots(...)
  needGgplot()
  tab <- tidy.tessarinSelection(object)
  perSet <- grep("^k\\.", names(tab), value = TRUE)
  if (length(perSet) == 2L) {
    # A grid has room for one tie model: the winning one.
    tab <- tab[tab$family == tab$family[tab$best], ]
    tab$kx <- factor(tab[[perSet[1]]])
    tab$ky <- factor(tab[[perSet[2]]])
    return(ggplot2::ggplot(tab, ggplot2::aes(x = .data$kx, y = .data$ky, fill = .data$ICL)) +
             ggplot2::geom_tile() +
             ggplot2::geom_tile(data = tab[tab$best, ], colour = "firebrick", linewidth = 1.2,
                                fill = NA) +
             ggplot2::scale_fill_gradientn(colours = grDevices::hcl.colors(64, "Blues 3", rev = TRUE),
                                           name = "ICL") +
             ggplot2::labs(x = sprintf("k of %s", sub("^k\\.", "", perSet[1])),
                           y = sprintf("k of %s", sub("^k\\.", "", perSet[2])),
                           title = "ICL (higher is better)") +
             ggplot2::theme_minimal())
  }
  several <- length(unique(tab$family)) > 1L
  tab$at <- if (length(perSet) == 1L) tab[[perSet]] else match(tab$k, unique(tab$k))
  by <- selectionBy(object)
  if (by != "ICL") tab$ICL <- tab[[by]]
  p <- ggplot2::ggplot(tab, if (several) {
    ggplot2::aes(x = .data$at, y = .data$ICL, colour = .data$family, group = .data$family)
  } else {
    ggplot2::aes(x = .data$at, y = .data$ICL)
  }) +
    ggplot2::geom_point() +
    ggplot2::geom_point(data = tab[tab$best, ], colour = "firebrick", size = 4, shape = 21,
                        stroke = 1.5) +
    ggplot2::scale_x_continuous(breaks = tab$at[!duplicated(tab$k)],
                                labels = tab$k[!duplicated(tab$k)]) +
    ggplot2::labs(x = "k (clusters per set)",
                  y = sprintf("%s (%s is better)", by, if (by == "ICL") "higher" else "lower"),
                  colour = "tie model") +
    ggplot2::theme_minimal()
  if (length(perSet) == 1L) p <- p + ggplot2::geom_line()
  p
}

# nolint end

# The pronoun of ggplot2's data mask, bound there when the aesthetics are read.
utils::globalVariables(".data")

needGgplot <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    argError("autoplot() needs the ggplot2 package; install it, or use plot()")
  }
}
