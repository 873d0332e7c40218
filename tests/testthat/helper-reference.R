# A plain-R statement of the compiled core's arithmetic: densities between
# whole sets (superblocks) and between clusters (blocks), the criterion, the
# randomised reassignment pass and the local search that drives it.
#
# The differential tests compare these functions with the compiled routines by
# identical(), so every floating-point sum here is accumulated term by term in
# the order the core uses, as `s <- s + term` in double precision. sum(),
# mean(), rowSums() and other vectorised reductions are avoided on purpose on
# every summed path: they accumulate in long double and can change the last
# bits, and a last bit decides exact ties in the reassignment pass, and with
# them the random draws.
#
# Conventions: cluster numbers are 0-based, as at the core's interface; an R
# index is "number + 1". Sets are 1-based here (they never leave these
# functions). The argument lists of refMeanByBlocks(), refCritFunction() and
# refKmBlock() are those of the three routines, so one list of arguments can
# be handed to both with do.call(); with a last argument `tieModel`, those of
# the routines' twins for any tie model (helper-reference-models.R).
#
# refCriterion() is the one statement of the criterion in the tests;
# refCriterionOfPartition() hands it a 1-based partition and the densities
# as the R layer shows them, for the tests of the R interface.

refDblMax <- .Machine$double.xmax

# Comparisons as in compiled code: anything compared with NaN is false.
refLess <- function(a, b) isTRUE(a < b)

# Keywords are compared after folding A to Z to lower case; nothing else is
# folded, trimmed or abbreviated.
refKeyword <- function(keyword, choices) {
  folded <- chartr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                   keyword)
  if (!folded %in% choices) stop("unrecognised keyword '", keyword, "'")
  folded
}
refDiagonal <- function(diagonal) {
  refKeyword(diagonal, c("same", "ignore", "seperate"))
}
refBorderType <- function(borderType) {
  refKeyword(borderType, c("none", "inside", "outside"))
}

# ---------------------------------------------------------------------------
# Bookkeeping

# First unit (0-based) of every set, followed by one past the last unit.
refSetOffsets <- function(setSizes) {
  offsets <- integer(length(setSizes) + 1L)
  for (s in seq_along(setSizes)) offsets[s + 1L] <- offsets[s] + setSizes[s]
  offsets
}

# Set (1-based) of each cluster from the cluster counts: set s owns the next
# nClu[s] cluster numbers.
refCluSetFromCounts <- function(nClu) {
  cluSet <- integer(0)
  for (s in seq_along(nClu)) cluSet <- c(cluSet, rep(s, nClu[s]))
  cluSet
}

refClusterSizes <- function(clu, nClusters) {
  cluSizes <- integer(nClusters)
  for (u in seq_along(clu)) cluSizes[clu[u] + 1L] <- cluSizes[clu[u] + 1L] + 1L
  cluSizes
}

refLogProportions <- function(cluSizes, cluSet, setSizes) {
  logProportions <- numeric(length(cluSizes))
  for (c in seq_along(cluSizes)) {
    logProportions[c] <- log(as.double(cluSizes[c]) /
                               as.double(setSizes[cluSet[c]]))
  }
  logProportions
}

# When only the total number of clusters is known, the layout comes from the
# partition: walking the units in order, a cluster takes the set of the last
# unit that carries it; a cluster no unit carries stays in the first set.
refLayoutFromPartition <- function(clu, setSizes, nClusters) {
  setBounds <- refSetOffsets(setSizes)[-1L]
  cluSet <- rep(1L, nClusters)
  cluSizes <- integer(nClusters)
  s <- 1L
  for (u in seq_along(clu)) {
    c <- clu[u] + 1L
    cluSizes[c] <- cluSizes[c] + 1L
    if (setBounds[s] == u - 1L) s <- s + 1L
    cluSet[c] <- s
  }
  nCluPerSet <- integer(length(setSizes))
  for (c in seq_len(nClusters)) {
    nCluPerSet[cluSet[c]] <- nCluPerSet[cluSet[c]] + 1L
  }
  list(cluSet = cluSet, cluSizes = cluSizes, nCluPerSet = nCluPerSet,
       logProportions = refLogProportions(cluSizes, cluSet, setSizes))
}

