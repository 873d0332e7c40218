# Starting partitions (global cluster numbers), all drawn from R's generator:
# k-means clusterings of a spectral embedding of the units, uniform random
# partitions, perturbations of a partition and split-merge moves.

# Each unit's counted ties over all relations, out and in, as the rows of a
# sparse profile matrix per set, from the counted relations of either model.
unitProfiles <- function(net) {
  sets <- unitSets(net$setSizes)
  n <- length(sets)
  counted <- countedRelations(net)
  transposed <- lapply(counted, Matrix::t)
  rowsOf <- function(m, idx) if (length(idx) == n) m else m[idx, , drop = FALSE]
  lapply(seq_along(net$setSizes), function(s) {
    idx <- which(sets == s)
    do.call(cbind, c(lapply(counted, rowsOf, idx), lapply(transposed, rowsOf, idx)))
  })
}

# The ties of every relation that are nonzero and counted (weight > 0), as
# sparse matrices. The dense arrays are read once per fit; their ties come
# in storage order, column by column and row by row within a column, which
# is already the compressed columns of each relation.
countedRelations <- function(net) networkOps(net)$countedRelations(net)

denseCountedRelations <- function(net) {
  n <- dim(net$M)[1]
  nRel <- dim(net$M)[3]
  ties <- countedTiesOf(net)
  lapply(seq_len(nRel), function(r) {
    # One relation holds every tie: no subset (a copy) is taken of them.
    mine <- if (nRel == 1L) identity else local({
      keep <- ties$relation == r
      function(v) v[keep]
    })
    # The slots are set one by one: new() with them would copy each
    # vector (of the size of the ties) on its way through initialize().
    m <- methods::new("dgCMatrix")
    m@i <- mine(ties$i) - 1L
    m@x <- mine(ties$x)
    m@p <- c(0L, cumsum(tabulate(mine(ties$j), n)))
    m@Dim <- c(n, n)
    m
  })
}

# The leading left singular vectors of every set's profiles, scaled by the
# singular values: units of a cluster have the same expected profile, so the
# embedding concentrates them. A truncated SVD of the sparse profiles costs
# O(ties x k) per iteration. k[s] vectors make the plain informed start;
# embeddingDimensions() says how many more are kept for the varied ones. The
# profiles are kept for the splits of split-merge moves.
spectralEmbedding <- function(profiles, k) {
  list(profiles = profiles, k = k,
       embedding = lapply(seq_along(profiles), function(s) {
         x <- profiles[[s]]
         if (k[s] < 2L) NULL else leadingVectors(x, embeddingDimensions(k[s], nrow(x)))
       }))
}

# Foreseen seconds of the work of informed starts, for a fit under a time
# limit to tell beforehand what it cannot afford. The truncated SVD restarts
# a Lanczos basis of about 2d + 1 vectors: each restart multiplies the
# profiles by the basis (ties x basis) and orthogonalises it (rows x
# basis^2). A k-means try spreads k centres over the sampled rows, runs
# k-means there and sends every row to its nearest centre ((sampled + all
# rows) x k x d). The rates are those of a shared machine of 2026 (20,000
# units, 60,000 ties: an embedding of 24 vectors 0.8 s, of 104 vectors 5 to
# 7.6 s; a try at k = 20 0.2 s, at k = 100 2.3 s), rounded up: a faster
# machine foresees too much and goes without the embedding sooner than it
# needs to, a much slower one may overrun by the shortfall. The vectors are
# those embeddingDimensions() gives the set: a set too large for the extra
# ones is foreseen at k, which its SVD takes far fewer restarts to reach
# than the rates assume (10^5 units, 2 x 10^6 ties, k = 20: 5.9 s foreseen
# as 17.6 s), so that such a fit still errs on the side of time.
embeddingSeconds <- function(profiles, k) {
  sum(vapply(seq_along(profiles), function(s) {
    x <- profiles[[s]]
    if (k[s] < 2L) return(0)
    d <- min(embeddingDimensions(k[s], nrow(x)), nrow(x) - 1L, ncol(x) - 1L)
    basis <- min(nrow(x), max(2 * d + 1, 20))
    1e-7 * Matrix::nnzero(x) * basis + 7e-9 * nrow(x) * basis^2
  }, numeric(1)))
}

