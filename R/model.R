# The model shared by fitting, scoring and densities: the checked network,
# layout and settings, the counted cells and superblock summaries behind the
# regularisation check and the ICL, and the densities of a partition.

# The model of a call: the checked network, the settings, unit weights,
# counted cells and, once k is known, the bounds in the routines' shape. The
# engine is chosen here, once; the model records it (`model$engine`) and the
# network read by readNetwork() is held as that engine holds it.
prepareModel <- function(network, settings, k = NULL, maxBytes = defaultMaxBytes()) {
  engine <- chooseEngine(network, settings)
  engineOps(engine)$prepareModel(network, settings, k, maxBytes, reason = attr(engine, "reason"),
                                 absentNote = attr(engine, "absentNote"))
}

# The operations that differ between the engines, for the engine named as
# chooseEngine() names it: the one place that tells the engines apart. A
# caller asks the engine of its model (modelOps()) or of its network
# (networkOps()) for the operation rather than testing which engine it is.
engineOps <- function(engine) {
  switch(engine,
    dense = list(
      prepareModel = prepareDenseModel, prepareNetwork = prepareNetwork,
      searchFrom = denseSearchFrom, searchFromEach = denseSearchFromEach,
      densities = denseRoutineDensities, mergeDownTo = denseMergeDownTo,
      blockCounts = denseBlockCounts, superblockMeans = denseSuperblockMeans,
      countedRelations = denseCountedRelations, networkBytes = denseNetworkBytes,
      relationCount = function(net) dim(net$M)[3], relationTies = denseRelationTies,
      storedCells = function(net) as.numeric(length(net$M)),
      # Every counted cell at weight 1, every other at 0 (no weights: all 1).
      unitCellWeights = function(net) {
        if (!is.null(net$W)) net$W <- (net$W > 0) + 0
        net
      },
      printed = NULL),
    sparse = list(
      prepareModel = prepareSparseModel, prepareNetwork = prepareSparseNetwork,
      searchFrom = sparseSearchFrom, searchFromEach = sparseSearchFromEach,
      densities = sparseRoutineDensities, mergeDownTo = sparseMergeDownTo,
      blockCounts = sparseBlockCounts, superblockMeans = sparseSuperblockMeans,
      countedRelations = sparseCountedRelations, networkBytes = sparseNetworkBytes,
      relationCount = function(net) length(net$relations), relationTies = sparseRelationTies,
      storedCells = function(net) sum(vapply(net$relations, function(m) length(m@x), numeric(1))),
      # Every counted cell has weight 1 already.
      unitCellWeights = identity,
      printed = "Engine: sparse (ties held as sparse matrices)"))
}

modelOps <- function(model) engineOps(model$engine)

# A network says its engine by how it holds its ties: the sparse one marks
# its relations.
networkOps <- function(net) engineOps(if (isTRUE(net$sparse)) "sparse" else "dense")

# The engine of a fit; a fit made before fits recorded it ran the dense one.
fitEngine <- function(fit) if (is.null(fit$engine)) "dense" else fit$engine

# The dense model: the network in n x n x R tie and weight arrays.
# `absentNote` is for the sparse reading only: the dense one holds na = "absent".
prepareDenseModel <- function(network, settings, k, maxBytes, reason = NULL, absentNote = NULL) {
  net <- prepareNetwork(network, settings$setSizes, settings$weights, settings$na,
                        settings$attr, twoMode = settings$twoMode,
                        directed = settings$directed, maxBytes = maxBytes, reason = reason,
                        family = settings$family)
  unitWeights <- checkUnitWeights(settings$unitWeights, length(net$unitNames))
  checkFiniteScale(net, unitWeights, settings$weightClusterSize)
  # The arrays are in the network now; the settings keep the options, and
  # whether weights were given (a fit does not keep them).
  settings$weighted <- c(cells = !is.null(settings$weights),
                         units = !is.null(settings$unitWeights))
  settings$weights <- settings$unitWeights <- NULL
  model <- list(net = net, k = NULL, unitWeights = unitWeights, settings = settings,
                engine = "dense")
  model <- prepareValued(model)
  # Unobserved cells start at their superblock's observed density: the
  # densities of one cluster per set over the observed cells.
  model$net$M <- imputeMissing(model, unitSets(net$setSizes), seq_along(net$setSizes))
  model$counted <- countedCellsOf(net, settings$diagonal)
  model$epsChosen <- is.null(model$settings$eps)
  model$settings$eps <- resolvedEps(model)
  if (settings$regularize) checkRegularizable(model)
  if (!is.null(k)) model <- setModelK(model, checkK(k, net$setSizes, net$setNames))
  model
}