# The set of each cluster as the block estimator finds it: a walk over the
# per-set cluster counts, in step with the cluster number. A set whose count
# is used up hands over to the next set, which takes the cluster at hand.
refClusterSetsByWalk <- function(nClu, nClusters) {
  sets <- integer(nClusters)
  s <- 1L
  taken <- 0L
  for (a in seq_len(nClusters)) {
    if (taken < nClu[s]) {
      taken <- taken + 1L
    } else {
      s <- s + 1L
      taken <- 1L
    }
    sets[a] <- s
  }
  sets
}

# ---------------------------------------------------------------------------
# Superblock means: the plain mean of M between the units of two sets, the
# superblock visited row by row. Within a set's own superblock the diagonal
# cells are ordinary cells ("same"), left out ("ignore"), or averaged on their
# own ("seperate").
refSuperblockMeans <- function(M, setSizes, diagonal) {
  nSets <- length(setSizes)
  nRel <- dim(M)[3]
  offsets <- refSetOffsets(setSizes)
  means <- array(0, c(nSets, nSets, nRel))
  diagMeans <- matrix(0, nSets, nRel)
  for (s in seq_len(nSets)) {
    for (t in seq_len(nSets)) {
      for (r in seq_len(nRel)) {
        total <- 0
        count <- 0
        diagTotal <- 0
        diagCount <- 0
        for (a in seq_len(setSizes[s])) {
          for (b in seq_len(setSizes[t])) {
            x <- M[offsets[s] + a, offsets[t] + b, r]
            if (s == t && a == b && diagonal != "same") {
              if (diagonal == "seperate") {
                diagTotal <- diagTotal + x
                diagCount <- diagCount + 1
              }
              next
            }
            total <- total + x
            count <- count + 1
          }
        }
        means[s, t, r] <- total / count
        if (s == t && diagonal == "seperate") {
          diagMeans[s, r] <- diagTotal / diagCount
        }
      }
    }
  }
  list(means = means, diagMeans = diagMeans)
}

# ---------------------------------------------------------------------------
# Block means

refClampByEps <- function(h, eps) {
  if (refLess(h, eps)) return(eps)
  if (refLess(1 - eps, h)) return(1 - eps)
  h
}

refHoldInside <- function(v, lo, hi) {
  if (refLess(v, lo)) return(lo)
  if (refLess(hi, v)) return(hi)
  v
}

# Only a density strictly between the bounds moves, to the nearer bound; at
# equal distance it goes up. Any NaN makes the comparisons fail.
refPushOutside <- function(v, lo, hi) {
  if (refLess(lo, v) && refLess(v, hi)) {
    if (abs(lo - v) < abs(hi - v)) return(lo)
    return(hi)
  }
  v
}

