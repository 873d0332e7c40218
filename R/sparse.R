# Sparse networks: the choice of engine, the conversion of every accepted
# input to relations held as sparse matrices (dgCMatrix, never densified),
# the sparse model, and its calls of the sparse routines. A sparse model
# has `net$relations` (n x n, one per relation) and `net$counted` (S x S x R,
# 1 where the cells of a superblock count) in place of the dense arrays
# `net$M` and `net$W`; every cell of a counted superblock has weight 1, and
# a cell absent from a relation is a tie of value 0.

# Networks of at least this many units, given in a sparse form (a sparse
# Matrix, an igraph graph, a network object or lists of them), are fitted
# with the sparse engine under engine = "auto": there the dense arrays
# (16 n^2 R bytes, 400 MB a relation) and their passes over n^2 cells cost
# far more than the ties do.
sparseAutoUnits <- 5000L

checkEngine <- function(engine) checkKeyword(engine, "engine", c("auto", "dense", "sparse"))

isSparseModel <- function(model) isTRUE(model$net$sparse)

# Whether the relations of an input are in a sparse form: sparse Matrix
# objects, igraph graphs or network objects.
isSparseForm <- function(x) {
  relations <- if (isRelationList(x)) x else list(x)
  length(relations) > 0L && all(vapply(relations, function(m) {
    inherits(m, c("sparseMatrix", "igraph", "network"))
  }, logical(1)))
}

# The options that need the dense engine, as (argument, reason) pairs.
denseOnlyOptions <- function(settings) {
  out <- character(0)
  if (!is.null(settings$weights)) {
    out["weights"] <- "cell weights need the dense engine"
  }
  if (identical(settings$na, "absent")) {
    out["na"] <- "na = \"absent\" (missing cells of weight 0) needs the dense engine"
  }
  if (identical(settings$diagonal, "separate")) {
    out["diagonal"] <- "diagonal = \"separate\" needs the dense engine"
  }
  out
}

# Units of a network as given, read from its shape without converting it.
inputUnits <- function(x) {
  relations <- if (isRelationList(x)) x else list(x)
  d <- if (length(relations)) relationShape(relations[[1]]) else NULL
  if (is.null(d)) return(NA_real_)
  if (d[1] != d[2] || isTRUE(attr(d, "bipartite"))) d[1] + d[2] else d[1]
}

# The engine of a call: "dense" or "sparse".
chooseEngine <- function(network, settings) {
  engine <- settings$engine
  if (is.null(engine)) engine <- "auto"
  refused <- denseOnlyOptions(settings)
  if (engine == "sparse") {
    if (length(refused)) {
      argError("`%s` cannot be used with engine = \"sparse\": %s; use engine = \"dense\"",
               names(refused)[1], refused[[1]])
    }
    return("sparse")
  }
  if (engine == "dense" || length(refused) || !isSparseForm(network)) return("dense")
  n <- inputUnits(network)
  if (!is.na(n) && n >= sparseAutoUnits) "sparse" else "dense"
}

# One relation as a dgCMatrix with its dimnames, a two-mode flag for
# bipartite graphs and network objects.
sparseRelation <- function(x, attr, what) {
  if (inherits(x, "igraph")) {
    if (!requireNamespace("igraph", quietly = TRUE)) {
      argError("`%s` is an igraph graph but the igraph package is not installed", what)
    }
    if (!is.null(attr) && !attr %in% igraph::edge_attr_names(x)) {
      argError("`attr` is \"%s\" but the edges of `%s` have no such attribute; found: %s",
               attr, what, listOrNone(igraph::edge_attr_names(x)))
    }
    if (igraph::is_bipartite(x)) {
      checkBipartiteGraph(x, what)
      m <- igraph::as_incidence_matrix(x, attr = attr, sparse = TRUE)
      return(structure(asGeneralSparse(m), twoMode = TRUE))
    }
    m <- asGeneralSparse(igraph::as_adjacency_matrix(x, attr = attr, sparse = TRUE))
    return(structure(m, directed = igraph::is_directed(x)))
  }
  if (inherits(x, "network")) {
    if (!requireNamespace("network", quietly = TRUE)) {
      argError("`%s` is a network object but the network package is not installed", what)
    }
    return(networkAsSparse(x, attr))
  }
  if (inherits(x, "Matrix")) return(asGeneralSparse(x))
  if (is.data.frame(x)) x <- as.matrix(x)
  x <- plainNumbers(x, what)
  if (!is.matrix(x)) {
    argError("`%s` must be a matrix, a sparse Matrix, an igraph graph or a network object, not a %s",
             what, describeObject(x))
  }
  asGeneralSparse(Matrix::Matrix(toNumeric(x, what), sparse = TRUE))
}

