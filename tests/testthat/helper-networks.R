# Small random fixtures for the differential tests: layouts of 1-3 sets,
# networks of 1-3 relations, weights, partitions and density bounds. Every
# generator draws from R's generator, so a test fixes them with set.seed().
# Binary networks built from twin clusters and duplicated units make exact
# ties between candidate clusters frequent, which is where the random
# tie-breaking of the search is exercised.

# A random pick from a vector, safe for length one.
pickOne <- function(x) x[sample.int(length(x), 1L)]

# Set sizes and clusters per set, at most `maxClusters` and at most the set's
# size.
randomLayout <- function(nSets = pickOne(1:3), sizes = 3:12, maxClusters = 3L) {
  setSizes <- as.integer(vapply(seq_len(nSets), function(s) pickOne(sizes), 1L))
  nClu <- as.integer(vapply(setSizes, function(size) {
    pickOne(seq_len(min(maxClusters, size)))
  }, 1L))
  list(setSizes = setSizes, nClu = nClu)
}

# A 0-based partition, set by set. With `fill` every cluster of a set gets at
# least one unit (the set must be large enough); otherwise clusters may be
# left empty.
randomPartition <- function(setSizes, nClu, fill = TRUE) {
  clu <- integer(0)
  first <- 0L
  for (s in seq_along(setSizes)) {
    ids <- first + seq_len(nClu[s]) - 1L
    members <- if (fill && setSizes[s] >= nClu[s]) {
      c(ids, ids[sample.int(nClu[s], setSizes[s] - nClu[s], replace = TRUE)])
    } else {
      ids[sample.int(nClu[s], setSizes[s], replace = TRUE)]
    }
    clu <- c(clu, members[sample.int(setSizes[s])])
    first <- first + nClu[s]
  }
  as.integer(clu)
}

# A partition that ignores the sets: any unit in any cluster, so that units
# may sit in clusters of other sets.
strayPartition <- function(setSizes, nClu) {
  as.integer(sample.int(sum(nClu), sum(setSizes), replace = TRUE) - 1L)
}

# Makes unit `to` an exact copy of unit `from` in every relation: same row,
# same column, and the cells between the two equal to their diagonal cells.
copyUnit <- function(M, from, to) {
  for (r in seq_len(dim(M)[3])) {
    M[to, , r] <- M[from, , r]
    M[, to, r] <- M[, from, r]
  }
  M
}

# Copies a few randomly chosen units onto others of the same set.
duplicateUnits <- function(M, setSizes, nCopies) {
  offsets <- c(0L, cumsum(setSizes))
  for (copy in seq_len(nCopies)) {
    candidates <- which(setSizes >= 2L)
    if (length(candidates) == 0L) break
    s <- pickOne(candidates)
    units <- offsets[s] + sample.int(setSizes[s], 2L)
    M <- copyUnit(M, units[1], units[2])
  }
  M
}

# runif() gives multiples of 2^-32, whose short sums are exact in double
# precision, so that the order of a sum would never show. These values use
# the whole mantissa.
fullPrecisionUniform <- function(size) {
  runif(size) * (1 - 2^-30) + runif(size) * 2^-30
}

# Tie values n x n x R. Kinds:
#   "continuous": uniform in [0, 1], with full mantissas;
#   "binary": 0/1 with a random density;
#   "sparse": 0/1 with few ties (many all-zero blocks);
#   "planted": 0/1 drawn from a planted partition whose block densities are
#     0, 1/2 or 1 and whose clusters come in twins (identical rows and
#     columns of block densities), with duplicated units on top;
#   "wide": values also below 0 and above 1, which the core accepts (densities
#     outside [0, 1] make logarithms NaN, and unit costs can fall below -1).
randomTies <- function(setSizes, nRel, kind = "continuous", nCopies = 0L) {
  n <- sum(setSizes)
  M <- switch(kind,
    continuous = array(fullPrecisionUniform(n * n * nRel), c(n, n, nRel)),
    binary = array(rbinom(n * n * nRel, 1, runif(1, 0.2, 0.8)), c(n, n, nRel)),
    sparse = array(rbinom(n * n * nRel, 1, 0.08), c(n, n, nRel)),
    planted = plantedTies(setSizes, nRel),
    wide = array(sample(c(-0.5, 0, 0.25, 1, 1.5, runif(3, -0.5, 1.5)),
                        n * n * nRel, replace = TRUE), c(n, n, nRel)),
    stop("unknown kind of ties: ", kind)
  )
  storage.mode(M) <- "double"
  duplicateUnits(M, setSizes, nCopies)
}

