# Sparse networks: the choice of engine, the conversion of every accepted
# input to relations held as sparse matrices (dgCMatrix, never densified),
# the sparse model, and its calls of the sparse routines. A sparse model
# has `net$relations` (n x n, one per relation) and `net$counted` (S x S x R,
# 1 where the cells of a superblock count) in place of the dense arrays
# `net$M` and `net$W`; every cell of a counted superblock has weight 1, and
# a cell absent from a relation is a tie of value 0.

# Networks of at least this many units, given in a sparse form (a sparse
# Matrix, an igraph graph, a network object or lists of them), are fitted
# with the sparse engine under engine = "auto" whatever their density:
# there the dense arrays (16 n^2 R bytes, 400 MB a relation) and their
# passes over n^2 cells cost far more than the ties do.
sparseAutoUnits <- 5000L

# Below that size, a Bernoulli fit goes to the sparse engine, whatever the
# form of its input, from sparseAutoMinUnits units on while its mean
# density (ties over the n^2 cells of a relation) is at most
# sparseAutoDensity. A pass of the sparse engine costs about ties K +
# n K^2 R, one of the dense engine about n^2 R K (its bit layout reads 64
# cells a word): the ratio falls with the density and, at a fixed density,
# with n. The n K^2 term brings the engines level at K = 20 without
# making the sparse one much slower, so the rule leaves K out, and a fit
# and the scoring of its partition (which knows no k) choose alike.
# bench/engine-choice.R (bench/README.md) has the sparse engine up to 1.9
# times slower at 200 units, about as fast or faster from 500 units, and
# up to 8 times faster at densities up to 0.01, the range of the real
# sparse networks (0.003 to 0.015). Denser networks keep the dense engine:
# on the planted networks of bench/search.R (0.05 to 0.1) the sparse
# engine wins most default fits but loses one by a third.
sparseAutoMinUnits <- 500L
sparseAutoDensity <- 0.03

# Whether engine = "auto" gives a Bernoulli fit of `units` units and
# `density` mean density (NA when not known) to the sparse engine; `sparseForm`,
# whether the input is in a sparse form (which from sparseAutoUnits units
# on goes to it at any density).
sparseIsFaster <- function(units, density, sparseForm = FALSE) {
  if (sparseForm && units >= sparseAutoUnits) return(TRUE)
  units >= sparseAutoMinUnits && !is.na(density) && density <= sparseAutoDensity
}

# Ties of one relation as the sparse engine will hold it (a pair of an
# undirected graph twice, a tie of a two-mode incidence twice, as in the
# square layout), counted without converting the relation; NA for a kind
# not known here, which the reading then refuses or converts.
inputTies <- function(x) {
  if (inherits(x, "igraph") && requireNamespace("igraph", quietly = TRUE)) {
    return(igraph::ecount(x) * if (igraph::is_directed(x)) 1 else 2)
  }
  if (inherits(x, "network") && requireNamespace("network", quietly = TRUE)) {
    return(network::network.edgecount(x, na.omit = FALSE) *
             if (network::is.directed(x)) 1 else 2)
  }
  if (inherits(x, "Matrix")) return(Matrix::nnzero(x, na.counted = TRUE))
  if (is.data.frame(x)) x <- as.matrix(x)
  if (is.numeric(x) || is.logical(x)) return(nonzeroCount(x))
  NA_real_
}

# Mean density of an input over the cells of its relations, laid out as the
# engines hold them (n^2 cells a relation, n the units of both sets of a
# two-mode network, whose ties count in both directions); NA when it cannot
# be told without reading the network.
inputDensity <- function(network, size, twoMode = NULL) {
  relations <- if (isRelationList(network)) network else list(network)
  ties <- tryCatch(sum(vapply(relations, function(x) {
    ties <- inputTies(x)
    shape <- relationShape(x)
    bothWays <- !is.null(shape) && shapeTwoMode(shape, twoMode)
    ties * if (bothWays && !inherits(x, c("igraph", "network"))) 2 else 1
  }, numeric(1))), error = function(e) NA_real_)
  ties / (as.double(size[["units"]])^2 * size[["relations"]])
}

checkEngine <- function(engine) checkKeyword(engine, "engine", c("auto", "dense", "sparse"))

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

