# The fit driver: rounds of local searches from fresh starts, perturbations
# and split-merge moves of the best partition, until enough fresh starts
# agree and the rounds stop improving.
#
# Every search runs with an L'Ecuyer stream of its own, drawn in order from
# R's generator, so that the fit depends on the seed and the settings and not
# on where the searches run: in this session under a sequential plan (no
# future, nothing exported), or on the plan's workers, the network sent once
# to each worker per fit (R/workers.R). The streams are drawn for the searches alone: R's
# generator moves on by one draw per round besides the draws of the starts.

# Seeds of `count` independent streams, drawn from R's generator as it
# stands; the generator moves on by one draw and keeps its kind.
streamSeeds <- function(count) {
  if (!exists(".Random.seed", envir = globalenv())) stats::runif(1L)
  first <- sample.int(.Machine$integer.max, 1L)
  kept <- get(".Random.seed", envir = globalenv())
  kinds <- RNGkind()
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    assign(".Random.seed", kept, envir = globalenv())
  })
  RNGkind("L'Ecuyer-CMRG")
  set.seed(first)
  seed <- get(".Random.seed", envir = globalenv())
  seeds <- vector("list", count)
  for (i in seq_len(count)) {
    seeds[[i]] <- seed
    seed <- parallel::nextRNGStream(seed)
  }
  seeds
}

sequentialPlan <- function() {
  !requireNamespace("future", quietly = TRUE) || inherits(future::plan(), "sequential")
}

# Clusters per set `factor` times k (at most half the set's units), for the
# finer fits that merged starts come down from; a set of one cluster keeps it.
fineK <- function(model, factor) {
  k <- model$k
  ifelse(k < 2L, k, pmax(k, pmin(factor * k, model$net$setSizes %/% 2L)))
}

# Starts that come down from finer fits: a search with `factors[i]` times
# the clusters from a k-means start of the finer embedding, then its
# clusters merged greedily, by the criterion, down to k per set. At the time
# limit a finer search not run gives no start (NULL). `merge`: as for
# crossoverStart().
#
# With `later` (a plan with workers, no time limit) the finer searches and
# their merges run on the workers while this session goes on: the starts
# and streams are drawn here, in the order they always are, and nothing
# after them draws from R's generator, so the result is the same. Gives then
# a function that waits for the starts.
mergedStarts <- function(model, factors, fineEmbeddings, maxNoImprove, control,
                         deadline = Inf, merge = mergeDownTo, shared = NULL, later = FALSE) {
  out <- vector("list", length(factors))
  pending <- list()
  for (f in unique(factors)) {
    which <- which(factors == f)
    kFine <- fineK(model, f)
    # Bounds refer to the k clusters: the finer fit goes without them.
    fineModel <- model
    fineModel$settings$borderType <- "none"
    fineModel$settings[c("lower", "upper", "diagonalLower", "diagonalUpper")] <- list(NULL)
    fineModel <- setModelK(fineModel, kFine)
    starts <- lapply(which, function(i) {
      as.vector(freshStart(fineModel, fineEmbeddings[[as.character(f)]], TRUE, control,
                           deadline, varied = TRUE))
    })
    if (later) {
      coarse <- model
      coarse["net"] <- list(NULL)
      part <- list(starts = starts, seeds = streamSeeds(length(starts)), coarse = coarse)
      pending[[length(pending) + 1L]] <- list(which = which, value = workerCalls(
        workerMerged, list(part), fineModel, shared, list(maxNoImprove = maxNoImprove)))
      next
    }
    runs <- searchRound(fineModel, starts, maxNoImprove, function(...) NULL, control$localWork,
                        deadline, atLeast = 0L, shared = shared)
    for (j in seq_along(which)) {
      if (!is.null(runs[[j]])) {
        out[[which[j]]] <- merge(model, runs[[j]]$partition, kFine, model$k)
      }
    }
  }
  if (!later) return(out)
  function() {
    for (p in pending) out[p$which] <- p$value()[[1]]$merged
    out
  }
}

# Whether the finer fits of a fit run on the workers while this session
# makes the other starts of their round (mergedStarts()): under a plan with
# workers and no time limit (the limit is kept start by start here), for a
# network where one search is at least a fortieth of `localWork` (below,
# the round trip costs more than the search).
finerLater <- function(model, control, deadline) {
  !is.finite(deadline) && !sequentialPlan() && 40 * networkCells(model$net) >= control$localWork
}

