# The model shared by fitting, scoring and densities: the checked network,
# layout and settings, the counted cells and superblock summaries behind the
# regularisation check and the ICL, and the densities of a partition.

# The model of a call: the checked network, the settings, unit weights,
# counted cells and, once k is known, the bounds in the routines' shape.
prepareModel <- function(network, settings, k = NULL, maxBytes = defaultMaxBytes()) {
  if (chooseEngine(network, settings) == "sparse") {
    return(prepareSparseModel(network, settings, k))
  }
  net <- prepareNetwork(network, settings$setSizes, settings$weights, settings$na,
                        settings$attr, twoMode = settings$twoMode, maxBytes = maxBytes)
  unitWeights <- checkUnitWeights(settings$unitWeights, length(net$unitNames))
  checkFiniteScale(net, unitWeights, settings$weightClusterSize)
  # The arrays are in the network now; the settings keep the options, and
  # whether weights were given (a fit does not keep them).
  settings$weighted <- c(cells = !is.null(settings$weights),
                         units = !is.null(settings$unitWeights))
  settings$weights <- settings$unitWeights <- NULL
  model <- list(net = net, k = NULL, unitWeights = unitWeights, settings = settings,
                engine = "dense")
  model$counted <- countedCells(net, settings$diagonal)
  if (settings$regularize) checkRegularizable(model)
  if (!is.null(k)) model <- setModelK(model, checkK(k, net$setSizes, net$setNames))
  model
}

# The criterion adds, per unit, at most unit weight x weightClusterSize x
# log(set size), and per counted cell at most its weight x 745 (minus the log
# of the smallest positive double). Weights whose bound overflows could make
# the criterion Inf for every partition, so that none compares better.
checkFiniteScale <- function(net, unitWeights, weightClusterSize) {
  largest <- .Machine$double.xmax / 4
  sizeTerm <- weightClusterSize * sum(unitWeights) * log(max(net$setSizes))
  if (!is.finite(sizeTerm) || sizeTerm > largest) {
    argError(paste0(
      "`weightClusterSize` (%s) times the unit weights (total %s) is too large: ",
      "the cluster-size term of the criterion would overflow to Inf"),
      format(weightClusterSize), format(sum(unitWeights)))
  }
  cellTerm <- sum(net$W) * 746
  if (!is.finite(cellTerm) || cellTerm > largest) {
    argError(paste0("`weights` are too large (total %s): the criterion would ",
                    "overflow to Inf"), format(sum(net$W)))
  }
  invisible(TRUE)
}

setModelK <- function(model, k) {
  s <- model$settings
  margin <- if (s$eps > 0) s$eps else 1e-10
  model$k <- k
  model$bounds <- prepareBounds(s$borderType, s$lower, s$upper, s$diagonalLower,
                                s$diagonalUpper, s$diagonal, sum(k),
                                relationCount(model$net), margin)
  model
}

# Counted cells (weight > 0, the diagonal left out unless it is treated as an
# ordinary cell) of every superblock and relation, and of every set's diagonal.
countedCells <- function(net, diagonal) {
  S <- length(net$setSizes)
  nRel <- dim(net$M)[3]
  sets <- unitSets(net$setSizes)
  offDiag <- array(0, c(S, S, nRel))
  diag <- matrix(0, S, nRel)
  n <- length(sets)
  dg <- cbind(seq_len(n), seq_len(n))
  inSet <- outer(sets, seq_len(S), "==") + 0
  for (r in seq_len(nRel)) {
    cw <- (slice(net$W, r) > 0) + 0
    d <- cw[dg]
    if (diagonal != "same") cw[dg] <- 0
    offDiag[, , r] <- crossprod(inSet, cw %*% inSet)
    if (diagonal == "separate") diag[, r] <- rowsum(d, sets, reorder = TRUE)[, 1]
  }
  list(offDiag = offDiag, diag = diag)
}

# Mean tie value of every superblock, over the cells the densities use (all
# cells whatever their weight, the diagonal as the treatment says).
superblockMeans <- function(net, diagonal) {
  if (isTRUE(net$sparse)) return(sparseSuperblockMeans(net, diagonal))
  S <- length(net$setSizes)
  nRel <- dim(net$M)[3]
  sets <- unitSets(net$setSizes)
  n <- length(sets)
  dg <- cbind(seq_len(n), seq_len(n))
  sums <- counts <- array(0, c(S, S, nRel))
  dsum <- dcount <- matrix(0, S, nRel)
  for (r in seq_len(nRel)) {
    m <- slice(net$M, r)
    use <- matrix(1, n, n)
    if (diagonal != "same") {
      dsum[, r] <- rowsum(m[dg], sets, reorder = TRUE)[, 1]
      dcount[, r] <- tabulate(sets, S)
      m[dg] <- 0
      use[dg] <- 0
    }
    sums[, , r] <- t(rowsum(t(rowsum(m, sets, reorder = TRUE)), sets, reorder = TRUE))
    counts[, , r] <- t(rowsum(t(rowsum(use, sets, reorder = TRUE)), sets, reorder = TRUE))
  }
  list(means = sums / counts, diag = dsum / dcount)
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
  for (r in seq_len(relationCount(net))) {
    for (s in seq_len(S)) for (t in seq_len(S)) {
      p <- sb$means[s, t, r]
      if (!is.na(p) && (p == 0 || p == 1) && model$counted$offDiag[s, t, r] > 0) {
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
      if (!is.na(p) && (p == 0 || p == 1) && model$counted$diag[s, r] > 0) {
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

# Block densities of a partition (global cluster numbers) with dimnames;
# blocks of a superblock without counted cells are NA.
densitiesOf <- function(model, clu) {
  res <- routineDensities(model, clu)
  k <- model$k
  cluSet <- clusterSets(k)
  cn <- clusterNames(k, model$net$setNames)
  IM <- res$IM
  for (r in seq_len(dim(IM)[3])) {
    empty <- model$counted$offDiag[cluSet, cluSet, r] == 0
    IM[, , r][empty] <- NA
  }
  dimnames(IM) <- list(cn, cn, model$net$relNames)
  diag <- NULL
  if (!is.null(res$diagonal)) {
    diag <- res$diagonal
    diag[model$counted$diag[cluSet, , drop = FALSE] == 0] <- NA
    dimnames(diag) <- list(cn, model$net$relNames)
  }
  list(IM = IM, diagonal = diag)
}