kmeansTrySeconds <- function(profiles, k) {
  sum(vapply(seq_along(profiles), function(s) {
    n <- nrow(profiles[[s]])
    if (k[s] < 2L) return(0)
    0.05 + 1.2e-8 * (min(n, kmeansRows) + n) * k[s] * k[s]
  }, numeric(1)))
}

# mergeDownTo() from kFrom to kTo clusters per set (L in all) reads the
# network once for the totals of the finer blocks, then weighs every pair
# of clusters of a set against each of the L clusters; at each merge it
# weighs again the pairs of the set's clusters left (c^2 terms where its
# table of them does not fit, L > 100) and the merged cluster's pairs
# (c L), c counting down from the set's clusters to its target. Each term
# costs one block criterion per relation. The rates are of the shared
# machine of 2026 (20,000 units, 60,000 ties, k = 20, a loaded machine:
# from 400 clusters 12.4 s, from 300 4.9 s, from 160 0.45 s), rounded up.
mergeDownSeconds <- function(model, kFrom, kTo) {
  L <- sum(kFrom)
  c3 <- function(k) k * (k + 1) * (2 * k + 1) / 6
  c2 <- function(k) k * (k + 1) / 2
  terms <- sum(kFrom^2 * L / 2 + (if (L > 100) c3(kFrom) - c3(kTo) else 0) +
                 L * (c2(kFrom) - c2(kTo)))
  1e-8 * storedCells(model$net) + 2e-7 * terms * relationCount(model$net)
}

# The embedding and the first try of the plain informed start.
informedStartSeconds <- function(profiles, k) {
  embeddingSeconds(profiles, k) + kmeansTrySeconds(profiles, k)
}

# The finer embeddings of the merged starts not made yet (two and three
# times k) and a try at each.
fineStartSeconds <- function(model, profiles, made) {
  sum(vapply(2:3, function(f) {
    kFine <- fineK(model, f)
    (if (is.null(made[[as.character(f)]])) embeddingSeconds(profiles, kFine) else 0) +
      kmeansTrySeconds(profiles, kFine)
  }, numeric(1)))
}

# The dimensions of the embedding of a set of n units at k clusters: k, and
# for the varied informed starts as many again, at most four, on a set of
# at most kmeansRows units. Beyond that size the set gets k alone: the
# vectors past the k planted ones lie in the bulk of the noise's singular
# values, whose neighbours draw together as n grows, and the restarted
# Lanczos iteration needs ever more products to tell them apart (with mean
# degree 20 and k = 20: 786 products for k + 4 vectors at 3 x 10^4 units
# and 1,242 at 10^5, against 238 and 272 for k), so that the SVD would
# grow much faster than the ties. The varied starts of such a set still
# differ by the scaling of the rows and by their k-means seeds.
embeddingDimensions <- function(k, n) {
  if (n > kmeansRows) k else k + min(k, 4L)
}

# The d leading left singular vectors of a (sparse) matrix times the
# singular values, of its columns centred if asked; NULL when it has no tie
# or too few rows.
leadingVectors <- function(x, d, center = FALSE) {
  d <- min(d, nrow(x) - 1L, ncol(x) - 1L)
  if (d < 1L || !hasTie(x)) return(NULL)
  sv <- if (denseVectors(nrow(x), ncol(x), d)) {
    # Columns without a tie add nothing to x x', centred or not: a few rows
    # of a wide profile matrix are densified without most of them (as many
    # are kept as there are rows, so that d vectors remain).
    if (ncol(x) > 5000L) {
      tied <- Matrix::colSums(x != 0) > 0
      keep <- c(which(tied), which(!tied)[seq_len(max(0L, nrow(x) - sum(tied)))])
      x <- x[, sort(keep), drop = FALSE]
    }
    dense <- as.matrix(x)
    # The subtraction sweep() makes, without its checks and transposes.
    if (center) dense <- dense - rep(colMeans(dense), each = nrow(dense))
    full <- svd(dense, nu = d, nv = 0)
    list(u = full$u[, seq_len(d), drop = FALSE], d = full$d[seq_len(d)])
  } else {
    RSpectra::svds(x, k = d, nu = d, nv = 0, opts = list(center = center))
  }
  sv$u %*% diag(sv$d, d)
}

