# Base-graphics picture of a fit: per relation, the tie matrix reordered by
# cluster, block boundaries, and the block densities as shading.

#' Plot a blockmodel fit
#'
#' Draws one panel per relation: the tie matrix with units reordered by
#' cluster, each block shaded by its estimated density, the ties on top, and
#' lines at the block boundaries (thicker between sets). One key below the
#' panels gives the colour scale of the densities and what the other marks
#' mean. A two-mode fit shows its incidence matrix (rows by columns).
#'
#' The colour scale is fitted to the densities shown: linear from 0 to the
#' largest of them, or logarithmic when the densities above 0 span two
#' orders of magnitude or more, as the blocks of a large sparse network do
#' (the key then says "log scale"); `scale` chooses one. Valued ties have a
#' scale of their tie model: the block rates of counts (`"poisson"`,
#' `"dcpoisson"`) a log scale, the block means of `"gaussian"` ties a
#' diverging scale centred at 0 when some are negative (blue below 0, red
#' above), linear from 0 otherwise; relations of different tie models get a
#' key each. Counts are drawn darker the larger they are, real values in the
#' colours of the scale. Blocks without
#' counted cells are hatched; cells the model does not count are drawn in
#' grey: the diagonal under `diagonal = "ignore"` and, under
#' `na = "absent"`, the unobserved cells of the network (the fit's `na` is
#' used to read `network`).
#'
#' The picture never needs the fit's n x n arrays: a network in a sparse
#' form (a sparse `Matrix`, an igraph graph, a `network` object) is read as
#' sparse matrices. Up to `maxCells` rows and columns, every tie is drawn as
#' its cell; a larger panel shows the ties as a raster of about `maxCells`
#' squares whose shade is the share of their cells that hold a tie, so that
#' a network of 10^5 units draws in seconds.
#'
#' Clusters are labelled on the left and on top; labels of narrow clusters
#' are moved apart (with a line to their cluster) rather than overlapped, or
#' left out, the smallest clusters first, when they cannot all be written.
#' The units themselves are named on the right and below when there are at
#' most `unitLabels` of them and their names can be written legibly.
#'
#' @param x A fit from [kmBlock()].
#' @param network The network the fit was made from, to draw the ties; when
#'   `NULL` only the densities are shown.
#' @param relations Relations to draw (names or numbers); all by default.
#' @param file Optional path of a PNG file to write instead of drawing on
#'   the current device.
#' @param width,height Size of the PNG in pixels.
#' @param main Panel titles; by default the relation names, or "Relation 1",
#'   ... for relations given without names (no title for a single one).
#' @param unitLabels Largest number of rows (or columns) whose unit names
#'   are written along the panel.
#' @param scale Colour scale of the block parameters: `"auto"` (default: the
#'   scale of the tie model, as above), `"linear"`, `"log"` or `"diverging"`
#'   (centred at 0).
#' @param maxCells Largest number of rows or columns of a panel whose ties
#'   are drawn cell by cell; above it the ties are drawn as a raster.
#' @param ... Further arguments of [kmBlock()] used to read `network` (such
#'   as `na`, `attr` or `setSizes`); by default those of the fit.
#' @return The path of the PNG when `file` is given, else `NULL`; invisibly.
#' @seealso [autoplot.tessarinFit()] for a ggplot2 picture of the block
#'   densities.
#' @examples
#' set.seed(6)
#' sim <- simulateBlockmodel(clusterSizes = c(8, 6),
#'                           densities = matrix(c(0.8, 0.1, 0.3, 0.7), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' plot(fit, sim$network)
#'
#' \donttest{
#' # a sparse network of 6,000 units: its ties as a raster of their
#' # density, without the n x n arrays
#' n <- 6000
#' cl <- rep(1:3, c(3000, 2000, 1000))
#' i <- sample.int(n, 60000, replace = TRUE)
#' j <- ifelse(runif(60000) < 0.8,
#'             c(0, 3000, 5000)[cl[i]] + ceiling(runif(60000) * c(3000, 2000, 1000)[cl[i]]),
#'             sample.int(n, 60000, replace = TRUE))
#' keep <- i != j
#' big <- Matrix::sparseMatrix(i[keep], j[keep], x = 1, dims = c(n, n), use.last.ij = TRUE)
#' bigFit <- kmBlock(big, k = 3, nStart = 2, eps = 1e-7)
#' plot(bigFit, big)
#' }
#' @export
plot.tessarinFit <- function(x, network = NULL, relations = NULL, file = NULL,
                             width = 800, height = 800, main = NULL, unitLabels = 40,
                             scale = "auto", maxCells = 300, ...) {
  rel <- x$relationNames
  if (is.null(relations)) relations <- seq_along(rel)
  if (is.character(relations)) {
    bad <- setdiff(relations, rel)
    if (length(bad)) {
      argError("`relations` names \"%s\", which is not a relation of the fit; found: %s",
               bad[1], paste(rel, collapse = ", "))
    }
    relations <- match(relations, rel)
  }
  if (!is.numeric(relations) || anyNA(relations) || any(relations < 1) ||
      any(relations > length(rel))) {
    argError("`relations` must be relation names or numbers from 1 to %d; found %s",
             length(rel), found(relations))
  }
  scale <- checkKeyword(scale, "scale", c("auto", "linear", "log", "diverging"))
  maxCells <- checkCount(maxCells, "maxCells", 1L)
  unitLabels <- checkCount(unitLabels, "unitLabels", 0L)
  ties <- if (is.null(network)) NULL else pictureTies(x, network, list(...))
  if (!is.null(file)) {
    if (!checkmate::test_string(file)) argError("`file` must be a path; found %s", found(file))
    grDevices::png(file, width = width, height = height)
    on.exit(grDevices::dev.off(), add = TRUE)
  }
  nPanels <- length(relations)
  nc <- ceiling(sqrt(nPanels))
  nr <- ceiling(nPanels / nc)
  shown <- unitsShown(x, unitLabels)
  families <- vapply(fitFamilies(x)[relations], function(f) f$name, character(1))
  scales <- panelScales(x, relations, scale)
  models <- names(scales)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  panels <- matrix(seq_len(nr * nc), nr, nc, byrow = TRUE)
  keys <- nr * nc + seq_along(models)
  graphics::layout(rbind(panels, matrix(keys, length(keys), nc)),
                   heights = c(rep(1, nr), rep(graphics::lcm(2.4), length(keys))))
  if (is.null(main)) main <- panelTitles(x, relations)
  marks <- character(0)
  for (i in seq_along(relations)) {
    r <- relations[i]
    drawn <- drawRelation(x, if (is.null(ties)) NULL else ties[[r]], r,
                          rep_len(main, nPanels)[i], shown, scales[[families[i]]], maxCells)
    marks <- union(marks, drawn)
  }
  for (i in seq_len(nr * nc - nPanels)) graphics::plot.new()
  for (m in seq_along(models)) {
    drawDensityKey(scales[[m]], if (m == length(models)) marks else character(0))
  }
  invisible(if (is.null(file)) NULL else file)
}