# The engine of a call: "dense" or "sparse". Under engine = "auto", a large
# sparse input sent to the dense engine by an option the sparse engine cannot
# serve carries the reason in the attribute "reason", which the message of
# the size limit gives, so that the user learns which option to drop.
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
  if (engine == "dense") return("dense")
  # Counts and real values are priced from block totals, which the sparse
  # engine keeps in O(ties + n K) a pass; the dense engine reads every cell
  # of every row (27 times the CPU time at n = 1000, K = 8, same fit), so
  # it is kept for the options only it holds.
  valued <- c("poisson", "gaussian", "dcpoisson")
  if (!length(refused) && any(familyNames(settings$family) %in% valued)) {
    return("sparse")
  }
  size <- inputSize(network, settings$twoMode)
  if (is.null(size)) return("dense")
  sparseForm <- isSparseForm(network)
  large <- sparseForm && size[["units"]] >= sparseAutoUnits
  if (!length(refused)) {
    density <- if (large || size[["units"]] < sparseAutoMinUnits) NA else
      inputDensity(network, size, settings$twoMode)
    if (!sparseIsFaster(size[["units"]], density, sparseForm)) return("dense")
    # Chosen for its speed, the sparse engine does not stop na = "absent",
    # which would send the fit to the dense engine: missing cells are told
    # of as the dense reading tells of them.
    return(if (large) "sparse" else structure("sparse", absentNote = ""))
  }
  if (!large) return("dense")
  structure("dense", reason = sprintf(paste0(
    "The dense arrays are needed because of %s: %s; without %s, engine = \"auto\" would fit ",
    "this sparse network of %d units on the sparse engine, which does not hold them"),
    paste0("`", names(refused), "`", collapse = " and "), paste(refused, collapse = "; "),
    if (length(refused) == 1L) "it" else "them", as.integer(size[["units"]])))
}

asGeneralSparse <- function(m) {
  m <- methods::as(m, "CsparseMatrix")
  m <- methods::as(m, "generalMatrix")
  methods::as(m, "dMatrix")
}

# A network object from its edge list, without the dense sociomatrix: its
# missing edges are missing cells (NA), as in the sociomatrix.
networkAsSparse <- function(x, attr, names) {
  e <- networkEdges(x, attr)
  n <- network::network.size(x)
  i <- e$from
  j <- e$to
  values <- e$value
  if (!network::is.directed(x)) {
    off <- i != j
    i <- c(i, j[off])
    j <- c(j, e$from[off])
    values <- c(values, values[off])
  }
  m <- Matrix::sparseMatrix(i = i, j = j, x = as.double(values), dims = c(n, n),
                            dimnames = list(names, names))
  b <- networkRows(x)
  if (b > 0) {
    rows <- seq_len(b)
    m <- m[rows, -rows, drop = FALSE]
  }
  asGeneralSparse(m)
}

# The relations of a network in any accepted form, each a dgCMatrix with the
# same dimensions. A stored 0 is no tie, as an absent cell is: it is dropped,
# so that the symmetry of a relation is judged on its values.
sparseRelations <- function(x, attr, what = "network") {
  if (is.null(x)) argError("`%s` is missing (NULL)", what)
  if (isRelationList(x)) {
    if (length(x) == 0L) argError("`%s` is an empty list; expected at least one relation", what)
    relations <- lapply(seq_along(x), function(r) {
      relationMatrix(x[[r]], attr, sprintf("%s[[%d]]", what, r), sparse = TRUE)
    })
    relNames <- names(x)
    if (!is.null(relNames) && any(!nzchar(relNames))) relNames <- NULL
  } else if (is.array(x) && length(dim(x)) == 3L) {
    relations <- lapply(seq_len(dim(x)[3]), function(r) {
      relationMatrix(matrix(x[, , r], dim(x)[1], dim(x)[2],
                            dimnames = dimnames(x)[1:2]), attr, what, sparse = TRUE)
    })
    relNames <- dimnames(x)[[3]]
  } else {
    relations <- list(relationMatrix(x, attr, what, sparse = TRUE))
    relNames <- NULL
  }
  d1 <- dim(relations[[1]])
  for (r in seq_along(relations)) {
    if (!identical(dim(relations[[r]]), d1)) {
      argError(paste0("the relations of `%s` must all have the same dimensions; ",
                      "`%s[[1]]` is %s but `%s[[%d]]` is %s"),
               what, what, paste(d1, collapse = " x "), what, r,
               paste(dim(relations[[r]]), collapse = " x "))
    }
    if (any(relations[[r]]@x == 0, na.rm = TRUE)) {
      relations[[r]] <- keepAttributes(Matrix::drop0(relations[[r]]), relations[[r]])
    }
  }
  # A 3-D array, or a list of one relation, is named as the whole, as the
  # dense reading names it.
  labels <- if (isRelationList(x) && length(relations) > 1L) {
    sprintf("%s[[%d]]", what, seq_along(relations))
  } else {
    rep(what, length(relations))
  }
  list(values = relations, dims = c(d1, length(relations)), relNames = relNames, labels = labels,
       bipartite = any(vapply(relations, function(m) isTRUE(attr(m, "twoMode")), logical(1))),
       flags = vapply(relations, function(m) {
         d <- attr(m, "directed")
         if (is.logical(d) && length(d) == 1L) d else NA
       }, logical(1)))
}