# Whether d leading vectors of a matrix of `rows` x `cols` come from the
# full SVD of its dense copy rather than from the truncated SVD of the
# sparse matrix (which a dense one must not be given: its products are not
# the sparse ones).
denseVectors <- function(rows, cols, d) {
  d <- min(d, rows - 1L, cols - 1L)
  rows < 50L || d >= min(rows, cols) - 1L
}

# A set's profiles as a dense matrix for the bisections of small clusters
# (bisection()), where it is small: at most `cells` cells, and no more
# columns than leadingVectors() densifies whole. NULL otherwise.
denseProfiles <- function(profiles, cells = 2e6) {
  if (ncol(profiles) > 5000L || as.double(nrow(profiles)) * ncol(profiles) > cells) return(NULL)
  as.matrix(profiles)
}

# Whether a matrix has a nonzero entry. The profiles are compressed
# columns, whose stored values are read directly: Matrix::nnzero() counts
# them through its generic at several times the cost, once per bisection.
hasTie <- function(x) {
  if (inherits(x, "dgCMatrix")) {
    any(x@x != 0)
  } else if (is.matrix(x)) {
    any(x != 0)
  } else {
    Matrix::nnzero(x) > 0L
  }
}

# A fresh start: k-means of the embedding from random centres where the set
# has one (informed), else a uniform random partition in which every cluster
# has a unit.
#
# Informed starts that all cluster the same k leading vectors by the best of
# several k-means runs end as near-copies of one partition, in one local
# optimum, and their agreement says nothing. A varied start (`varied`)
# clusters a random number of leading vectors, from k to those kept, with
# the rows scaled to unit length half of the time (which groups units by the
# direction of their profile rather than by their degree), by one k-means
# run from spread centres: starts that differ, from different views of the
# units. The start carries its view (attribute "view": the dimensions and
# the scaling of every set), so that two views that give one partition are
# told from two copies of one view's partition.
freshStart <- function(model, embedding, informed, control, deadline = Inf, varied = FALSE) {
  k <- model$k
  setSizes <- model$net$setSizes
  off <- clusterOffsets(k)
  views <- character(length(k))
  clu <- unlist(lapply(seq_along(k), function(s) {
    lab <- if (informed && !is.null(embedding$embedding[[s]])) {
      x <- embedding$embedding[[s]]
      if (varied) {
        x <- variedView(x, k[s])
        views[s] <<- attr(x, "view")
        embeddedLabels(x, k[s], control, tries = 1L, deadline = deadline)
      } else {
        views[s] <<- sprintf("%d raw", min(k[s], ncol(x)))
        embeddedLabels(x[, seq_len(min(k[s], ncol(x))), drop = FALSE], k[s], control,
                       tries = 5L, deadline = deadline)
      }
    } else {
      randomLabels(setSizes[s], k[s])
    }
    lab + off[s]
  }))
  structure(clu, view = paste(views, collapse = ";"))
}

# A random view of an embedding for a varied informed start: its first d
# columns, d drawn from k to all of them, the rows scaled to unit length
# half of the time (rows without a tie stay at 0).
variedView <- function(x, k) {
  lowest <- min(k, ncol(x))
  d <- lowest - 1L + sample.int(ncol(x) - lowest + 1L, 1L)
  x <- x[, seq_len(d), drop = FALSE]
  scaled <- stats::runif(1L) < 0.5
  if (scaled) {
    norms <- sqrt(rowSums(x^2))
    x <- x / ifelse(norms > 0, norms, 1)
  }
  structure(x, view = sprintf("%d %s", d, if (scaled) "unit" else "raw"))
}

randomLabels <- function(n, k) {
  lab <- sample.int(k, n, replace = TRUE)
  lab[sample.int(n, k)] <- seq_len(k)
  lab
}

