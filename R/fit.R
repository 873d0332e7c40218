# Fitting: kmBlock() and its control list, the starting partitions and the
# restarts run through future.apply.

#' Tuning knobs of the restarts
#'
#' @param informedShare Share of the `nStart` starts that are informed
#'   (clustering of the units' tie profiles) rather than uniform random
#'   partitions; a number in \[0, 1\].
#' @param nPerturb Number of perturbed restarts run after the first starts:
#'   each starts from the best partition found so far with a share
#'   `perturbShare` of the units of every set moved to random clusters
#'   (an iterated local search). 0 turns them off.
#' @param perturbShare Share of the units moved in a perturbed restart.
#' @param perturbBatch Perturbed restarts per round; the rounds run one after
#'   the other, the restarts of a round in parallel. The result does not
#'   depend on the number of workers, only on this setting.
#' @param kmeansIterMax Iterations of [stats::kmeans()] for an informed start.
#' @param maxBytes Largest size in bytes of the dense tie and weight arrays
#'   (16 n^2 R for n units and R relations) that is accepted before any
#'   conversion; larger networks are refused early.
#' @return A list of class `"kmControl"`.
#' @seealso [kmBlock()]
#' @examples
#' kmControl(informedShare = 0.25)
#' @export
kmControl <- function(informedShare = 0.5, nPerturb = 20L, perturbShare = 0.2,
                      perturbBatch = 5L, kmeansIterMax = 30L,
                      maxBytes = getOption("Tessarin.maxBytes", 4e9)) {
  checkedControl(list(informedShare = informedShare, nPerturb = nPerturb,
                      perturbShare = perturbShare, perturbBatch = perturbBatch,
                      kmeansIterMax = kmeansIterMax, maxBytes = maxBytes))
}

# The control settings checked field by field; `prefix` names where they
# came from in the messages.
checkedControl <- function(x, prefix = "") {
  nm <- function(field) paste0(prefix, field)
  structure(list(
    informedShare = checkNumber(x$informedShare, nm("informedShare"), 0, 1),
    nPerturb = checkCount(x$nPerturb, nm("nPerturb"), 0L),
    perturbShare = checkNumber(x$perturbShare, nm("perturbShare"), 0, 1),
    perturbBatch = checkCount(x$perturbBatch, nm("perturbBatch"), 1L),
    kmeansIterMax = checkCount(x$kmeansIterMax, nm("kmeansIterMax"), 1L),
    maxBytes = checkNumber(x$maxBytes, nm("maxBytes"), 1)
  ), class = "kmControl")
}

# A control list may have been edited since kmControl() made it: checked
# again where it is used.
useControl <- function(control) {
  if (!inherits(control, "kmControl")) {
    argError("`control` must come from kmControl(); found %s", describeObject(control))
  }
  checkedControl(control, "control$")
}

#' @export
print.kmControl <- function(x, ...) {
  cat("Restart control: informed share ", x$informedShare, ", ",
      x$nPerturb, " perturbed restarts (", 100 * x$perturbShare,
      "% of units moved, rounds of ", x$perturbBatch, "), k-means iterations ",
      x$kmeansIterMax, ", size limit ", format(x$maxBytes), " bytes\n", sep = "")
  invisible(x)
}

