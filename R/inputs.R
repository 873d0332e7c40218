# Input conversion: the networks users have, read once for both engines
# (readNetwork()), and laid out for the dense engine in the canonical form of
# its routines: an n x n x R double array of tie values, a weight array of
# the same shape, the set sizes, and the unit, relation and set names.

# Bytes that the dense tie and weight arrays of n units and R relations take.
denseBytes <- function(n, nRel) 16 * as.double(n)^2 * nRel

checkDenseSize <- function(n, nRel, maxBytes, what = "network", reason = NULL) {
  bytes <- denseBytes(n, nRel)
  if (bytes > maxBytes) {
    argError(paste0(
      "`%s` is too large: %d units and %d relation(s) need %.0f bytes for the ",
      "dense tie and weight arrays (16 n^2 R), more than the limit of %.0f ",
      "bytes (kmControl(maxBytes = ), option Tessarin.maxBytes)%s"), what,
      as.integer(n), as.integer(nRel), bytes, maxBytes,
      if (is.null(reason)) "" else paste0(". ", reason))
  }
  invisible(bytes)
}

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

# Whether a relation of the given shape (relationShape()) is two-mode: not
# square, bipartite, or square and read as two-mode because `twoMode = TRUE`.
shapeTwoMode <- function(d, twoMode = NULL) {
  d[1] != d[2] || isTRUE(attr(d, "bipartite")) || isTRUE(twoMode)
}

# Units of a relation of the given shape: a two-mode one holds its rows and
# its columns.
shapeUnits <- function(d, twoMode = NULL) {
  if (shapeTwoMode(d, twoMode)) d[1] + d[2] else d[1]
}

# Units and relations of a network as given, read from the shapes of all its
# relations without converting any; NULL when no relation is of a known kind.
# The largest relation counts: a list whose relations differ is refused later,
# and that must not cost the dense arrays of its largest one first.
# `twoMode` is the argument of the call: TRUE reads a square relation as
# two-mode, of twice its rows.
inputSize <- function(x, twoMode = NULL) {
  relations <- if (isRelationList(x)) x else list(x)
  shapes <- Filter(Negate(is.null), lapply(relations, relationShape))
  if (!length(shapes)) return(NULL)
  nRel <- if (isRelationList(x)) length(relations) else if (length(dim(x)) == 3L) dim(x)[3] else 1L
  c(units = max(vapply(shapes, shapeUnits, numeric(1), twoMode = twoMode)), relations = nRel)
}

# The size of the dense arrays a network will take, checked from the
# dimensions of its relations before any of them is converted. `reason`
# says why the dense arrays are needed when the sparse engine would not
# need them.
checkNetworkSize <- function(x, maxBytes, what, reason = NULL) {
  size <- inputSize(x)
  if (is.null(size)) return(invisible(NULL))
  checkDenseSize(size[["units"]], size[["relations"]], maxBytes, what, reason)
}

# A data frame as one relation: a square one of numbers is an adjacency
# matrix; any other is taken for an edge list, which is refused.
dataFrameRelation <- function(x, what) {
  numeric <- all(vapply(x, function(v) is.numeric(v) || is.logical(v), logical(1)))
  if (nrow(x) == ncol(x) && nrow(x) > 0L && numeric) return(as.matrix(x))
  argError(paste0("`%s` is a data frame of %d rows and %d columns, an edge list or a table of ",
                  "units: edge lists are not supported, build a graph or matrix first (for ",
                  "example igraph::graph_from_data_frame(edges), or a matrix by indexing ",
                  "m[cbind(from, to)] <- 1)"), what, nrow(x), ncol(x))
}