# k clusters of the rows of an embedding by k-means from spread centres,
# the best of `tries` such runs; a random partition where fewer than k
# rows differ. An embedding of more than kmeansRows rows is clustered on a
# random sample of that many rows, and every row then goes to its nearest
# centre: the centres of a sample of 10^4 units are as good a start as those
# of all units, while k-means of all of them would cost far more than the
# search (each of its iterations is O(n k d)).
embeddedLabels <- function(x, k, control, tries = 1L, deadline = Inf) {
  n <- nrow(x)
  if (k >= n) return(seq_len(n))
  if (!hasDistinctRows(x, k)) return(randomLabels(n, k))
  x <- scaledUp(x)
  sampled <- n > kmeansRows
  y <- x
  if (sampled) {
    y <- x[sample.int(n, kmeansRows), , drop = FALSE]
    if (!hasDistinctRows(y, k)) {
      y <- x
      sampled <- FALSE
    }
  }
  best <- NULL
  for (t in seq_len(tries)) {
    began <- proc.time()[["elapsed"]]
    km <- suppressWarnings(stats::kmeans(y, spreadCentres(y, k),
                                         iter.max = control$kmeansIterMax))
    if (is.null(best) || km$tot.withinss < best$tot.withinss) best <- km
    # On a large embedding a try takes seconds: where another would end past
    # the time limit, the best try so far is the start.
    now <- proc.time()[["elapsed"]]
    if (now + (now - began) >= deadline) break
  }
  if (!sampled) return(as.integer(best$cluster))
  fillEmpty(nearestCentre(x, best$centers), k)
}

kmeansRows <- 10000L

# The embedding of a network of tiny tie values (1e-300, denormals) has
# coordinates whose squared distances underflow to 0, so that k-means and
# the spread centres could not tell its rows apart: such an embedding is
# scaled up by a power of two, which is exact, to a largest coordinate
# between 1/2 and 1. Embeddings of ordinary scale are left as they are.
scaledUp <- function(x) {
  top <- max(abs(x))
  if (!is.finite(top) || top == 0 || top >= 2^-200) return(x)
  e <- -floor(log2(top)) - 1
  # 2^e may overflow for a denormal largest coordinate: in steps.
  while (e > 0) {
    step <- min(e, 1000)
    x <- x * 2^step
    e <- e - step
  }
  x
}

# The nearest centre (row of `centres`) of every row of x, the first of
# equally near ones, in blocks of rows so that the distances take O(block k)
# memory.
nearestCentre <- function(x, centres) {
  n <- nrow(x)
  out <- integer(n)
  size <- rowSums(centres^2)
  for (from in seq(1L, n, by = 65536L)) {
    rows <- from:min(n, from + 65535L)
    d <- -2 * x[rows, , drop = FALSE] %*% t(centres)
    d <- d + rep(size, each = length(rows))
    out[rows] <- max.col(-d, ties.method = "first")
  }
  out
}

# Whether a matrix has at least k distinct rows. Rows whose first entries
# differ are distinct, which settles it without comparing whole rows
# (unique() of the rows of a large embedding costs far more than k-means).
hasDistinctRows <- function(x, k) {
  length(unique(x[, 1L])) >= k || nrow(unique(x)) >= k
}

# k distinct rows of x as first centres, each after the first drawn with
# probability proportional to its squared distance to the nearest centre so
# far: the centres spread over the groups of the embedding, where uniform
# draws often put two in one group and none in another, and k-means then
# keeps two groups merged. x has at least k distinct rows, and a row already
# drawn has distance 0, so the k rows differ; where every distance rounds to
# 0 the next centre is drawn uniformly among the rows not drawn.
spreadCentres <- function(x, k) {
  n <- nrow(x)
  distanceTo <- function(i) rowDistances(x, i)
  chosen <- sample.int(n, 1L)
  nearest <- distanceTo(chosen)
  for (j in seq_len(k - 1L)) {
    nxt <- if (any(nearest > 0)) {
      sample.int(n, 1L, prob = nearest)
    } else {
      # Distinct rows so close that their squared distances round to 0: a
      # uniform draw among the rows that differ from every centre so far.
      left <- which(Reduce(`&`, lapply(chosen, function(i) {
        rowSums(x != rep(x[i, ], each = n)) > 0
      })))
      left[sample.int(length(left), 1L)]
    }
    chosen <- c(chosen, nxt)
    nearest <- pmin(nearest, distanceTo(nxt))
  }
  x[chosen, , drop = FALSE]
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
    clu[units] <- fillEmpty(lab, k[s]) + off[s]
  }
  clu
}

