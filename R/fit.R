# The user's fit: kmBlock() and the fit object it returns.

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
#'   `kmControl()$maxBytes`, by default 4e9 bytes or the option
#'   `Tessarin.maxBytes`);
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
#' @section Large sparse networks:
#' The dense engine holds the network as n x n x R arrays of ties and cell
#' weights (16 n^2 R bytes, limited by `kmControl()$maxBytes`). The sparse
#' engine holds only the ties, as sparse matrices, and fits the same model:
#' the same block densities, criterion, reassignment passes and search, with
#' every cell of weight 1 and every cell absent from the input a tie of
#' value 0. Its passes cost in the order of the ties plus n K^2 R, and its
#' memory the ties plus n K, so networks of 10^5 to 10^6 units fit in memory;
#' `maxBytes` does not apply to it. Its criteria agree with the dense
#' engine's to about 1e-12 relative (sums are taken in another order), so on
#' networks where two candidate clusters cost the same up to rounding the two
#' engines can part ways.
#'
#' `engine = "auto"` uses the sparse engine for a network of at least 5000
#' units given in a sparse form (a sparse `Matrix`, an igraph graph, a
#' `network` object or a list of them) and the dense engine otherwise;
#' `engine = "sparse"` uses it for any input, dense matrices and arrays
#' included. Cell `weights`, `na = "absent"` and `diagonal = "separate"` need
#' the dense engine: with `engine = "sparse"` they are refused, and under
#' `"auto"` they select the dense engine. The fit records the engine that ran
#' in `engine`, and its print shows a sparse one.
#'
#' Densities are kept `eps` away from 0 and 1, so `eps` must lie below the
#' block densities that tell clusters apart: a network of 10^6 units with a
#' mean degree of 20 has densities near 1e-5, below the default 1e-4, and
#' needs a smaller `eps` (such as 1e-8).
#'
#' @section Density bounds:
#' With `borderType = "inside"` every block density is held inside
#' \[`lower`, `upper`\] (a hypothesis such as "this block is dense, that one
#' empty": `lower = 0.5` on the first, `upper = 0.05` on the second); with
#' `"outside"` a density strictly between the bounds is moved to the nearer
#' bound (the interval is excluded). `lower` and `upper` are K x K x R arrays
#' (K x K matrices for one relation, or a single number for every block), K
#' the total number of clusters in the order of `k`; `NA` means no bound. A
#' lower bound above its upper bound is refused. Under `"outside"` the two
#' bounds of a block are the ends of the excluded interval: a block needs
#' both or neither, and a block with neither keeps its estimate. Under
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
#' How often the default fit reaches the best criterion known on planted and
#' real networks is shown, with the code that measures it, in
#' `vignette("getting-started", package = "Tessarin")`.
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
#' @param twoMode Whether the network is two-mode, its rows and columns two
#'   sets of units with ties only between them. `NULL` (default) reads it
#'   from the input: a rectangular matrix, a bipartite igraph graph (vertex
#'   attribute `type`) or a bipartite `network` object is two-mode; `TRUE`
#'   declares a square incidence matrix two-mode.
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
#' @param engine `"auto"` (default), `"dense"` or `"sparse"`: how the network
#'   is held; see Large sparse networks.
#' @return An object of class `"tessarinFit"`, a list with
#'   * `partition`: cluster of each unit (1 to K, the clusters of each set
#'     after those of the set before), named by unit;
#'   * `clusters`: the same per set, labels 1 to k within each set, a list
#'     named by set;
#'   * `k`: clusters per set, named by set;
#'   * `IM`: block densities, K x K x R with dimnames (clusters, clusters,
#'     relations), `NA` for blocks without counted cells;
#'   * `diagonalDensities`: K x R under `diagonal = "separate"`, else `NULL`;
#'   * `criterion`: criterion of the partition;
#'   * `unitCriterion`: the criterion recomputed with unit weights 1, every
#'     counted cell of weight 1 and `weightClusterSize` 1 (used by the ICL);
#'   * `criteria`: best criterion of every start and perturbed restart,
#'     `startType` its kind (`"user"`, `"informed"`, `"random"`,
#'     `"perturbed"`) and `bestStart` the index of the chosen one;
#'   * `sets`: `setSizes` (named by set), `twoMode` and `inputDim` (the
#'     dimensions of the network as given);
#'   * `counted`: counted cells per superblock and relation (`offDiag`, S x S
#'     x R) and of each set's diagonal (`diag`, S x R);
#'   * `settings`: the model settings (`diagonal`, `weightClusterSize`,
#'     `borderType`, `eps`, `regularize`, `na`, the bounds as given) and the
#'     search settings (`maxNoImprove`, `nStart`, `control`);
#'   * `unitNames`, `relationNames`;
#'   * `engine`: `"dense"` or `"sparse"`, the engine that ran;
#'   * `call`.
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
kmBlock <- function(network, k, ..., setSizes = NULL, twoMode = NULL, diagonal = "ignore",
                    weightClusterSize = 1, borderType = "none", lower = NULL,
                    upper = NULL, diagonalLower = NULL, diagonalUpper = NULL,
                    eps = 1e-4, maxNoImprove = 10L, regularize = FALSE,
                    nStart = 10L, start = NULL, weights = NULL,
                    unitWeights = NULL, na = "fail", attr = NULL,
                    control = kmControl(), progress = FALSE, engine = "auto") {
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
  settings <- settingsOfCall()
  model <- prepareModel(network, settings, k, control$maxBytes)
  userStart <- if (is.null(start)) NULL else asGlobalPartition(start, model$net, model$k, "start")$clu
  search <- searchStarts(model, userStart, nStart, maxNoImprove, control, progress)
  fit <- buildFit(model, search$best$partition, search$best$criterion,
                  relabel = model$settings$borderType == "none")
  fit$criteria <- search$criteria
  fit$startType <- search$types
  fit$bestStart <- search$bestStart
  fit$search <- search$summary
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
    settings = fitSettings(model$settings),
    unitNames = net$unitNames,
    relationNames = net$relNames,
    engine = if (isSparseModel(model)) "sparse" else "dense"
  ), class = "tessarinFit")
}