plantedTies <- function(setSizes, nRel) {
  n <- sum(setSizes)
  nBase <- 2L
  # Each base cluster is split into two twins that share its densities.
  base <- sample.int(nBase, n, replace = TRUE)
  density <- array(sample(c(0, 0, 1, 1, 0.5), nBase * nBase * nRel,
                          replace = TRUE), c(nBase, nBase, nRel))
  M <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) {
    p <- density[base, base, r]
    M[, , r] <- rbinom(n * n, 1, p)
  }
  M
}

# Cell weights shaped like M. Kinds: "ones"; "positive" (uniform); "zeros"
# (some weights 0); "odd" (zeros, negative values and NaN).
randomWeights <- function(dims, kind = "positive") {
  size <- prod(dims)
  w <- switch(kind,
    ones = rep(1, size),
    positive = runif(size, 0.1, 2),
    zeros = ifelse(runif(size) < 0.25, 0, runif(size, 0.1, 2)),
    odd = sample(c(0, -0.5, NaN, 1, 1, 1, 0.5, 2), size, replace = TRUE),
    stop("unknown kind of weights: ", kind)
  )
  array(w, dims)
}

# Unit weights. Kinds as for randomWeights(); "odd" has zeros and negatives.
randomUnitWeights <- function(n, kind = "positive") {
  switch(kind,
    ones = rep(1, n),
    positive = runif(n, 0.1, 2),
    zeros = ifelse(runif(n) < 0.3, 0, runif(n, 0.1, 2)),
    odd = sample(c(0, -1, 1, 1, 2), n, replace = TRUE),
    stop("unknown kind of unit weights: ", kind)
  )
}

# Values that block densities of small binary networks often take exactly,
# so that densities equal to a bound or midway between two are common.
boundGrid <- c(0, 0.01, 0.1, 0.25, 1 / 3, 0.5, 2 / 3, 0.75, 0.9, 0.99, 1)

# The kinds of (lower, upper) pairs, as often as they are drawn. An open pair
# (-Inf, Inf) leaves a density alone when it is held inside, but pushes it to
# +Inf when it is pushed outside.
boundKinds <- c("ordered", "ordered", "ordered", "ordered", "equal", "crossed",
                "openLow", "openHigh", "open", "nanLow", "nanHigh")

# One (lower, upper) pair per element: ordered, equal, crossed, open on one or
# both sides, or with a NaN.
randomBoundPairs <- function(size, kinds = boundKinds) {
  lower <- numeric(size)
  upper <- numeric(size)
  for (e in seq_len(size)) {
    two <- sort(sample(c(boundGrid, runif(2)), 2L))
    pair <- switch(pickOne(kinds),
      ordered = two,
      equal = rep(two[1], 2L),
      crossed = rev(two),
      openLow = c(-Inf, two[2]),
      openHigh = c(two[1], Inf),
      open = c(-Inf, Inf),
      nanLow = c(NaN, two[2]),
      nanHigh = c(two[1], NaN)
    )
    lower[e] <- pair[1]
    upper[e] <- pair[2]
  }
  list(lower = lower, upper = upper)
}

# Bounds of the block densities (K x K x R) and of the diagonal densities
# (K x R); with `larger`, arrays with spare rows, columns and slices, of
# which only the leading part is read.
randomBounds <- function(nClusters, nRel, larger = FALSE, kinds = boundKinds) {
  extra <- c(0, 0, 0)
  if (larger) extra <- c(pickOne(0:2), pickOne(0:2), pickOne(0:1))
  cubeDims <- c(nClusters + extra[1], nClusters + extra[2], nRel + extra[3])
  matDims <- c(nClusters + extra[1], nRel + extra[3])
  cube <- randomBoundPairs(prod(cubeDims), kinds)
  mat <- randomBoundPairs(prod(matDims), kinds)
  list(bordersMatLower = array(cube$lower, cubeDims),
       bordersMatUpper = array(cube$upper, cubeDims),
       bordersSeperateLower = matrix(mat$lower, matDims[1], matDims[2]),
       bordersSeperateUpper = matrix(mat$upper, matDims[1], matDims[2]))
}