# One colour scale per tie model of the relations shown, each with its key,
# named by tie model.
panelScales <- function(fit, relations, scale) {
  families <- vapply(fitFamilies(fit)[relations], function(f) f$name, character(1))
  models <- unique(families)
  scales <- lapply(models, function(m) {
    familyScale(shownDensities(fit, relations[families == m]), scale, m,
                floor = if (isTRUE(fit$settings$regularize)) 0 else fit$settings$eps)
  })
  names(scales) <- models
  scales
}

# The ties of the network a fit was made from, per relation, as the rows
# and columns of the picture (global unit numbers) with their values, and
# the cells the model does not observe. Read as sparse matrices when the
# network is held in a sparse form, so that no n x n array is made.
pictureTies <- function(fit, network, dots) {
  read <- intersect(names(dots), c("setSizes", "twoMode", "directed", "na", "attr"))
  args <- dots[read]
  if (is.null(args$na)) args$na <- if (is.null(fit$settings$na)) "fail" else fit$settings$na
  if (is.null(args$twoMode)) args$twoMode <- fit$sets$twoMode
  if (is.null(args$setSizes) && !fit$sets$twoMode && length(fit$sets$setSizes) > 1L) {
    args$setSizes <- unname(fit$sets$setSizes)
  }
  if (is.null(args$directed) && isFALSE(fit$sets$directed)) args$directed <- FALSE
  engine <- if (identical(fitEngine(fit), "sparse") ||
                (isSparseForm(network) && !identical(args$na, "absent"))) "sparse" else "dense"
  if (engine == "sparse" && identical(args$na, "absent")) args$na <- "fail"
  net <- do.call(engineOps(engine)$prepareNetwork,
                 c(list(network), args, list(family = fitFamily(fit))))
  n <- length(fit$partition)
  if (length(net$unitNames) != n) {
    argError("`network` has %d units but the fit has %d", length(net$unitNames), n)
  }
  nRel <- relationCount(net)
  if (nRel != length(fit$relationNames)) {
    argError("`network` has %d relation(s) but the fit has %d", nRel, length(fit$relationNames))
  }
  n1 <- if (fit$sets$twoMode) fit$sets$setSizes[[1]] else n
  relationTies <- engineOps(engine)$relationTies
  lapply(seq_len(nRel), function(r) {
    rel <- relationTies(net, r)
    keep <- rel$values != 0
    tied <- pictureCells(rel$cells[keep, , drop = FALSE], fit, n1)
    list(ties = tied$cells, values = rel$values[keep][tied$from],
         missing = if (length(rel$missing)) pictureCells(rel$missing, fit, n1)$cells)
  })
}

