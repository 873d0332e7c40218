# The model shared by fitting, scoring and densities: the checked network,
# layout and settings, partitions in R's and the routines' numbering, and
# the superblock summaries behind the regularisation check and the ICL.

prepareModel <- function(network, k, setSizes, diagonal, weightClusterSize,
                         borderType, lower, upper, diagonalLower, diagonalUpper,
                         eps, regularize, weights, unitWeights, na, attr) {
  na <- checkKeyword(na, "na", c("fail", "absent"))
  diagonal <- checkDiagonal(diagonal)
  borderType <- checkKeyword(borderType, "borderType", c("none", "inside", "outside"))
  regularize <- checkFlag(regularize, "regularize")
  eps <- checkEps(eps, regularize)
  weightClusterSize <- checkNumber(weightClusterSize, "weightClusterSize", lower = 0)
  if (!is.null(attr) && !checkmate::test_string(attr)) {
    argError("`attr` must be NULL or the name of an edge attribute; found %s", found(attr))
  }
  net <- prepareNetwork(network, setSizes, weights, na, attr)
  n <- length(net$unitNames)
  unitWeights <- checkUnitWeights(unitWeights, n)
  checkFiniteScale(net, unitWeights, weightClusterSize)
  k <- if (is.null(k)) NULL else checkK(k, net$setSizes, net$setNames)
  settings <- list(diagonal = diagonal, weightClusterSize = weightClusterSize,
                   borderType = borderType, eps = eps, regularize = regularize,
                   na = na)
  model <- list(net = net, k = k, unitWeights = unitWeights, settings = settings,
                boundsArgs = list(lower = lower, upper = upper,
                                  diagonalLower = diagonalLower,
                                  diagonalUpper = diagonalUpper))
  model$counted <- countedCells(net, diagonal)
  if (regularize) checkRegularizable(model)
  if (!is.null(k)) model <- setModelK(model, k)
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
  model$bounds <- prepareBounds(s$borderType, model$boundsArgs$lower,
                                model$boundsArgs$upper,
                                model$boundsArgs$diagonalLower,
                                model$boundsArgs$diagonalUpper, s$diagonal,
                                sum(k), dim(model$net$M)[3], margin)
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
  for (r in seq_len(nRel)) {
    cw <- slice(net$W, r) > 0
    d <- cw[dg]
    if (diagonal != "same") cw[dg] <- FALSE
    offDiag[, , r] <- rowsum(t(rowsum(cw + 0, sets, reorder = TRUE)), sets, reorder = TRUE)
    offDiag[, , r] <- t(offDiag[, , r])
    if (diagonal == "seperate") diag[, r] <- rowsum(d + 0, sets, reorder = TRUE)[, 1]
  }
  list(offDiag = offDiag, diag = diag)
}

