# Input conversion: the networks users have, in the canonical form of the
# routines: an n x n x R double array of tie values, a weight array of the
# same shape, the set sizes, and the unit, relation and set names.

# Bytes that the dense tie and weight arrays of n units and R relations take.
denseBytes <- function(n, nRel) 16 * as.double(n)^2 * nRel

checkDenseSize <- function(n, nRel, maxBytes, what = "network") {
  bytes <- denseBytes(n, nRel)
  if (bytes > maxBytes) {
    argError(paste0(
      "`%s` is too large: %d units and %d relation(s) need %.0f bytes for the ",
      "dense tie and weight arrays (16 n^2 R), more than the limit of %.0f ",
      "bytes (kmControl(maxBytes = ), option Tessarin.maxBytes)"), what,
      as.integer(n), as.integer(nRel), bytes, maxBytes)
  }
  invisible(bytes)
}

# The size limit of the dense arrays when the caller gives none.
defaultMaxBytes <- function() getOption("Tessarin.maxBytes", 4e9)

isRelationList <- function(x) {
  is.list(x) && !is.data.frame(x) && !inherits(x, c("igraph", "network"))
}

# Rows and columns of one relation, read from the object without converting
# it; NULL when the object is of no known kind. A bipartite graph or network
# object says so in the attribute "bipartite".
relationShape <- function(x) {
  if (inherits(x, "igraph") && requireNamespace("igraph", quietly = TRUE)) {
    if (igraph::is_bipartite(x)) {
      type <- igraph::V(x)$type
      return(structure(c(sum(!type), sum(type)), bipartite = TRUE))
    }
    return(rep(igraph::vcount(x), 2L))
  }
  if (inherits(x, "network") && requireNamespace("network", quietly = TRUE)) {
    n <- network::network.size(x)
    b <- network::get.network.attribute(x, "bipartite")
    if (is.numeric(b) && length(b) == 1L && !is.na(b) && b > 0) {
      return(structure(c(b, n - b), bipartite = TRUE))
    }
    return(c(n, n))
  }
  d <- dim(x)
  if (length(d) %in% c(2L, 3L)) return(d[1:2])
  NULL
}

# The size of the dense arrays a network will take, checked from the
# dimensions of its relations before any of them is converted.
checkNetworkSize <- function(x, maxBytes, what) {
  relations <- if (isRelationList(x)) x else list(x)
  shapes <- lapply(relations, relationShape)
  if (!length(shapes) || any(vapply(shapes, is.null, logical(1)))) return(invisible(NULL))
  d <- shapes[[1]]
  nRel <- if (isRelationList(x)) length(relations) else if (length(dim(x)) == 3L) dim(x)[3] else 1L
  twoMode <- d[1] != d[2] || isTRUE(attr(d, "bipartite"))
  checkDenseSize(if (twoMode) d[1] + d[2] else d[1], nRel, maxBytes, what)
}

# One relation given as an igraph graph, a network object or a sparse Matrix,
# as a plain numeric matrix with its dimnames.
relationMatrix <- function(x, attr, what) {
  if (inherits(x, "igraph")) {
    if (!requireNamespace("igraph", quietly = TRUE)) {
      argError("`%s` is an igraph graph but the igraph package is not installed", what)
    }
    if (!is.null(attr) && !attr %in% igraph::edge_attr_names(x)) {
      argError("`attr` is \"%s\" but the edges of `%s` have no such attribute; found: %s",
               attr, what, listOrNone(igraph::edge_attr_names(x)))
    }
    # A bipartite graph (vertex attribute "type") is a two-mode network: its
    # incidence matrix has the vertices of type FALSE as rows.
    if (igraph::is_bipartite(x)) {
      checkBipartiteGraph(x, what)
      m <- as.matrix(igraph::as_incidence_matrix(x, attr = attr, sparse = FALSE))
      if (is.null(rownames(m))) dimnames(m) <- NULL
      return(structure(m, twoMode = TRUE))
    }
    m <- as.matrix(igraph::as_adjacency_matrix(x, attr = attr, sparse = FALSE))
    if (is.null(rownames(m))) dimnames(m) <- NULL
    return(m)
  }
  if (inherits(x, "network")) {
    if (!requireNamespace("network", quietly = TRUE)) {
      argError("`%s` is a network object but the network package is not installed", what)
    }
    m <- as.matrix(x, attrname = attr)
    if (isTRUE(attr(relationShape(x), "bipartite"))) m <- structure(m, twoMode = TRUE)
    return(m)
  }
  if (inherits(x, "Matrix")) {
    if (!requireNamespace("Matrix", quietly = TRUE)) {
      argError("`%s` is a Matrix object but the Matrix package is not installed", what)
    }
    return(as.matrix(x))
  }
  if (is.data.frame(x)) x <- as.matrix(x)
  plainNumbers(x, what)
}