# One relation given as a matrix, a data frame, an igraph graph, a network
# object or any Matrix, as a plain numeric matrix with its dimnames or, for
# the sparse engine, as a dgCMatrix. Both engines read an object here, so
# that its values, missing cells, unit names and flags (attribute "twoMode"
# for a bipartite object, "directed" for a graph) are the same whichever
# then runs.
relationMatrix <- function(x, attr, what, sparse = FALSE) {
  if (is.data.frame(x)) {
    x <- dataFrameRelation(x, what)
    if (!sparse) return(x)
  }
  if (inherits(x, "igraph")) return(graphRelation(x, attr, what, sparse))
  if (inherits(x, "network")) return(networkRelation(x, attr, what, sparse))
  if (inherits(x, "Matrix")) {
    if (!requireNamespace("Matrix", quietly = TRUE)) {
      argError("`%s` is a Matrix object but the Matrix package is not installed", what)
    }
    return(if (sparse) asGeneralSparse(x) else as.matrix(x))
  }
  x <- plainNumbers(x, what)
  if (!sparse) return(x)
  if (!is.matrix(x)) {
    argError("`%s` must be a matrix, a sparse Matrix, an igraph graph or a network object, not a %s",
             what, describeObject(x))
  }
  asGeneralSparse(Matrix::Matrix(toNumeric(x, what), sparse = TRUE))
}

# Dimnames without row names name no units: dropped, as a plain matrix of
# such a graph has none.
unnamedUnits <- function(m) {
  if (!is.null(rownames(m))) return(m)
  if (methods::is(m, "Matrix")) m@Dimnames <- list(NULL, NULL) else dimnames(m) <- NULL
  m
}

graphRelation <- function(x, attr, what, sparse) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    argError("`%s` is an igraph graph but the igraph package is not installed", what)
  }
  if (!is.null(attr) && !attr %in% igraph::edge_attr_names(x)) {
    argError("`attr` is \"%s\" but the edges of `%s` have no such attribute; found: %s",
             attr, what, listOrNone(igraph::edge_attr_names(x)))
  }
  asStorage <- function(m) unnamedUnits(if (sparse) asGeneralSparse(m) else as.matrix(m))
  # A bipartite graph (vertex attribute "type") is a two-mode network: its
  # incidence matrix has the vertices of type FALSE as rows.
  if (igraph::is_bipartite(x)) {
    checkBipartiteGraph(x, what)
    m <- igraph::as_incidence_matrix(x, attr = attr, sparse = sparse)
    return(structure(asStorage(m), twoMode = TRUE))
  }
  m <- igraph::as_adjacency_matrix(x, attr = attr, sparse = sparse)
  structure(asStorage(m), directed = igraph::is_directed(x))
}

# The units of a network object by name, NULL when its vertices carry only
# the default names 1 to n, which name no units.
networkUnitNames <- function(x) {
  vn <- network::get.vertex.attribute(x, "vertex.names")
  if (is.numeric(vn) && identical(as.integer(vn), seq_len(network::network.size(x)))) {
    return(NULL)
  }
  as.character(network::network.vertex.names(x))
}

# Rows of a bipartite network object (its attribute "bipartite"), 0 if none.
networkRows <- function(x) {
  b <- network::get.network.attribute(x, "bipartite")
  if (is.numeric(b) && length(b) == 1L && !is.na(b) && b > 0) b else 0
}

# A network object's ties as (from, to, value), its missing edges (edge
# attribute "na") with value NA, each edge of an undirected network once.
networkEdges <- function(x, attr) {
  el <- as.matrix(x, matrix.type = "edgelist", attrname = attr)
  values <- if (!is.null(attr) && ncol(el) >= 3L) as.double(el[, 3]) else rep(1, nrow(el))
  gone <- as.matrix(is.na(x), matrix.type = "edgelist")
  list(from = c(el[, 1], gone[, 1]), to = c(el[, 2], gone[, 2]),
       value = c(values, rep(NA_real_, nrow(gone))))
}

networkRelation <- function(x, attr, what, sparse) {
  if (!requireNamespace("network", quietly = TRUE)) {
    argError("`%s` is a network object but the network package is not installed", what)
  }
  b <- networkRows(x)
  if (b > 0) checkBipartiteNetwork(x, b, what)
  names <- networkUnitNames(x)
  if (sparse) {
    m <- networkAsSparse(x, attr, names)
  } else {
    m <- as.matrix(x, attrname = attr)
    if (is.null(names)) dimnames(m) <- NULL
  }
  if (b > 0) return(structure(m, twoMode = TRUE))
  structure(m, directed = network::is.directed(x))
}

