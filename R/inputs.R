# Turns the networks users have into the canonical form of the routines: an
# n x n x R double array of tie values, a weight array of the same shape, the
# set sizes, and the unit, relation and set names.

# Bytes that the dense tie and weight arrays of n units and R relations take.
denseBytes <- function(n, nRel) 16 * as.double(n)^2 * nRel

checkDenseSize <- function(n, nRel, what = "network") {
  bytes <- denseBytes(n, nRel)
  limit <- getOption("Tessarin.maxBytes", 4e9)
  if (bytes > limit) {
    stop(sprintf(paste0(
      "`%s` is too large: %d units and %d relation(s) need %.0f bytes for the ",
      "dense tie and weight arrays (16 n^2 R), more than the limit of %.0f ",
      "bytes (option Tessarin.maxBytes)"), what, as.integer(n),
      as.integer(nRel), bytes, limit), call. = FALSE)
  }
  invisible(bytes)
}

# One relation given as an igraph graph, a network object or a sparse Matrix,
# as a plain numeric matrix with its dimnames.
relationMatrix <- function(x, attr, what) {
  if (inherits(x, "igraph")) {
    if (!requireNamespace("igraph", quietly = TRUE)) {
      stop(sprintf("`%s` is an igraph graph but the igraph package is not installed",
                   what), call. = FALSE)
    }
    if (!is.null(attr) && !attr %in% igraph::edge_attr_names(x)) {
      stop(sprintf("`attr` is \"%s\" but the edges of `%s` have no such attribute; found: %s",
                   attr, what, listOrNone(igraph::edge_attr_names(x))), call. = FALSE)
    }
    # A bipartite graph (vertex attribute "type") is a two-mode network: its
    # incidence matrix has the vertices of type FALSE as rows.
    m <- if (igraph::is_bipartite(x)) {
      igraph::as_incidence_matrix(x, attr = attr, sparse = FALSE)
    } else {
      igraph::as_adjacency_matrix(x, attr = attr, sparse = FALSE)
    }
    m <- as.matrix(m)
    if (is.null(rownames(m))) dimnames(m) <- NULL
    return(m)
  }
  if (inherits(x, "network")) {
    if (!requireNamespace("network", quietly = TRUE)) {
      stop(sprintf("`%s` is a network object but the network package is not installed",
                   what), call. = FALSE)
    }
    return(as.matrix(x, attrname = attr))
  }
  if (inherits(x, "Matrix")) {
    if (!requireNamespace("Matrix", quietly = TRUE)) {
      stop(sprintf("`%s` is a Matrix object but the Matrix package is not installed",
                   what), call. = FALSE)
    }
    return(as.matrix(x))
  }
  if (is.data.frame(x)) x <- as.matrix(x)
  plainNumbers(x, what)
}

listOrNone <- function(x) if (length(x)) paste(x, collapse = ", ") else "none"

describeObject <- function(x) {
  d <- dim(x)
  if (!is.null(d)) {
    return(sprintf("%s of dimensions %s", class(x)[1], paste(d, collapse = " x ")))
  }
  sprintf("%s of length %d", class(x)[1], length(x))
}

# Rows and columns of one relation, read from the object without converting
# it; NULL when the object is of no known kind.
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
checkNetworkSize <- function(x, what) {
  isList <- is.list(x) && !is.data.frame(x) && !inherits(x, c("igraph", "network"))
  relations <- if (isList) x else list(x)
  shapes <- lapply(relations, relationShape)
  if (!length(shapes) || any(vapply(shapes, is.null, logical(1)))) return(invisible(NULL))
  d <- shapes[[1]]
  nRel <- if (isList) length(relations) else if (length(dim(x)) == 3L) dim(x)[3] else 1L
  twoMode <- d[1] != d[2] || isTRUE(attr(d, "bipartite"))
  checkDenseSize(if (twoMode) d[1] + d[2] else d[1], nRel, what)
}