# A graph with a vertex attribute `type` is read as bipartite, which holds
# only if every tie joins vertices of the two types: igraph would drop the
# others without a word.
checkBipartiteGraph <- function(g, what) {
  type <- igraph::V(g)$type
  if (!is.logical(type) || anyNA(type)) {
    argError(paste0("`%s` has a vertex attribute `type` that is not TRUE/FALSE; a ",
                    "bipartite graph needs one, a one-mode graph none"), what)
  }
  ends <- igraph::ends(g, igraph::E(g), names = FALSE)
  within <- sum(type[ends[, 1]] == type[ends[, 2]])
  if (within > 0L) {
    argError(paste0("`%s` has a vertex attribute `type`, which makes it bipartite, but %d ",
                    "of its %d ties join vertices of the same type; remove the attribute ",
                    "(igraph::delete_vertex_attr(g, \"type\")) to fit it as a one-mode network"),
             what, within, nrow(ends))
  }
}

toNumeric <- function(m, what) {
  if (!is.numeric(m) && !is.logical(m)) {
    argError("`%s` must hold numbers (tie values in [0, 1]), not %s values", what, typeof(m))
  }
  storage.mode(m) <- "double"
  m
}

# A list of relations, stacked into one rows x columns x R array.
stackRelations <- function(x, attr, what) {
  if (length(x) == 0L) {
    argError("`%s` is an empty list; expected at least one relation", what)
  }
  mats <- lapply(seq_along(x), function(r) {
    m <- relationMatrix(x[[r]], attr, sprintf("%s[[%d]]", what, r))
    if (!is.matrix(m)) {
      argError("`%s[[%d]]` must be a matrix or a graph, not a %s", what, r, describeObject(m))
    }
    m
  })
  d1 <- dim(mats[[1]])
  for (r in seq_along(mats)) {
    if (!identical(dim(mats[[r]]), d1)) {
      argError(paste0("the relations of `%s` must all have the same dimensions; ",
                      "`%s[[1]]` is %s but `%s[[%d]]` is %s"),
               what, what, paste(d1, collapse = " x "), what, r,
               paste(dim(mats[[r]]), collapse = " x "))
    }
  }
  relNames <- names(x)
  if (!is.null(relNames) && any(!nzchar(relNames))) relNames <- NULL
  arr <- array(0, c(d1, length(mats)))
  for (r in seq_along(mats)) arr[, , r] <- toNumeric(mats[[r]], what)
  dimnames(arr) <- list(rownames(mats[[1]]), colnames(mats[[1]]), relNames)
  flags <- vapply(mats, function(m) isTRUE(attr(m, "twoMode")), logical(1))
  if (any(flags)) attr(arr, "twoMode") <- TRUE
  arr
}

# A network in any accepted form, as one rows x columns x R double array.
asTieArray <- function(x, attr = NULL, what = "network", maxBytes = defaultMaxBytes()) {
  if (is.null(x)) argError("`%s` is missing (NULL)", what)
  checkNetworkSize(x, maxBytes, what)
  if (isRelationList(x)) return(stackRelations(x, attr, what))
  x <- relationMatrix(x, attr, what)
  d <- dim(x)
  if (is.null(d) || !(length(d) %in% c(2L, 3L))) {
    argError(paste0("`%s` must be a matrix, a 3-D array, a list of matrices, ",
                    "an igraph graph or a network object, not a %s"),
             what, describeObject(x))
  }
  if (!is.numeric(x) && !is.logical(x)) {
    argError("`%s` must hold numbers (tie values in [0, 1]), not %s values", what, typeof(x))
  }
  bipartite <- isTRUE(attr(x, "twoMode"))
  if (length(d) == 2L) {
    dn <- dimnames(x)
    x <- array(toNumeric(x, what), c(d, 1L), dimnames = list(dn[[1]], dn[[2]], NULL))
  } else {
    storage.mode(x) <- "double"
  }
  if (bipartite) attr(x, "twoMode") <- TRUE
  x
}

# Position of the first TRUE of a logical array, written as array indices.
firstPosition <- function(is, what) {
  idx <- arrayInd(which(is)[1], dim(is))
  sprintf("%s[%s]", what, paste(idx, collapse = ", "))
}

# Cell weights of the shape of the tie array; all 1 when none are given.
readWeights <- function(weights, d, maxBytes) {
  if (is.null(weights)) return(array(1, d))
  w <- asTieArray(weights, NULL, "weights", maxBytes)
  if (!identical(dim(w), d)) {
    argError("`weights` must have the dimensions of `network` (%s), not %s",
             paste(d, collapse = " x "), paste(dim(w), collapse = " x "))
  }
  if (anyNA(w)) {
    argError("`weights` must not hold missing values; the first is at %s",
             firstPosition(is.na(w), "weights"))
  }
  bad <- !is.finite(w) | w < 0
  if (any(bad)) {
    argError("`weights` must be finite and at least 0; found %s at %s",
             format(w[bad][1]), firstPosition(bad, "weights"))
  }
  w
}