# Labels 1 to k of which none is left empty: a unit of a cluster with more
# than one unit is moved into each empty cluster, in the order of the
# clusters. A donor keeps a unit, so a cluster that had units keeps them and
# the clusters to fill are those empty at the outset: the sizes are counted
# once, not a scan of every label per cluster (k scans of a million labels
# per start on the largest networks).
fillEmpty <- function(lab, k) {
  sizes <- tabulate(lab, k)
  for (c in which(sizes == 0L)) {
    donors <- which(sizes[lab] > 1L)
    donor <- donors[sample.int(length(donors), 1L)]
    sizes[lab[donor]] <- sizes[lab[donor]] - 1L
    sizes[c] <- 1L
    lab[donor] <- c
  }
  lab
}

# A split-merge move in a set with two clusters or more: two random clusters
# merged into one, and a cluster drawn by size split in two by a spectral
# bisection of its units' profiles (at random where they have no tie), the
# new part taking the freed label. A single-unit move cannot leave a local
# optimum in which two clusters share what should be one and another holds
# what should be two; the search after the move redistributes the merged
# units where they fit.
splitMergeStart <- function(model, clu, embedding, control) {
  k <- model$k
  candidates <- which(k >= 2L)
  if (!length(candidates)) return(clu)
  s <- candidates[sample.int(length(candidates), 1L)]
  off <- clusterOffsets(k)
  first <- unitOffsets(model$net$setSizes)
  units <- first[s] + seq_len(model$net$setSizes[s])
  lab <- clu[units] - off[s]
  pair <- sample.int(k[s], 2L)
  # Half the moves merge the second cluster into the first, half dissolve it,
  # its units spread over the other clusters for the search to place.
  if (stats::runif(1L) < 0.5) {
    lab[lab == pair[2]] <- pair[1]
  } else {
    gone <- which(lab == pair[2])
    others <- setdiff(seq_len(k[s]), pair[2])
    lab[gone] <- others[sample.int(length(others), length(gone), replace = TRUE)]
  }
  sizes <- tabulate(lab, k[s])
  splittable <- which(sizes >= 2L)
  if (!length(splittable)) return(clu)
  target <- splittable[sample.int(length(splittable), 1L, prob = sizes[splittable])]
  inTarget <- which(lab == target)
  halves <- bisection(embedding$profiles[[s]], inTarget, control, embedding$dense[[s]])
  lab[inTarget[halves == 2L]] <- pair[2]
  clu[units] <- fillEmpty(lab, k[s]) + off[s]
  clu
}

# Labels 1 and 2 of the units `inTarget` (rows of the profiles of their
# set): a spectral bisection of their profiles, at random where they have no
# tie. Centred, so that the leading vectors tell the units apart rather
# than follow their common profile. `dense`: the set's profiles as a dense
# matrix (denseProfiles()), or NULL. The singular vectors of a few units
# come from their rows made dense: rows of the dense copy are those doubles
# without the sparse subset and its conversion, the two of them most of
# the cost of a bisection of a small cluster beside its SVD.
bisection <- function(profiles, inTarget, control, dense = NULL) {
  rows <- if (!is.null(dense) && denseVectors(length(inTarget), ncol(profiles), 2L)) {
    dense[inTarget, , drop = FALSE]
  } else {
    profiles[inTarget, , drop = FALSE]
  }
  local <- leadingVectors(rows, 2L, center = TRUE)
  if (!is.null(local) && length(inTarget) > 2L) {
    embeddedLabels(local, 2L, control)
  } else {
    randomLabels(length(inTarget), 2L)
  }
}

# The overlap of two partitions (units together in both are together),
# brought down to k clusters per set by greedy merging: a child that keeps
# what two good partitions agree on and settles the rest by the criterion.
# NULL where `affords` (given the foreseen seconds) says the merging would
# carry the fit past its time limit: the overlap of two distant partitions
# has up to k^2 clusters, and its merging then takes seconds.
# `merge`: mergeDownTo() or a function that gives what it gives (the fit's
# rememberedMerges()).
crossoverStart <- function(model, a, b, affords = function(seconds) TRUE,
                           merge = mergeDownTo) {
  k <- model$k
  sets <- unitSets(model$net$setSizes)
  off <- clusterOffsets(k)
  # One number per pair of clusters, whole and exact in doubles: the pairs
  # numbered by first unit as their strings would be, without making them.
  pairs <- (as.double(a) - 1) * (max(b) + 1) + b
  counts <- integer(length(k))
  overlap <- integer(length(a))
  for (s in seq_along(k)) {
    inSet <- sets == s
    ids <- match(pairs[inSet], unique(pairs[inSet]))
    counts[s] <- max(ids)
    overlap[inSet] <- ids
  }
  if (all(counts <= k)) return(a)
  # Sets that the overlap leaves with no more clusters than k keep them.
  from <- pmax(counts, k)
  if (!affords(mergeDownSeconds(model, from, k))) return(NULL)
  offFrom <- clusterOffsets(from)
  global <- overlap + offFrom[sets]
  merged <- merge(model, global, from, k)
  unlist(lapply(seq_along(k), function(s) {
    fillEmpty(merged[sets == s] - off[s], k[s]) + off[s]
  }))
}