# A whole random problem: layout, ties, weights, starting partition and
# bounds. `kind` is the kind of ties (see randomTies()).
randomProblem <- function(kind = pickOne(c("continuous", "binary", "sparse",
                                           "planted")),
                          nSets = pickOne(1:3), nRel = pickOne(1:3),
                          sizes = 3:12, maxClusters = 3L,
                          weightKind = "positive", unitWeightKind = "positive",
                          fill = TRUE, nCopies = pickOne(0:3),
                          largerBounds = runif(1) < 0.3,
                          boundPairKinds = boundKinds) {
  layout <- randomLayout(nSets, sizes, maxClusters)
  n <- sum(layout$setSizes)
  M <- randomTies(layout$setSizes, nRel, kind, nCopies)
  c(list(M = M,
         clu = randomPartition(layout$setSizes, layout$nClu, fill),
         weights = randomWeights(dim(M), weightKind),
         unitWeights = randomUnitWeights(n, unitWeightKind),
         setSizes = layout$setSizes,
         nClu = layout$nClu),
    randomBounds(sum(layout$nClu), nRel, largerBounds, boundPairKinds))
}

# A problem made for exact ties: within each set the units fall into one or
# two groups of identical units (tie values 0 or 1 given by the groups), and
# every group is split evenly over `split` twin clusters. Twins have the same
# densities, sizes and log proportions, so for a unit of their group they
# cost exactly the same and the search has to draw (twice for three twins).
# With `contiguous` the units of a group sit next to each other, so that
# their own costs are sums of the same terms in the same order. The result
# also gives the group of every unit (`group`).
twinProblem <- function(nSets = pickOne(1:3), nRel = pickOne(1:3),
                        weightKind = "positive", unitWeightKind = "ones",
                        nCopies = 0L, split = pickOne(2:3),
                        contiguous = FALSE) {
  multiples <- if (split == 2L) 1:3 else 1:2
  groupSizes <- lapply(seq_len(nSets), function(s) {
    as.integer(split * sample(multiples, pickOne(1:2), replace = TRUE))
  })
  setSizes <- vapply(groupSizes, sum, 1L)
  nClu <- as.integer(split * lengths(groupSizes))
  nGroups <- sum(lengths(groupSizes))
  groupOf <- integer(0)
  clusterGroup <- integer(0)
  clu <- integer(0)
  firstGroup <- 0L
  firstCluster <- 0L
  for (s in seq_len(nSets)) {
    groups <- integer(0)
    clusters <- integer(0)
    for (g in seq_along(groupSizes[[s]])) {
      size <- groupSizes[[s]][g]
      groups <- c(groups, rep(firstGroup + g, size))
      clusterGroup <- c(clusterGroup, rep(firstGroup + g, split))
      clusters <- c(clusters, firstCluster + split * (g - 1L) +
                      rep(seq_len(split) - 1L, size / split))
    }
    order <- if (contiguous) seq_len(setSizes[s]) else sample.int(setSizes[s])
    groupOf <- c(groupOf, groups[order])
    clu <- c(clu, clusters[order])
    firstGroup <- firstGroup + length(groupSizes[[s]])
    firstCluster <- firstCluster + nClu[s]
  }
  density <- array(sample(c(0, 1), nGroups * nGroups * nRel, replace = TRUE),
                   c(nGroups, nGroups, nRel))
  n <- sum(setSizes)
  M <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) M[, , r] <- density[groupOf, groupOf, r]
  M <- duplicateUnits(M, setSizes, nCopies)
  c(list(M = M,
         clu = as.integer(clu),
         weights = randomWeights(dim(M), weightKind),
         unitWeights = randomUnitWeights(n, unitWeightKind),
         setSizes = as.integer(setSizes),
         nClu = as.integer(nClu),
         group = groupOf),
    twinBounds(clusterGroup, nGroups, nRel))
}

# Bounds drawn per group and shared by a group's twin clusters, so that
# bounding the densities keeps the twins exactly alike.
twinBounds <- function(clusterGroup, nGroups, nRel) {
  byGroup <- randomBounds(nGroups, nRel, FALSE,
                          c("ordered", "ordered", "equal", "openLow",
                            "openHigh"))
  g <- clusterGroup
  list(bordersMatLower = byGroup$bordersMatLower[g, g, , drop = FALSE],
       bordersMatUpper = byGroup$bordersMatUpper[g, g, , drop = FALSE],
       bordersSeperateLower = byGroup$bordersSeperateLower[g, , drop = FALSE],
       bordersSeperateUpper = byGroup$bordersSeperateUpper[g, , drop = FALSE])
}

# Every diagonal treatment, border type and regularisation, crossed with the
# further settings given (first column varying fastest, as expand.grid does).
optionGrid <- function(...) {
  expand.grid(diagonal = c("same", "ignore", "seperate"),
              borderType = c("none", "inside", "outside"),
              regularize = c(FALSE, TRUE), ..., stringsAsFactors = FALSE)
}