# Cell `k` (1-based, in the order of the stored values) of a dgCMatrix as
# its row and column.
storedCell <- function(m, k) c(m@i[k] + 1L, findInterval(k - 1L, m@p))

# The relations of a reading as the sparse engine holds them: a list of
# dgCMatrix, of which only the stored cells can be missing or out of range.
sparseStorage <- list(
  read = function(x, attr, maxBytes, reason) sparseRelations(x, attr),
  count = length,
  firstCell = function(x, test, rel = NULL) {
    for (r in if (is.null(rel)) seq_along(x) else rel) {
      k <- which(test(x[[r]]@x))
      if (length(k)) {
        at <- storedCell(x[[r]], k[1])
        return(list(value = x[[r]]@x[k[1]],
                    at = sprintf("network[%d, %d, %d]", at[1], at[2], r)))
      }
    }
    NULL
  },
  range = function(x, rel = NULL) {
    lim <- c(Inf, -Inf)
    if (!is.null(rel)) x <- x[rel]
    # The cells not stored are 0s, as the dense array holds them: a relation
    # without a stored value ranges over 0 alone.
    for (m in x) {
      zeros <- if (length(m@x) < prod(dim(m))) 0
      lim <- c(min(lim[1], m@x, zeros, na.rm = TRUE), max(lim[2], m@x, zeros, na.rm = TRUE))
    }
    lim
  },
  wholeNumbers = function(x, rel = NULL) {
    if (!is.null(rel)) x <- x[rel]
    all(vapply(x, function(m) all(m@x == round(m@x), na.rm = TRUE), logical(1)))
  },
  align = function(x, twoMode, labels) alignSparseUnits(x, twoMode, "network", labels),
  fillMissing = function(x) {
    lapply(x, function(m) {
      if (!anyNA(m@x)) return(m)
      m@x[is.na(m@x)] <- 0
      keepAttributes(Matrix::drop0(m), m)
    })
  },
  asymmetryAt = function(x, r) {
    m <- x[[r]]
    if (symmetricRelations(list(m))) return(NULL)
    diff <- Matrix::summary(methods::as(m - Matrix::t(m), "TsparseMatrix"))
    diff <- diff[diff$x != 0, , drop = FALSE]
    c(diff$i[1], diff$j[1])
  },
  cell = function(x, i, j, r) x[[r]][i, j],
  unitDimnames = function(x) {
    dn <- dimnames(x[[1]])
    if (is.null(dn)) list(NULL, NULL) else dn
  },
  absentNote = "; engine = \"dense\" only"
)

# The attributes the reading gives a relation, kept across a conversion.
keepAttributes <- function(m, from) {
  for (a in c("twoMode", "directed")) attr(m, a) <- attr(from, a)
  m
}