# mergeDownTo() for the merges of one fit, each partition merged once: the
# merge is a function of the partition, and a fit merges many again (a
# crossover of two members of the elite in every round that draws them while
# neither has changed; finer searches that end where an earlier one did). A
# merge met again gives the partition it gave, so the fit is the same. The
# merges are found by a short fingerprint of the partition and told apart
# by all their arguments, so that two that share a fingerprint are still
# two. The counts need no place in the fingerprint: `kTo` is the fit's k in
# every merge of a fit, and `kFrom` nearly always follows from the
# partition. Not always, so they are compared: a crossover's overlap may
# leave a set fewer clusters than k, merged from k with the top ones empty,
# and a finer search may end with an empty cluster, so that the same labels
# can come with two counts. The partitions kept stop at about `units`
# labels in all, so that the memory stays that of a few dozen partitions of
# the largest networks.
rememberedMerges <- function(merge = mergeDownTo, units = 2e6) {
  seen <- new.env(hash = TRUE, parent = emptyenv())
  kept <- 0
  function(model, partition, kFrom, kTo) {
    asked <- lapply(list(partition, kFrom, kTo), as.integer)
    key <- sprintf("%.0f", sum(as.double(asked[[1]]) * seq_along(asked[[1]])))
    bucket <- seen[[key]]
    for (entry in bucket) {
      if (identical(entry$asked, asked)) return(entry$merged)
    }
    merged <- merge(model, partition, kFrom, kTo)
    if (kept < units) {
      assign(key, c(bucket, list(list(asked = asked, merged = merged))), envir = seen)
      kept <<- kept + length(merged)
    }
    merged
  }
}

# The searches of a round: every start with its own stream, in one call
# under a sequential plan (nothing exported) or when the round is less work
# than `localWork` (searches times cells), else in one call per worker
# (workerRound(); `shared`: the fit's network as sent to the workers).
#
# Under a time limit (`deadline`, a time of proc.time()) the searches run
# one at a time and stop at the limit, after `atLeast` of them (in the first
# chunk, under another plan): every search has its own stream, so this gives
# the same searches as one call. Workers are given the time that remains
# when the round is sent (their clocks count from their own start), each
# stops its chunk there, and a search not run is NULL in the result, which
# keeps the order of the starts.
searchRound <- function(model, starts, maxNoImprove, progress, localWork = 0,
                        deadline = Inf, atLeast = 1L, shared = NULL) {
  seeds <- streamSeeds(length(starts))
  if (sequentialPlan() || length(starts) * networkCells(model$net) < localWork) {
    if (is.finite(deadline)) {
      return(searchesUntil(model, starts, seeds, maxNoImprove, deadline, atLeast, progress))
    }
    runs <- searchFromEach(model, starts, seeds, maxNoImprove)
    progress(amount = length(starts))
    return(runs)
  }
  chunks <- parallel::splitIndices(length(starts), min(length(starts), future::nbrOfWorkers()))
  remaining <- max(0, deadline - proc.time()[["elapsed"]])
  runs <- workerRound(model, starts, seeds, chunks, maxNoImprove, remaining, atLeast, shared)
  progress(amount = sum(!vapply(runs, is.null, logical(1))))
  runs
}

# The searches from `starts`, one call each, until the time limit `deadline`
# (a time of proc.time()) once `atLeast` of them have run; NULL for a search
# not run. A search still running at the limit ends after the pass that
# reaches it, with the best partition it has (marked `timedOut`).
searchesUntil <- function(model, starts, seeds, maxNoImprove, deadline, atLeast, progress) {
  runs <- vector("list", length(starts))
  for (i in seq_along(starts)) {
    if (i > atLeast && pastDeadline(deadline)) break
    runs[i] <- searchFromEach(model, starts[i], seeds[i], maxNoImprove,
                              timeLimit = max(0, deadline - proc.time()[["elapsed"]]))
    progress(amount = 1L)
  }
  runs
}

# Criteria that equal the best up to rounding of the sums and the radii
# within which they are known, or, with `relTol`, that end within that share
# of the best: on a large network distinct optima a millionth apart are one
# answer at the scale of the network.
reachesBest <- function(criteria, radii, best, relTol = 0) {
  scale <- abs(best$criterion)
  !is.na(criteria) &
    criteria - radii <= best$criterion + best$radius + max(1e-9 * max(1, scale), relTol * scale)
}