# Starts at k from the fits of neighbouring numbers of clusters (selectK()'s
# warm starts): a fit with one cluster fewer in a set gives one start per
# cluster of that set, the cluster split in two along the leading vectors of
# its units' profiles (the new half the cluster the fit lacked); a fit with
# more clusters gives its clusters merged greedily, by the criterion, down
# to k; a fit at k itself is a start as it is. A fit further away gives none.
# An embedding made for several k (selectK()) may bring `pickSplits`, which
# keeps the splits worth a search.
warmStarts <- function(model, fits, embedding, control) {
  k <- model$k
  out <- list()
  for (fit in fits) {
    from <- asGlobalPartition(fit, model$net)
    gap <- from$k - k
    if (all(gap == 0L)) {
      out <- c(out, list(from$clu))
    } else if (all(gap >= 0L)) {
      out <- c(out, list(mergeDownTo(model, from$clu, from$k, k)))
    } else if (sum(gap) == -1L && all(gap <= 0L)) {
      split <- splitStarts(model, from$clu, from$k, which(gap == -1L), embedding, control)
      if (!is.null(embedding$pickSplits)) split <- embedding$pickSplits(model, split)
      out <- c(out, split)
    }
  }
  out
}

# Every cluster of set s of `clu` (global numbers of kFrom clusters per set,
# one fewer than k in set s) with two units or more, split in two along the
# embedding: one start each, in global numbers of k. An embedding made for
# several k (selectK()) brings its own bisection, which splits a cluster
# met before as it did then.
splitStarts <- function(model, clu, kFrom, s, embedding, control) {
  k <- model$k
  sets <- unitSets(model$net$setSizes)
  labels <- clu - clusterOffsets(kFrom)[sets]
  units <- which(sets == s)
  inSet <- labels[units]
  lapply(which(tabulate(inSet, kFrom[s]) >= 2L), function(target) {
    inTarget <- which(inSet == target)
    halves <- if (is.null(embedding$bisect)) {
      bisection(embedding$profiles[[s]], inTarget, control)
    } else {
      embedding$bisect(s, inTarget, control)
    }
    lab <- inSet
    lab[inTarget[halves == 2L]] <- k[s]
    out <- labels
    out[units] <- fillEmpty(lab, k[s])
    out + clusterOffsets(k)[sets]
  })
}

# The splits `starts` (global numbers of the k clusters of `model`) ranked
# best first by the share of the ties' spread about their block means that
# each partition explains: the sum over blocks and relations of T^2 / C, T
# the block's total of tie values and C its cells, which is what the
# squared error of a block model lacks from the ties' own sum of squares.
# It is formed from block totals alone (one product of each relation with
# the memberships, O(ties) a split), a small part of a search's cost, and
# it ranks first the split that separates the clusters a fit with one
# cluster fewer had to share, whatever the tie model. `relations`: the
# counted relations of the network as sparse matrices (countedRelations()).
rankedSplits <- function(relations, starts, k) {
  K <- sum(k)
  explained <- vapply(starts, function(clu) {
    n <- length(clu)
    z <- Matrix::sparseMatrix(i = seq_len(n), j = clu, x = 1, dims = c(n, K))
    sizes <- tabulate(clu, K)
    cells <- outer(sizes, sizes)
    total <- 0
    for (a in relations) {
      totals <- as.matrix(Matrix::crossprod(z, a %*% z))
      total <- total + sum(totals[cells > 0]^2 / cells[cells > 0])
    }
    total
  }, numeric(1))
  order(-explained)
}