# Mean tie value of every superblock, over the cells the densities use (all
# cells whatever their weight, the diagonal as the treatment says).
superblockMeans <- function(net, diagonal) {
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
  for (r in seq_len(dim(net$M)[3])) {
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
    if (diagonal == "seperate") for (s in seq_len(S)) {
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

clusterNames <- function(k, setNames) {
  if (length(k) == 1L) return(as.character(seq_len(k)))
  unlist(lapply(seq_along(k), function(s) paste0(setNames[s], ":", seq_len(k[s]))))
}

# A partition as given by the user (a fit, a list of per-set labels, or one
# vector of labels) as 1-based global cluster numbers, with k per set.
asGlobalPartition <- function(partition, net, k = NULL, name = "partition") {
  setSizes <- net$setSizes
  S <- length(setSizes)
  n <- sum(setSizes)
  sets <- unitSets(setSizes)
  if (inherits(partition, "tessarinFit")) {
    if (length(partition$partition) != n) {
      argError("`%s` is a fit of %d units but the network has %d",
               name, length(partition$partition), n)
    }
    return(list(clu = unname(partition$partition), k = unname(partition$k)))
  }
  if (is.list(partition)) {
    partition <- lapply(partition, function(p) if (is.factor(p)) p else plainNumbers(p, name))
    if (length(partition) != S) {
      argError("`%s` is a list of %d label vectors but the network has %d set(s); give one vector per set",
               name, length(partition), S)
    }
    lab <- vector("list", S)
    for (s in seq_len(S)) {
      p <- partition[[s]]
      if (is.factor(p)) p <- as.integer(p)
      if (!isLabelVector(p, setSizes[s])) {
        argError("`%s[[%d]]` must be %d whole numbers of at least 1 (cluster labels of set \"%s\"); found %s",
                 name, s, setSizes[s], net$setNames[s], describeObject(p))
      }
      lab[[s]] <- as.integer(p)
    }
    kk <- vapply(lab, max, integer(1))
    if (!is.null(k)) {
      k <- checkK(k, setSizes, net$setNames)
      over <- which(kk > k)
      if (length(over)) {
        argError("`%s[[%d]]` uses label %d but `k` allows %d clusters in set \"%s\"",
                 name, over[1], kk[over[1]], k[over[1]], net$setNames[over[1]])
      }
      kk <- k
    }
    checkImpliedK(kk, setSizes, name)
    offset <- c(0L, cumsum(kk))[seq_len(S)]
    clu <- unlist(lapply(seq_len(S), function(s) lab[[s]] + offset[s]))
    return(list(clu = as.integer(clu), k = as.integer(kk)))
  }
  p <- partition
  if (is.factor(p)) p <- as.integer(p)
  p <- plainNumbers(p, name)
  if (!isLabelVector(p, n)) {
    argError("`%s` must be %d whole numbers of at least 1 (cluster of each unit), a list of labels per set, or a fit; found %s",
             name, as.integer(n), describeObject(p))
  }
  p <- as.integer(p)
  if (S > 1L) {
    # Global numbers: the clusters of each set follow those of the set before.
    lo <- tapply(p, sets, min)
    hi <- tapply(p, sets, max)
    if (any(lo[-1] <= hi[-S])) {
      argError("`%s` must number the clusters of each set after those of the set before (set 1 first), or be a list of labels per set",
               name)
    }
  }
  if (is.null(k)) {
    hi <- as.integer(tapply(p, sets, max))
    kk <- diff(c(0L, hi))
  } else {
    kk <- checkK(k, setSizes, net$setNames)
    bounds <- cumsum(kk)
    lowB <- c(0L, bounds)[seq_len(S)]
    bad <- which(p <= lowB[sets] | p > bounds[sets])
    if (length(bad)) {
      u <- bad[1]
      argError("`%s[%d]` is %d but the clusters of set \"%s\" are numbered %d to %d under `k` = %s",
               name, u, p[u], net$setNames[sets[u]], lowB[sets[u]] + 1L,
               bounds[sets[u]], paste(kk, collapse = ", "))
    }
  }
  checkImpliedK(kk, setSizes, name)
  list(clu = p, k = as.integer(kk))
}

checkImpliedK <- function(kk, setSizes, name) {
  if (any(kk < 1L) || any(kk > setSizes)) {
    argError("`%s` implies %s clusters per set, which does not fit the set sizes %s",
             name, paste(kk, collapse = ", "), paste(setSizes, collapse = ", "))
  }
}

# Relabels the clusters of each set by decreasing size, ties by the first unit,
# empty clusters last, so that the same partition always prints the same.
relabelPartition <- function(clu, k) {
  S <- length(k)
  offset <- c(0L, cumsum(k))
  out <- clu
  for (s in seq_len(S)) {
    ids <- offset[s] + seq_len(k[s])
    sizes <- tabulate(clu, offset[S + 1L])[ids]
    first <- vapply(ids, function(c) {
      w <- which(clu == c)
      if (length(w)) w[1] else .Machine$integer.max
    }, integer(1))
    ord <- ids[order(-sizes, first)]
    newId <- integer(offset[S + 1L])
    newId[ord] <- ids
    inSet <- clu > offset[s] & clu <= offset[s + 1L]
    out[inSet] <- newId[clu[inSet]]
  }
  out
}

# The routines' call for one start: the criterion of the start alone when
# maxNoImprove is -1, else the local search.
runRoutine <- function(model, clu0, maxNoImprove) {
  s <- model$settings
  b <- model$bounds
  .kmBlockRoutine(model$net$M, as.integer(clu0), model$net$W, model$unitWeights,
                  model$net$setSizes, model$k, s$diagonal, s$weightClusterSize,
                  s$borderType, b$lower, b$upper, b$diagonalLower,
                  b$diagonalUpper, as.integer(maxNoImprove), s$regularize, s$eps)
}

# Block densities of a 1-based global partition, with dimnames; blocks of a
# superblock without counted cells are NA.
densitiesOf <- function(model, clu) {
  s <- model$settings
  b <- model$bounds
  res <- .meanByBlocksRoutine(model$net$M, as.integer(clu - 1L), model$k,
                              model$net$setSizes, s$diagonal, s$borderType,
                              b$lower, b$upper, b$diagonalLower, b$diagonalUpper,
                              s$regularize, s$eps)
  k <- model$k
  cluSet <- rep.int(seq_along(k), k)
  cn <- clusterNames(k, model$net$setNames)
  IM <- res$meansByBlocs
  for (r in seq_len(dim(IM)[3])) {
    empty <- model$counted$offDiag[cluSet, cluSet, r] == 0
    IM[, , r][empty] <- NA
  }
  dimnames(IM) <- list(cn, cn, model$net$relNames)
  diag <- NULL
  if (!is.null(res$meansByCluDiag)) {
    diag <- res$meansByCluDiag
    diag[model$counted$diag[cluSet, , drop = FALSE] == 0] <- NA
    dimnames(diag) <- list(cn, model$net$relNames)
  }
  list(IM = IM, diagonal = diag)
}

perSetLabels <- function(clu, k, net) {
  offset <- c(0L, cumsum(k))
  sets <- unitSets(net$setSizes)
  out <- lapply(seq_along(k), function(s) {
    v <- clu[sets == s] - offset[s]
    names(v) <- net$unitNames[sets == s]
    v
  })
  names(out) <- net$setNames
  out
}
