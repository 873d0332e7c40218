# The plain-R statement of the sparse engine for relations of different tie
# models, in its own order of sums: block sums walked column by column (the
# stored ties of a column in row order), cells or exposures from the
# clusters, each relation's densities by its model's eps rule; the criterion
# from the size terms, then relation by relation the counted blocks (column
# cluster, row cluster); a unit's cost in a candidate as the part of its
# cells, then the part of its ties, then the size term. Directed networks
# whose diagonal is ignored, no bounds, no regularisation.

refBernoulliTerms <- list(
  name = "bernoulli",
  clamp = function(h, eps) refClampByEps(h, eps),
  blockCost = function(sum, squares, weight, mu) {
    -(sum * refLog(mu) + (weight - sum) * refLog(1 - mu))
  },
  passCoefficients = function(mu) c(-refLog(1 - mu), refLog(1 - mu) - refLog(mu)),
  squareCoef = 0
)

# The terms of a relation, by the routines' name of its model.
refMixedTerms <- function(name) {
  switch(name, bernoulli = refBernoulliTerms, poisson = refPoisson,
         dcpoisson = refPoisson, gaussian = refGaussian)
}

# Block sums, squares and cells (exposures where `exposures` is given, the
# units' out and in exposures summed in unit order) of partition clu (0-based).
refMixedBlockSums <- function(relations, clu, K, exposures = NULL) {
  nRel <- length(relations)
  n <- length(clu)
  g <- clu + 1L
  sums <- squares <- cells <- array(0, c(K, K, nRel))
  for (r in seq_len(nRel)) {
    if (is.null(exposures)) {
      sizes <- tabulate(g, K)
      cells[, , r] <- outer(sizes, sizes) - diag(sizes, K)
    } else {
      out <- inn <- own <- numeric(K)
      for (u in seq_len(n)) {
        out[g[u]] <- out[g[u]] + exposures[u, 1L, r]
        inn[g[u]] <- inn[g[u]] + exposures[u, 2L, r]
        own[g[u]] <- own[g[u]] + exposures[u, 1L, r] * exposures[u, 2L, r]
      }
      cells[, , r] <- outer(out, inn)
      for (a in seq_len(K)) cells[a, a, r] <- out[a] * inn[a] - own[a]
    }
    m <- relations[[r]]
    for (j in seq_len(n)) {
      for (e in seq_len(m@p[j + 1L] - m@p[j]) + m@p[j]) {
        i <- m@i[e] + 1L
        if (i == j) next
        x <- m@x[e]
        sums[g[i], g[j], r] <- sums[g[i], g[j], r] + x
        squares[g[i], g[j], r] <- squares[g[i], g[j], r] + x * x
      }
    }
  }
  list(sums = sums, squares = squares, cells = cells)
}

# A diagonal block without cells (a cluster of one unit) takes the mean of
# the whole network, `superblock` (one per relation).
refMixedDensities <- function(models, blocks, eps, superblock) {
  IM <- blocks$sums
  for (r in seq_along(models)) {
    clamp <- refMixedTerms(models[r])$clamp
    for (a in seq_len(dim(IM)[1])) {
      for (b in seq_len(dim(IM)[2])) {
        IM[a, b, r] <- if (a == b && blocks$cells[a, b, r] == 0) superblock[r] else
          clamp(blocks$sums[a, b, r] / blocks$cells[a, b, r], eps)
      }
    }
  }
  IM
}

refMixedSuperblock <- function(relations, exposures = NULL) {
  n <- nrow(relations[[1]])
  whole <- refMixedBlockSums(relations, integer(n), 1L, exposures)
  whole$sums[1, 1, ] / whole$cells[1, 1, ]
}

refMixedCriterion <- function(models, blocks, IM, clu, unitWeights, logProportions,
                              weightClusterSize) {
  total <- 0
  for (i in seq_along(clu)) {
    total <- total + -(unitWeights[i] * logProportions[clu[i] + 1L]) * weightClusterSize
  }
  K <- dim(IM)[1]
  for (r in seq_along(models)) {
    terms <- refMixedTerms(models[r])
    for (b in seq_len(K)) {
      for (a in seq_len(K)) {
        if (blocks$cells[a, b, r] == 0) next
        total <- total + terms$blockCost(blocks$sums[a, b, r], blocks$squares[a, b, r],
                                         blocks$cells[a, b, r], IM[a, b, r])
      }
    }
  }
  total
}

# Unit i's ties with each cluster (K x nRel, row and column), summed in the
# order of its adjacency lists, and the squares of each relation's values.
refMixedUnitTies <- function(relations, clu, K, i) {
  nRel <- length(relations)
  rowT <- colT <- matrix(0, K, nRel)
  squares <- numeric(nRel)
  for (r in seq_len(nRel)) {
    x <- as.matrix(relations[[r]])
    for (k in seq_along(clu)) {
      if (k == i || x[i, k] == 0) next
      rowT[clu[k] + 1L, r] <- rowT[clu[k] + 1L, r] + x[i, k]
      squares[r] <- squares[r] + x[i, k] * x[i, k]
    }
    for (k in seq_along(clu)) {
      if (k == i || x[k, i] == 0) next
      colT[clu[k] + 1L, r] <- colT[clu[k] + 1L, r] + x[k, i]
      squares[r] <- squares[r] + x[k, i] * x[k, i]
    }
  }
  list(rowT = rowT, colT = colT, squares = squares)
}