# A network in any accepted form, as a list of (rows x columns x R) values.
asTieArray <- function(x, attr = NULL, what = "network") {
  if (is.null(x)) stop(sprintf("`%s` is missing (NULL)", what), call. = FALSE)
  checkNetworkSize(x, what)
  if (is.list(x) && !is.data.frame(x) && !inherits(x, c("igraph", "network"))) {
    if (length(x) == 0L) {
      stop(sprintf("`%s` is an empty list; expected at least one relation", what),
           call. = FALSE)
    }
    mats <- lapply(seq_along(x), function(r) {
      m <- relationMatrix(x[[r]], attr, sprintf("%s[[%d]]", what, r))
      if (!is.matrix(m)) {
        stop(sprintf("`%s[[%d]]` must be a matrix or a graph, not a %s",
                     what, r, describeObject(m)), call. = FALSE)
      }
      m
    })
    d1 <- dim(mats[[1]])
    for (r in seq_along(mats)) {
      if (!identical(dim(mats[[r]]), d1)) {
        stop(sprintf("the relations of `%s` must all have the same dimensions; `%s[[1]]` is %s but `%s[[%d]]` is %s",
                     what, what, paste(d1, collapse = " x "), what, r,
                     paste(dim(mats[[r]]), collapse = " x ")), call. = FALSE)
      }
    }
    relNames <- names(x)
    if (!is.null(relNames) && any(!nzchar(relNames))) relNames <- NULL
    arr <- array(0, c(d1, length(mats)))
    for (r in seq_along(mats)) arr[, , r] <- toNumeric(mats[[r]], what)
    dimnames(arr) <- list(rownames(mats[[1]]), colnames(mats[[1]]), relNames)
    return(arr)
  }
  x <- relationMatrix(x, attr, what)
  d <- dim(x)
  if (is.null(d) || !(length(d) %in% c(2L, 3L))) {
    stop(sprintf(paste0("`%s` must be a matrix, a 3-D array, a list of matrices, ",
                        "an igraph graph or a network object, not a %s"),
                 what, describeObject(x)), call. = FALSE)
  }
  if (!is.numeric(x) && !is.logical(x)) {
    stop(sprintf("`%s` must hold numbers (tie values in [0, 1]), not %s values",
                 what, typeof(x)), call. = FALSE)
  }
  if (length(d) == 2L) {
    dn <- dimnames(x)
    x <- array(toNumeric(x, what), c(d, 1L),
               dimnames = list(dn[[1]], dn[[2]], NULL))
  } else {
    storage.mode(x) <- "double"
  }
  x
}

toNumeric <- function(m, what) {
  if (!is.numeric(m) && !is.logical(m)) {
    stop(sprintf("`%s` must hold numbers (tie values in [0, 1]), not %s values",
                 what, typeof(m)), call. = FALSE)
  }
  storage.mode(m) <- "double"
  m
}

# Position of the first TRUE of a logical array, written as array indices.
firstPosition <- function(is, what, twoModeNote = FALSE) {
  idx <- arrayInd(which(is)[1], dim(is))
  sprintf("%s[%s]", what, paste(idx, collapse = ", "))
}