asGeneralSparse <- function(m) {
  m <- methods::as(m, "CsparseMatrix")
  m <- methods::as(m, "generalMatrix")
  methods::as(m, "dMatrix")
}

# A network object from its edge list, without the dense sociomatrix.
networkAsSparse <- function(x, attr) {
  el <- as.matrix(x, matrix.type = "edgelist", attrname = attr)
  n <- network::network.size(x)
  values <- if (!is.null(attr) && ncol(el) >= 3L) el[, 3] else rep(1, nrow(el))
  i <- el[, 1]
  j <- el[, 2]
  if (!network::is.directed(x)) {
    off <- i != j
    i <- c(i, j[off])
    j <- c(j, el[off, 1])
    values <- c(values, values[off])
  }
  names <- network::network.vertex.names(x)
  b <- network::get.network.attribute(x, "bipartite")
  m <- Matrix::sparseMatrix(i = i, j = j, x = as.double(values), dims = c(n, n),
                            dimnames = list(names, names))
  if (is.numeric(b) && length(b) == 1L && !is.na(b) && b > 0) {
    rows <- seq_len(b)
    return(structure(asGeneralSparse(m[rows, -rows, drop = FALSE]), twoMode = TRUE))
  }
  structure(asGeneralSparse(m), directed = network::is.directed(x))
}

# The relations of a network in any accepted form, each a dgCMatrix with the
# same dimensions, tie values checked by the family.
sparseRelations <- function(x, attr, na, family, what = "network") {
  if (is.null(x)) argError("`%s` is missing (NULL)", what)
  if (isRelationList(x)) {
    if (length(x) == 0L) argError("`%s` is an empty list; expected at least one relation", what)
    relations <- lapply(seq_along(x), function(r) {
      sparseRelation(x[[r]], attr, sprintf("%s[[%d]]", what, r))
    })
    relNames <- names(x)
    if (!is.null(relNames) && any(!nzchar(relNames))) relNames <- NULL
  } else if (is.array(x) && length(dim(x)) == 3L) {
    relations <- lapply(seq_len(dim(x)[3]), function(r) {
      sparseRelation(matrix(x[, , r], dim(x)[1], dim(x)[2],
                            dimnames = dimnames(x)[1:2]), attr, what)
    })
    relNames <- dimnames(x)[[3]]
  } else {
    relations <- list(sparseRelation(x, attr, what))
    relNames <- NULL
  }
  d1 <- dim(relations[[1]])
  for (r in seq_along(relations)) {
    if (!identical(dim(relations[[r]]), d1)) {
      argError(paste0("the relations of `%s` must all have the same dimensions; ",
                      "the first is %s but relation %d is %s"),
               what, paste(d1, collapse = " x "), r,
               paste(dim(relations[[r]]), collapse = " x "))
    }
    v <- relations[[r]]@x
    if (anyNA(v) && identical(na, "zero")) {
      relations[[r]]@x[is.na(v)] <- 0
      relations[[r]] <- keepAttributes(Matrix::drop0(relations[[r]]), relations[[r]])
      v <- relations[[r]]@x
    }
    if (anyNA(v)) {
      argError(paste0("`%s` has missing tie values (NA) in relation %d; the sparse engine ",
                      "reads absent cells as 0-ties and has no missing cells: remove them, ",
                      "give na = \"zero\" to read them as 0-ties, or use ",
                      "engine = \"dense\" with na = \"absent\""), what, r)
    }
    family$checkSparseTies(v, what, r)
  }
  list(relations = relations, relNames = relNames,
       twoMode = any(vapply(relations, function(m) isTRUE(attr(m, "twoMode")), logical(1))),
       directedFlags = vapply(relations, function(m) {
         d <- attr(m, "directed")
         if (is.logical(d) && length(d) == 1L) d else NA
       }, logical(1)))
}

# The attributes the reading gives a relation, kept across a conversion.
keepAttributes <- function(m, from) {
  for (a in c("twoMode", "directed")) attr(m, a) <- attr(from, a)
  m
}

