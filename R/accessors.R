# Accessors of a fit: the partition per set or as a data frame, the
# parameters, tie probabilities, the number of observations, and graphs of
# the network and of its blocks for igraph.

#' The partition and parameters of a blockmodel fit
#'
#' Accessors that read a fit from [kmBlock()] (or [bestFit()] of a
#' selection), so that its list need not be taken apart by hand.
#'
#' * `memberships()`: the cluster of every unit, labels 1 to k within its
#'   set, named by unit: a vector for a network of one set, else a list by
#'   set (for a two-mode network `rows` and `cols`), or the vector of the set
#'   named or numbered by `set`.
#' * `as.data.frame()`: one row per unit, in the network's order: `unit`,
#'   `set` and `cluster` (the label within its set).
#' * `coef()`: the parameters of the model, a list of `densities` (the block
#'   densities `fit$IM`, clusters x clusters x relations, `NA` where the
#'   model has none), `proportions` (a list by set of the cluster
#'   proportions, named by cluster) and, under `diagonal = "separate"`,
#'   `diagonal` (clusters x relations).
#' * `predict()`: tie probabilities. Without `pairs`, those of every pair of
#'   units, as [fitted()][tessarinFit-methods] gives them; with `pairs`, those
#'   of the pairs given (one row per pair, one column per relation, or a
#'   vector for one relation).
#' * `nobs()`: the number of counted cells, the observations of the
#'   criterion (each pair of units once in an undirected network; unobserved
#'   cells and cells of weight 0 not counted).
#' * `residuals()` is an error: a fit does not keep the network. Compute
#'   `network - fitted(fit)` instead.
#'
#' @param object,x A fit from [kmBlock()].
#' @param set For `memberships()`: `NULL` (default) for every set, or the
#'   name or number of one set.
#' @param pairs For `predict()`: `NULL`, or a two-column matrix or data frame
#'   of units, one pair per row, as names or as numbers: a tie from the unit
#'   in the first column to the unit in the second (for a two-mode fit, a
#'   row unit then a column unit, numbered within the rows and within the
#'   columns).
#' @param row.names,optional Not used (the rows are not named).
#' @param ... Not used.
#' @return See Details.
#' @seealso [toIgraph()] and [blockGraph()] for graphs of the fit.
#' @examples
#' set.seed(2)
#' sim <- simulateBlockmodel(clusterSizes = c(6, 6),
#'                           densities = matrix(c(0.9, 0.1, 0.1, 0.8), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' memberships(fit)
#' head(as.data.frame(fit))
#' coef(fit)
#' predict(fit, pairs = rbind(c(1, 2), c(1, 12)))
#' nobs(fit)
#'
#' # two-mode: memberships by set
#' inc <- simulateBlockmodel(clusterSizes = list(c(5, 5), c(4, 4)),
#'                           densities = matrix(c(0.9, 0.1, 0.2, 0.8), 2),
#'                           twoMode = TRUE)
#' memberships(kmBlock(inc$network, k = c(2, 2), nStart = 4))
#' @name tessarinFit-accessors
NULL

#' @rdname tessarinFit-accessors
#' @export
memberships <- function(object, set = NULL) {
  checkFit(object, "object")
  labels <- object$clusters
  if (is.null(set)) return(if (length(labels) == 1L) labels[[1]] else labels)
  if (!checkmate::test_string(set) && !checkmate::test_int(set)) {
    argError("`set` must be NULL, or the name or number of one set; found %s", found(set))
  }
  s <- if (is.character(set)) match(set, names(labels)) else as.integer(set)
  if (is.na(s) || s < 1L || s > length(labels)) {
    argError("`set` is %s but the fit's sets are %s", found(set),
             paste(sprintf("\"%s\"", names(labels)), collapse = ", "))
  }
  labels[[s]]
}

#' @rdname tessarinFit-accessors
#' @export
# nolint start: object_name_linter. (the generic's argument names)
as.data.frame.tessarinFit <- function(x, row.names = NULL, optional = FALSE, ...) {
  sets <- names(x$clusters)
  data.frame(unit = x$unitNames,
             set = rep.int(sets, lengths(x$clusters)),
             cluster = unname(unlist(x$clusters)),
             stringsAsFactors = FALSE)
}
# nolint end