# A bipartite network object holds ties between its two modes only: a tie
# within one is refused, as for a bipartite igraph graph, since the incidence
# matrix would drop it without a word.
checkBipartiteNetwork <- function(x, b, what) {
  e <- networkEdges(x, NULL)
  within <- sum((e$from <= b) == (e$to <= b))
  if (within > 0L) {
    argError(paste0("`%s` has the network attribute `bipartite` (%d), which makes it ",
                    "bipartite, but %d of its %d ties join vertices of the same mode; remove ",
                    "the attribute (network::delete.network.attribute(x, \"bipartite\")) to ",
                    "fit it as a one-mode network"), what, as.integer(b), within, length(e$from))
  }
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
    argError("`%s` must hold numbers (tie values), not %s values", what, typeof(m))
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
  dimnames(arr) <- list(NULL, NULL, relNames)
  # The units of each relation are matched by name once it is known whether
  # rows and columns are one set or two (alignUnits()).
  attr(arr, "relationDimnames") <- lapply(mats, function(m) {
    dn <- dimnames(m)
    if (is.null(dn)) list(NULL, NULL) else dn[1:2]
  })
  flags <- vapply(mats, function(m) isTRUE(attr(m, "twoMode")), logical(1))
  if (any(flags)) attr(arr, "twoMode") <- TRUE
  attr(arr, "relationDirected") <- vapply(mats, objectDirected, logical(1))
  arr
}

# Whether a relation's object says it is directed (graphs), or NA (matrices).
objectDirected <- function(m) {
  d <- attr(m, "directed")
  if (is.null(d)) NA else isTRUE(d)
}

# The names of the units of one relation of a one-mode network: its row
# names, or its column names when it has no row names. Columns named in
# another order than the rows are put in the rows' order; columns that name
# other units are refused.
oneModeUnitNames <- function(dn, what) {
  rn <- dn[[1]]
  cn <- dn[[2]]
  if (is.null(rn) || is.null(cn) || identical(rn, cn)) {
    return(list(names = if (is.null(rn)) cn else rn, columns = NULL))
  }
  if (!setequal(rn, cn) || anyDuplicated(rn) || length(rn) != length(cn)) {
    other <- setdiff(cn, rn)
    shown <- if (length(other)) {
      sprintf("column \"%s\" is not a row", other[1])
    } else {
      "some units are named more than once"
    }
    argError(paste0("`%s` has row names and column names that name different units (%s); ",
                    "the rows and columns of a one-mode network are the same units. For a ",
                    "two-mode network give twoMode = TRUE"), what, shown)
  }
  list(names = rn, columns = match(rn, cn))
}

# Orders that bring the units of every relation into the order of the first,
# matched by name: NULL where a relation already has that order. Relations
# that name no units are matched by position, which needs all of them to
# name none.
matchUnitsByName <- function(unitNames, labels, kind) {
  named <- !vapply(unitNames, is.null, logical(1))
  if (!any(named)) return(vector("list", length(unitNames)))
  if (!all(named)) {
    argError(paste0("`%s` names its %s but `%s` does not; name the %s of every relation ",
                    "(they are matched by name) or of none (they are matched by position)"),
             labels[which(named)[1]], kind, labels[which(!named)[1]], kind)
  }
  reference <- unitNames[[1]]
  lapply(seq_along(unitNames), function(r) {
    u <- unitNames[[r]]
    if (identical(u, reference)) return(NULL)
    for (v in list(list(reference, labels[1]), list(u, labels[r]))) {
      dup <- anyDuplicated(v[[1]])
      if (dup) {
        argError("`%s` names %s \"%s\" more than once, so its %s cannot be matched by name",
                 v[[2]], singular(kind), v[[1]][dup], kind)
      }
    }
    if (!setequal(u, reference)) {
      extra <- setdiff(u, reference)
      if (length(extra)) {
        argError("`%s` and `%s` name different %s: \"%s\" is in `%s` but not in `%s`",
                 labels[1], labels[r], kind, extra[1], labels[r], labels[1])
      }
      argError("`%s` and `%s` name different %s: \"%s\" is in `%s` but not in `%s`",
               labels[1], labels[r], kind, setdiff(reference, u)[1], labels[1], labels[r])
    }
    match(reference, u)
  })
}

singular <- function(kind) {
  c(units = "unit", "row units" = "row unit", "column units" = "column unit")[[kind]]
}