#' Fit a stochastic blockmodel by a local search from many starts
#'
#' Finds the partition of the units that minimises the blockmodel criterion,
#' the weighted negative Bernoulli log-likelihood of the tie values under the
#' block densities plus, for every unit, minus the log of its cluster's share
#' of its set (times `weightClusterSize`). Each start is improved by
#' randomised reassignment passes until `maxNoImprove + 1` consecutive passes
#' bring no strict improvement; the fit keeps the best result over all starts.
#'
#' @section Inputs:
#' `network` may be
#' * a square matrix (one relation) or an n x n x R array (R relations);
#' * a list of square matrices of the same size, one per relation (names of
#'   the list become relation names);
#' * an `igraph` graph or a list of them (converted by
#'   `igraph::as_adjacency_matrix(g, attr = attr, sparse = FALSE)`), a
#'   `network` object (`as.matrix(x, attrname = attr)`) or a sparse `Matrix`
#'   (densified after its size is checked against
#'   `getOption("Tessarin.maxBytes", 4e9)` bytes);
#' * a rectangular matrix or n1 x n2 x R array, read as a two-mode network:
#'   rows and columns are two sets, ties run only from rows to columns. Inside
#'   the package it becomes an (n1 + n2)-unit network whose within-set cells
#'   and column-to-row cells have weight 0, so each tie is counted once; their
#'   blocks are `NA` in the output. A bipartite `network` object, and a
#'   bipartite igraph graph (one with a vertex attribute `type`; rows are the
#'   vertices of type `FALSE`), are read as their incidence matrix.
#'
#' Unit names come from the row names (and column names of a two-mode
#' network), relation names from the third dimnames or the list names. Tie
#' values must lie in \[0, 1\]; they are read as Bernoulli probabilities.
#' `setSizes` splits the units of a square network into linked sets (set 1
#' first): each set has its own clusters and `k` gives their number per set.
#'
#' Missing ties (`NA`) are refused (`na = "fail"`, the error names the first
#' one) unless `na = "absent"`: a missing cell then gets value 0 and weight 0,
#' so it plays no part in the criterion. Block densities are unweighted means
#' of all cells of a block, so such cells still enter the densities as 0: with
#' many missing cells the densities are biased toward 0. The same holds for
#' cells given weight 0 through `weights`.
#'
#' @section Density bounds:
#' With `borderType = "inside"` every block density is held inside
#' \[`lower`, `upper`\] (a hypothesis such as "this block is dense, that one
#' empty": `lower = 0.5` on the first, `upper = 0.05` on the second); with
#' `"outside"` a density strictly between the bounds is moved to the nearer
#' bound (the interval is excluded). `lower` and `upper` are K x K x R arrays
#' (K x K matrices for one relation, or a single number for every block), K
#' the total number of clusters in the order of `k`; `NA` means no bound. A
#' lower bound above its upper bound is refused. Under `"outside"` a block
#' without either bound keeps its estimate, and one with a single bound
#' excludes everything beyond it (`lower = 0.3` alone moves densities above
#' 0.3 down to 0.3). Under
#' `diagonal = "separate"`, `diagonalLower` and `diagonalUpper` (K x R) bound
#' the diagonal densities; under `"inside"` an absent diagonal bound counts as
#' `eps` or `1 - eps`. Finite bounds are kept `eps` away from 0 and 1.
#' Because bounds refer to cluster numbers, a fit with bounds keeps the
#' numbering of the search; without bounds the clusters of each set are
#' renumbered by decreasing size (ties by the first unit), so that the same
#' partition always prints the same.
#'
#' @section Starts:
#' The `nStart` starts mix informed and uniform random partitions (share set
#' by [kmControl()], half by default): the first informed start cuts a Ward
#' hierarchical clustering of the units' tie profiles (each unit's row and
#' column across all relations, counted cells only, within its set), the
#' others are k-means clusterings of the same profiles from random centres;
#' the random starts give every cluster at least one unit. A partition given
#' as `start` is tried as well. Then come `nPerturb` perturbed restarts (20 by
#' default, in rounds of 5): each restarts the search from the best partition
#' so far with 20% of the units of every set moved to random clusters, which
#' lets the search leave a local optimum that all nearby starts fall into.
#' All starts are drawn from R's generator, so `set.seed()` fixes the fit.
#'
#' How often the default fit (20 starts and 20 perturbed restarts) reaches
#' the best criterion seen in all runs, including five runs of 100 starts and
#' 100 perturbed restarts each, over 50 seeds:
#' * planted one-mode network, 60 units, 3 clusters of weak contrast: 50 of
#'   50 (40 random starts alone: 25 of 50; 40 mixed starts without
#'   perturbed restarts: 41 of 50);
#' * planted two-mode network, 30 x 24 units, 3 + 2 clusters: 50 of 50
#'   (40 random starts: 14; 40 mixed starts: 30);
#' * the 34-unit karate-club network (`igraph::make_graph("Zachary")`),
#'   4 clusters: 49 of 50, the other fit 2.2 above the best (40 random
#'   starts: 3 of 50, on average 8.7 above; 40 mixed starts: 3 of 50);
#' * the same network with 3 clusters: 29 of 50, on average 1.5 above the
#'   best (40 random starts: 25 of 50; 40 starts and 40 perturbed restarts:
#'   40 of 50). For such rugged problems raise `nStart` and `nPerturb`.
#'
#' @section Parallel restarts:
#' The starts run through [future.apply::future_lapply()] with
#' `future.seed = TRUE`, so the plan chosen by the user decides where they
#' run and `set.seed(s)` gives the same fit under every plan and number of
#' workers: `future::plan(future::multisession, workers = 4)` uses local
#' cores; `future::plan(future::cluster, workers = c("node1", "node2"))` runs
#' R sessions on other machines over SSH (Tessarin must be installed there);
#' a `future.batchtools` plan sends the starts to a scheduler. The package
#' never sets a plan itself. With `progress = TRUE` a [progressr::progressor()]
#' signals one step per start; show it with `progressr::handlers()` and
#' `progressr::with_progress()` (or `progressr::handlers(global = TRUE)`).
#'
#' An interrupt (Ctrl-C) stops the fit: the search checks for it before every
#' pass, and the outstanding starts are cancelled. Under `multisession` and
#' `multicore` plans their workers are interrupted as well, so they are free
#' for the next call; the interrupt is then reported as an error of
#' future.apply ("future_lapply() interrupted ..."). Under a `cluster` plan
#' future interrupts remote workers only when the plan allows it
#' (`plan(cluster, workers = ..., interrupts = TRUE)`); otherwise a remote
#' worker finishes the start it is running. A time limit
#' ([setTimeLimit()], `R.utils::withTimeout()`) that expires during the search
#' ends it with R's error "reached elapsed time limit", as in R code.
#'
#' @param network The network: a matrix, a 3-D array, a list of matrices, an
#'   igraph graph or list of graphs, a `network` object, a sparse `Matrix`, or
#'   a rectangular (two-mode) matrix; see Inputs.
#' @param k Number of clusters per set: one whole number per set, or one for
#'   all sets.
#' @param ... Not used; a misspelt argument name is reported.
#' @param setSizes Sizes of the linked sets of a square network, in unit
#'   order; `NULL` for one set (or a two-mode network).
#' @param diagonal Treatment of the diagonal cells (self-ties): `"ignore"`
#'   (default), `"same"` (ordinary cells of their block) or `"separate"` (own
#'   density per cluster and relation; `"seperate"` is accepted too).
#' @param weightClusterSize Multiplier of the cluster-size term (0 leaves the
#'   likelihood alone).
#' @param borderType `"none"` (default), `"inside"` or `"outside"`: how the
#'   density bounds apply; see Density bounds.
#' @param lower,upper Lower and upper bounds of the block densities.
#' @param diagonalLower,diagonalUpper Bounds of the diagonal densities under
#'   `diagonal = "separate"`.
#' @param eps Margin that keeps block densities away from 0 and 1 when not
#'   regularising: a density below `eps` becomes `eps`, one above `1 - eps`
#'   becomes `1 - eps`. Must lie in (0, 0.5); default `1e-4`.
#' @param maxNoImprove Passes without improvement tolerated before a start is
#'   given up; the search of a start ends after `maxNoImprove + 1` consecutive
#'   passes without strict improvement. Default 10.
#' @param regularize If `TRUE`, each block density is shrunk toward the
#'   density of its superblock (the whole pair of sets) as
#'   (sum + p) / (cells + 1), and `eps` is not applied. Refused when a
#'   superblock is all 0 or all 1 in a relation, where this gives densities of
#'   exactly 0 or 1.
#' @param nStart Number of starts drawn (informed and random); default 20.
#'   The perturbed restarts of [kmControl()] come on top.
#' @param start Optional starting partition of your own, tried in addition
#'   to the `nStart` starts: a vector of cluster numbers (1 to K, the clusters
#'   of each set after those of the set before), a list of per-set labels, or
#'   a fit.
#' @param weights Optional cell weights, same shape as `network`, finite and
#'   at least 0; a cell of weight 0 is not counted in the criterion.
#' @param unitWeights Optional weights of the units in the cluster-size term.
#' @param na `"fail"` (default) or `"absent"`: treatment of missing ties.
#' @param attr Edge attribute holding tie values of graph inputs (`NULL`:
#'   1 per edge).
#' @param control Restart settings from [kmControl()].
#' @param progress If `TRUE`, report progress through progressr.
#' @return An object of class `"tessarinFit"`, a list with
#'   * `partition`: cluster of each unit (1 to K, named by unit);
#'   * `clusters`: the same per set, labels 1 to k within each set;
#'   * `k`: clusters per set; `IM`: block densities, K x K x R with
#'     dimnames (clusters, clusters, relations), `NA` for blocks without
#'     counted cells; `diagonalDensities`: K x R under `"separate"`, else
#'     `NULL`;
#'   * `criterion`: criterion of the partition; `criteria`: best criterion of
#'     every start and perturbed restart, `startType` its kind (`"user"`,
#'     `"informed"`, `"random"`, `"perturbed"`) and `bestStart` the index of
#'     the chosen one;
#'   * `sets`: set sizes and names; `settings`: the settings used;
#'     `call`.
#' @seealso [blockCriterion()], [blockDensities()], [selectK()],
#'   [simulateBlockmodel()], [plot.tessarinFit()]
#' @examples
#' set.seed(1)
#' sim <- simulateBlockmodel(clusterSizes = c(8, 7),
#'                           densities = matrix(c(0.8, 0.1, 0.1, 0.7), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 6)
#' fit
#' table(fit$partition, sim$partition)
#'
#' # two-mode network: a 12 x 9 incidence matrix
#' inc <- simulateBlockmodel(clusterSizes = list(c(6, 6), c(5, 4)),
#'                           densities = matrix(c(0.9, 0.1, 0.2, 0.8), 2),
#'                           twoMode = TRUE)
#' kmBlock(inc$network, k = c(2, 2), nStart = 6)
#' @export
kmBlock <- function(network, k, ..., setSizes = NULL, diagonal = "ignore",
                    weightClusterSize = 1, borderType = "none", lower = NULL,
                    upper = NULL, diagonalLower = NULL, diagonalUpper = NULL,
                    eps = 1e-4, maxNoImprove = 10L, regularize = FALSE,
                    nStart = 20L, start = NULL, weights = NULL,
                    unitWeights = NULL, na = "fail", attr = NULL,
                    control = kmControl(), progress = FALSE) {
  call <- match.call()
  checkDots(...)
  if (missing(k) || is.null(k)) {
    argError("`k` is missing; give the number of clusters per set")
  }
  control <- useControl(control)
  maxNoImprove <- checkCount(maxNoImprove, "maxNoImprove", 0L)
  nStart <- checkCount(nStart, "nStart", 0L)
  progress <- checkFlag(progress, "progress")
  if (nStart == 0L && is.null(start)) {
    argError("`nStart` is 0 and no `start` was given; at least one start is needed")
  }
  oldOptions <- options(Tessarin.maxBytes = control$maxBytes)
  on.exit(options(oldOptions), add = TRUE)
  model <- prepareModel(network, k, setSizes, diagonal, weightClusterSize,
                        borderType, lower, upper, diagonalLower, diagonalUpper,
                        eps, regularize, weights, unitWeights, na, attr)
  starts <- makeStarts(model, nStart, control)
  if (!is.null(start)) {
    user <- asGlobalPartition(start, model$net, model$k, "start")
    starts$clu <- c(list(user$clu - 1L), starts$clu)
    starts$type <- c("user", starts$type)
  }
  nPerturb <- control$nPerturb
  p <- if (progress) progressr::progressor(steps = length(starts$clu) + nPerturb) else NULL
  runs <- runStarts(model, starts$clu, maxNoImprove, p)
  criteria <- vapply(runs, function(r) r$bestCf, numeric(1))
  types <- starts$type
  if (all(is.na(criteria))) {
    argError("every start gave a criterion that is not a number; check the tie values and weights")
  }
  best <- which.min(criteria)
  bestRun <- runs[[best]]
  # Iterated local search: rounds of restarts from the best partition so far
  # with a share of its units moved at random. Rounds have a fixed size, so
  # the result does not depend on the number of workers.
  done <- 0L
  while (done < nPerturb) {
    batch <- min(control$perturbBatch, nPerturb - done)
    perturbed <- lapply(seq_len(batch), function(i) {
      perturbStart(model, bestRun$bestClu, control$perturbShare)
    })
    more <- runStarts(model, perturbed, maxNoImprove, p)
    moreCriteria <- vapply(more, function(r) r$bestCf, numeric(1))
    criteria <- c(criteria, moreCriteria)
    types <- c(types, rep("perturbed", batch))
    if (any(!is.na(moreCriteria)) && min(moreCriteria, na.rm = TRUE) < bestRun$bestCf) {
      j <- which.min(moreCriteria)
      bestRun <- more[[j]]
      best <- length(criteria) - batch + j
    }
    done <- done + batch
  }
  clu <- bestRun$bestClu + 1L
  fit <- buildFit(model, clu, bestRun$bestCf, relabel = model$settings$borderType == "none")
  fit$criteria <- criteria
  fit$startType <- types
  fit$bestStart <- best
  fit$settings$maxNoImprove <- maxNoImprove
  fit$settings$nStart <- nStart
  fit$settings$control <- unclass(control)
  fit$call <- call
  fit
}