# The count of rounds without progress, after a round whose best criterion
# is `criterion`, found by start `bestStart`, a new best if `improved`.
# Progress is a gain of more than `relTol` of the best when the search last
# made progress (`anchor`): gains are summed from there, so that many small
# ones in a row count once they add up. A smaller gain is kept as the best
# (the caller keeps it) but counts as a round without progress
# (`smallGains`). Without a tolerance every improvement is progress (the
# criteria compared may be bounds; the improvement itself was told exactly).
# `since`: the start that made the last progress.
progressState <- function() list(anchor = NULL, since = NA_integer_, quiet = 0L, smallGains = 0L)

countProgress <- function(state, criterion, bestStart, improved, relTol) {
  progressed <- improved && (is.null(state$anchor) || relTol == 0 ||
                               state$anchor - criterion > relTol * abs(state$anchor))
  if (progressed) {
    return(list(anchor = criterion, since = bestStart, quiet = 0L, smallGains = 0L))
  }
  state$quiet <- state$quiet + 1L
  if (improved) state$smallGains <- state$smallGains + 1L
  state
}

# The best partitions found so far (at most `size`), best first, each
# further than `closest` in adjusted Rand index from every better one: the
# parents of the crossovers. Near-copies of one local optimum would make
# children like their parents; parents from different optima recombine what
# each got right.
#
# Every round offers the elite its new searches, and most of the pool is the
# elite itself: each member carries the counts of its partition
# (`randCounts()`), made once, and two members are not compared again. The
# elite keeps its order, best first (order() keeps ties in place), so when
# the later of two members last joined or stayed, the earlier one was among
# those kept before it and the two were found apart under the closeness of
# that call, recorded on the elite.
updateElite <- function(elite, runs, size, closest) {
  apart <- identical(attr(elite, "closest"), closest)
  offered <- lapply(Filter(function(r) !is.na(r$criterion), runs), function(r) {
    r$member <- FALSE
    r
  })
  pool <- c(elite, offered)
  pool <- pool[order(vapply(pool, function(r) r$criterion, numeric(1)))]
  kept <- list()
  for (run in pool) {
    if (length(kept) >= size) break
    if (is.null(run$counts)) run$counts <- randCounts(run$partition)
    member <- apart && isTRUE(run$member)
    near <- FALSE
    for (q in kept) {
      if (member && q$member) next
      if (adjustedRandOf(q$counts, run$counts) >= closest) {
        near <- TRUE
        break
      }
    }
    if (!near) kept[[length(kept) + 1L]] <- run
  }
  kept <- lapply(kept, function(r) {
    r$member <- TRUE
    r
  })
  structure(kept, closest = closest)
}

# The adjusted Rand index of two partitions of the same units.
adjustedRand <- function(a, b) adjustedRandOf(randCounts(a), randCounts(b))

# What the adjusted Rand index needs of one partition: its clusters numbered
# by first unit, their number and the pairs of units within them.
randCounts <- function(clu) {
  labels <- match(clu, unique(clu))
  list(labels = labels, count = if (length(labels)) max(labels) else 0L,
       pairs = randPairs(tabulate(labels)))
}

randPairs <- function(counts) sum(as.double(counts) * (counts - 1)) / 2

# The index from the counts of two partitions. The pair counts are whole
# numbers, exact in doubles, and the divisions are those of the formula, so
# that the value is the same double whichever way the counts were made; a
# partition against itself gives 1 exactly, as the formula does.
adjustedRandOf <- function(a, b) {
  n <- length(a$labels)
  if (n < 2L) return(1)
  if (identical(a$labels, b$labels)) return(1)
  nb <- b$count
  both <- randPairs(tabulate((a$labels - 1L) * nb + b$labels, a$count * nb))
  rows <- a$pairs
  cols <- b$pairs
  expected <- rows * cols / randPairs(n)
  top <- (rows + cols) / 2 - expected
  if (top == 0) return(1)
  (both - expected) / top
}

# A search result with its criterion summed exactly.
exactRun <- function(model, run) {
  if (run$radius > 0) {
    run$criterion <- criterionOf(model, run$partition)
    run$radius <- 0
  }
  run
}