# The relations of a tie array with their units in one order, matched by
# the names each relation gives them, and the array named by them. A
# one-mode network has one order of units for rows and columns; a two-mode
# network one for its rows and one for its columns.
alignUnits <- function(x, twoMode, what) {
  # Attributes are set only where they change: setting one on an array
  # the caller still holds would copy it.
  dn <- attr(x, "relationDimnames")
  if (!is.null(dn)) attr(x, "relationDimnames") <- NULL
  if (is.null(dn)) {
    whole <- dimnames(x)
    dn <- list(if (is.null(whole)) list(NULL, NULL) else whole[1:2])
  }
  relNames <- dimnames(x)[[3]]
  labels <- if (length(dn) == 1L) what else sprintf("%s[[%d]]", what, seq_along(dn))
  perRelation <- function(order, r) if (length(order) == 1L) order[[1]] else order[[r]]
  if (twoMode) {
    rowOrder <- matchUnitsByName(lapply(dn, `[[`, 1L), labels, "row units")
    colOrder <- matchUnitsByName(lapply(dn, `[[`, 2L), labels, "column units")
    for (r in seq_len(dim(x)[3])) {
      ro <- perRelation(rowOrder, r)
      co <- perRelation(colOrder, r)
      if (!is.null(ro) || !is.null(co)) {
        x[, , r] <- slice(x, r)[if (is.null(ro)) TRUE else ro, if (is.null(co)) TRUE else co]
      }
    }
    return(withArrayNames(x, list(dn[[1]][[1]], dn[[1]][[2]], relNames)))
  }
  units <- lapply(seq_along(dn), function(r) oneModeUnitNames(dn[[r]], labels[r]))
  order <- matchUnitsByName(lapply(units, `[[`, "names"), labels, "units")
  for (r in seq_len(dim(x)[3])) {
    cols <- perRelation(lapply(units, `[[`, "columns"), r)
    o <- perRelation(order, r)
    if (is.null(cols) && is.null(o)) next
    m <- slice(x, r)
    if (!is.null(cols)) m <- m[, cols, drop = FALSE]
    if (!is.null(o)) m <- m[o, o, drop = FALSE]
    x[, , r] <- m
  }
  u <- units[[1]]$names
  withArrayNames(x, list(u, u, relNames))
}

# Dimnames set only where they change, and none where every name is NULL: an
# array whose dimnames are set (even to NULL ones) while another reference
# to it is alive is copied, at the latest when compiled code first reads it.
withArrayNames <- function(x, names3) {
  if (all(vapply(names3, is.null, logical(1)))) names3 <- NULL
  if (!identical(dimnames(x), names3)) dimnames(x) <- names3
  x
}

# Cell weights given with unit names are put in the order of the network's
# units; weights without names are taken by position.
alignWeights <- function(w, x) {
  for (side in 1:2) {
    wn <- dimnames(w)[[side]]
    xn <- dimnames(x)[[side]]
    if (is.null(wn) || is.null(xn) || identical(wn, xn)) next
    kind <- if (side == 1L) "rows" else "columns"
    if (anyDuplicated(wn) || anyDuplicated(xn) || !setequal(wn, xn)) {
      other <- setdiff(wn, xn)
      argError(paste0("the %s of `weights` name other units than those of `network`%s; ",
                      "give weights for the units of `network`, by name or in their order ",
                      "without names"), kind,
               if (length(other)) sprintf(" (\"%s\" is not a unit of `network`)", other[1]) else "")
    }
    o <- match(xn, wn)
    w <- if (side == 1L) w[o, , , drop = FALSE] else w[, o, , drop = FALSE]
  }
  w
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
    argError("`%s` must hold numbers (tie values), not %s values", what, typeof(x))
  }
  bipartite <- isTRUE(attr(x, "twoMode"))
  directed <- objectDirected(x)
  if (length(d) == 2L) {
    # One copy at most: a converted copy of integer or logical ties is this
    # function's own and takes its new dimensions in place.
    dn <- dimnames(x)
    x <- toNumeric(x, what)
    dim(x) <- c(d, 1L)
    if (!is.null(dn)) dimnames(x) <- list(dn[[1]], dn[[2]], NULL)
  } else {
    storage.mode(x) <- "double"
  }
  if (!is.null(attr(x, "directed"))) attr(x, "directed") <- NULL
  if (bipartite) attr(x, "twoMode") <- TRUE
  attr(x, "relationDirected") <- directed
  x
}