# The criterion adds, per unit, at most unit weight x weightClusterSize x
# log(set size), and per counted cell at most its weight x 745 (minus the log
# of the smallest positive double). Weights whose bound overflows could make
# the criterion Inf for every partition, so that none compares better.
checkFiniteScale <- function(net, unitWeights, weightClusterSize) {
  largest <- checkSizeTerm(net, unitWeights, weightClusterSize)
  cellTerm <- cellWeightTotal(net) * 746
  if (!is.finite(cellTerm) || cellTerm > largest) {
    argError(paste0("`weights` are too large (total %s): the criterion would ",
                    "overflow to Inf"), format(cellWeightTotal(net)))
  }
  invisible(TRUE)
}

# The cluster-size term's part of that bound, the same on both engines; gives
# the largest value a term may reach.
checkSizeTerm <- function(net, unitWeights, weightClusterSize) {
  largest <- .Machine$double.xmax / 4
  sizeTerm <- weightClusterSize * sum(unitWeights) * log(max(net$setSizes))
  if (!is.finite(sizeTerm) || sizeTerm > largest) {
    argError(paste0(
      "`weightClusterSize` (%s) times the unit weights (total %s) is too large: ",
      "the cluster-size term of the criterion would overflow to Inf"),
      format(weightClusterSize), format(sum(unitWeights)))
  }
  largest
}

# The default eps, chosen from the network: 1e-4 where every relation has a
# mean density of 0.01 or more (so that dense fits keep the margin they
# always had), else a hundredth of the smallest mean density of a relation
# with ties. A fixed 1e-4 sits above the density of every block of a large
# sparse network (a mean degree of 20 among 10^6 units is a density of
# 2e-5): every block would then be held at eps and no partition told from
# another. A hundredth of the mean keeps eps below the blocks that carry the
# ties. It stays where 1 - eps is below 1; with regularisation eps is not
# applied and stays at 1e-4.
resolvedEps <- function(model) {
  eps <- model$settings$eps
  if (!is.null(eps)) return(eps)
  if (model$settings$regularize) return(1e-4)
  means <- relationMeanDensities(model)
  means <- means[is.finite(means) & means > 0]
  if (!length(means) || min(means) >= 0.01) return(1e-4)
  max(0.01 * min(means), 1e-15)
}

# Blocks whose density sits at eps though they hold ties had a mean below
# eps: the margin hid them, and the partition was chosen as if they were
# empty. Said once per fit, with a margin that would show them. Bounds and
# regularisation place densities by other rules, so they are left out.
warnHiddenBlocks <- function(model, clu, IM) {
  s <- model$settings
  if (s$regularize || s$borderType != "none" || !is.numeric(s$eps)) return(invisible(FALSE))
  atEps <- !is.na(IM) & IM == s$eps
  if (!any(atEps)) return(invisible(FALSE))
  K <- sum(model$k)
  z <- Matrix::sparseMatrix(i = seq_along(clu), j = as.integer(clu), x = 1, dims = c(length(clu), K))
  relations <- countedRelations(model$net)
  tied <- vapply(seq_along(relations), function(r) {
    b <- as.matrix(Matrix::crossprod(z, (relations[[r]] != 0) %*% z))
    if (isFALSE(model$net$directed)) b <- b + t(b)
    b > 0
  }, logical(K * K))
  hidden <- sum(atEps & array(tied, dim(IM)))
  if (!hidden) return(invisible(FALSE))
  # The default eps is chosen from the relations' mean densities, which a
  # block far sparser than its relation can still fall below.
  why <- if (isTRUE(model$epsChosen)) {
    "; the default eps, chosen from the relations' mean densities, is above them"
  } else {
    ", or leave eps at its default, which is chosen from the network"
  }
  warning(sprintf(paste0(
    "%d block(s) with ties have their density held at eps (%s): their mean is below eps, ",
    "which hides them; give a smaller eps, such as %s%s"),
    hidden, format(s$eps), format(signif(s$eps / 100, 1)), why), call. = FALSE)
  invisible(TRUE)
}