# Whether search result a has a strictly lower criterion than b, told from
# their radii where they are apart and from the exact sums otherwise.
lowerThan <- function(model, a, b) {
  if (is.na(a$criterion)) return(FALSE)
  if (is.null(b) || is.na(b$criterion)) return(TRUE)
  if (a$criterion + a$radius < b$criterion - b$radius) return(TRUE)
  if (a$criterion - a$radius > b$criterion + b$radius) return(FALSE)
  # The same partition under other cluster numbers has the same criterion.
  if (identical(canonicalLabels(a$partition), canonicalLabels(b$partition))) return(FALSE)
  exactRun(model, a)$criterion < exactRun(model, b)$criterion
}

# Clusters numbered by the first unit in each: equal for two partitions that
# differ only in the numbers of their clusters (the clusters of different
# sets have different numbers in both).
canonicalLabels <- function(clu) match(clu, unique(clu))

# Without a time limit the clock is not read: a fit asks at every start.
pastDeadline <- function(deadline) deadline < Inf && proc.time()[["elapsed"]] >= deadline

# When the search must end, for a fit that began at `began` (a time of
# proc.time()) to end within `maxTime`: the fit built from the best
# partition after the search is part of the time too.
searchDeadline <- function(model, began, maxTime) {
  if (is.infinite(maxTime)) return(Inf)
  began + maxTime - finishSeconds(model)
}

# Foreseen seconds of the work after the search: the exact criterion of the
# best partition, and the fit built from it (buildFit(): its criterion, the
# densities and counts of the K^2 R blocks), each a reading of the network
# and its units. The rates are of the shared machine of 2026 (20,000 units,
# 60,000 ties: 0.03 s at k = 20, 0.09 s at k = 100), rounded up.
finishSeconds <- function(model) {
  0.02 + 5e-7 * (storedCells(model$net) + length(model$net$unitNames)) +
    5e-6 * sum(model$k)^2 * relationCount(model$net)
}