# Position of the first TRUE of a logical array, written as array indices.
firstPosition <- function(is, what) {
  idx <- arrayInd(which(is)[1], dim(is))
  sprintf("%s[%s]", what, paste(idx, collapse = ", "))
}

# Cell weights of the shape of the tie array, their units in the order of
# the network's (`x`, aligned); NULL, every weight 1, when none are given.
readWeights <- function(weights, d, maxBytes, twoMode, x) {
  if (is.null(weights)) return(NULL)
  w <- asTieArray(weights, NULL, "weights", maxBytes)
  if (!identical(dim(w), d)) {
    argError("`weights` must have the dimensions of `network` (%s), not %s",
             paste(d, collapse = " x "), paste(dim(w), collapse = " x "))
  }
  if (anyNA(w)) {
    argError("`weights` must not hold missing values; the first is at %s",
             firstPosition(is.na(w), "weights"))
  }
  # min() and max() read the array where it is; a comparison with it would
  # copy it first (it may share the storage of the caller's matrix).
  if (!is.finite(max(w)) || !(min(w) >= 0)) {
    bad <- !is.finite(w) | w < 0
    argError("`weights` must be finite and at least 0; found %s at %s",
             format(w[bad][1]), firstPosition(bad, "weights"))
  }
  w <- alignWeights(alignUnits(w, twoMode, "weights"), x)
  attr(w, "relationDirected") <- NULL
  w
}

# Missing ties are refused unless `na` says how to read them; every other
# tie value must be one the family's model can take. Positions are those of
# the network as given, in the order of its cells (column by column,
# relation by relation), which both storages give alike.
checkTieValues <- function(x, na, store, flags, family) {
  # anyNA() reads either storage where it is; the cell is looked for only
  # when there is one.
  if (identical(na, "fail") && anyNA(x, recursive = TRUE)) {
    at <- store$firstCell(x, is.na)
    if (!is.null(at)) {
      argError(paste0("`network` has missing tie values (NA); the first is at %s. ",
                      "Use na = \"absent\" to leave those cells out (unobserved: densities ",
                      "are then means over the observed cells%s), or na = \"zero\" to read ",
                      "them as no tie"), at$at, store$absentNote)
    }
  }
  fromGraph <- any(!is.na(flags))
  if (inherits(family, "tessarinFamily")) return(family$checkTies(x, store, fromGraph))
  families <- relationFamilies(family, store$count(x))
  for (r in seq_along(families)) families[[r]]$checkTies(x, store, fromGraph, rel = r)
  invisible(TRUE)
}

showValue <- function(v) if (is.na(v)) "NA" else format(v)

# Whether a one-mode network is directed, judged on its values once missing
# ties have been read as `na` says: as `directed` says; by default directed
# when a graph object of it says so or a relation given as a matrix is not
# symmetric. `directed = FALSE` needs every relation symmetric.
judgeDirected <- function(x, flags, directed, relNames, store) {
  if (isTRUE(directed)) return(TRUE)
  nRel <- store$count(x)
  flags <- rep_len(if (is.null(flags)) NA else flags, nRel)
  for (r in seq_len(nRel)) {
    if (is.null(directed) && !is.na(flags[r])) {
      if (flags[r]) return(TRUE)
      next
    }
    at <- store$asymmetryAt(x, r)
    if (is.null(at)) next
    if (is.null(directed)) return(TRUE)
    argError(paste0("`directed` is FALSE but relation %s of `network` is not symmetric: ",
                    "network[%d, %d, %d] is %s but network[%d, %d, %d] is %s; an undirected ",
                    "network has one value per pair of units"),
             if (is.null(relNames)) as.character(r) else sprintf("\"%s\"", relNames[r]),
             at[1], at[2], r, showValue(store$cell(x, at[1], at[2], r)), at[2], at[1], r,
             showValue(store$cell(x, at[2], at[1], r)))
  }
  FALSE
}