# The block densities of partition `clu` (0-based), with nClu the clusters of
# each set. `superblock` is refSuperblockMeans()'s result for the same
# diagonal treatment; `bordersMat` and `bordersSeperate` are lists with
# `lower` and `upper` arrays (read only when borderType is not "none", and
# the second only under "seperate"). `clamp` is the tie model's eps rule
# (refTieModel()), or a list of one rule per relation. Returns list(IM,
# diag), diag NULL unless the diagonal is "seperate".
refMeansByBlocks <- function(M, clu, nClu, superblock, diagonal, borderType,
                             bordersMat, bordersSeperate, regularize, eps,
                             clamp = refClampByEps) {
  n <- dim(M)[1]
  nRel <- dim(M)[3]
  nClusters <- 0L
  for (s in seq_along(nClu)) nClusters <- nClusters + nClu[s]
  separate <- diagonal == "seperate"

  sums <- array(0, c(nClusters, nClusters, nRel))
  counts <- array(0, c(nClusters, nClusters, nRel))
  diagSums <- matrix(0, nClusters, nRel)
  diagCounts <- matrix(0, nClusters, nRel)
  diagMeans <- matrix(0, nClusters, nRel)

  # Cells relation by relation, row unit by row unit, column by column.
  for (r in seq_len(nRel)) {
    for (i in seq_len(n)) {
      a <- clu[i] + 1L
      for (j in seq_len(n)) {
        if (i == j && diagonal == "ignore") next
        if (i == j && separate) {
          diagSums[a, r] <- diagSums[a, r] + M[i, i, r]
          diagCounts[a, r] <- diagCounts[a, r] + 1
          next
        }
        b <- clu[j] + 1L
        sums[a, b, r] <- sums[a, b, r] + M[i, j, r]
        counts[a, b, r] <- counts[a, b, r] + 1
      }
    }
  }

  IM <- array(0, c(nClusters, nClusters, nRel))
  sets <- refClusterSetsByWalk(nClu, nClusters)
  for (r in seq_len(nRel)) {
    # Relations of different models: a rule per relation.
    clampOf <- if (is.function(clamp)) clamp else clamp[[r]]
    for (a in seq_len(nClusters)) {
      s <- sets[a]
      if (separate) {
        if (regularize) {
          diagMeans[a, r] <- (superblock$diagMeans[s, r] + diagSums[a, r]) /
            (diagCounts[a, r] + 1)
        } else {
          h <- diagSums[a, r] / diagCounts[a, r]
          diagMeans[a, r] <- clampOf(h, eps)
        }
      }
      for (b in seq_len(nClusters)) {
        t <- sets[b]
        sum <- sums[a, b, r]
        count <- counts[a, b, r]
        if (a == b && count == 0 && diagonal != "same") {
          # A diagonal block without cells falls back to its set's density.
          IM[a, b, r] <- superblock$means[s, s, r]
        } else if (regularize) {
          IM[a, b, r] <- (sum + superblock$means[s, t, r]) / (count + 1)
        } else {
          IM[a, b, r] <- clampOf(sum / count, eps)
        }
      }
    }
  }

  if (borderType != "none") {
    for (r in seq_len(nRel)) {
      for (a in seq_len(nClusters)) {
        if (separate) {
          # The bounds of a diagonal density judge its raw mean: "inside"
          # always replaces the estimate, "outside" only moves a mean lying
          # strictly between the bounds.
          h <- diagSums[a, r] / diagCounts[a, r]
          lo <- bordersSeperate$lower[a, r]
          hi <- bordersSeperate$upper[a, r]
          if (borderType == "inside") {
            diagMeans[a, r] <- refHoldInside(h, lo, hi)
          } else if (refLess(lo, h) && refLess(h, hi)) {
            diagMeans[a, r] <- refPushOutside(h, lo, hi)
          }
        }
        for (b in seq_len(nClusters)) {
          v <- IM[a, b, r]
          lo <- bordersMat$lower[a, b, r]
          hi <- bordersMat$upper[a, b, r]
          IM[a, b, r] <- if (borderType == "inside") {
            refHoldInside(v, lo, hi)
          } else {
            refPushOutside(v, lo, hi)
          }
        }
      }
    }
  }

  list(IM = IM, diag = if (separate) diagMeans else NULL)
}

# The bound pairs as the estimator reads them; under "none" nothing is read.
refBorders <- function(borderType, diagonal, bordersMatLower, bordersMatUpper,
                       bordersSeperateLower, bordersSeperateUpper) {
  if (borderType == "none") return(list(mat = NULL, seperate = NULL))
  mat <- list(lower = bordersMatLower, upper = bordersMatUpper)
  seperate <- if (diagonal == "seperate") {
    list(lower = as.matrix(bordersSeperateLower),
         upper = as.matrix(bordersSeperateUpper))
  }
  list(mat = mat, seperate = seperate)
}