# The canonical network: tie array M (n x n x R), weight array W, set layout
# and names. A rows x columns (x R) array with rows != columns, or any array
# when twoMode is TRUE, is a two-mode network whose within-set cells and
# column-to-row cells carry weight 0.
prepareNetwork <- function(network, setSizes = NULL, weights = NULL,
                           na = "fail", attr = NULL, twoMode = NULL) {
  if (!is.null(setSizes)) setSizes <- plainNumbers(setSizes, "setSizes")
  x <- asTieArray(network, attr, "network")
  d <- dim(x)
  if (any(d == 0L)) {
    stop(sprintf("`network` has dimensions %s; expected at least one unit and one relation",
                 paste(d, collapse = " x ")), call. = FALSE)
  }
  if (is.null(twoMode)) twoMode <- d[1] != d[2]
  if (twoMode && !is.null(setSizes) && !identical(as.integer(setSizes), d[1:2])) {
    stop(sprintf(paste0("`setSizes` is %s but `network` is a %d x %d two-mode ",
                        "(rectangular) network, whose sets are its rows and its ",
                        "columns; leave `setSizes` NULL"),
                 paste(setSizes, collapse = ", "), d[1], d[2]), call. = FALSE)
  }
  nRel <- d[3]
  n <- if (twoMode) d[1] + d[2] else d[1]
  checkDenseSize(n, nRel)

  w <- NULL
  if (!is.null(weights)) {
    w <- asTieArray(weights, NULL, "weights")
    if (!identical(dim(w), d)) {
      stop(sprintf("`weights` must have the dimensions of `network` (%s), not %s",
                   paste(d, collapse = " x "), paste(dim(w), collapse = " x ")),
           call. = FALSE)
    }
    if (anyNA(w)) {
      stop(sprintf("`weights` must not hold missing values; the first is at %s",
                   firstPosition(is.na(w), "weights")), call. = FALSE)
    }
    if (any(w < 0) || any(!is.finite(w))) {
      stop(sprintf("`weights` must be finite and at least 0; found %s at %s",
                   format(w[!is.finite(w) | w < 0][1]),
                   firstPosition(!is.finite(w) | w < 0, "weights")), call. = FALSE)
    }
  } else {
    w <- array(1, d)
  }

  missingTie <- is.na(x)
  if (any(missingTie)) {
    if (identical(na, "fail")) {
      stop(sprintf(paste0("`network` has missing tie values (NA); the first is at %s. ",
                          "Use na = \"absent\" to read them as absent cells ",
                          "(value 0, weight 0)"),
                   firstPosition(missingTie, "network")), call. = FALSE)
    }
    x[missingTie] <- 0
    w[missingTie] <- 0
  }
  bad <- x < 0 | x > 1
  if (any(bad)) {
    stop(sprintf("`network` must hold tie values in [0, 1]; found %s at %s",
                 format(x[bad][1]), firstPosition(bad, "network")), call. = FALSE)
  }

  relNames <- dimnames(x)[[3]]
  if (is.null(relNames)) relNames <- paste0("R", seq_len(nRel))
  relNames <- make.unique(relNames)

  if (twoMode) {
    n1 <- d[1]
    n2 <- d[2]
    rn <- dimnames(x)[[1]]
    cn <- dimnames(x)[[2]]
    if (is.null(rn)) rn <- paste0("r", seq_len(n1))
    if (is.null(cn)) cn <- paste0("c", seq_len(n2))
    unitNames <- c(rn, cn)
    M <- array(0, c(n, n, nRel))
    W <- array(0, c(n, n, nRel))
    rows <- seq_len(n1)
    cols <- n1 + seq_len(n2)
    for (r in seq_len(nRel)) {
      M[rows, cols, r] <- x[, , r]
      M[cols, rows, r] <- t(x[, , r])
      W[rows, cols, r] <- w[, , r]
    }
    setSizes <- c(n1, n2)
    setNames <- c("rows", "cols")
  } else {
    M <- x
    W <- w
    unitNames <- dimnames(x)[[1]]
    if (is.null(unitNames)) unitNames <- dimnames(x)[[2]]
    if (is.null(unitNames)) unitNames <- as.character(seq_len(n))
    if (is.null(setSizes)) setSizes <- n
    checkSetSizes(setSizes, n)
    setNames <- names(setSizes)
    if (is.null(setNames) || any(!nzchar(setNames))) {
      setNames <- if (length(setSizes) == 1L) "units" else paste0("set", seq_along(setSizes))
    }
  }
  unitNames <- make.unique(as.character(unitNames))
  dimnames(M) <- NULL
  dimnames(W) <- NULL
  list(M = M, W = W, setSizes = as.integer(setSizes), setNames = setNames,
       unitNames = unitNames, relNames = relNames, twoMode = twoMode,
       inputDim = d)
}

checkSetSizes <- function(setSizes, n) {
  if (!is.numeric(setSizes) || length(setSizes) == 0L || anyNA(setSizes) ||
      any(setSizes != round(setSizes)) || any(setSizes < 1)) {
    stop(sprintf("`setSizes` must be a vector of whole numbers of at least 1, one per set; found %s",
                 deparseShort(setSizes)), call. = FALSE)
  }
  if (sum(setSizes) != n) {
    stop(sprintf("`setSizes` must add up to the %d units of `network`; they add up to %s",
                 as.integer(n), format(sum(setSizes))), call. = FALSE)
  }
  invisible(TRUE)
}

deparseShort <- function(x) {
  s <- paste(deparse(x, width.cutoff = 60L), collapse = " ")
  if (nchar(s) > 60L) s <- paste0(substr(s, 1L, 57L), "...")
  s
}

# Relation r of an n x m x R array as an n x m matrix, also when n or m is 1.
slice <- function(a, r) matrix(a[, , r], dim(a)[1], dim(a)[2])

# Set of every unit, 1-based.
unitSets <- function(setSizes) rep.int(seq_along(setSizes), setSizes)