# The cells (row, column) of relation r holding a value, those values, and
# the unobserved cells, as each engine holds the network.
denseRelationTies <- function(net, r) {
  m <- slice(net$M, r)
  cells <- which(m != 0, arr.ind = TRUE)
  list(cells = cells, values = m[cells],
       missing = if (is.null(net$unobserved)) NULL else which(slice(net$unobserved, r), arr.ind = TRUE))
}

sparseRelationTies <- function(net, r) {
  m <- net$relations[[r]]
  list(cells = cbind(m@i + 1L, rep.int(seq_len(ncol(m)), diff(m@p))), values = m@x,
       missing = NULL)
}

# Cells (row, column) as the picture shows them, with the rows of `cells`
# they come from: the incidence's part of a two-mode network; an undirected
# network's pairs in both of their cells, however its reader kept them.
pictureCells <- function(cells, fit, n1) {
  cells <- matrix(as.integer(cells), ncol = 2L)
  if (fit$sets$twoMode) {
    from <- which(cells[, 1] <= n1 & cells[, 2] > n1)
    return(list(cells = cells[from, , drop = FALSE], from = from))
  }
  if (isFALSE(fit$sets$directed)) {
    upper <- which(cells[, 1] <= cells[, 2])
    off <- upper[cells[upper, 1] < cells[upper, 2]]
    return(list(cells = rbind(cells[upper, , drop = FALSE], cells[off, 2:1, drop = FALSE]),
                from = c(upper, off)))
  }
  list(cells = cells, from = seq_len(nrow(cells)))
}

# The densities the panels show: the blocks of the incidence of a two-mode
# fit, every block otherwise, and the diagonal densities.
shownDensities <- function(fit, relations) {
  IM <- fit$IM[, , relations, drop = FALSE]
  if (fit$sets$twoMode) {
    rows <- seq_len(fit$k[[1]])
    IM <- IM[rows, -rows, , drop = FALSE]
  }
  c(IM, fit$diagonalDensities[, relations])
}