# The block-means operation: densities of a partition as the routine returns
# them.
refMeanByBlocks <- function(M, clu, nClu, setSizes, diagonal, borderType,
                            bordersMatLower, bordersMatUpper,
                            bordersSeperateLower, bordersSeperateUpper,
                            regularize, eps, tieModel = "bernoulli") {
  model <- refTieModel(tieModel)
  diagonal <- refDiagonal(diagonal)
  borderType <- refBorderType(borderType)
  borders <- refBorders(borderType, diagonal, bordersMatLower, bordersMatUpper,
                        bordersSeperateLower, bordersSeperateUpper)
  superblock <- refSuperblockMeans(M, setSizes, diagonal)
  est <- refMeansByBlocks(M, clu, nClu, superblock, diagonal, borderType,
                          borders$mat, borders$seperate, regularize, eps,
                          model$clamp)
  if (!is.null(est$diag) && length(est$diag) > 0) {
    return(list(meansByBlocs = est$IM, meansByCluDiag = est$diag))
  }
  list(meansByBlocs = est$IM)
}

# ---------------------------------------------------------------------------
# Criterion

# The natural logarithm as compiled code has it: NaN for a negative number
# (a density pushed outside [0, 1] by a bound), without R's warning.
refLog <- function(x) if (!is.na(x) && x < 0) NaN else log(x)

# -w * (x log(mu) + (1 - x) log(1 - mu)), formed in the core's order.
refCellTerm <- function(x, w, mu) {
  a <- x * refLog(mu)
  b <- (1 - x) * refLog(1 - mu)
  (a + b) * (-w)
}

# Unit by unit: its proportion term, then its row of cells, j outer and the
# relation innermost. A cell is skipped only when its weight is <= 0 (a NaN
# weight counts), and under "ignore" when it is a diagonal cell.
refCriterion <- function(M, clu, weights, unitWeights, IM, diagMeans, diagonal,
                         logProportions, weightClusterSize) {
  n <- dim(M)[1]
  if (n == 0) return(0)
  total <- 0
  for (i in seq_len(n)) {
    total <- total +
      -(unitWeights[i] * logProportions[clu[i] + 1L]) * weightClusterSize
    for (j in seq_len(dim(M)[2])) {
      for (r in seq_len(dim(M)[3])) {
        w <- weights[i, j, r]
        if (!is.na(w) && w <= 0) next
        if (i == j && diagonal == "ignore") next
        mu <- if (i == j && diagonal == "seperate") {
          diagMeans[clu[i] + 1L, r]
        } else {
          IM[clu[i] + 1L, clu[j] + 1L, r]
        }
        total <- total + refCellTerm(M[i, j, r], w, mu)
      }
    }
  }
  total
}

# The same criterion from what the R layer shows: a 1-based partition, the
# clusters per set `k` (which place every cluster in its set, used or not),
# the densities of a fit or of blockDensities() and the diagonal spelt
# "separate" or "seperate". A cell of weight 0 is never read, so the NA that
# the R layer shows for blocks without counted cells does not enter.
refCriterionOfPartition <- function(M, weights, partition, k, setSizes, IM,
                                    diagMeans, diagonal,
                                    unitWeights = rep(1, length(partition)),
                                    weightClusterSize = 1) {
  cluSet <- refCluSetFromCounts(k)
  clu <- as.integer(partition - 1L)
  logProportions <- refLogProportions(refClusterSizes(clu, length(cluSet)),
                                      cluSet, setSizes)
  if (diagonal == "separate") diagonal <- "seperate"
  refCriterion(M, clu, weights, unitWeights, IM, diagMeans, diagonal,
               logProportions, weightClusterSize)
}