# The relations of a sparse network with their units in one order, matched
# by the names each relation gives them (as alignUnits() does for arrays).
alignSparseUnits <- function(relations, twoMode, what, labels = NULL) {
  dn <- lapply(relations, dimnames)
  if (is.null(labels)) {
    labels <- if (length(dn) == 1L) what else sprintf("%s[[%d]]", what, seq_along(dn))
  }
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

# The sparse counterpart of prepareNetwork(): the reading laid out as
# relations of n x n dgCMatrix objects (a two-mode incidence X as the
# n1 + n2 square [0 X; t(X) 0], its ties mirrored so that both directions
# are estimated), the counted superblocks, the set layout and the names.
prepareSparseNetwork <- function(network, setSizes = NULL, na = "fail", attr = NULL,
                                 twoMode = NULL, directed = NULL, family = bernoulli(),
                                 absentNote = NULL) {
  reading <- readNetwork(network, attr, na, twoMode, directed, setSizes, sparse = TRUE,
                         family = family, absentNote = absentNote)
  relations <- reading$values
  d <- reading$dims
  twoMode <- reading$twoMode
  relNames <- reading$relNames
  relationsNamed <- !is.null(relNames)
  if (!relationsNamed) relNames <- paste0("R", seq_len(d[3]))
  units <- unitLayout(reading)
  if (twoMode) {
    relations <- lapply(relations, function(x) {
      x@Dimnames <- list(NULL, NULL)
      top <- cbind(Matrix::Matrix(0, d[1], d[1], sparse = TRUE), x)
      bottom <- cbind(Matrix::t(x), Matrix::Matrix(0, d[2], d[2], sparse = TRUE))
      asGeneralSparse(rbind(top, bottom))
    })
    counted <- array(0L, c(2L, 2L, d[3]))
    counted[1L, 2L, ] <- 1L
  } else {
    relations <- lapply(relations, function(x) {
      x@Dimnames <- list(NULL, NULL)
      x
    })
    S <- length(units$setSizes)
    counted <- array(1L, c(S, S, d[3]))
  }
  list(relations = relations, counted = counted, setSizes = as.integer(units$setSizes),
       setNames = units$setNames, unitNames = make.unique(as.character(units$unitNames)),
       relNames = make.unique(relNames), twoMode = twoMode, directed = reading$directed,
       relationsNamed = relationsNamed, inputDim = d, sparse = TRUE)
}

# The sparse model, past the choice of engine (which refuses the options it
# cannot serve): the network in sparse relations, never densified, so that
# neither the size limit of the dense arrays nor its reason applies.
# `absentNote` as for readNetwork().
prepareSparseModel <- function(network, settings, k = NULL, maxBytes = NULL, reason = NULL,
                               absentNote = NULL) {
  net <- prepareSparseNetwork(network, settings$setSizes, settings$na, settings$attr,
                              twoMode = settings$twoMode, directed = settings$directed,
                              family = settings$family, absentNote = absentNote)
  unitWeights <- checkUnitWeights(settings$unitWeights, length(net$unitNames))
  settings$weighted <- c(cells = FALSE, units = !is.null(settings$unitWeights))
  settings$weights <- settings$unitWeights <- NULL
  model <- list(net = net, k = NULL, unitWeights = unitWeights, settings = settings,
                engine = "sparse")
  model$counted <- sparseCountedCells(net, settings$diagonal)
  model <- prepareValued(model)
  model$epsChosen <- is.null(model$settings$eps)
  model$settings$eps <- resolvedEps(model)
  # Every counted cell has weight 1: only the cluster-size term can overflow.
  checkSizeTerm(net, unitWeights, settings$weightClusterSize)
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
  # Means of real values are not held away from anything.
  if (all(modelFamilyNames(model) == "gaussian")) return(invisible(FALSE))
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
networkBytes <- function(net) networkOps(net)$networkBytes(net)

denseNetworkBytes <- function(net) 8 * (length(net$M) + length(net$W))

sparseNetworkBytes <- function(net) {
  sum(vapply(net$relations, function(x) 12 * length(x@x) + 4 * length(x@p), numeric(1)))
}

# Cells of the network, n^2 R, however it is held: the measure of a
# round's work.
networkCells <- function(net) length(net$unitNames)^2 * relationCount(net)

# Cells one reading of the network goes through: every cell of the dense
# arrays, the stored ties of the sparse relations.
storedCells <- function(net) networkOps(net)$storedCells(net)

relationCount <- function(net) networkOps(net)$relationCount(net)