# A colour scale fitted to the densities present: linear from 0 to a round
# number above the largest, or logarithmic between the smallest and the
# largest density above 0 when they span two orders of magnitude (0 then
# has the lightest colour, as below the scale). Densities at `floor` (eps,
# which holds empty blocks away from 0) count as 0.
densityScale <- function(values, scale = "auto", floor = 0) {
  v <- values[is.finite(values)]
  if (is.null(floor)) floor <- 0
  pos <- v[v > floor * (1 + 1e-9)]
  if (scale == "auto") {
    scale <- if (length(pos) >= 2L && max(pos) >= 100 * min(pos)) "log" else "linear"
  }
  if (scale == "log" && !length(pos)) scale <- "linear"
  palette <- grDevices::hcl.colors(101, "Blues 3", rev = TRUE)
  logStart <- 0.12
  if (scale == "log") {
    lo <- min(pos)
    hi <- max(pos)
    if (hi <= lo) lo <- hi / 10
    span <- log10(hi) - log10(lo)
    # 0 keeps the lightest colour, apart from the smallest density above it.
    position <- function(x) {
      out <- numeric(length(x))
      above <- which(x > 0)
      out[above] <- logStart + (1 - logStart) * (log10(pmin(pmax(x[above], lo), hi)) - log10(lo)) / span
      out
    }
    decades <- 10^seq(ceiling(log10(lo)), floor(log10(hi)))
    ticks <- sort(unique(c(lo, decades, hi)))
    # Ends too close to a power of ten would write over it.
    near <- function(t) any(abs(log10(t) - log10(decades)) < 0.15 * span & t != decades)
    ticks <- ticks[!vapply(ticks, near, logical(1)) | ticks %in% decades | length(decades) < 2L]
    labels <- formatC(signif(ticks, 2), format = "g", digits = 2)
  } else {
    ticks <- pretty(c(0, max(c(v, 0))), n = 4)
    hi <- max(ticks)
    if (hi <= 0) {
      hi <- 1
      ticks <- c(0, 0.5, 1)
    }
    position <- function(x) pmin(pmax(x / hi, 0), 1)
    labels <- format(ticks, drop0trailing = TRUE, trim = TRUE)
  }
  list(type = scale, palette = palette, position = position, ticks = ticks, labels = labels,
       from = if (scale == "log") logStart else 0,
       colour = function(x) palette[1L + round(position(x) * (length(palette) - 1L))])
}

# The colour scale of a tie model's block parameters: `scale = "auto"` keeps
# the fitted choice for densities, takes a log scale for rates (counts span
# decades more often than not) and, for means of which some are negative, a
# diverging scale centred at 0. Tie values then shade their cells: 0/1 ties
# and counts by their strength in the tie colour, real values on the scale
# itself, as their sign matters.
familyScale <- function(values, scale, family, floor = 0) {
  view <- familyView(family)
  v <- values[is.finite(values)]
  if (scale == "auto") {
    scale <- switch(view$scale,
                    unit = "auto",
                    log = "log",
                    diverging = if (any(v < 0)) "diverging" else "linear",
                    "linear")
  }
  out <- if (scale == "diverging") divergingScale(v) else
    densityScale(values, scale, floor = if (view$scale == "diverging") 0 else floor)
  out$what <- view$what
  out$family <- view$name
  out
}

# A scale from blue (negative) through white (0) to red (positive),
# symmetric about 0 so that the sign of a mean reads from its hue.
divergingScale <- function(values) {
  reach <- max(c(abs(values[is.finite(values)]), 0))
  ticks <- pretty(c(-reach, reach), n = 4)
  hi <- max(abs(ticks))
  if (hi <= 0) {
    hi <- 1
    ticks <- c(-1, 0, 1)
  }
  palette <- grDevices::hcl.colors(101, "Blue-Red 3")
  position <- function(x) pmin(pmax(0.5 + 0.5 * x / hi, 0), 1)
  list(type = "diverging", palette = palette, position = position, ticks = ticks,
       labels = format(ticks, drop0trailing = TRUE, trim = TRUE), from = 0,
       colour = function(x) palette[1L + round(position(x) * (length(palette) - 1L))])
}