# A pricer of refSetGroups() (one set, no diagonal) for the sparse pass. With
# exposures, the cell part is the unit's exposures times each candidate's
# sums over the clusters' exposures (`live`, kept as the pass moves units),
# less the unit's own cell; without, the numbers of the other units of each
# cluster times the cell coefficients.
refMixedSparsePricer <- function(models, relations, exposures = NULL) {
  live <- NULL
  lastClu <- NULL
  function(M, clu, weights, unitWeights, IM, diagMeans, diagonal,
           weightClusterSize, logProportions, nClu, i) {
    K <- dim(IM)[1]
    nRel <- length(models)
    if (!is.null(exposures)) {
      if (i == 1L) {
        live <<- list(out = matrix(0, K, nRel), inn = matrix(0, K, nRel))
        for (r in seq_len(nRel)) {
          for (u in seq_along(clu)) {
            live$out[clu[u] + 1L, r] <<- live$out[clu[u] + 1L, r] + exposures[u, 1L, r]
            live$inn[clu[u] + 1L, r] <<- live$inn[clu[u] + 1L, r] + exposures[u, 2L, r]
          }
        }
      } else if (clu[i - 1L] != lastClu[i - 1L]) {
        u <- i - 1L
        from <- lastClu[u] + 1L
        to <- clu[u] + 1L
        for (r in seq_len(nRel)) {
          live$out[from, r] <<- live$out[from, r] - exposures[u, 1L, r]
          live$out[to, r] <<- live$out[to, r] + exposures[u, 1L, r]
          live$inn[from, r] <<- live$inn[from, r] - exposures[u, 2L, r]
          live$inn[to, r] <<- live$inn[to, r] + exposures[u, 2L, r]
        }
      }
    }
    lastClu <<- clu
    ties <- refMixedUnitTies(relations, clu, K, i)
    own <- clu[i] + 1L
    others <- tabulate(clu[-i] + 1L, K)
    coef <- function(r, mu) refMixedTerms(models[r])$passCoefficients(mu)
    cost <- function(j) {
      a <- j + 1L
      cells <- 0
      tieSum <- 0
      for (r in seq_len(nRel)) {
        if (is.null(exposures)) {
          for (l in seq_len(K)) {
            if (others[l] > 0) cells <- cells + others[l] * coef(r, IM[a, l, r])[1]
          }
          for (l in seq_len(K)) {
            if (others[l] > 0) cells <- cells + others[l] * coef(r, IM[l, a, r])[1]
          }
        } else {
          row <- 0
          col <- 0
          for (l in seq_len(K)) {
            if (live$inn[l, r] > 0) row <- row + live$inn[l, r] * coef(r, IM[a, l, r])[1]
          }
          for (l in seq_len(K)) {
            if (live$out[l, r] > 0) col <- col + live$out[l, r] * coef(r, IM[l, a, r])[1]
          }
          eOut <- exposures[i, 1L, r]
          eIn <- exposures[i, 2L, r]
          cells <- cells + eOut * (row - eIn * coef(r, IM[a, own, r])[1])
          cells <- cells + eIn * (col - eOut * coef(r, IM[own, a, r])[1])
        }
      }
      for (r in seq_len(nRel)) {
        for (l in seq_len(K)) {
          if (ties$rowT[l, r] != 0) tieSum <- tieSum + ties$rowT[l, r] * coef(r, IM[a, l, r])[2]
        }
        for (l in seq_len(K)) {
          if (ties$colT[l, r] != 0) tieSum <- tieSum + ties$colT[l, r] * coef(r, IM[l, a, r])[2]
        }
      }
      cells + tieSum + weightClusterSize * (-(unitWeights[i] * logProportions[a]))
    }
    unitCost <- function(best) {
      if (best == refDblMax) return(best)
      term <- 0
      for (r in seq_len(nRel)) {
        term <- term + ties$squares[r] * refMixedTerms(models[r])$squareCoef
      }
      best + term
    }
    list(cost = cost, unitCost = unitCost)
  }
}

# The search of the sparse routine (one set, maxNoImprove as the driver has
# it), from refSetGroups() with the pricer above.
refMixedSparseSearch <- function(models, relations, clu, unitWeights, setSizes, nClu,
                                 weightClusterSize, maxNoImprove, eps,
                                 exposures = NULL) {
  K <- sum(nClu)
  cluSet <- refCluSetFromCounts(nClu)
  logProportions <- refLogProportions(refClusterSizes(clu, K), cluSet, setSizes)
  superblock <- refMixedSuperblock(relations, exposures)
  estimate <- function(partition) {
    blocks <- refMixedBlockSums(relations, partition, K, exposures)
    list(blocks = blocks, IM = refMixedDensities(models, blocks, eps, superblock))
  }
  criterion <- function(partition, est, logs) {
    refMixedCriterion(models, est$blocks, est$IM, partition, unitWeights, logs,
                      weightClusterSize)
  }
  pricer <- refMixedSparsePricer(models, relations, exposures)
  pass <- function(partition, est, logProportions) {
    refSetGroups(NULL, partition, NULL, unitWeights, est$IM, nClu, setSizes, NULL,
                 "ignore", weightClusterSize, cluSet, logProportions, pricer = pricer)
  }
  refSearchFrom(clu, logProportions, maxNoImprove, estimate, criterion, pass)
}