#' @rdname tessarinFit-accessors
#' @export
coef.tessarinFit <- function(object, ...) {
  proportions <- lapply(seq_along(object$clusters), function(s) {
    sizes <- tabulate(object$clusters[[s]], object$k[s])
    stats::setNames(sizes / length(object$clusters[[s]]), seq_len(object$k[s]))
  })
  names(proportions) <- names(object$clusters)
  out <- list(densities = object$IM, proportions = proportions)
  if (!is.null(object$diagonalDensities)) out$diagonal <- object$diagonalDensities
  if (any(!is.na(object$variances))) out$variances <- object$variances
  if (!is.null(object$unitParameters)) out$unitParameters <- object$unitParameters
  out
}

#' @rdname tessarinFit-accessors
#' @export
predict.tessarinFit <- function(object, pairs = NULL, ...) {
  checkDots(...)
  if (is.null(pairs)) return(fitted(object))
  if (is.data.frame(pairs)) pairs <- as.matrix(pairs)
  if (!is.matrix(pairs) || ncol(pairs) != 2L || !(is.numeric(pairs) || is.character(pairs))) {
    argError(paste0("`pairs` must be a two-column matrix or data frame of unit names or ",
                    "numbers, one pair per row; found %s"), describeObject(pairs))
  }
  # Rows and columns as fitted() has them (the incidence's for a two-mode
  # fit), read from the densities without making the n x n array.
  n <- length(object$partition)
  n1 <- if (object$sets$twoMode) object$sets$setSizes[[1]] else n
  rowUnits <- object$unitNames[seq_len(n1)]
  colUnits <- if (object$sets$twoMode) object$unitNames[-seq_len(n1)] else rowUnits
  from <- pairUnits(pairs[, 1], rowUnits, "pairs", 1L)
  to <- pairUnits(pairs[, 2], colUnits, "pairs", 2L) + if (object$sets$twoMode) n1 else 0L
  clu <- unname(object$partition)
  nRel <- dim(object$IM)[3]
  self <- from == to
  families <- fitFamilies(object)
  out <- vapply(seq_len(nRel), function(r) {
    p <- object$IM[cbind(clu[from], clu[to], r)]
    if (!is.null(object$diagonalDensities)) {
      p[self] <- object$diagonalDensities[cbind(clu[from[self]], r)]
    } else if (object$settings$diagonal == "ignore") {
      p[self] <- NA
    }
    families[[r]]$expected(p, from, to, object, r)
  }, numeric(length(from)))
  out <- matrix(out, length(from), nRel, dimnames = list(NULL, object$relationNames))
  if (nRel == 1L) out[, 1] else out
}

# The positions of the units of one column of `pairs` among `units`.
pairUnits <- function(v, units, name, column) {
  pos <- if (is.character(v)) match(v, units) else v
  bad <- which(is.na(pos) | pos < 1 | pos > length(units) | pos != round(pos))
  if (length(bad)) {
    argError("`%s[%d, %d]` is %s, which is not a unit of the fit (%s)", name, bad[1], column,
             if (is.character(v)) sprintf("\"%s\"", v[bad[1]]) else format(v[bad[1]]),
             if (is.character(v)) "by name" else sprintf("numbers 1 to %d", length(units)))
  }
  as.integer(pos)
}

#' @rdname tessarinFit-accessors
#' @importFrom stats nobs coef predict residuals
#' @export
nobs.tessarinFit <- function(object, ...) {
  sum(object$counted$offDiag) + sum(object$counted$diag)
}

#' @rdname tessarinFit-accessors
#' @export
residuals.tessarinFit <- function(object, ...) {
  argError(paste0("residuals() needs the network, which a fit does not keep: compute ",
                  "`network - fitted(fit)` (fitted() has the network's shape)"))
}

checkFit <- function(x, name) {
  if (!inherits(x, "tessarinFit")) {
    argError("`%s` must be a fit from kmBlock(); found %s", name, describeObject(x))
  }
  invisible(TRUE)
}