# The criterion operation: the layout comes from the partition itself.
refCritFunction <- function(M, clu, weights, unitWeights, nClusters, setSizes,
                            weightClusterSize, diagonal, borderType,
                            bordersMatLower, bordersMatUpper,
                            bordersSeperateLower, bordersSeperateUpper,
                            regularize, eps, tieModel = "bernoulli") {
  model <- refTieModel(tieModel)
  diagonal <- refDiagonal(diagonal)
  borderType <- refBorderType(borderType)
  layout <- refLayoutFromPartition(clu, setSizes, nClusters)
  borders <- refBorders(borderType, diagonal, bordersMatLower, bordersMatUpper,
                        bordersSeperateLower, bordersSeperateUpper)
  superblock <- refSuperblockMeans(M, setSizes, diagonal)
  est <- refMeansByBlocks(M, clu, layout$nCluPerSet, superblock, diagonal,
                          borderType, borders$mat, borders$seperate,
                          regularize, eps, model$clamp)
  model$criterion(M, clu, weights, unitWeights, est$IM, est$diag, diagonal,
                  layout$logProportions, weightClusterSize)
}

# ---------------------------------------------------------------------------
# Reassignment pass

# The terms of the criterion that involve unit i (1-based) when it is placed
# in cluster j (0-based), every other unit where `clu` has it now. Off the
# diagonal a cell counts only when its weight is > 0 (a NaN weight does not);
# a diagonal cell is skipped only when its weight is <= 0 (a NaN weight
# counts). The proportion term comes last.
refCandidateCost <- function(M, clu, weights, unitWeights, IM, diagMeans,
                             diagonal, weightClusterSize, logProportions,
                             i, j) {
  n <- length(clu)
  nRel <- dim(M)[3]
  jj <- j + 1L
  cost <- 0
  for (k in seq_len(n)) {
    if (k != i) {
      ck <- clu[k] + 1L
      for (r in seq_len(nRel)) {
        w <- weights[i, k, r]
        if (!is.na(w) && w > 0) {
          cost <- cost + refCellTerm(M[i, k, r], w, IM[jj, ck, r])
        }
        w <- weights[k, i, r]
        if (!is.na(w) && w > 0) {
          cost <- cost + refCellTerm(M[k, i, r], w, IM[ck, jj, r])
        }
      }
    } else if (diagonal != "ignore") {
      for (r in seq_len(nRel)) {
        w <- weights[i, i, r]
        if (!is.na(w) && w <= 0) next
        mu <- if (diagonal == "seperate") diagMeans[jj, r] else IM[jj, jj, r]
        cost <- cost + refCellTerm(M[i, i, r], w, mu)
      }
    }
  }
  cost + weightClusterSize * (-(unitWeights[i] * logProportions[jj]))
}

# Bernoulli prices every candidate cell by cell; the repair compares the
# cost of the chosen one.
refCellPricer <- function(M, clu, weights, unitWeights, IM, diagMeans,
                          diagonal, weightClusterSize, logProportions, nClu, i) {
  list(cost = function(j) {
         refCandidateCost(M, clu, weights, unitWeights, IM, diagMeans, diagonal,
                          weightClusterSize, logProportions, i, j)
       },
       unitCost = function(best) best)
}