# The best search result over the rounds, with the criterion and kind of
# every start, and how the search went. The time limit counts from `began`
# (the call of kmBlock()). A search running at the limit ends after its
# pass; a start, a k-means try or an embedding that its cost, measured or
# foreseen, would carry past the limit is not begun (a fit makes at least
# one start and searches it), so that a fit ends within a pass of the limit
# plus what a foreseen cost underestimates; it then says it stopped at the
# time limit. `warm`: fits of neighbouring numbers of clusters whose splits
# or merges are starts of the first round besides the fresh ones.
# `embedding`: where the embedding of the units comes from, if not made
# here (selectK() makes one for all k). `exact`: whether the best's
# criterion is summed exactly at the end; a light fit of selectK() keeps
# it to within its radius, as the search knows it, since the fit is
# summed exactly once it is kept (completeFit()) and most are not.
searchRounds <- function(model, userStart, nStart, maxNoImprove, control, progress,
                         warm = NULL, embedding = NULL, began = proc.time()[["elapsed"]],
                         exact = TRUE) {
  deadline <- searchDeadline(model, began, control$maxTime)
  # Whether there is time left for `seconds` more work. Without a time limit
  # the foreseen seconds are not worked out (a crossover foresees its merge).
  affords <- function(seconds) deadline == Inf || !pastDeadline(deadline - seconds)
  # In doubles: searches times units passes the integers on large networks.
  units <- sum(as.numeric(model$net$setSizes))
  # The bar shows how far the search is from its end: the nearest of its
  # stopping rules (the agreement of the fresh starts, the rounds without
  # improvement, the cap on starts, the time limit), in percent. The number
  # of searches a fit needs is not known beforehand, so the searches
  # themselves only keep the bar alive.
  bar <- if (progress) progressr::progressor(steps = 100L) else function(...) NULL
  shown <- 0L
  advanceTo <- function(fraction, searches) {
    pct <- as.integer(floor(100 * min(1, max(0, fraction))))
    if (pct > shown) {
      bar(amount = pct - shown, message = sprintf("%d searches", searches))
      shown <<- pct
    }
  }
  step <- function(amount) bar(amount = 0)
  if (all(model$k < 2L)) return(onlyPartition(model, maxNoImprove, advanceTo, deadline))
  # Under a time limit that the embedding and the first k-means try would
  # overrun, the fit goes without them: its fresh starts are uniform random
  # ones, and it says so.
  embedded <- TRUE
  embedding <- if (is.null(embedding)) {
    profiles <- unitProfiles(model$net)
    if (!is.finite(deadline) || affords(informedStartSeconds(profiles, model$k))) {
      spectralEmbedding(profiles, model$k)
    } else {
      embedded <- FALSE
      control$informedShare <- 0
      list(profiles = profiles, k = model$k, embedding = vector("list", length(model$k)))
    }
  } else {
    embedding(model, affords = if (is.finite(deadline)) affords)
  }
  if (isFALSE(embedding$embedded)) {
    embedded <- FALSE
    control$informedShare <- 0
  }
  profiles <- embedding$profiles
  embedding$dense <- lapply(profiles, denseProfiles)
  fineEmbeddings <- list()
  mergeOnce <- rememberedMerges()
  # The network as the workers hold it, sent once in the fit (a reference
  # here: nothing is copied or sent under a sequential plan).
  shared <- sharedNetwork(model$net)
  on.exit(cancelOutstanding(shared), add = TRUE)
  # Fresh starts: informed ones (k-means of the embedding), of which a share
  # comes down from a fit with two or three times the clusters, merged
  # greedily down to k; and uniform random ones. The shares hold over all
  # the fresh starts of the later rounds, not round by round: a round of two
  # starts cannot hold 80% of anything, and rounding each round on its own
  # gave no random start at all under the defaults. What a round falls short
  # of is made up in the next. At the time limit no more are made, past the
  # first `atLeast` (a fit needs one).
  ledger <- c(fresh = 0, informed = 0, merged = 0)
  # The first informed start is the plain one (k dimensions, the best of
  # several k-means runs); the others vary the embedding, so that they are
  # not near-copies of it.
  madeClassic <- FALSE
  # Seconds of the cheapest informed start made so far (one k-means try of a
  # varied start): one that the clock would not allow is not made, or is
  # made a random one where a start is needed.
  informedCost <- 0
  fresh <- function(count, merging = TRUE, share = control$informedShare, atLeast = 0L,
                    booked = TRUE) {
    roundHalfUp <- function(x) floor(x + 0.5 + 1e-9)
    nInformed <- if (booked) {
      min(count, max(0, roundHalfUp((ledger[["fresh"]] + count) * share) - ledger[["informed"]]))
    } else {
      roundHalfUp(count * share)
    }
    # Under a time limit, finer fits whose embeddings the clock would not
    # allow are not begun.
    fineAffordable <- !is.finite(deadline) ||
      affords(fineStartSeconds(model, profiles, fineEmbeddings))
    nMerged <- if (booked && merging && !pastDeadline(deadline) && fineAffordable) {
      min(nInformed, max(0, roundHalfUp((ledger[["informed"]] + nInformed) * control$mergedShare) -
                            ledger[["merged"]]))
    } else {
      0
    }
    nInformed <- as.integer(nInformed)
    nMerged <- as.integer(nMerged)
    factors <- 2L + seq_len(nMerged) %% 2L
    for (f in setdiff(unique(factors), as.integer(names(fineEmbeddings)))) {
      fineEmbeddings[[as.character(f)]] <<- spectralEmbedding(profiles, fineK(model, f))
    }
    later <- nMerged > 0L && finerLater(model, control, deadline)
    merged <- mergedStarts(model, factors, fineEmbeddings, maxNoImprove, control, deadline,
                           mergeOnce, shared, later)
    if (!later) merged <- Filter(Negate(is.null), merged)
    kinds <- rep(c("informed", "random"), c(nInformed - nMerged, count - nInformed))
    # Without a time limit no finer search is left out.
    if (!later) nMerged <- length(merged)
    made <- list()
    madeKinds <- character(0)
    for (kind in kinds) {
      informed <- kind == "informed"
      if (!affords(if (informed) informedCost else 0)) {
        if (nMerged + length(made) >= atLeast) break
        informed <- FALSE
        kind <- "random"
      }
      startedAt <- proc.time()[["elapsed"]]
      made[[length(made) + 1L]] <- freshStart(model, embedding, informed, control, deadline,
                                              varied = informed && madeClassic)
      if (informed) {
        took <- proc.time()[["elapsed"]] - startedAt
        # The plain start makes up to five tries: a varied one makes one.
        informedCost <<- if (madeClassic) {
          min(informedCost, took)
        } else {
          min(took, kmeansTrySeconds(profiles, model$k))
        }
      }
      madeClassic <<- madeClassic || informed
      madeKinds <- c(madeKinds, kind)
    }
    type <- c(rep("merged", nMerged), madeKinds)
    if (booked) {
      ledger <<- ledger + c(length(type), sum(type != "random"), nMerged)
    }
    # Finer fits on the workers come in when the round is built (`later`),
    # first as always.
    if (later) return(list(clu = made, type = type, later = merged))
    list(clu = c(merged, made), type = type)
  }

  # `count` starts of one kind from `make`, in order; under a time limit one
  # is not made where the last of its kind took longer than the time left
  # (a crossover merges down from up to k^2 clusters, a split-merge move
  # bisects a cluster's profiles: seconds on a large network); one that
  # `make` foresees would overrun it gives as NULL, and the next is tried.
  lastCost <- c(perturbed = 0, "split-merge" = 0, crossover = 0)
  timedStarts <- function(kind, count, make) {
    out <- list()
    for (i in seq_len(count)) {
      if (!affords(lastCost[[kind]])) break
      startedAt <- proc.time()[["elapsed"]]
      made <- make(i)
      if (is.null(made)) next
      out[[length(out) + 1L]] <- made
      lastCost[[kind]] <<- proc.time()[["elapsed"]] - startedAt
    }
    out
  }
  elite <- list()
  criteria <- numeric(0)
  radii <- numeric(0)
  types <- character(0)
  keys <- character(0)
  best <- NULL
  bestStart <- NA_integer_
  rounds <- 0L
  # Progress at the scale of the network (kmControl(relTol =)): the quiet
  # count runs from the last gain above the tolerance.
  gains <- progressState()
  stop <- "maxStarts"
  # Searches that the time limit ended before they settled.
  timedOut <- 0L
  # Fresh starts that reached the best, each distinct start once (its key,
  # the partition and the view it came from): copies of one start that reach
  # it are one piece of evidence, not several.
  independentAgreeing <- function() {
    isFresh <- types %in% freshKinds
    length(unique(keys[isFresh][reachesBest(criteria[isFresh], radii[isFresh], best,
                                            control$relTol)]))
  }
  repeat {
    rounds <- rounds + 1L
    room <- control$maxStarts - length(criteria)
    if (rounds == 1L) {
      # The first two rounds are cheap: a network whose fresh starts agree at
      # once, and whose best partition the moves of the second round do not
      # improve, needs no finer fits.
      # Its fresh starts are all informed: random ones take many passes to
      # converge, and seldom to the best partition.
      first <- fresh(nStart, merging = FALSE, share = if (control$informedShare > 0) 1 else 0,
                     atLeast = if (is.null(userStart)) 1L else 0L, booked = FALSE)
      # Warm starts from the fits of neighbouring k (selectK()) come last,
      # so that a fit without them draws what it always drew.
      warmClu <- warmStarts(model, warm, embedding, control)
      starts <- c(if (!is.null(userStart)) list(userStart), first$clu, warmClu)
      kinds <- c(if (!is.null(userStart)) "user", first$type, rep("warm", length(warmClu)))
    } else {
      more <- fresh(control$nFresh, merging = rounds > 2L)
      # Shares from a third to twice the setting: small kicks and large ones.
      perturbed <- timedStarts("perturbed", control$nPerturb, function(i) {
        perturbStart(model, best$partition, control$perturbShare * stats::runif(1L, 1 / 3, 2))
      })
      split <- timedStarts("split-merge", control$nSplitMerge, function(i) {
        splitMergeStart(model, best$partition, embedding, control)
      })
      # Two of the elite, the better ones more often.
      cross <- if (length(elite) > 1L) {
        timedStarts("crossover", control$nCross, function(i) {
          pair <- sample.int(length(elite), 2L, prob = rev(seq_along(elite)))
          crossoverStart(model, elite[[pair[1]]]$partition, elite[[pair[2]]]$partition,
                         affords, mergeOnce)
        })
      }
      starts <- c(if (!is.null(more$later)) more$later(), more$clu, perturbed, split, cross)
      kinds <- c(more$type, rep("perturbed", length(perturbed)),
                 rep("split-merge", length(split)), rep("crossover", length(cross)))
    }
    if (length(starts) > room) {
      starts <- starts[seq_len(room)]
      kinds <- kinds[seq_len(room)]
    }
    if (!length(starts)) break
    # A fresh start is evidence once per partition and view: copies of one
    # view's partition are one start, while two views of the units that give
    # the same partition are two.
    startKeys <- vapply(starts, function(clu) paste(partitionKey(clu), attr(clu, "view")), "")
    starts <- lapply(starts, function(clu) {
      attr(clu, "view") <- NULL
      clu
    })
    runs <- searchRound(model, starts, maxNoImprove, step, control$localWork, deadline,
                        atLeast = if (is.null(best)) 1L else 0L, shared = shared)
    # Searches the deadline stopped come back as NULL in their places.
    done <- which(!vapply(runs, is.null, logical(1)))
    runs <- runs[done]
    kinds <- kinds[done]
    timedOut <- timedOut + sum(vapply(runs, function(r) isTRUE(r$timedOut), logical(1)))
    keys <- c(keys, startKeys[done])
    criteria <- c(criteria, vapply(runs, function(r) r$criterion, numeric(1)))
    radii <- c(radii, vapply(runs, function(r) r$radius, numeric(1)))
    types <- c(types, kinds)
    elite <- updateElite(elite, runs, control$eliteSize, control$eliteCloseness)
    improved <- FALSE
    for (j in seq_along(runs)) {
      if (lowerThan(model, runs[[j]], best)) {
        best <- runs[[j]]
        bestStart <- length(criteria) - length(runs) + j
        improved <- TRUE
      }
    }
    if (is.null(best)) {
      argError("every start gave a criterion that is not a number; check the tie values and weights")
    }
    gains <- countProgress(gains, best$criterion, bestStart, improved, control$relTol)
    quiet <- gains$quiet
    # Searches after the one that made the last progress, in its round and
    # later.
    settled <- (length(criteria) - gains$since) * units >= control$quietWork
    freshTypes <- types %in% freshKinds
    agreeing <- independentAgreeing()
    independent <- length(unique(keys[freshTypes]))
    # A best that no distinct fresh start has reached is one search's word
    # for it: the later rounds, which start from it, have found nothing better
    # yet, but fresh evidence has not come; the search waits three times as
    # long before it takes the quiet rounds as the answer.
    quietLimit <- if (agreeing > 0L) control$maxQuiet else 3 * control$maxQuiet
    share <- function(a, b) if (b > 0) a / b else 1
    settledShare <- share((length(criteria) - gains$since) * units, control$quietWork)
    advanceTo(max(share(length(criteria), control$maxStarts),
                  share(proc.time()[["elapsed"]] - began, control$maxTime),
                  min(share(quiet, quietLimit), settledShare),
                  min(share(agreeing, max(control$agree, control$agreeShare * independent)),
                      share(quiet, control$patience), settledShare)),
              length(criteria))
    if (agreeing >= control$agree && agreeing >= control$agreeShare * independent &&
        quiet >= control$patience && settled) {
      stop <- "agreement"
      break
    }
    if (quiet >= quietLimit && settled) {
      stop <- "noImprovement"
      break
    }
    if (length(criteria) >= control$maxStarts) break
    if (pastDeadline(deadline)) {
      stop <- "maxTime"
      break
    }
    if (control$nFresh + control$nPerturb + control$nSplitMerge + control$nCross == 0L) {
      stop <- "firstRound"
      break
    }
  }
  advanceTo(1, length(criteria))
  if (exact) best <- exactRun(model, best)
  criteria[bestStart] <- best$criterion
  radii[bestStart] <- best$radius
  list(best = best, criteria = criteria, types = types, bestStart = bestStart,
       summary = searchSummary(criteria, radii, types, keys, best, rounds, quiet, stop,
                               independentAgreeing(), control$relTol, gains$smallGains,
                               timedOut, embedded))
}