#' Graphs of a blockmodel fit for igraph
#'
#' `toIgraph()` gives the network as an igraph graph whose vertices carry
#' the fit's partition: vertex attributes `cluster` (the label within the
#' unit's set) and `set` (and `type`, `FALSE` for rows and `TRUE` for
#' columns, for a two-mode fit). `blockGraph()` gives the reduced graph of
#' the blocks: a vertex per cluster (attributes `set` and `size`) and an
#' edge per block with a density, its attributes `density` and `weight`
#' (both the block density of the relation).
#'
#' @param fit A fit from [kmBlock()].
#' @param network The fitted network: an igraph graph (its vertices in the
#'   order of the fit's units), or a matrix of one relation as given to
#'   [kmBlock()] (square, or rows x columns for a two-mode fit). Tie values
#'   other than 0 and 1 become the edge attribute `weight`.
#' @param relation The relation of the densities, by name or number.
#' @return An igraph graph: directed unless the fit is of an undirected
#'   network; for a two-mode fit, a bipartite graph. `blockGraph()` keeps
#'   self-loops (the blocks within a cluster); an undirected fit has one
#'   edge per pair of clusters.
#' @examples
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- igraph::make_graph("Zachary")
#'   set.seed(1)
#'   fit <- kmBlock(g, k = 2, nStart = 4)
#'   g2 <- toIgraph(fit, g)
#'   table(igraph::V(g2)$cluster)
#'   b <- blockGraph(fit)
#'   igraph::E(b)$density
#' }
#' @export
toIgraph <- function(fit, network) {
  checkFit(fit, "fit")
  needIgraph("toIgraph()")
  n <- length(fit$partition)
  if (inherits(network, "igraph")) {
    g <- network
    if (igraph::vcount(g) != n) {
      argError("`network` has %d vertices but the fit has %d units", igraph::vcount(g), n)
    }
  } else {
    g <- graphOfMatrix(fit, network)
  }
  df <- as.data.frame(fit)
  igraph::V(g)$cluster <- df$cluster
  igraph::V(g)$set <- df$set
  if (fit$sets$twoMode) igraph::V(g)$type <- df$set == names(fit$clusters)[2]
  g
}

# A graph of a matrix of one relation, directed as the fit.
graphOfMatrix <- function(fit, network) {
  if (!is.matrix(network) || !is.numeric(network)) {
    argError(paste0("`network` must be an igraph graph or a numeric matrix of one relation ",
                    "(the network the fit is of); found %s"), describeObject(network))
  }
  d <- dim(network)
  expected <- if (fit$sets$twoMode) unname(fit$sets$setSizes) else rep(length(fit$partition), 2)
  if (!identical(as.integer(d), as.integer(expected))) {
    argError("`network` is %d x %d but the fit is of a %d x %d network", d[1], d[2],
             expected[1], expected[2])
  }
  m <- network
  m[is.na(m)] <- 0
  weighted <- if (all(m == 0 | m == 1)) NULL else TRUE
  if (fit$sets$twoMode) {
    # igraph renamed the function; take whichever this version has
    fromIncidence <- get0("graph_from_biadjacency_matrix", envir = asNamespace("igraph"),
                          ifnotfound = igraph::graph_from_incidence_matrix)
    g <- fromIncidence(m, weighted = weighted)
  } else {
    mode <- if (isFALSE(fit$sets$directed)) "undirected" else "directed"
    g <- igraph::graph_from_adjacency_matrix(m, mode = mode, weighted = weighted,
                                             diag = fit$settings$diagonal != "ignore")
  }
  igraph::V(g)$name <- fit$unitNames
  g
}

#' @rdname toIgraph
#' @export
blockGraph <- function(fit, relation = 1) {
  checkFit(fit, "fit")
  needIgraph("blockGraph()")
  rels <- dimnames(fit$IM)[[3]]
  r <- if (is.character(relation)) match(relation, rels) else relation
  if (length(r) != 1L || is.na(r) || !checkmate::test_int(r, lower = 1, upper = length(rels))) {
    argError("`relation` must be one of the fit's relations (%s, or 1 to %d); found %s",
             paste(sprintf("\"%s\"", rels), collapse = ", "), length(rels), found(relation))
  }
  dens <- fit$IM[, , r]
  if (!is.matrix(dens)) dens <- matrix(dens, 1, 1)
  undirected <- isFALSE(fit$sets$directed) || fit$sets$twoMode
  keep <- !is.na(dens)
  if (undirected) keep <- keep & upper.tri(dens, diag = TRUE)
  at <- which(keep, arr.ind = TRUE)
  at <- at[order(at[, 1], at[, 2]), , drop = FALSE]
  labels <- dimnames(fit$IM)[[1]]
  vertices <- data.frame(name = labels, set = rep.int(names(fit$k), fit$k),
                         size = unlist(lapply(seq_along(fit$clusters), function(s) {
                           tabulate(fit$clusters[[s]], fit$k[s])
                         })), stringsAsFactors = FALSE)
  edges <- data.frame(from = labels[at[, 1]], to = labels[at[, 2]],
                      density = dens[at], weight = dens[at], stringsAsFactors = FALSE)
  g <- igraph::graph_from_data_frame(edges, directed = !undirected, vertices = vertices)
  if (fit$sets$twoMode) igraph::V(g)$type <- vertices$set == names(fit$k)[2]
  g
}

needIgraph <- function(what) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    argError("%s needs the igraph package; install it with install.packages(\"igraph\")", what)
  }
}