# Refills the empty clusters of one set (clusters firstCluster..endCluster-1,
# units firstUnit..endUnit-1, all 0-based) with its worst-placed units. A unit
# found alone in its cluster cannot leave it and is passed over from then on;
# when no unit is left to move, the remaining clusters stay empty.
refRepairSet <- function(clu, unitCost, newCluSizes, firstCluster, endCluster,
                         firstUnit, endUnit) {
  stuck <- rep(FALSE, length(clu))
  repeat {
    empty <- -1L
    for (c in seq_len(endCluster - firstCluster) + firstCluster - 1L) {
      if (newCluSizes[c + 1L] == 0L) {
        empty <- c
        break
      }
    }
    if (empty < 0L) break

    worst <- 0L
    for (u in seq_len(endUnit - firstUnit) + firstUnit) {
      if (stuck[u]) next
      if (worst == 0L || unitCost[u] > unitCost[worst]) worst <- u
    }
    if (worst == 0L) break

    from <- clu[worst] + 1L
    if (newCluSizes[from] <= 1L) {
      unitCost[worst] <- -1
      stuck[worst] <- TRUE
      next
    }
    newCluSizes[from] <- newCluSizes[from] - 1L
    newCluSizes[empty + 1L] <- newCluSizes[empty + 1L] + 1L
    clu[worst] <- empty
    unitCost[worst] <- 0
  }
  list(clu = clu, unitCost = unitCost, newCluSizes = newCluSizes)
}

# One pass: every unit in turn goes to its cheapest cluster within its set,
# exact ties broken with one uniform draw each; each move is seen by the units
# after it. Then empty clusters are refilled and the sizes and log
# proportions recounted. Returns the new partition, cluster sizes and log
# proportions, and the number of uniform draws made. `pricer` gives, for a
# unit and the partition as the pass has it then, its cost in each candidate
# and the cost the repair compares (refCellPricer() here; the tie models
# priced from totals have refTotalsPricer(), helper-reference-models.R).
refSetGroups <- function(M, clu, weights, unitWeights, IM, nClu, setSizes,
                         diagMeans, diagonal, weightClusterSize, cluSet,
                         logProportions, pricer = refCellPricer) {
  n <- length(clu)
  nClusters <- length(cluSet)
  cluOffsets <- refSetOffsets(nClu)
  setOffsets <- refSetOffsets(setSizes)
  unitCost <- numeric(n)
  newCluSizes <- integer(nClusters)
  draws <- 0L

  for (i in seq_len(n)) {
    s <- 1L
    while (clu[i] >= cluOffsets[s + 1L]) s <- s + 1L
    best <- refDblMax
    ties <- 0L
    chosen <- -1L
    price <- pricer(M, clu, weights, unitWeights, IM, diagMeans, diagonal,
                    weightClusterSize, logProportions, nClu, i)
    for (j in seq_len(nClu[s]) + cluOffsets[s] - 1L) {
      cost <- price$cost(j)
      if (refLess(cost, best)) {
        chosen <- j
        best <- cost
        ties <- 1L
      } else if (isTRUE(cost == best)) {
        ties <- ties + 1L
        draws <- draws + 1L
        if (runif(1) < 1 / ties) chosen <- j
      }
    }
    # No candidate at or below the largest double (all +Inf or NaN): the unit
    # keeps its cluster and is the first the repair looks at.
    if (chosen < 0L) chosen <- clu[i]
    clu[i] <- chosen
    unitCost[i] <- price$unitCost(best)
    newCluSizes[chosen + 1L] <- newCluSizes[chosen + 1L] + 1L
  }

  for (s in seq_along(setSizes)) {
    repaired <- refRepairSet(clu, unitCost, newCluSizes, cluOffsets[s],
                             cluOffsets[s + 1L], setOffsets[s],
                             setOffsets[s + 1L])
    clu <- repaired$clu
    unitCost <- repaired$unitCost
    newCluSizes <- repaired$newCluSizes
  }

  list(clu = clu, cluSizes = newCluSizes,
       logProportions = refLogProportions(newCluSizes, cluSet, setSizes),
       draws = draws)
}

# ---------------------------------------------------------------------------
# Local search