# The layout of a network of dimensions `d` (rows, columns, relations):
# two-mode when the object says so (a bipartite graph or network object),
# when it is rectangular, or when the caller declares it; the other layout
# arguments checked against it. Gives whether it is two-mode.
checkLayout <- function(d, bipartite, twoMode, setSizes, directed) {
  if (any(d == 0L)) {
    argError("`network` has dimensions %s; expected at least one unit and one relation",
             paste(d, collapse = " x "))
  }
  if (is.null(twoMode)) twoMode <- bipartite || d[1] != d[2]
  if (!twoMode && (bipartite || d[1] != d[2])) {
    argError(paste0("`twoMode` is FALSE but `network` is %s, whose rows and columns are ",
                    "two sets of units"),
             if (bipartite) "a bipartite graph or network object" else
               sprintf("a %d x %d rectangular network", d[1], d[2]))
  }
  if (twoMode && !is.null(setSizes) && !identical(as.integer(setSizes), as.integer(d[1:2]))) {
    argError(paste0("`setSizes` is %s but `network` is a %d x %d two-mode ",
                    "(rectangular) network, whose sets are its rows and its ",
                    "columns; leave `setSizes` NULL"),
             paste(setSizes, collapse = ", "), d[1], d[2])
  }
  if (twoMode && !is.null(directed)) {
    argError(paste0("`directed` has no meaning for a two-mode network, whose ties run from ",
                    "its rows to its columns and are counted once; leave it NULL"))
  }
  twoMode
}

# The sets and names of the units of a reading: a two-mode network's rows
# and columns (named r1, ..., c1, ... when unnamed), or a square network
# split into linked sets by `setSizes` (one set if NULL).
unitLayout <- function(reading) {
  d <- reading$dims
  dn <- reading$unitDimnames
  if (reading$twoMode) {
    rn <- dn[[1]]
    cn <- dn[[2]]
    if (is.null(rn)) rn <- paste0("r", seq_len(d[1]))
    if (is.null(cn)) cn <- paste0("c", seq_len(d[2]))
    return(list(setSizes = d[1:2], setNames = c("rows", "cols"), unitNames = c(rn, cn)))
  }
  n <- d[1]
  unitNames <- dn[[1]]
  if (is.null(unitNames)) unitNames <- dn[[2]]
  if (is.null(unitNames)) unitNames <- as.character(seq_len(n))
  setSizes <- reading$setSizes
  if (is.null(setSizes)) setSizes <- n
  checkSetSizes(setSizes, n)
  setNames <- names(setSizes)
  if (is.null(setNames) || any(!nzchar(setNames))) {
    setNames <- if (length(setSizes) == 1L) "units" else paste0("set", seq_along(setSizes))
  }
  list(setSizes = setSizes, setNames = setNames, unitNames = unitNames)
}

# The one reading of a network for both engines: every accepted form read
# into its relations (held as the engine holds them: `sparse` FALSE, one
# rows x columns x R array; TRUE, a list of dgCMatrix), with the units of
# every relation in one order, the layout, the missing ties as `na` says
# (read as 0 under "zero"; NA, and refused under "fail"), the direction, and
# the names. Every judgement is made here, on what the storage gives, so
# that the engines differ in how they hold the network and in nothing they
# read from it. `reason` says why the dense arrays are held (see
# chooseEngine()), for the message of the size limit; `absentNote`, in place
# of the storage's, what the message of missing cells says of na = "absent".
readNetwork <- function(network, attr = NULL, na = "fail", twoMode = NULL, directed = NULL,
                        setSizes = NULL, sparse = FALSE, maxBytes = defaultMaxBytes(),
                        reason = NULL, family = bernoulli(), absentNote = NULL) {
  store <- relationStorage(sparse)
  if (!is.null(absentNote)) store$absentNote <- absentNote
  if (!is.null(setSizes)) setSizes <- plainNumbers(setSizes, "setSizes")
  read <- store$read(network, attr, maxBytes, reason)
  x <- read$values
  read$values <- NULL
  d <- read$dims
  twoMode <- checkLayout(d, read$bipartite, twoMode, setSizes, directed)
  if (!sparse) checkDenseSize(if (twoMode) d[1] + d[2] else d[1], d[3], maxBytes, "network", reason)
  checkTieValues(x, na, store, read$flags, family)
  x <- store$align(x, twoMode, read$labels)
  # A missing tie read as no tie is no tie in every judgement after this:
  # the direction is that of the values the model is fitted to.
  if (identical(na, "zero")) x <- store$fillMissing(x)
  directed <- if (twoMode) NA else judgeDirected(x, read$flags, directed, read$relNames, store)
  list(values = x, dims = d, twoMode = twoMode, directed = directed, setSizes = setSizes,
       relNames = read$relNames, unitDimnames = store$unitDimnames(x))
}