tieColour <- "#C0392B"
ignoredColour <- "grey55"
unobservedColour <- "grey82"

# Default panel titles: the relation names, or "Relation r" for relations
# given without names (none for a single unnamed relation).
panelTitles <- function(fit, relations) {
  if (isTRUE(fit$relationsNamed) || is.null(fit$relationsNamed)) return(fit$relationNames[relations])
  if (length(fit$relationNames) == 1L) return("")
  sprintf("Relation %d", relations)
}

# Whether the names of the row units and of the column units are written.
unitsShown <- function(fit, most) {
  ss <- fit$sets$setSizes
  nRows <- if (fit$sets$twoMode) ss[1] else sum(ss)
  nCols <- if (fit$sets$twoMode) ss[2] else sum(ss)
  list(rows = unname(nRows <= most), cols = unname(nCols <= most))
}

# One panel; returns the marks it drew besides ties and blocks ("ignored",
# "unobserved", "no counted cells"), for the key.
drawRelation <- function(fit, ties, r, title, shown, colours, maxCells) {
  clu <- unname(fit$partition)
  n <- length(clu)
  sets <- rep.int(seq_along(fit$k), fit$sets$setSizes)
  if (fit$sets$twoMode) {
    rowUnits <- which(sets == 1L)
    colUnits <- which(sets == 2L)
  } else {
    rowUnits <- colUnits <- seq_len(n)
  }
  rowUnits <- rowUnits[order(clu[rowUnits], rowUnits)]
  colUnits <- colUnits[order(clu[colUnits], colUnits)]
  nr <- length(rowUnits)
  nc <- length(colUnits)
  rowPos <- colPos <- integer(n)
  rowPos[rowUnits] <- seq_len(nr)
  colPos[colUnits] <- seq_len(nc)
  rowCl <- unique(clu[rowUnits])
  colCl <- unique(clu[colUnits])
  rowEnd <- cumsum(tabulate(match(clu[rowUnits], rowCl), length(rowCl)))
  colEnd <- cumsum(tabulate(match(clu[colUnits], colCl), length(colCl)))
  rowStart <- c(0, rowEnd[-length(rowEnd)])
  colStart <- c(0, colEnd[-length(colEnd)])
  clusterNames <- dimnames(fit$IM)[[1]]

  graphics::par(mar = panelMargins(fit, rowUnits, colUnits, rowCl, shown, clusterNames))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, nc), ylim = c(nr, 0), xaxs = "i", yaxs = "i")
  graphics::title(main = title, line = 2.2)
  marks <- character(0)
  for (a in seq_along(rowCl)) for (b in seq_along(colCl)) {
    d <- fit$IM[rowCl[a], colCl[b], r]
    if (is.na(d)) {
      graphics::rect(colStart[b], rowEnd[a], colEnd[b], rowStart[a], col = "grey95", border = NA)
      graphics::rect(colStart[b], rowEnd[a], colEnd[b], rowStart[a],
                     density = 8, col = "grey70", border = NA)
      marks <- union(marks, "no counted cells")
    } else {
      graphics::rect(colStart[b], rowEnd[a], colEnd[b], rowStart[a],
                     col = colours$colour(d), border = NA)
    }
  }
  cellMode <- max(nr, nc) <= maxCells
  oneMode <- !fit$sets$twoMode
  if (oneMode && !is.null(fit$diagonalDensities) && cellMode) {
    p <- seq_len(n)
    graphics::rect(p - 1, p, p, p - 1, border = NA,
                   col = colours$colour(fit$diagonalDensities[clu[rowUnits], r]))
  }
  if (!is.null(ties)) {
    if (length(ties$missing)) {
      drawCells(ties$missing[, 1], ties$missing[, 2], rowPos, colPos, nr, nc, cellMode, maxCells,
                unobservedColour)
      marks <- union(marks, "unobserved")
    }
    if (length(ties$values)) {
      drawCells(ties$ties[, 1], ties$ties[, 2], rowPos, colPos, nr, nc, cellMode, maxCells,
                tieColour, ties$values, colours)
    }
    marks <- union(marks, if (!cellMode) "raster" else if (valuesOnScale(colours)) "value" else
      if (identical(colours$what, "rate")) "count" else "tie")
  }
  if (oneMode && identical(fit$settings$diagonal, "ignore")) {
    if (cellMode) {
      p <- seq_len(n)
      graphics::rect(p - 1, p, p, p - 1, col = ignoredColour, border = NA)
    } else {
      graphics::segments(0, 0, nc, nr, col = ignoredColour, lwd = 1.5)
    }
    marks <- union(marks, "ignored")
  }
  graphics::abline(h = rowEnd[-length(rowEnd)], v = colEnd[-length(colEnd)],
                   col = "grey30", lwd = 1)
  hSet <- which(diff(sets[rowUnits]) != 0)
  vSet <- which(diff(sets[colUnits]) != 0)
  if (length(hSet) || length(vSet)) {
    graphics::abline(h = hSet, v = vSet, col = "black", lwd = 3)
  }
  graphics::box()
  rowSizes <- rowEnd - rowStart
  colSizes <- colEnd - colStart
  clusterLabels(2, (rowStart + rowEnd) / 2, rowSizes, clusterNames[rowCl], nr)
  clusterLabels(3, (colStart + colEnd) / 2, colSizes, clusterNames[colCl], nc)
  if (shown$rows) unitLabelsAlong(4, fit$unitNames[rowUnits])
  if (shown$cols) unitLabelsAlong(1, fit$unitNames[colUnits])
  marks
}