freshKinds <- c("merged", "informed", "random", "unique")

# With one cluster in every set there is one partition: one search (which
# gives its criterion and densities) settles the fit, whatever the start.
onlyPartition <- function(model, maxNoImprove, advanceTo, deadline = Inf) {
  clu <- clusterOffsets(model$k)[unitSets(model$net$setSizes)] + 1L
  best <- exactRun(model, searchRound(model, list(clu), maxNoImprove, function(...) NULL,
                                      deadline = deadline)[[1]])
  advanceTo(1, 1L)
  list(best = best, criteria = best$criterion, types = "unique", bestStart = 1L,
       summary = searchSummary(best$criterion, 0, "unique", partitionKey(clu), best, 1L, 0L,
                               "unique", 1L))
}

# How the search went, told in the terms a user can act on: the fresh
# starts, and how many of them were distinct partitions (independent
# evidence); how many of those reached the best criterion, to within the
# share `relTol` of it (`agreeing`) and to rounding (`exact`), and how far
# the others ended (the median and the worst gap above the best, of each
# distinct start's best search); why the search stopped, and whether that
# was a cap (`short`) rather than the search settling by itself.
# `smallGains`: improvements below the tolerance since the last one above it.
# `timedOut`: searches the time limit ended before they settled; `embedded`:
# FALSE when the time limit left no room for the embedding of the units, so
# that no informed start was made.
searchSummary <- function(criteria, radii, types, keys, best, rounds, quiet, stop, agreeing,
                          relTol = 0, smallGains = 0L, timedOut = 0L, embedded = TRUE) {
  isFresh <- types %in% freshKinds
  reached <- reachesBest(criteria, radii, best, relTol)
  byStart <- factor(keys[isFresh], unique(keys[isFresh]))
  ends <- tapply(criteria[isFresh], byStart, min)
  hit <- tapply(reached[isFresh], byStart, any)
  exact <- tapply(reachesBest(criteria, radii, best)[isFresh], byStart, any)
  gaps <- as.vector(ends[!hit]) - best$criterion
  gaps <- gaps[!is.na(gaps)]
  # The words name the tolerance where it decided the stop: smaller gains
  # in the rounds counted as without improvement, or distinct starts that
  # agreed within it but not exactly.
  nExact <- sum(exact, na.rm = TRUE)
  stopped <- switch(stop,
    agreement = if (agreeing > nExact) {
      sprintf("agreement within %s of the best (%d distinct fresh starts, %d exactly)",
              format(relTol), agreeing, nExact)
    } else {
      "agreement"
    },
    noImprovement = if (smallGains > 0L) {
      sprintf("%d rounds without improvement of more than %s of the criterion (%d smaller gains kept)",
              quiet, format(relTol), smallGains)
    } else {
      sprintf("%d rounds without improvement", quiet)
    },
    maxStarts = "the cap on starts",
    maxTime = "the time limit",
    firstRound = "the end of the first round",
    unique = "the only partition")
  list(rounds = rounds, starts = length(criteria),
       fresh = sum(isFresh), independent = length(ends), agreeing = agreeing,
       exact = nExact, reached = sum(reached),
       gapMedian = if (length(gaps)) stats::median(gaps) else NA_real_,
       gapWorst = if (length(gaps)) max(gaps) else NA_real_,
       relTol = relTol, smallGains = as.integer(smallGains),
       stop = stop, stopped = stopped, short = stop %in% c("maxStarts", "maxTime"),
       timedOut = as.integer(timedOut), embedded = embedded)
}

# A fingerprint of a partition up to the numbers of its clusters: two sums
# of its canonical labels under fixed pseudo-random weights of the units,
# equal for the same partition however numbered and, in practice, different
# for any two others. The weights are no linear function of the unit's
# index, so that moves of units that balance in the index do not cancel. A
# string of n labels per start would cost memory on large networks.
partitionKey <- function(clu) {
  lab <- canonicalLabels(clu)
  w <- keyWeights(length(lab))
  sprintf("%.17g %.17g", sum(lab * w$first), sum(lab * w$second))
}

# The weights of partitionKey() for n units, made once for the n of the
# last call: a fit takes the key of every start, all of one length.
keyWeights <- local({
  kept <- list(first = numeric(0), second = numeric(0))
  function(n) {
    if (length(kept$first) != n) {
      i <- seq_len(n)
      kept <<- list(first = (sin(i) * 43758.5453) %% 1,
                    second = (sqrt(i + 0.5) * 7919.0137) %% 1)
    }
    kept
  }
})