# The mean tie value of every relation over its counted cells off the
# diagonal (weighted by their number in each superblock).
relationMeanDensities <- function(model) {
  means <- superblockMeans(model$net, model$settings$diagonal)$means
  cells <- model$counted$offDiag
  nRel <- dim(cells)[3]
  vapply(seq_len(nRel), function(r) {
    m <- means[, , r]
    w <- cells[, , r]
    use <- w > 0 & !is.na(m)
    if (!any(use)) NA_real_ else sum(m[use] * w[use]) / sum(w[use])
  }, numeric(1))
}

setModelK <- function(model, k) {
  s <- model$settings
  margin <- if (s$eps > 0) s$eps else 1e-10
  model$k <- k
  families <- relationFamilies(s$family, relationCount(model$net))
  ranges <- vapply(families, function(f) f$meanRange, numeric(2))
  model$bounds <- prepareBounds(s$borderType, s$lower, s$upper, s$diagonalLower,
                                s$diagonalUpper, s$diagonal, sum(k),
                                relationCount(model$net), margin,
                                c(min(ranges[1, ]), max(ranges[2, ])), ranges)
  model$bounds <- boundsToRoutineScale(model$bounds, model$valued)
  model
}

# Mean tie value of every superblock, over the cells the densities use (all
# cells whatever their weight, the diagonal as the treatment says).
superblockMeans <- function(net, diagonal) networkOps(net)$superblockMeans(net, diagonal)

denseSuperblockMeans <- function(net, diagonal) {
  S <- length(net$setSizes)
  nRel <- dim(net$M)[3]
  sets <- unitSets(net$setSizes)
  n <- length(sets)
  sizes <- tabulate(sets, S)
  offDiagonal <- diagonal != "same"
  sums <- counts <- array(0, c(S, S, nRel))
  dsum <- dcount <- matrix(0, S, nRel)
  # Every cell of a superblock counts, but the diagonal's unless it is an
  # ordinary cell: whole numbers, exact in any order.
  cellCounts <- outer(sizes, sizes)
  if (offDiagonal) diag(cellCounts) <- diag(cellCounts) - sizes
  for (r in seq_len(nRel)) {
    # Sums of each column's cells by set of rows, as rowsum() of the
    # relation with its diagonal set to 0 gives them, read in place: a copy
    # of the relation, whole or a few columns at a time, is garbage of its
    # size until R next collects.
    bySet <- groupColumnSums(net$M, sets, S, r, offDiagonal)
    sums[, , r] <- t(rowsum(t(bySet), sets, reorder = TRUE))
    counts[, , r] <- cellCounts
    if (offDiagonal) {
      dsum[, r] <- rowsum(net$M[cbind(seq_len(n), seq_len(n), r)], sets, reorder = TRUE)[, 1]
      dcount[, r] <- sizes
    }
  }
  list(means = sums / counts, diag = dsum / dcount)
}

# Whether `test` holds for every relation of an n x n x R array, asked of a
# few columns at a time: an expression of the whole array would make
# temporaries its size, and would copy an array that shares the storage of
# the caller's matrix.
everyCell <- function(a, test) {
  n <- dim(a)[1]
  for (r in seq_len(dim(a)[3])) for (cols in columnChunks(n)) {
    if (!test(a[, cols, r])) return(FALSE)
  }
  TRUE
}