# The fit object of a partition (1-based global numbers) and its criterion.
buildFit <- function(model, clu, criterion, relabel = TRUE) {
  net <- model$net
  if (relabel) clu <- relabelPartition(clu, model$k)
  dens <- densitiesOf(model, clu)
  names(clu) <- net$unitNames
  k <- model$k
  names(k) <- net$setNames
  structure(list(
    partition = clu,
    clusters = perSetLabels(clu, model$k, net),
    k = k,
    IM = dens$IM,
    diagonalDensities = dens$diagonal,
    criterion = criterion,
    unitCriterion = unitScaleCriterion(model, unname(clu), criterion),
    sets = list(setSizes = stats::setNames(net$setSizes, net$setNames),
                twoMode = net$twoMode, inputDim = net$inputDim),
    counted = model$counted,
    settings = c(model$settings, list(bounds = model$bounds$given)),
    unitNames = net$unitNames,
    relationNames = net$relNames
  ), class = "tessarinFit")
}

# Starting partitions, 0-based global numbers, all drawn from R's generator.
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

offsets <- function(k) c(0L, cumsum(k))[seq_along(k)]

# A 0-based partition with a share of the units of every set moved to random
# clusters of their set; no cluster is left empty.
perturbStart <- function(model, clu, share) {
  k <- model$k
  setSizes <- model$net$setSizes
  off <- offsets(k)
  first <- c(0L, cumsum(setSizes))
  for (s in seq_along(k)) {
    if (k[s] < 2L) next
    units <- first[s] + seq_len(setSizes[s])
    lab <- clu[units] - off[s] + 1L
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
    clu[units] <- lab - 1L + off[s]
  }
  clu
}

# Uniform random partition in which every cluster of a set has a unit.
randomStart <- function(model) {
  k <- model$k
  setSizes <- model$net$setSizes
  off <- offsets(k)
  unlist(lapply(seq_along(k), function(s) {
    lab <- sample.int(k[s], setSizes[s], replace = TRUE)
    seed <- sample.int(setSizes[s], k[s])
    lab[seed] <- seq_len(k[s])
    lab - 1L + off[s]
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
  off <- offsets(k)
  unlist(lapply(seq_along(k), function(s) {
    lab <- informedLabels(profiles[[s]], k[s], first, control)
    lab - 1L + off[s]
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

runStarts <- function(model, starts, maxNoImprove, p) {
  future.apply::future_lapply(starts, function(clu0) {
    res <- runRoutine(model, clu0, maxNoImprove)
    if (!is.null(p)) p()
    res
  }, future.seed = TRUE, future.packages = "Tessarin")
}