# The relations of a sparse network with their units in one order, matched
# by the names each relation gives them (as alignUnits() does for arrays).
alignSparseUnits <- function(relations, twoMode, what) {
  dn <- lapply(relations, dimnames)
  labels <- if (length(dn) == 1L) what else sprintf("%s[[%d]]", what, seq_along(dn))
  if (twoMode) {
    rowOrder <- matchUnitsByName(lapply(dn, `[[`, 1L), labels, "row units")
    colOrder <- matchUnitsByName(lapply(dn, `[[`, 2L), labels, "column units")
    for (r in seq_along(relations)) {
      ro <- rowOrder[[r]]
      co <- colOrder[[r]]
      if (!is.null(ro) || !is.null(co)) {
        relations[[r]] <- keepAttributes(
          relations[[r]][if (is.null(ro)) TRUE else ro, if (is.null(co)) TRUE else co,
                         drop = FALSE], relations[[r]])
      }
    }
    return(relations)
  }
  units <- lapply(seq_along(dn), function(r) oneModeUnitNames(dn[[r]], labels[r]))
  order <- matchUnitsByName(lapply(units, `[[`, "names"), labels, "units")
  for (r in seq_along(relations)) {
    cols <- units[[r]]$columns
    o <- order[[r]]
    if (is.null(cols) && is.null(o)) next
    m <- relations[[r]]
    if (!is.null(cols)) m <- m[, cols, drop = FALSE]
    if (!is.null(o)) m <- m[o, o, drop = FALSE]
    relations[[r]] <- keepAttributes(m, relations[[r]])
  }
  relations
}

# Whether a one-mode sparse network is directed, as resolveDirected() reads
# a dense one: as `directed` says; by default directed when a graph object
# says so or a relation given as a matrix is not symmetric. directed = FALSE
# needs every relation symmetric.
sparseDirected <- function(relations, flags, directed, relNames) {
  if (isTRUE(directed)) return(TRUE)
  if (is.null(directed)) {
    if (any(flags %in% TRUE)) return(TRUE)
    unknown <- is.na(flags)
    return(any(unknown) && !all(symmetricRelations(relations[unknown])))
  }
  symmetric <- symmetricRelations(relations)
  if (all(symmetric)) return(FALSE)
  r <- which(!symmetric)[1]
  x <- relations[[r]]
  diff <- Matrix::summary(methods::as(x - Matrix::t(x), "TsparseMatrix"))
  diff <- diff[diff$x != 0, , drop = FALSE]
  at <- c(diff$i[1], diff$j[1])
  argError(paste0("`directed` is FALSE but relation %s of `network` is not symmetric: ",
                  "network[%d, %d, %d] is %s but network[%d, %d, %d] is %s; an undirected ",
                  "network has one value per pair of units"),
           if (is.null(relNames)) as.character(r) else sprintf("\"%s\"", relNames[r]),
           at[1], at[2], r, format(x[at[1], at[2]]), at[2], at[1], r, format(x[at[2], at[1]]))
}

# The sparse counterpart of prepareNetwork(): relations as n x n dgCMatrix
# objects (a two-mode incidence X as the n1 + n2 square [0 X; t(X) 0], its
# ties mirrored so that both directions are estimated), the counted
# superblocks, the set layout and the names.
prepareSparseNetwork <- function(network, setSizes = NULL, na = "fail", attr = NULL,
                                 twoMode = NULL, directed = NULL, family = bernoulli()) {
  if (!is.null(setSizes)) setSizes <- plainNumbers(setSizes, "setSizes")
  read <- sparseRelations(network, attr, na, family)
  relations <- read$relations
  d <- c(dim(relations[[1]]), length(relations))
  if (any(d == 0L)) {
    argError("`network` has dimensions %s; expected at least one unit and one relation",
             paste(d, collapse = " x "))
  }
  bipartite <- read$twoMode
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
  if (twoMode && !is.null(directed)) {
    argError(paste0("`directed` has no meaning for a two-mode network, whose ties run from ",
                    "its rows to its columns and are counted once; leave it NULL"))
  }
  relations <- alignSparseUnits(relations, twoMode, "network")
  dn <- dimnames(relations[[1]])
  relNames <- read$relNames
  relationsNamed <- !is.null(relNames)
  directed <- if (twoMode) NA else sparseDirected(relations, read$directedFlags, directed,
                                                  relNames)
  if (!relationsNamed) relNames <- paste0("R", seq_len(d[3]))
  if (twoMode) {
    rn <- dn[[1]]
    cn <- dn[[2]]
    if (is.null(rn)) rn <- paste0("r", seq_len(d[1]))
    if (is.null(cn)) cn <- paste0("c", seq_len(d[2]))
    unitNames <- c(rn, cn)
    setSizes <- d[1:2]
    setNames <- c("rows", "cols")
    relations <- lapply(relations, function(x) {
      x@Dimnames <- list(NULL, NULL)
      top <- cbind(Matrix::Matrix(0, d[1], d[1], sparse = TRUE), x)
      bottom <- cbind(Matrix::t(x), Matrix::Matrix(0, d[2], d[2], sparse = TRUE))
      asGeneralSparse(rbind(top, bottom))
    })
    counted <- array(0L, c(2L, 2L, d[3]))
    counted[1L, 2L, ] <- 1L
  } else {
    n <- d[1]
    unitNames <- dn[[1]]
    if (is.null(unitNames)) unitNames <- dn[[2]]
    if (is.null(unitNames)) unitNames <- as.character(seq_len(n))
    if (is.null(setSizes)) setSizes <- n
    checkSetSizes(setSizes, n)
    setNames <- names(setSizes)
    if (is.null(setNames) || any(!nzchar(setNames))) {
      setNames <- if (length(setSizes) == 1L) "units" else paste0("set", seq_along(setSizes))
    }
    relations <- lapply(relations, function(x) {
      x@Dimnames <- list(NULL, NULL)
      x
    })
    S <- length(setSizes)
    counted <- array(1L, c(S, S, d[3]))
  }
  list(relations = relations, counted = counted, setSizes = as.integer(setSizes),
       setNames = setNames, unitNames = make.unique(as.character(unitNames)),
       relNames = make.unique(relNames), twoMode = twoMode, directed = directed,
       relationsNamed = relationsNamed, inputDim = d, sparse = TRUE)
}