# The relations of a reading as the dense engine holds them: one array.
denseStorage <- list(
  read = function(x, attr, maxBytes, reason) {
    checkNetworkSize(x, maxBytes, "network", reason)
    v <- asTieArray(x, attr, "network", maxBytes)
    flags <- attr(v, "relationDirected")
    # Dropped while the array is this function's alone: dropped later, from
    # an array the reading shares, it would cost a copy of the array.
    attr(v, "relationDirected") <- NULL
    list(values = v, dims = dim(v), bipartite = isTRUE(attr(v, "twoMode")),
         flags = flags, relNames = dimnames(v)[[3]])
  },
  count = function(x) dim(x)[3],
  # `rel`: only these relations (NULL: all). The first cell in the order of
  # the array, found a few columns at a time: a test of the whole array
  # would make a temporary of its size.
  firstCell = function(x, test, rel = NULL) {
    d <- dim(x)
    for (r in if (is.null(rel)) seq_len(d[3]) else sort(unique(rel))) {
      for (cols in columnChunks(d[2], d[1])) {
        is <- test(x[, cols, r, drop = FALSE])
        if (!any(is)) next
        at <- arrayInd(which(is)[1], dim(is))
        cell <- c(at[1], cols[at[2]], r)
        return(list(value = x[cell[1], cell[2], r],
                    at = sprintf("network[%s]", paste(cell, collapse = ", "))))
      }
    }
    NULL
  },
  # min() and max() read the array where it is; range() would copy it. Of no
  # observed value they give Inf and -Inf, which passes.
  range = function(x, rel = NULL) {
    if (!is.null(rel)) x <- x[, , rel, drop = FALSE]
    suppressWarnings(c(min(x, na.rm = TRUE), max(x, na.rm = TRUE)))
  },
  wholeNumbers = function(x, rel = NULL) {
    if (!is.null(rel)) x <- x[, , rel, drop = FALSE]
    all(x == round(x), na.rm = TRUE)
  },
  align = function(x, twoMode, labels) alignUnits(x, twoMode, "network"),
  # Only where there is one: an assignment would copy a network held
  # elsewhere too.
  fillMissing = function(x) {
    if (anyNA(x)) x[is.na(x)] <- 0
    x
  },
  asymmetryAt = function(x, r) firstAsymmetry(x, r),
  cell = function(x, i, j, r) x[i, j, r],
  unitDimnames = function(x) {
    dn <- dimnames(x)
    if (is.null(dn)) list(NULL, NULL) else dn[1:2]
  },
  absentNote = ""
)

relationStorage <- function(sparse) if (sparse) sparseStorage else denseStorage

# An undirected network counts each pair once: the weights must agree on
# both cells of a pair, and the cells below the diagonal get weight 0.
undirectedWeights <- function(w) {
  n <- dim(w)[1]
  below <- lower.tri(matrix(0, n, n))
  for (r in seq_len(dim(w)[3])) {
    at <- firstAsymmetry(w, r)
    if (!is.null(at)) {
      argError(paste0("`weights` must be symmetric when `directed` is FALSE, since pairs ",
                      "are counted once: weights[%d, %d, %d] is %s but weights[%d, %d, %d] is %s. ",
                      "Give symmetric weights, or leave `directed` out"),
               at[1], at[2], r, format(w[at[1], at[2], r]), at[2], at[1], r,
               format(w[at[2], at[1], r]))
    }
    wr <- slice(w, r)
    wr[below] <- 0
    w[, , r] <- wr
  }
  w
}