# Passes run until maxNoImprove + 1 consecutive passes bring no strict
# improvement (none at all when maxNoImprove is negative or NA); the working
# partition is never reset to the best one, and the densities returned are
# re-estimated for the best partition. Beside the routine's three results it
# reports the number of passes and of uniform draws.
refKmBlock <- function(M, clu, weights, unitWeights, setSizes, nClu, diagonal,
                       weightClusterSize, borderType, bordersMatLower,
                       bordersMatUpper, bordersSeperateLower,
                       bordersSeperateUpper, maxNoImprove, regularize, eps,
                       tieModel = "bernoulli") {
  model <- refTieModel(tieModel)
  diagonal <- refDiagonal(diagonal)
  borderType <- refBorderType(borderType)
  cluSet <- refCluSetFromCounts(nClu)
  nClusters <- length(cluSet)
  logProportions <- refLogProportions(refClusterSizes(clu, nClusters), cluSet,
                                      setSizes)
  borders <- refBorders(borderType, diagonal, bordersMatLower, bordersMatUpper,
                        bordersSeperateLower, bordersSeperateUpper)
  superblock <- refSuperblockMeans(M, setSizes, diagonal)
  estimate <- function(partition) {
    refMeansByBlocks(M, partition, nClu, superblock, diagonal, borderType,
                     borders$mat, borders$seperate, regularize, eps, model$clamp)
  }
  criterion <- function(partition, est, logProportions) {
    model$criterion(M, partition, weights, unitWeights, est$IM, est$diag,
                    diagonal, logProportions, weightClusterSize)
  }

  pass <- function(partition, est, logProportions) {
    model$setGroups(M, partition, weights, unitWeights, est$IM, nClu, setSizes,
                    est$diag, diagonal, weightClusterSize, cluSet, logProportions)
  }
  refSearchFrom(clu, logProportions, maxNoImprove, estimate, criterion, pass)
}

# The loop of passes from partition clu: estimate(partition) gives the
# densities, criterion(partition, est, logProportions) the criterion and
# pass(partition, est, logProportions) one pass (clu, logProportions, draws).
refSearchFrom <- function(clu, logProportions, maxNoImprove, estimate, criterion,
                          pass) {
  partition <- clu
  est <- estimate(partition)
  bestCf <- criterion(partition, est, logProportions)
  bestClu <- partition
  passes <- 0L
  draws <- 0L
  if (is.na(maxNoImprove)) maxNoImprove <- -1L

  k <- 0L
  while (maxNoImprove >= k) {
    step <- pass(partition, est, logProportions)
    partition <- step$clu
    logProportions <- step$logProportions
    passes <- passes + 1L
    draws <- draws + step$draws
    est <- estimate(partition)
    cf <- criterion(partition, est, logProportions)
    k <- k + 1L
    if (refLess(cf, bestCf)) {
      bestClu <- partition
      bestCf <- cf
      k <- 0L
    }
  }

  list(bestCf = bestCf, bestClu = bestClu, IM = estimate(bestClu)$IM,
       passes = passes, draws = draws)
}

# Runs the compiled search and the reference from the same state of R's
# generator and expects the same results and the same state afterwards.
# Returns the reference's result, with its counts of passes and draws.
# `routine` is the compiled search: the Bernoulli one, or its twin that
# takes the tie models (args$tieModel).
expectSearchLikeReference <- function(args, info, routine = Tessarin:::.kmBlockRoutine) {
  kept <- args$clu
  start <- get(".Random.seed", envir = globalenv())
  compiled <- do.call(routine, args)
  afterCompiled <- get(".Random.seed", envir = globalenv())
  assign(".Random.seed", start, envir = globalenv())
  reference <- do.call(refKmBlock, args)
  afterReference <- get(".Random.seed", envir = globalenv())
  expect_identical(compiled$bestCf, reference$bestCf, info = info)
  expect_identical(compiled$bestClu, reference$bestClu, info = info)
  expect_identical(compiled$IM, reference$IM, info = info)
  expect_identical(names(compiled), c("bestCf", "bestClu", "IM"), info = info)
  expect_identical(afterCompiled, afterReference, info = info)
  expect_identical(args$clu, kept, info = info)
  reference
}
