# Base-graphics picture of a fit: per relation, the tie matrix reordered by
# cluster, block boundaries, and the block densities as shading.

#' Plot a blockmodel fit
#'
#' Draws one panel per relation: the tie matrix with units reordered by
#' cluster, each block shaded by its estimated density (darker is denser,
#' the key below the panel gives the scale), the ties on top as small dark
#' cells, and lines at the block boundaries (thicker between sets). Blocks
#' without counted cells are hatched. Clusters are labelled on the left and
#' on top; the units themselves, on the right and below, when there are at
#' most `unitLabels` of them. A two-mode fit shows its incidence matrix (rows
#' by columns).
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
#' @param ... Further arguments of [kmBlock()] used to read `network` (such
#'   as `na`, `attr` or `setSizes`).
#' @return The path of the PNG when `file` is given, else `NULL`; invisibly.
#' @examples
#' set.seed(6)
#' sim <- simulateBlockmodel(clusterSizes = c(8, 6),
#'                           densities = matrix(c(0.8, 0.1, 0.3, 0.7), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' plot(fit, sim$network)
#' @export
plot.tessarinFit <- function(x, network = NULL, relations = NULL, file = NULL,
                             width = 800, height = 800, main = NULL, unitLabels = 40, ...) {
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
  M <- NULL
  if (!is.null(network)) {
    dots <- list(...)
    read <- intersect(names(dots), c("setSizes", "twoMode", "directed", "na", "attr"))
    net <- do.call(prepareNetwork, c(list(network), dots[read], list(family = fitFamily(x))))
    if (length(net$unitNames) != length(x$partition)) {
      argError("`network` has %d units but the fit has %d",
               length(net$unitNames), length(x$partition))
    }
    M <- net$M
  }
  if (!is.null(file)) {
    if (!checkmate::test_string(file)) argError("`file` must be a path; found %s", found(file))
    grDevices::png(file, width = width, height = height)
    on.exit(grDevices::dev.off(), add = TRUE)
  }
  nPanels <- length(relations)
  nc <- ceiling(sqrt(nPanels))
  nr <- ceiling(nPanels / nc)
  unitLabels <- checkCount(unitLabels, "unitLabels", 0L)
  shown <- unitsShown(x, unitLabels)
  op <- graphics::par(mfrow = c(nr, nc),
                      mar = c(if (shown$cols) 5 else 3.5, 4, 4, if (shown$rows) 4 else 1))
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  if (is.null(main)) main <- panelTitles(x, relations)
  for (i in seq_along(relations)) {
    drawRelation(x, M, relations[i], rep_len(main, nPanels)[i], shown)
  }
  invisible(if (is.null(file)) NULL else file)
}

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

drawRelation <- function(fit, M, r, title, shown) {
  clu <- unname(fit$partition)
  n <- length(clu)
  k <- fit$k
  sets <- rep.int(seq_along(k), fit$sets$setSizes)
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
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, nc), ylim = c(nr, 0), xaxs = "i", yaxs = "i")
  graphics::title(main = title)
  # Block shading: a block spans the units of its row and column clusters.
  rowCl <- unique(clu[rowUnits])
  colCl <- unique(clu[colUnits])
  rowEnd <- cumsum(tabulate(match(clu[rowUnits], rowCl), length(rowCl)))
  colEnd <- cumsum(tabulate(match(clu[colUnits], colCl), length(colCl)))
  rowStart <- c(0, rowEnd[-length(rowEnd)])
  colStart <- c(0, colEnd[-length(colEnd)])
  key <- fitFamily(fit)$colourKey(fit$IM)
  for (a in seq_along(rowCl)) for (b in seq_along(colCl)) {
    d <- fit$IM[rowCl[a], colCl[b], r]
    if (is.na(d)) {
      graphics::rect(colStart[b], rowEnd[a], colEnd[b], rowStart[a],
                     col = "grey95", border = NA)
      graphics::rect(colStart[b], rowEnd[a], colEnd[b], rowStart[a],
                     density = 8, col = "grey70", border = NA)
    } else {
      graphics::rect(colStart[b], rowEnd[a], colEnd[b], rowStart[a],
                     col = grDevices::rgb(0.15, 0.35, 0.75, alpha = 0.08 + 0.6 * key$share(d)),
                     border = NA)
    }
  }
  if (!is.null(M)) {
    z <- matrix(M[rowUnits, colUnits, r], length(rowUnits), length(colUnits))
    cells <- which(z > 0, arr.ind = TRUE)
    if (nrow(cells)) {
      graphics::rect(cells[, 2] - 1, cells[, 1], cells[, 2], cells[, 1] - 1,
                     col = grDevices::rgb(0.1, 0.1, 0.1, alpha = 0.85 * key$share(z[cells])),
                     border = NA)
    }
  }
  setRow <- sets[rowUnits]
  setCol <- sets[colUnits]
  graphics::abline(h = rowEnd[-length(rowEnd)], v = colEnd[-length(colEnd)],
                   col = "grey30", lwd = 1)
  hSet <- which(diff(setRow) != 0)
  vSet <- which(diff(setCol) != 0)
  if (length(hSet) || length(vSet)) {
    graphics::abline(h = hSet, v = vSet, col = "black", lwd = 3)
  }
  graphics::box()
  lab <- function(cl, start, end) {
    pos <- (start + end) / 2
    names <- dimnames(fit$IM)[[1]][cl]
    list(pos = pos, names = names)
  }
  rl <- lab(rowCl, rowStart, rowEnd)
  graphics::axis(2, at = rl$pos, labels = rl$names, las = 1, tick = FALSE, cex.axis = 0.8)
  cl <- lab(colCl, colStart, colEnd)
  graphics::axis(3, at = cl$pos, labels = cl$names, tick = FALSE, cex.axis = 0.8,
                 line = -0.8)
  unitCex <- function(count) max(0.4, min(0.7, 12 / count))
  if (shown$rows) {
    graphics::axis(4, at = seq_len(nr) - 0.5, labels = fit$unitNames[rowUnits], las = 1,
                   tick = FALSE, line = -0.8, cex.axis = unitCex(nr))
  }
  if (shown$cols) {
    graphics::axis(1, at = seq_len(nc) - 0.5, labels = fit$unitNames[colUnits], las = 2,
                   tick = FALSE, line = -0.8, cex.axis = unitCex(nc))
  }
  drawDensityKey(nr, nc, if (shown$cols) 3.2 else 0.8, key)
  invisible(NULL)
}

# The colour key of the block shading, in the bottom margin `line` lines
# below the panel: the family's key (densities 0 to 1) from light to dark.
drawDensityKey <- function(nr, nc, line, key) {
  steps <- key$steps
  lineHeight <- graphics::grconvertY(0, "lines", "user") - graphics::grconvertY(1, "lines", "user")
  lineHeight <- abs(lineHeight)
  top <- nr + (line + 0.2) * lineHeight
  width <- nc / (2 * length(steps))
  left <- nc / 2 - width * length(steps) / 2 + (seq_along(steps) - 1) * width
  old <- graphics::par(xpd = NA)
  on.exit(graphics::par(old))
  graphics::rect(left, top + 0.8 * lineHeight, left + width, top,
                 col = grDevices::rgb(0.15, 0.35, 0.75, alpha = 0.08 + 0.6 * key$share(steps)),
                 border = "grey60")
  graphics::text(left + width / 2, top + 0.4 * lineHeight, format(steps), cex = 0.6)
  graphics::text(left[1], top + 0.4 * lineHeight, paste0(key$label, " "), adj = 1, cex = 0.7)
}