# A rows x columns incidence as an (n1 + n2)-unit network: ties run from the
# rows to the columns (mirrored, so that the densities of both directions are
# estimated), and only the row-to-column cells carry weight.
twoModeLayout <- function(x, w) {
  d <- dim(x)
  n1 <- d[1]
  n2 <- d[2]
  n <- n1 + n2
  M <- array(0, c(n, n, d[3]))
  W <- array(0, c(n, n, d[3]))
  rows <- seq_len(n1)
  cols <- n1 + seq_len(n2)
  for (r in seq_len(d[3])) {
    M[rows, cols, r] <- x[, , r]
    M[cols, rows, r] <- t(x[, , r])
    W[rows, cols, r] <- w[, , r]
  }
  list(M = M, W = W)
}

# The canonical network of the dense engine: the reading laid out as a tie
# array M (n x n x R), a weight array W (NULL when every weight is 1), set
# layout and names. A rows x
# columns (x R) array with rows != columns, or any array when twoMode is
# TRUE, is a two-mode network.
prepareNetwork <- function(network, setSizes = NULL, weights = NULL, na = "fail",
                           attr = NULL, twoMode = NULL, directed = NULL,
                           maxBytes = defaultMaxBytes(), reason = NULL,
                           family = bernoulli()) {
  reading <- readNetwork(network, attr, na, twoMode, directed, setSizes, sparse = FALSE,
                         maxBytes = maxBytes, reason = reason, family = family)
  x <- reading$values
  reading$values <- NULL
  d <- reading$dims
  twoMode <- reading$twoMode
  w <- readWeights(weights, d, maxBytes, twoMode, x)
  # Cell weights count the two cells of a pair apart unless they agree.
  if (!is.null(w) && is.null(directed) && isFALSE(reading$directed)) {
    for (r in seq_len(d[3])) {
      if (!is.null(firstAsymmetry(w, r))) {
        reading$directed <- TRUE
        break
      }
    }
  }
  directed <- reading$directed
  if (!is.null(attr(x, "relationDirected"))) attr(x, "relationDirected") <- NULL
  # A missing tie left under na = "absent" is an unobserved cell: weight 0,
  # and a value the model fills in (imputeMissing()).
  anyMissing <- anyNA(x)
  # Without weights every cell weighs 1 and the routines are given none (the
  # arrays of a fit are then the ties alone), unless some cells weigh 0: the
  # lower triangle of an undirected network, the unobserved cells, the
  # within-set cells of a two-mode network.
  if (is.null(w) && (identical(directed, FALSE) || anyMissing || twoMode)) w <- array(1, d)
  if (identical(directed, FALSE)) w <- undirectedWeights(w)
  if (anyMissing) {
    missingTie <- is.na(x)
    x[missingTie] <- 0
    w[missingTie] <- 0
  }

  relNames <- reading$relNames
  relationsNamed <- !is.null(relNames)
  if (!relationsNamed) relNames <- paste0("R", seq_len(d[3]))
  units <- unitLayout(reading)
  if (twoMode) {
    layout <- twoModeLayout(x, w)
    M <- layout$M
    W <- layout$W
    rm(layout)
  } else {
    M <- x
    W <- w
  }
  # With no other reference left, names are dropped in place.
  rm(x, w)
  if (!is.null(dimnames(M))) dimnames(M) <- NULL
  if (!is.null(dimnames(W))) dimnames(W) <- NULL
  unobserved <- NULL
  if (anyMissing) {
    mask <- array(as.double(missingTie), d)
    unobserved <- (if (twoMode) twoModeLayout(mask, mask)$M else mask) > 0
    dim(unobserved) <- dim(M)
  }
  list(M = M, W = W, setSizes = as.integer(units$setSizes), setNames = units$setNames,
       unitNames = make.unique(as.character(units$unitNames)),
       relNames = make.unique(relNames), twoMode = twoMode, directed = directed,
       unobserved = unobserved, relationsNamed = relationsNamed, inputDim = d)
}

# Relation r of an n x m x R array as an n x m matrix, also when n or m is 1.
slice <- function(a, r) matrix(a[, , r], dim(a)[1], dim(a)[2])

# The cell weights of relation r of a dense network as a matrix; all 1
# where the network holds no weights.
weightSlice <- function(net, r) {
  if (is.null(net$W)) matrix(1, dim(net$M)[1], dim(net$M)[2]) else slice(net$W, r)
}

# The sum of the cell weights of a dense network.
cellWeightTotal <- function(net) if (is.null(net$W)) as.double(length(net$M)) else sum(net$W)
