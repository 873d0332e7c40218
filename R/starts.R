# Starting partitions (global cluster numbers), all drawn from R's generator:
# uniform random partitions, clusterings of the units' tie profiles, and
# perturbations of a partition.

makeStarts <- function(model, nStart, control) {
  nInformed <- round(nStart * control$informedShare)
  types <- c(rep("informed", nInformed), rep("random", nStart - nInformed))
  if (nStart == 0L) return(list(clu = list(), type = character()))
  profiles <- if (nInformed > 0L) tieProfiles(model$net) else NULL
  clu <- vector("list", nStart)
  for (i in seq_len(nStart)) {
    clu[[i]] <- if (types[i] == "informed") {
      informedStart(model, profiles, first = i == 1L, control)
    } else {
      randomStart(model)
    }
  }
  list(clu = clu, type = types)
}

# A partition with a share of the units of every set moved to random
# clusters of their set; no cluster is left empty.
perturbStart <- function(model, clu, share) {
  k <- model$k
  setSizes <- model$net$setSizes
  off <- clusterOffsets(k)
  first <- unitOffsets(setSizes)
  for (s in seq_along(k)) {
    if (k[s] < 2L) next
    units <- first[s] + seq_len(setSizes[s])
    lab <- clu[units] - off[s]
    m <- max(1L, round(share * setSizes[s]))
    moved <- units[sample.int(setSizes[s], m)] - first[s]
    lab[moved] <- sample.int(k[s], m, replace = TRUE)
    for (c in seq_len(k[s])) {
      if (!any(lab == c)) {
        sizes <- tabulate(lab, k[s])
        donors <- which(sizes[lab] > 1L)
        lab[donors[sample.int(length(donors), 1L)]] <- c
      }
    }
    clu[units] <- lab + off[s]
  }
  clu
}

# Uniform random partition in which every cluster of a set has a unit.
randomStart <- function(model) {
  k <- model$k
  setSizes <- model$net$setSizes
  off <- clusterOffsets(k)
  unlist(lapply(seq_along(k), function(s) {
    lab <- sample.int(k[s], setSizes[s], replace = TRUE)
    seed <- sample.int(setSizes[s], k[s])
    lab[seed] <- seq_len(k[s])
    lab + off[s]
  }))
}

# Each unit's outgoing and incoming ties over all relations, counted cells
# only, one profile matrix per set.
tieProfiles <- function(net) {
  sets <- unitSets(net$setSizes)
  nRel <- dim(net$M)[3]
  lapply(seq_along(net$setSizes), function(s) {
    idx <- which(sets == s)
    parts <- lapply(seq_len(nRel), function(r) {
      m <- slice(net$M, r) * (slice(net$W, r) > 0)
      cbind(m[idx, , drop = FALSE], t(m[, idx, drop = FALSE]))
    })
    p <- do.call(cbind, parts)
    keep <- apply(p, 2L, function(v) any(v != v[1]))
    p[, keep, drop = FALSE]
  })
}

informedStart <- function(model, profiles, first, control) {
  k <- model$k
  off <- clusterOffsets(k)
  unlist(lapply(seq_along(k), function(s) {
    lab <- informedLabels(profiles[[s]], k[s], first, control)
    lab + off[s]
  }))
}

informedLabels <- function(p, k, first, control) {
  n <- nrow(p)
  if (k == 1L) return(rep(1L, n))
  if (k >= n) return(seq_len(n))
  distinct <- if (ncol(p)) nrow(unique(p)) else 1L
  if (distinct < k) {
    lab <- sample.int(k, n, replace = TRUE)
    lab[sample.int(n, k)] <- seq_len(k)
    return(lab)
  }
  if (first) {
    return(as.integer(stats::cutree(stats::hclust(stats::dist(p), "ward.D2"), k)))
  }
  centres <- p[sample.int(n, k), , drop = FALSE]
  while (nrow(unique(centres)) < k) centres <- p[sample.int(n, k), , drop = FALSE]
  km <- suppressWarnings(stats::kmeans(p, centres, iter.max = control$kmeansIterMax))
  as.integer(km$cluster)
}