# Consecutive column ranges of a matrix of `nRows` rows and `nCols`
# columns, each of at most about 2^21 cells (one column at least).
columnChunks <- function(nCols, nRows = nCols) {
  if (nCols < 1L) return(list())
  width <- max(1L, as.integer(2^21 %/% max(nRows, 1)))
  starts <- seq(1L, nCols, by = width)
  lapply(starts, function(s) s:min(nCols, s + width - 1L))
}

# With regularisation a block density is (block sum + p) / (block cells + 1),
# p the superblock mean: it is exactly 0 (or 1) in every block of a superblock
# whose cells are all 0 (or all 1), and a counted cell there makes the
# criterion NaN (0 x log 0). Refuse such data before fitting.
checkRegularizable <- function(model) {
  net <- model$net
  diagonal <- model$settings$diagonal
  sb <- superblockMeans(net, diagonal)
  S <- length(net$setSizes)
  # Means at which a regularised block sits on the end of its family's range
  # (a rate of 0 is one as well; real values have none).
  degenerate <- lapply(modelFamilyNames(model), function(f) {
    switch(f, bernoulli = c(0, 1), gaussian = numeric(0), 0)
  })
  for (r in seq_len(relationCount(net))) {
    for (s in seq_len(S)) for (t in seq_len(S)) {
      p <- sb$means[s, t, r]
      if (!is.na(p) && p %in% degenerate[[r]] && model$counted$offDiag[s, t, r] > 0) {
        argError(paste0(
          "regularize = TRUE cannot be used: in relation \"%s\" every cell from set ",
          "\"%s\" to set \"%s\" is %d, so the regularised densities of those blocks ",
          "are exactly %d and the criterion is NaN (0 x log 0). Use regularize = FALSE ",
          "(densities are then kept `eps` away from 0 and 1), or give those cells ",
          "weight 0, or leave the relation out"),
          net$relNames[r], net$setNames[s], net$setNames[t], as.integer(p), as.integer(p))
      }
    }
    if (diagonal == "separate") for (s in seq_len(S)) {
      p <- sb$diag[s, r]
      if (!is.na(p) && p %in% degenerate[[r]] && model$counted$diag[s, r] > 0) {
        argError(paste0(
          "regularize = TRUE cannot be used: in relation \"%s\" every diagonal cell ",
          "of set \"%s\" is %d, so the regularised diagonal densities are exactly %d ",
          "and the criterion is NaN (0 x log 0). Use regularize = FALSE, or ",
          "diagonal = \"ignore\", or give the diagonal cells weight 0"),
          net$relNames[r], net$setNames[s], as.integer(p), as.integer(p))
      }
    }
  }
  invisible(TRUE)
}

blockCounts <- function(model, clu) modelOps(model)$blockCounts(model, clu)

denseBlockCounts <- function(model, clu) {
  countedBlockCells(model$net, clu, sum(model$k), model$settings$diagonal)
}

# Block densities of a partition (global cluster numbers) with dimnames; a
# block without counted cells has no estimate and is NA, as is the diagonal
# density of a cluster without counted diagonal cells. (The routines give
# such a block the mean of its cells whatever their weight, the own block of
# a one-unit cluster its set's density, the blocks of an empty cluster NaN.)
densitiesOf <- function(model, clu, routine = routineDensities(model, clu)) {
  res <- densitiesToDataScale(model, routine, clu)
  k <- model$k
  cn <- clusterNames(k, model$net$setNames)
  counts <- blockCounts(model, clu)
  IM <- res$IM
  IM[counts$blocks == 0] <- NA
  dimnames(IM) <- list(cn, cn, model$net$relNames)
  diag <- NULL
  if (!is.null(res$diagonal)) {
    diag <- res$diagonal
    diag[counts$diag == 0] <- NA
    dimnames(diag) <- list(cn, model$net$relNames)
  }
  list(IM = IM, diagonal = diag)
}