# Missing ties refused, or read as absent cells (value 0, weight 0); every
# other tie value must lie in [0, 1].
checkTieValues <- function(x, w, na) {
  if (anyNA(x)) {
    missingTie <- is.na(x)
    if (identical(na, "fail")) {
      argError(paste0("`network` has missing tie values (NA); the first is at %s. ",
                      "Use na = \"absent\" to read them as absent cells ",
                      "(value 0, weight 0)"), firstPosition(missingTie, "network"))
    }
    x[missingTie] <- 0
    w[missingTie] <- 0
  }
  lim <- range(x)
  if (lim[1] < 0 || lim[2] > 1) {
    bad <- x < 0 | x > 1
    argError("`network` must hold tie values in [0, 1]; found %s at %s",
             format(x[bad][1]), firstPosition(bad, "network"))
  }
  list(x = x, w = w)
}

# A rows x columns incidence as an (n1 + n2)-unit network: ties run from the
# rows to the columns (mirrored, so that the densities of both directions are
# estimated), and only the row-to-column cells carry weight.
twoModeLayout <- function(x, w) {
  d <- dim(x)
  n1 <- d[1]
  n2 <- d[2]
  n <- n1 + n2
  rn <- dimnames(x)[[1]]
  cn <- dimnames(x)[[2]]
  if (is.null(rn)) rn <- paste0("r", seq_len(n1))
  if (is.null(cn)) cn <- paste0("c", seq_len(n2))
  M <- array(0, c(n, n, d[3]))
  W <- array(0, c(n, n, d[3]))
  rows <- seq_len(n1)
  cols <- n1 + seq_len(n2)
  for (r in seq_len(d[3])) {
    M[rows, cols, r] <- x[, , r]
    M[cols, rows, r] <- t(x[, , r])
    W[rows, cols, r] <- w[, , r]
  }
  list(M = M, W = W, setSizes = c(n1, n2), setNames = c("rows", "cols"),
       unitNames = c(rn, cn))
}

# A square network, split into linked sets by `setSizes` (one set if NULL).
oneModeLayout <- function(x, w, setSizes) {
  n <- dim(x)[1]
  unitNames <- dimnames(x)[[1]]
  if (is.null(unitNames)) unitNames <- dimnames(x)[[2]]
  if (is.null(unitNames)) unitNames <- as.character(seq_len(n))
  if (is.null(setSizes)) setSizes <- n
  checkSetSizes(setSizes, n)
  setNames <- names(setSizes)
  if (is.null(setNames) || any(!nzchar(setNames))) {
    setNames <- if (length(setSizes) == 1L) "units" else paste0("set", seq_along(setSizes))
  }
  list(M = x, W = w, setSizes = setSizes, setNames = setNames, unitNames = unitNames)
}

# The canonical network: tie array M (n x n x R), weight array W, set layout
# and names. A rows x columns (x R) array with rows != columns, or any array
# when twoMode is TRUE, is a two-mode network.
prepareNetwork <- function(network, setSizes = NULL, weights = NULL, na = "fail",
                           attr = NULL, twoMode = NULL, maxBytes = defaultMaxBytes()) {
  if (!is.null(setSizes)) setSizes <- plainNumbers(setSizes, "setSizes")
  x <- asTieArray(network, attr, "network", maxBytes)
  d <- dim(x)
  if (any(d == 0L)) {
    argError("`network` has dimensions %s; expected at least one unit and one relation",
             paste(d, collapse = " x "))
  }
  # Two-mode when the object says so (a bipartite graph or network object),
  # when it is rectangular, or when the caller declares it.
  bipartite <- isTRUE(attr(x, "twoMode"))
  if (is.null(twoMode)) twoMode <- bipartite || d[1] != d[2]
  if (!twoMode && (bipartite || d[1] != d[2])) {
    argError(paste0("`twoMode` is FALSE but `network` is %s, whose rows and columns are ",
                    "two sets of units"),
             if (bipartite) "a bipartite graph or network object" else
               sprintf("a %d x %d rectangular network", d[1], d[2]))
  }
  if (twoMode && !is.null(setSizes) && !identical(as.integer(setSizes), d[1:2])) {
    argError(paste0("`setSizes` is %s but `network` is a %d x %d two-mode ",
                    "(rectangular) network, whose sets are its rows and its ",
                    "columns; leave `setSizes` NULL"),
             paste(setSizes, collapse = ", "), d[1], d[2])
  }
  checkDenseSize(if (twoMode) d[1] + d[2] else d[1], d[3], maxBytes)
  cells <- checkTieValues(x, readWeights(weights, d, maxBytes), na)

  relNames <- dimnames(x)[[3]]
  if (is.null(relNames)) relNames <- paste0("R", seq_len(d[3]))
  layout <- if (twoMode) {
    twoModeLayout(cells$x, cells$w)
  } else {
    oneModeLayout(cells$x, cells$w, setSizes)
  }
  M <- layout$M
  W <- layout$W
  dimnames(M) <- NULL
  dimnames(W) <- NULL
  list(M = M, W = W, setSizes = as.integer(layout$setSizes), setNames = layout$setNames,
       unitNames = make.unique(as.character(layout$unitNames)),
       relNames = make.unique(relNames), twoMode = twoMode, inputDim = d)
}

# Relation r of an n x m x R array as an n x m matrix, also when n or m is 1.
slice <- function(a, r) matrix(a[, , r], dim(a)[1], dim(a)[2])