# Panel margins (lines) that leave room for the cluster labels on the left
# and the unit names on the right and below.
panelMargins <- function(fit, rowUnits, colUnits, rowCl, shown, clusterNames) {
  inLines <- function(labels, cex) {
    max(graphics::strwidth(labels, units = "inches", cex = cex)) / graphics::par("csi")
  }
  left <- 1.2 + inLines(clusterNames[rowCl], 0.8)
  right <- if (shown$rows) 0.8 + inLines(fit$unitNames[rowUnits], unitCex(length(rowUnits))) else 1
  bottom <- if (shown$cols) 0.8 + inLines(fit$unitNames[colUnits], unitCex(length(colUnits))) else 1
  c(bottom, min(left, 12), 3.5, min(right, 12))
}

# Ties (or unobserved cells) at their places in the panel: cell by cell, or
# as a raster whose squares are shaded by the share of their cells drawn.
drawCells <- function(i, j, rowPos, colPos, nr, nc, cellMode, maxCells, colour, values = NULL,
                      scale = NULL) {
  y <- rowPos[i]
  x <- colPos[j]
  if (cellMode) {
    if (!is.null(values) && valuesOnScale(scale)) {
      # Inset, so that the block's mean shows around each value.
      graphics::rect(x - 0.82, y - 0.18, x - 0.18, y - 0.82, border = NA,
                     col = scale$colour(values))
      return(invisible(NULL))
    }
    alpha <- if (is.null(values)) 1 else 0.35 + 0.6 * tieStrength(values, scale)
    graphics::rect(x - 1, y, x, y - 1, border = NA, col = alphaOf(colour, alpha))
    return(invisible(NULL))
  }
  by <- min(nr, maxCells)
  bx <- min(nc, maxCells)
  rowBin <- ceiling(seq_len(nr) * by / nr)
  colBin <- ceiling(seq_len(nc) * bx / nc)
  weight <- if (is.null(values)) rep(1, length(x)) else if (tiesAreDensities(scale))
    pmin(values, 1) else values
  share <- matrix(0, by, bx)
  hits <- rowsum(weight, (colBin[x] - 1L) * by + rowBin[y])
  share[as.integer(rownames(hits))] <- hits[, 1]
  share <- share / outer(tabulate(rowBin, by), tabulate(colBin, bx))
  # Each square shows the density of its cells in the blocks' colours, so
  # that the fitted densities can be read against the ties; unobserved cells
  # in grey, by the share of them.
  img <- matrix("transparent", by, bx)
  drawn <- which(share != 0)
  img[drawn] <- if (is.null(scale)) alphaOf(colour, 0.3 + 0.7 * share[drawn]) else
    scale$colour(share[drawn])
  graphics::rasterImage(grDevices::as.raster(img), 0, nr, nc, 0, interpolate = FALSE)
  invisible(NULL)
}