# Sums of an n x n matrix over the blocks of a partition (K x K), each block
# summed unit by unit in the units' order, whatever the cluster numbers.
blockSums <- function(m, clu, K) {
  present <- sort(unique(clu))
  out <- matrix(0, K, K)
  out[present, present] <- t(rowsum(t(rowsum(m, clu, reorder = TRUE)), clu, reorder = TRUE))
  out
}

# The tie array with every unobserved cell (na = "absent") set to the mean of
# the observed cells of its block under the partition `clu`, whose clusters
# lie in the sets `clusterSet`, the diagonal cells as the diagonal treatment
# says; a block without observed cells takes its superblock's observed mean
# (0 when the superblock has none). The unweighted block means are then the
# observed means, and the unobserved cells, of weight 0, never enter the
# criterion. In a degree-corrected relation the means are rates over the
# exposures e_i^out e_j^in of the observed cells, and an unobserved cell
# holds its rate times its own exposure.
imputeMissing <- function(model, clu, clusterSet = rep(seq_along(model$k), model$k)) {
  net <- model$net
  if (is.null(net$unobserved)) return(net$M)
  diagonal <- model$settings$diagonal
  n <- length(clu)
  K <- length(clusterSet)
  S <- length(net$setSizes)
  sets <- unitSets(net$setSizes)
  dg <- cbind(seq_len(n), seq_len(n))
  M <- net$M
  observedMeans <- function(sums, counts, fallback) ifelse(counts > 0, sums / counts, fallback)
  for (r in seq_len(dim(M)[3])) {
    m <- slice(M, r)
    seen <- !slice(net$unobserved, r)
    if (all(seen)) next
    exposure <- if (is.null(net$exposures)) 1 else
      outer(net$exposures[, 1L, r], net$exposures[, 2L, r])
    use <- seen
    if (diagonal != "same") use[dg] <- FALSE
    mUsed <- ifelse(use, m, 0)
    cells <- use * exposure
    superblock <- observedMeans(blockSums(mUsed, sets, S), blockSums(cells, sets, S), 0)
    means <- observedMeans(blockSums(mUsed, clu, K), blockSums(cells, clu, K),
                           superblock[clusterSet, clusterSet, drop = FALSE])
    filled <- means[clu, clu, drop = FALSE] * exposure
    if (diagonal == "separate") {
      own <- if (is.null(net$exposures)) 1 else exposure[dg]
      dsum <- tabulateSums(ifelse(seen[dg], m[dg], 0), clu, K)
      dcnt <- tabulateSums(seen[dg] * own, clu, K)
      dmean <- observedMeans(dsum, dcnt, diag(superblock)[clusterSet])
      filled[dg] <- dmean[clu] * own
    }
    m[!seen] <- filled[!seen]
    M[, , r] <- m
  }
  M
}

# Sums of the values v of each of K groups g, unit by unit in order.
tabulateSums <- function(v, g, K) {
  out <- numeric(K)
  s <- rowsum(v, g, reorder = TRUE)
  out[as.integer(rownames(s))] <- s[, 1]
  out
}

# The fit of a network with unobserved cells: from the search's partition,
# the unobserved cells are filled in from the partition's observed block
# densities and the search is run again from it, until it keeps the
# partition. At that point the densities are the observed means of the
# partition's blocks and the partition is a local optimum of the criterion
# they define. Gives the model with its filled-in tie array, the partition,
# its criterion and the number of rounds (NA when `maxRounds` did not reach
# a fixed point: the last partition is kept).
imputedFixedPoint <- function(model, clu, maxNoImprove, maxRounds = 100L) {
  rounds <- NA_integer_
  for (round in seq_len(maxRounds)) {
    model$net$M <- imputeMissing(model, clu)
    run <- searchFrom(model, clu, maxNoImprove)
    if (identical(as.integer(run$partition), as.integer(clu))) {
      rounds <- round
      break
    }
    clu <- run$partition
  }
  if (is.na(rounds)) model$net$M <- imputeMissing(model, clu)
  list(model = model, partition = clu, criterion = criterionOf(model, clu), rounds = rounds)
}
