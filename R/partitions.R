# Partitions: global cluster numbers (1 to K, the clusters of each set after
# those of the set before) and per-set labels (1 to k within each set), as
# users give them and as fits show them.

# One past the last cluster (or unit) of each set, after a leading 0: the
# clusters of set s are offsets[s] + 1 to offsets[s + 1].
clusterOffsets <- function(k) c(0L, cumsum(as.integer(k)))
unitOffsets <- function(setSizes) c(0L, cumsum(as.integer(setSizes)))

# Set (1-based) of every unit, and of every cluster.
unitSets <- function(setSizes) rep.int(seq_along(setSizes), setSizes)
clusterSets <- function(k) rep.int(seq_along(k), k)

clusterNames <- function(k, setNames) {
  if (length(k) == 1L) return(as.character(seq_len(k)))
  unlist(lapply(seq_along(k), function(s) paste0(setNames[s], ":", seq_len(k[s]))))
}

# A partition as given by the user (a fit, an igraph `communities` object, a
# list of per-set labels, or one vector of labels) as global cluster numbers,
# with k per set. Numbers are global (the clusters of each set after those of
# the set before); character labels and factor levels are numbered within
# each set, in sorted order and in the order of the levels.
asGlobalPartition <- function(partition, net, k = NULL, name = "partition") {
  setSizes <- net$setSizes
  S <- length(setSizes)
  n <- sum(setSizes)
  sets <- unitSets(setSizes)
  if (inherits(partition, "tessarinFit")) return(fitPartition(partition, net, k, name))
  if (inherits(partition, "communities")) partition <- communityLabels(partition, name)
  if (is.data.frame(partition)) {
    argError(paste0("`%s` is a data frame; give one of its columns (the cluster of each ",
                    "unit), or a list of labels per set"), name)
  }
  if (is.list(partition)) return(perSetPartition(partition, net, k, name))
  p <- byUnitNames(partition, net$unitNames)
  if (is.character(p) || is.factor(p)) {
    checkLabels(p, n, name)
    perSet <- lapply(seq_len(S), function(s) labelCodes(p[sets == s]))
    return(perSetPartition(perSet, net, k, name))
  }
  p <- plainNumbers(p, name)
  p <- checkLabels(p, n, name)
  if (S > 1L) {
    # Global numbers: the clusters of each set follow those of the set before.
    lo <- tapply(p, sets, min)
    hi <- tapply(p, sets, max)
    if (any(lo[-1] <= hi[-S])) {
      argError(paste0("`%s` must number the clusters of each set after those of the set ",
                      "before (set 1 first), or be a list of labels per set"),
               name)
    }
  }
  if (is.null(k)) {
    hi <- as.integer(tapply(p, sets, max))
    kk <- diff(c(0L, hi))
  } else {
    kk <- checkK(k, setSizes, net$setNames)
    off <- clusterOffsets(kk)
    bad <- which(p <= off[sets] | p > off[sets + 1L])
    if (length(bad)) {
      u <- bad[1]
      argError("`%s[%d]` is %d but the clusters of set \"%s\" are numbered %d to %d under `k` = %s",
               name, u, p[u], net$setNames[sets[u]], off[sets[u]] + 1L,
               off[sets[u] + 1L], paste(kk, collapse = ", "))
    }
  }
  checkImpliedK(kk, setSizes, name)
  list(clu = p, k = as.integer(kk))
}

# The partition of a fit, for a network of the same units and sets, matched
# to the units by name where it names the same units in another order. Under
# another `k` its clusters keep their labels within each set, numbered after
# the clusters of the sets before under that `k`; a set with more clusters in
# the fit than `k` allows is refused.
fitPartition <- function(fit, net, k, name) {
  n <- length(net$unitNames)
  if (length(fit$partition) != n) {
    argError("`%s` is a fit of %d units but the network has %d",
             name, length(fit$partition), n)
  }
  fitSizes <- unname(fit$sets$setSizes)
  if (!identical(as.integer(fitSizes), as.integer(net$setSizes))) {
    argError("`%s` is a fit of sets of %s units but the network's sets have %s",
             name, paste(fitSizes, collapse = ", "), paste(net$setSizes, collapse = ", "))
  }
  fitK <- unname(fit$k)
  # By unit name, as fit$partition would be: the same units in another order
  # are the same network.
  clu <- unname(byUnitNames(fit$partition, net$unitNames))
  sets <- unitSets(net$setSizes)
  moved <- which(clusterSets(fitK)[clu] != sets)
  if (length(moved)) {
    u <- moved[1]
    argError("`%s` is a fit with unit \"%s\" in set \"%s\" but the network has it in set \"%s\"",
             name, net$unitNames[u], net$setNames[clusterSets(fitK)[clu[u]]],
             net$setNames[sets[u]])
  }
  if (is.null(k)) return(list(clu = clu, k = fitK))
  k <- checkK(k, net$setSizes, net$setNames)
  over <- which(fitK > k)
  if (length(over)) {
    s <- over[1]
    argError(paste0("`%s` is a fit with %d clusters in set \"%s\" but `k` asks for %d there; ",
                    "give a start with at most `k` clusters in every set"),
             name, fitK[s], net$setNames[s], k[s])
  }
  off <- clusterOffsets(k)
  labels <- clu - clusterOffsets(fitK)[sets]
  list(clu = as.integer(labels + off[sets]), k = k)
}