# Whether tie values are read as 0/1 ties (or tie probabilities), which a
# scale made for no tie model also assumes.
tiesAreDensities <- function(scale) {
  is.null(scale$what) || identical(scale$what, "density")
}

# Real-valued ties are drawn in the colours of their scale, whose hue gives
# their sign.
valuesOnScale <- function(scale) {
  !is.null(scale) && identical(scale$what, "mean")
}

# How strongly a tie is drawn, from 0 to 1: a tie probability as it is, a
# count against the largest count drawn.
tieStrength <- function(values, scale) {
  if (tiesAreDensities(scale)) return(pmin(values, 1))
  values / max(values, 1)
}

alphaOf <- function(colour, alpha) {
  v <- grDevices::col2rgb(colour)[, 1] / 255
  grDevices::rgb(v[1], v[2], v[3], alpha)
}

unitCex <- function(count) max(0.4, min(0.7, 12 / count))

# Cluster labels along side 2 (rows) or 3 (columns), centred on their
# clusters and moved apart where they would overlap, with a line to the
# cluster they name; when they cannot all be written, the labels of the
# smallest clusters are left out.
clusterLabels <- function(side, centre, size, labels, extent) {
  cex <- 0.8
  along <- if (side == 2) graphics::par("pin")[2] else graphics::par("pin")[1]
  perUnit <- along / extent
  needed <- if (side == 2) {
    rep(graphics::par("cin")[2] * cex * 1.1, length(labels))
  } else {
    graphics::strwidth(labels, units = "inches", cex = cex) + 0.08
  }
  keep <- seq_along(labels)
  if (sum(needed) > along) {
    bySize <- order(-size, seq_along(size))
    keep <- sort(bySize[cumsum(needed[bySize]) <= along])
  }
  at <- spreadLabels(centre[keep] * perUnit, needed[keep], along) / perUnit
  moved <- abs(at - centre[keep]) * perUnit > 0.02
  old <- graphics::par(xpd = NA)
  on.exit(graphics::par(old))
  usr <- graphics::par("usr")
  csi <- graphics::par("csi")
  if (side == 2) {
    edge <- graphics::grconvertX(usr[1], "user", "inches")
    textX <- graphics::grconvertX(edge - 0.6 * csi, "inches", "user")
    graphics::text(textX, at, labels[keep], adj = c(1, 0.5), cex = cex)
    if (any(moved)) {
      leaderX <- graphics::grconvertX(edge - 0.55 * csi, "inches", "user")
      graphics::segments(leaderX, at[moved], usr[1], centre[keep][moved], col = "grey40")
    }
  } else {
    edge <- graphics::grconvertY(usr[4], "user", "inches")
    textY <- graphics::grconvertY(edge + 0.6 * csi, "inches", "user")
    graphics::text(at, textY, labels[keep], adj = c(0.5, 0), cex = cex)
    if (any(moved)) {
      leaderY <- graphics::grconvertY(edge + 0.55 * csi, "inches", "user")
      graphics::segments(at[moved], leaderY, centre[keep][moved], usr[4], col = "grey40")
    }
  }
}