# The sparse counterpart of prepareModel(), past the choice of engine.
prepareSparseModel <- function(network, settings, k = NULL) {
  refused <- denseOnlyOptions(settings)
  if (length(refused)) {
    argError("`%s` cannot be used with engine = \"sparse\": %s; use engine = \"dense\"",
             names(refused)[1], refused[[1]])
  }
  net <- prepareSparseNetwork(network, settings$setSizes, settings$na, settings$attr,
                              twoMode = settings$twoMode, directed = settings$directed,
                              family = settings$family)
  unitWeights <- checkUnitWeights(settings$unitWeights, length(net$unitNames))
  settings$weighted <- c(cells = FALSE, units = !is.null(settings$unitWeights))
  settings$weights <- settings$unitWeights <- NULL
  model <- list(net = net, k = NULL, unitWeights = unitWeights, settings = settings,
                engine = "sparse")
  model$counted <- sparseCountedCells(net, settings$diagonal)
  checkSparseScale(model)
  if (settings$regularize) checkRegularizable(model) else warnEpsAboveDensity(model)
  if (!is.null(k)) model <- setModelK(model, checkK(k, net$setSizes, net$setNames))
  model
}

# Densities are held at least eps away from 0. On a large sparse network
# the mean density can fall below eps (a mean degree of 20 among 10^6
# units is 2e-5): then nearly every block density is eps and no partition
# is told from another, a fit that finds nothing without saying so.
warnEpsAboveDensity <- function(model) {
  eps <- model$settings$eps
  cells <- model$counted$offDiag
  if (eps <= 0 || sum(cells) == 0) return(invisible(FALSE))
  means <- sparseSuperblockMeans(model$net, model$settings$diagonal)$means
  density <- sum(means * cells, na.rm = TRUE) / sum(cells)
  if (!(density > 0 && eps > density)) return(invisible(FALSE))
  warning(sprintf(paste0(
    "`eps` (%s) is above the mean density of the network (%s): block densities are ",
    "held at least eps away from 0, which hides the blocks; give a smaller eps, ",
    "such as %s"), format(eps), format(signif(density, 2)), format(signif(density / 1000, 1))),
    call. = FALSE)
  invisible(TRUE)
}

# The bound of checkFiniteScale() with every counted cell of weight 1.
checkSparseScale <- function(model) {
  s <- model$settings
  largest <- .Machine$double.xmax / 4
  sizeTerm <- s$weightClusterSize * sum(model$unitWeights) * log(max(model$net$setSizes))
  if (!is.finite(sizeTerm) || sizeTerm > largest) {
    argError(paste0(
      "`weightClusterSize` (%s) times the unit weights (total %s) is too large: ",
      "the cluster-size term of the criterion would overflow to Inf"),
      format(s$weightClusterSize), format(sum(model$unitWeights)))
  }
  invisible(TRUE)
}