# A list of per-set labels (numbers 1 to k within each set, character labels
# or factors) as global numbers.
perSetPartition <- function(partition, net, k, name) {
  setSizes <- net$setSizes
  S <- length(setSizes)
  if (length(partition) != S) {
    argError("`%s` is a list of %d label vectors but the network has %d set(s); give one vector per set",
             name, length(partition), S)
  }
  lab <- vector("list", S)
  units <- split(net$unitNames, factor(unitSets(setSizes), seq_len(S)))
  for (s in seq_len(S)) {
    p <- byUnitNames(partition[[s]], units[[s]])
    what <- sprintf("%s[[%d]]", name, s)
    if (is.character(p) || is.factor(p)) {
      checkLabels(p, setSizes[s], what, sprintf("units in set \"%s\"", net$setNames[s]))
      p <- labelCodes(p)
    }
    p <- plainNumbers(p, what)
    lab[[s]] <- checkLabels(p, setSizes[s], what,
                            sprintf("units in set \"%s\"", net$setNames[s]))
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
  off <- clusterOffsets(kk)
  clu <- unlist(lapply(seq_len(S), function(s) lab[[s]] + off[s]))
  list(clu = as.integer(clu), k = as.integer(kk))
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
  off <- clusterOffsets(k)
  K <- off[length(off)]
  sizes <- tabulate(clu, K)
  out <- clu
  for (s in seq_along(k)) {
    ids <- off[s] + seq_len(k[s])
    first <- vapply(ids, function(c) {
      w <- which(clu == c)
      if (length(w)) w[1] else .Machine$integer.max
    }, integer(1))
    ord <- ids[order(-sizes[ids], first)]
    newId <- integer(K)
    newId[ord] <- ids
    inSet <- clu > off[s] & clu <= off[s + 1L]
    out[inSet] <- newId[clu[inSet]]
  }
  out
}

# The global partition as per-set labels, named by unit.
perSetLabels <- function(clu, k, net) {
  off <- clusterOffsets(k)
  sets <- unitSets(net$setSizes)
  out <- lapply(seq_along(k), function(s) {
    v <- clu[sets == s] - off[s]
    names(v) <- net$unitNames[sets == s]
    v
  })
  names(out) <- net$setNames
  out
}

# The labels of a partition checked one by one: the first missing, fractional
# or non-positive label is named with its position. Numbers are returned as
# integers; character labels and factors are checked for length and missing
# values only.
checkLabels <- function(p, n, name, units = "units") {
  # a one-column matrix or one-dimensional array is a vector of labels
  ok <- (is.numeric(p) || is.character(p) || is.factor(p) || is.logical(p) && all(is.na(p))) &&
    (is.null(dim(p)) || sum(dim(p) > 1L) <= 1L)
  if (!ok) {
    argError(paste0("`%s` must be the cluster of each unit (numbers 1 to k, character ",
                    "labels or a factor), a list of labels per set, a communities object or ",
                    "a fit; found %s"), name, describeObject(p))
  }
  if (length(p) != n) {
    argError("`%s` has %d labels but the network has %d %s; give the cluster of each unit",
             name, length(p), as.integer(n), units)
  }
  at <- function(i) sprintf("`%s[%d]`", name, i)
  if (anyNA(p)) {
    argError("%s is NA; every unit needs a cluster", at(which(is.na(p))[1]))
  }
  if (!is.numeric(p)) return(p)
  bad <- which(!is.finite(p) | p != round(p))
  if (length(bad)) {
    argError("%s is %s; labels are whole numbers", at(bad[1]), format(p[bad[1]]))
  }
  bad <- which(p < 1)
  if (length(bad)) argError("%s is %s; labels start at 1", at(bad[1]), format(p[bad[1]]))
  bad <- which(p > n)
  if (length(bad)) {
    argError("%s is %s, but there are only %d %s to put in clusters", at(bad[1]),
             format(p[bad[1]]), as.integer(n), units)
  }
  as.integer(p)
}

# Character labels numbered 1 to k in sorted order (the same in every
# locale), factor levels in their order, levels no unit has left out.
labelCodes <- function(p) {
  if (is.factor(p)) return(as.integer(droplevels(p)))
  match(p, sort(unique(p), method = "radix"))
}

# The membership of an igraph `communities` object, named by vertex when the
# graph names them, numbered within each set like any other labels.
communityLabels <- function(x, name) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    argError("`%s` is an igraph communities object, which needs the igraph package", name)
  }
  m <- igraph::membership(x)
  stats::setNames(factor(as.integer(m)), names(m))
}

# Labels named by unit in another order than the network's units are put in
# the units' order; labels without names, or named otherwise, are read by
# position.
byUnitNames <- function(p, unitNames) {
  nm <- names(p)
  if (is.null(nm) || !is.null(dim(p)) || length(p) != length(unitNames)) return(p)
  at <- match(unitNames, nm)
  if (anyNA(at) || anyDuplicated(nm) || identical(at, seq_along(at))) return(p)
  p[at]
}