# Centres of labels of the given extents (inches) along an axis of length
# `along`, as close to the wanted centres as they can be without overlap.
spreadLabels <- function(want, extent, along) {
  o <- order(want)
  w <- want[o]
  e <- extent[o]
  at <- w
  for (i in seq_along(at)) {
    lower <- if (i == 1L) e[1] / 2 else at[i - 1L] + (e[i - 1L] + e[i]) / 2
    at[i] <- max(at[i], lower)
  }
  for (i in rev(seq_along(at))) {
    upper <- if (i == length(at)) along - e[i] / 2 else at[i + 1L] - (e[i + 1L] + e[i]) / 2
    at[i] <- min(at[i], upper)
  }
  out <- numeric(length(at))
  out[o] <- at
  out
}

# Unit names along side 4 (rows) or 1 (columns, written downwards), one per
# row or column, at a size that keeps them apart.
unitLabelsAlong <- function(side, labels) {
  count <- length(labels)
  along <- if (side == 4) graphics::par("pin")[2] else graphics::par("pin")[1]
  cex <- min(unitCex(count), 0.9 * (along / count) / graphics::par("cin")[2])
  graphics::axis(side, at = seq_len(count) - 0.5, labels = labels, las = if (side == 4) 1 else 2,
                 tick = FALSE, line = -0.8, cex.axis = cex, gap.axis = -1)
}

# The key below the panels: the colour scale of the densities (saying when
# it is a log scale) and the marks drawn.
drawDensityKey <- function(colours, marks) {
  graphics::par(mar = c(0.3, 1, 0.3, 1))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, 1), ylim = c(0, 1), xaxs = "i", yaxs = "i")
  left <- 0.22
  right <- 0.58
  shades <- colours$palette[seq(1L + round(colours$from * (length(colours$palette) - 1L)),
                                length(colours$palette))]
  graphics::rasterImage(grDevices::as.raster(matrix(shades, 1)), left, 0.5, right, 0.85,
                        interpolate = FALSE)
  graphics::rect(left, 0.5, right, 0.85, border = "grey50")
  textRight <- left - 0.01
  if (colours$from > 0) {
    # On a log scale 0 has a swatch of its own, left of the bar.
    graphics::rect(left - 0.07, 0.5, left - 0.045, 0.85, col = colours$palette[1], border = "grey50")
    graphics::text(left - 0.0575, 0.38, "0", adj = c(0.5, 1), cex = 0.75)
    textRight <- left - 0.08
  }
  along <- (colours$position(colours$ticks) - colours$from) / (1 - colours$from)
  at <- left + along * (right - left)
  graphics::segments(at, 0.5, at, 0.42, col = "grey30")
  graphics::text(at, 0.38, colours$labels, adj = c(0.5, 1), cex = 0.75)
  what <- paste("block", if (is.null(colours$what)) "density" else colours$what)
  graphics::text(textRight, 0.675, if (colours$type == "log") paste0(what, "\n(log scale)") else
    what, adj = c(1, 0.5), cex = 0.8)
  swatches <- c(tie = tieColour, count = tieColour, value = colours$palette[85],
                raster = colours$palette[60], unobserved = unobservedColour,
                ignored = ignoredColour, "no counted cells" = "grey95")
  marks <- intersect(names(swatches), marks)
  text <- c(tie = "tie", count = "tie (darker: more)", value = "tie value, on the scale",
            raster = if (tiesAreDensities(colours)) "ties: density of the square's cells" else
              "ties: mean of the square's cells",
            unobserved = "unobserved cell", ignored = "diagonal (ignored)",
            "no counted cells" = "no counted cells")
  y <- if (length(marks)) seq(0.8, 0.2, length.out = max(length(marks), 2L))[seq_along(marks)]
  for (m in seq_along(marks)) {
    graphics::rect(0.63, y[m] - 0.1, 0.655, y[m] + 0.1, col = swatches[[marks[m]]], border = "grey50")
    if (marks[m] == "no counted cells") {
      graphics::rect(0.63, y[m] - 0.1, 0.655, y[m] + 0.1, density = 20, col = "grey70", border = NA)
    }
    graphics::text(0.665, y[m], text[[marks[m]]], adj = c(0, 0.5), cex = 0.75)
  }
  invisible(NULL)
}