# Counted cells of every superblock and relation, from the set sizes: all
# cells of a counted superblock, less the diagonal unless it is an ordinary
# cell; no diagonal densities of their own.
sparseCountedCells <- function(net, diagonal) {
  sizes <- as.double(net$setSizes)
  S <- length(sizes)
  cells <- outer(sizes, sizes)
  if (isFALSE(net$directed)) {
    # Each pair once, in the cell above the diagonal: the units of a set
    # come before those of the sets after it.
    cells[lower.tri(cells)] <- 0
    diag(cells) <- sizes * (sizes - 1) / 2 + if (diagonal == "same") sizes else 0
  } else if (diagonal != "same") {
    diag(cells) <- diag(cells) - sizes
  }
  nRel <- dim(net$counted)[3]
  offDiag <- array(0, c(S, S, nRel))
  for (r in seq_len(nRel)) offDiag[, , r] <- cells * net$counted[, , r]
  list(offDiag = offDiag, diag = matrix(0, S, nRel))
}

# Tie sums of the superblocks over the cells the densities use, as means.
sparseSuperblockMeans <- function(net, diagonal) {
  sizes <- as.double(net$setSizes)
  S <- length(sizes)
  sets <- factor(unitSets(net$setSizes), levels = seq_len(S))
  byUnit <- Matrix::sparseMatrix(i = seq_along(sets), j = as.integer(sets), x = 1,
                                 dims = c(length(sets), S))
  cells <- outer(sizes, sizes)
  if (diagonal != "same") diag(cells) <- diag(cells) - sizes
  nRel <- length(net$relations)
  means <- array(0, c(S, S, nRel))
  for (r in seq_len(nRel)) {
    x <- net$relations[[r]]
    sums <- as.matrix(Matrix::crossprod(byUnit, x %*% byUnit))
    if (diagonal != "same") {
      d <- Matrix::diag(x)
      sums <- sums - diag(as.vector(rowsum(d, as.integer(sets), reorder = TRUE)), S)
    }
    means[, , r] <- sums / cells
  }
  list(means = means, diag = matrix(NA_real_, S, nRel))
}

# The relations of a sparse model restricted to the cells that count: the
# counted superblocks and, in an undirected network, the cells above the
# diagonal (as the dense weights have them).
sparseCountedRelations <- function(net) {
  relations <- net$relations
  if (isFALSE(net$directed)) relations <- lapply(relations, Matrix::triu)
  if (all(net$counted == 1L)) return(lapply(relations, asGeneralSparse))
  sets <- unitSets(net$setSizes)
  lapply(seq_along(relations), function(r) {
    x <- methods::as(relations[[r]], "TsparseMatrix")
    keep <- net$counted[cbind(sets[x@i + 1L], sets[x@j + 1L], r)] == 1L
    Matrix::sparseMatrix(i = x@i[keep] + 1L, j = x@j[keep] + 1L, x = x@x[keep],
                         dims = dim(x))
  })
}

# Counted cells of every block (K x K x R) of a partition, as
# countedBlockCells() gives them for the dense arrays: an undirected
# network counts a pair in both blocks of its clusters.
sparseBlockCounts <- function(model, clu) {
  net <- model$net
  K <- sum(model$k)
  sizes <- tabulate(clu, K)
  cells <- outer(as.double(sizes), as.double(sizes))
  if (model$settings$diagonal != "same") diag(cells) <- diag(cells) - sizes
  if (isFALSE(net$directed)) diag(cells) <- diag(cells) / 2 +
    if (model$settings$diagonal == "same") sizes / 2 else 0
  set <- rep(seq_along(model$k), model$k)
  nRel <- length(net$relations)
  blocks <- array(0, c(K, K, nRel))
  for (r in seq_len(nRel)) blocks[, , r] <- cells * net$counted[set, set, r]
  list(blocks = blocks, diag = matrix(0, K, nRel))
}

# Bytes of the network a search reads: the dense arrays, or the values,
# row numbers and column starts of the sparse relations.
networkBytes <- function(net) {
  if (!isTRUE(net$sparse)) return(8 * (length(net$M) + length(net$W)))
  sum(vapply(net$relations, function(x) 12 * length(x@x) + 4 * length(x@p), numeric(1)))
}

# Cells of the network, n^2 R, however it is held: the measure of a
# round's work.
networkCells <- function(net) length(net$unitNames)^2 * relationCount(net)

relationCount <- function(net) if (isTRUE(net$sparse)) length(net$relations) else dim(net$M)[3]
