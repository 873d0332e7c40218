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
#' network), relation names from the third dimnames or the list names. The
#' relations of a list are matched unit by unit: where every relation names
#' its units (dimnames, igraph vertex names, `network` vertex names), they are
#' put in the order of the first relation by name, and relations that name
#' different units are refused; where none does they are matched by
#' position; where only some do, the list is refused. The columns of a
#' one-mode matrix are matched to its rows in the same way (row and column
#' names that name different units are refused: such a square matrix is an
#' incidence, for `twoMode = TRUE`), and `weights` with unit names to the
#' network's units. Under the default `family = "bernoulli"` tie values
#' must lie in \[0, 1\] and are read as Bernoulli probabilities; `family`
#' gives the tie model of counts and real values.
#' `setSizes` splits the units of a square network into linked sets (set 1
#' first): each set has its own clusters and `k` gives their number per set.
#'
#' Missing ties (`NA`) are read as `na` says:
#' * `"fail"` (default): refused; the error names the first one.
#' * `"absent"`: the cell was not observed (missing at random). It gets
#'   weight 0, so it plays no part in the criterion, and the block densities
#'   are means over the observed cells alone. As the densities are means of
#'   every cell of a block, the fit fills each unobserved cell in with the
#'   observed density of its block: after the search it does so for the best
#'   partition and searches again from it, until the partition stays the
#'   same (at most 100 rounds). The fit is then a local optimum of the
#'   criterion whose densities are the observed means of its own blocks.
#'   `fit$unobserved` gives the number of such cells and of rounds (`NA`
#'   when no fixed point was reached). Before the search the cells hold the
#'   observed density of their superblock. [blockCriterion()] and
#'   [blockDensities()] fill them in from the partition they are given.
#' * `"zero"`: a missing tie is no tie: value 0, counted with its weight.
#'
#' Cells given weight 0 through `weights` are observed: they enter the
#' densities with their values, and only the criterion leaves them out.
#'
#' @section Block densities:
#' The density of block (a, b) in relation r, `IM[a, b, r]`, is the mean tie
#' value of the cells from the units of cluster a to the units of cluster b
#' in relation r, the diagonal cells (self-ties) left out unless
#' `diagonal = "same"`; under `diagonal = "separate"` the diagonal cells of
#' each cluster have their own mean, `diagonalDensities`. The mean runs over
#' all such cells whatever their weight (a cell of weight 0 still enters it;
#' unobserved cells under `na = "absent"` hold their block's observed mean).
#' It is then kept `eps` away from 0 and 1, or regularised toward its superblock (`regularize = TRUE`), and
#' held to the density bounds. A block without counted cells (cells of
#' weight above 0) has no estimate and is `NA`: the own block of a cluster of
#' one unit when the diagonal is not `"same"`, the blocks of an empty
#' cluster, blocks whose cells all have weight 0, and the within-set and
#' column-to-row blocks of a two-mode network. Likewise a diagonal density
#' without counted diagonal cells is `NA`.
#'
#' @section Large sparse networks:
#' The dense engine holds the network as n x n x R arrays of ties and cell
#' weights (16 n^2 R bytes, limited by `kmControl()$maxBytes`). The sparse
#' engine holds only the ties, as sparse matrices, and fits the same model:
#' the same block densities, criterion, reassignment passes and search, with
#' every cell of weight 1 and every cell absent from the input a tie of
#' value 0. Its passes cost in the order of the ties times K (plus n K^2 R in
#' an undirected network of ties other than 0 and 1), and its memory the
#' ties plus n K, so networks of
#' 10^5 to 10^6 units fit in memory;
#' `maxBytes` does not apply to it. Its criteria agree with the dense
#' engine's to about 1e-12 relative (sums are taken in another order), so on
#' networks where two candidate clusters cost the same up to rounding the two
#' engines can part ways.
#'
#' `engine = "auto"` uses the sparse engine, when it holds the options of
#' the fit, for every fit of counts or real values (`family = "poisson"`,
#' `"dcpoisson"` or `"gaussian"`); for a 0/1 (Bernoulli) network of at
#' least 500 units whose mean density (ties over the n^2 cells of a
#' relation, a pair of an undirected network and a tie of a two-mode one
#' counted in both directions) is at most 0.03, in whatever form it is given
#' (a matrix or array too, which the sparse engine reads as sparse
#' matrices), since there its passes take less time than the dense
#' engine's; and for a network of at least 5000 units given in a sparse form
#' (a sparse `Matrix`, an igraph graph, a `network` object or a list of
#' them) at any density. It uses the dense engine otherwise: for smaller or
#' denser networks, where the dense engine is as fast or faster;
#' `engine = "sparse"` uses it for any input, dense matrices and arrays
#' included. It reads `directed` as the dense engine does (an undirected
#' network counts each pair once) and `na = "zero"` (a missing tie is no tie).
#' Cell `weights`, `na = "absent"` and `diagonal = "separate"` need
#' the dense engine: with `engine = "sparse"` they are refused, and under
#' `"auto"` they select the dense engine. The fit records the engine that ran
#' in `engine`, and its print shows a sparse one.
#'
#' Densities are kept `eps` away from 0 and 1, so `eps` must lie below the
#' block densities that tell clusters apart: a network of 10^6 units with a
#' mean degree of 20 has densities near 1e-5, below a margin of 1e-4. The
#' default `eps` is chosen from the network's mean densities for that reason
#' (see `eps`). The sparse engine warns when a given `eps` is above the mean
#' density of the network, and a fit warns when blocks with ties sit at
#' `eps`.
#'
#' @section Valued ties:
#' Under `family = "poisson"` a tie value is a count (any finite value of at
#' least 0) drawn from the Poisson law of its block's rate, and the criterion
#' is the weighted Poisson minus log-likelihood without log(x!); rates are
#' floored at `eps`. An igraph multigraph with `attr = NULL` is read as the
#' number of edges between two vertices, without `igraph::simplify()`.
#' Under `"gaussian"` the tie values are real numbers with one mean per
#' block and one variance per relation: each relation is divided by its
#' standard deviation over its counted cells before the search (1 when
#' that is 0), so that the criterion is half the weighted sum of squares on
#' that scale, and the means are reported on the network's scale, with
#' `variances` the maximum-likelihood variance of each relation given the
#' partition; `eps` does not apply. Under `"dcpoisson"` each unit has an
#' exposure per direction, its degree (weighted row or column sum over the
#' counted cells) over the mean degree of its set, fixed before the fit;
#' the block rate is the block's total over the sum of the exposure products
#' of its cells. The fit reports `IM` as omega_ab (the rate times the
#' exposure sums of the two clusters: the expected total between them) and
#' `unitParameters` as theta (each unit's exposure over its cluster's sum,
#' so that theta sums to 1 in each cluster); density bounds apply to the
#' rates. Under `diagonal = "separate"` a cluster's diagonal rate is the
#' total of its diagonal cells over the sum of its units' products of their
#' two exposures, and `diagonalDensities` reports the rate times that sum;
#' under `na = "absent"` the degrees and the rates come from the observed
#' cells. [logLik()] adds the constants the criterion leaves out, so that
#' fits of one network under different families compare by `AIC()`,
#' `BIC()` and the ICL of [selectK()].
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
#' The search runs in rounds (see [kmControl()]). Every start is improved by
#' the reassignment passes until they stop improving, and every candidate is
#' compared by its exact criterion. The first round searches from `nStart`
#' informed starts: k-means clusterings, from random centres, of a spectral
#' embedding of the units (the leading singular vectors of their tie profiles,
#' each unit's row and column across all relations, counted cells only, within
#' its set), in as many dimensions as the set has clusters. A partition given
#' as `start` is searched from as well. Every later round adds a few fresh
#' starts (informed, some from a fit with two or three times the clusters
#' merged down to k by the criterion, and uniform random ones), perturbations
#' of the best partition (a share of the units of every set moved to random
#' clusters), split-merge moves (two clusters merged, another split in two)
#' and crossovers of two of the best distinct partitions found so far.
#' Informed starts after the first vary the embedding (a random number of its
#' leading vectors, from k to k plus up to four, the units' rows scaled to
#' unit length half of the time, one k-means run), so that they are not copies
#' of one another. A set of more than 10,000 units is embedded in its k
#' leading vectors alone, and its varied starts differ by the scaling and by
#' their k-means runs: on such sets the vectors past the k leading ones lie
#' among nearly equal singular values of the noise, and computing them would
#' cost many times the rest of the embedding. The rounds stop when several
#' distinct fresh starts have reached the best criterion and a round has not
#' improved it, or after many rounds without improvement, or at the caps on
#' starts and time; "reached" and "improved" are at the scale of the network,
#' to within a small share of the criterion (`kmControl(relTol =)`). The fit's
#' `search` element says how the search went and why it stopped: how many
#' distinct fresh starts reached the best criterion is the measure of how sure
#' the fit is, and how far the others ended tells how rugged the criterion is.
#' A fit that stopped at a cap says so when printed. With one cluster in every
#' set the fit makes one search. All starts are drawn from R's generator, so
#' `set.seed()` fixes the fit.
#'
#' How often the default fit reaches the best criterion known on planted and
#' real networks is shown, with the code that measures it, in
#' `vignette("getting-started", package = "Tessarin")`.
#'
#' @section Parallel restarts:
#' Under a sequential plan (the default) the searches run in this session
#' and nothing is exported. Under another [future::plan()] the searches of
#' every round larger than `kmControl(localWork =)` are split into one chunk
#' per worker, each run by a [future::future()]; the network is sent to each
#' worker once per fit, which keeps it for the later rounds (the networks of
#' its last two fits; the size future allows for exported globals is raised
#' to the network's for these calls). Without a time limit the finer fits
#' that merged starts come down from run on a worker while this session makes
#' the other starts of their round. Each search draws from an L'Ecuyer stream of
#' its own, drawn in order from R's generator, so `set.seed(s)` gives the
#' same fit under every plan and number of workers:
#' `future::plan(future::multisession, workers = 4)` uses local cores;
#' `future::plan(future::cluster, workers = c("node1", "node2"))` runs R
#' sessions on other machines over SSH (Tessarin must be installed there); a
#' `future.batchtools` plan sends the searches to a scheduler. The package
#' never sets a plan itself. With `progress = TRUE` a [progressr::progressor()]
#' shows, in percent, how near the search is to its end (the nearest of its
#' stopping rules: agreement of the fresh starts, rounds without
#' improvement, the cap on starts, the time limit), filled round by round,
#' with the number of searches made; show it with `progressr::handlers()`
#' and `progressr::with_progress()` (or `progressr::handlers(global =
#' TRUE)`). progressr shows nothing in a non-interactive session, such as a
#' script run by `Rscript`, unless `options(progressr.enable = TRUE)` is set.
#'
#' An interrupt (Ctrl-C) stops the fit: the search checks for it before every
#' pass, and the outstanding starts are cancelled. Under `multisession` and
#' `multicore` plans their workers are interrupted as well, so they are free
#' for the next call. Under a `cluster` plan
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
#' @param directed Whether the ties of a one-mode network have a direction.
#'   `NULL` (default) reads it from the input: an undirected igraph graph or
#'   `network` object is undirected, and so is a matrix, array or list of
#'   matrices whose relations are all symmetric; anything else is directed.
#'   `FALSE` declares the network undirected (every relation must be
#'   symmetric), `TRUE` directed. An undirected network counts each pair of
#'   units once (the cell above the diagonal; the weights must be symmetric),
#'   its block densities are symmetric, its ICL and `logLik()` count
#'   k (k + 1) / 2 densities within a set, and its simulations are
#'   symmetric. Not used for two-mode networks, whose ties are counted once
#'   from row to column.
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
#'   becomes `1 - eps`. Must lie in (0, 0.5). `NULL` (default) chooses it
#'   from the network: `1e-4` where every relation has a mean density
#'   (mean tie value over its counted cells) of at least 0.01, else a
#'   hundredth of the smallest mean density of a relation with ties (at
#'   least 1e-15), so that the margin stays below the blocks of sparse
#'   networks. The fit keeps the number used in `settings$eps`. A fit whose
#'   blocks with ties sit at `eps` warns that `eps` hides them. Under
#'   `"poisson"` and `"dcpoisson"` the floor of a block rate (above 0),
#'   chosen the same way from the mean rates; not used under `"gaussian"`.
#' @param maxNoImprove Passes without improvement tolerated before a start is
#'   given up; the search of a start ends after `maxNoImprove + 1` consecutive
#'   passes without strict improvement. Default 10.
#' @param regularize If `TRUE`, each block density is shrunk toward the
#'   density of its superblock (the whole pair of sets) as
#'   (sum + p) / (cells + 1), and `eps` is not applied. Refused when a
#'   superblock is all 0 or all 1 in a relation, where this gives densities of
#'   exactly 0 or 1.
#' @param nStart Number of informed starts of the first round; default 10.
#'   The later rounds of [kmControl()] come on top.
#' @param start Optional starting partition of your own, tried in addition
#'   to the `nStart` starts, in any form `partition` of [blockCriterion()]
#'   takes: a vector of cluster numbers (1 to K, the clusters of each set
#'   after those of the set before), character labels or a factor, a list of
#'   per-set labels, an igraph `communities` object, or a fit of the same
#'   units and sets (matched to the units by name, like its `partition`). A
#'   start that leaves clusters empty (such as a fit with fewer clusters than
#'   `k` in a set, which keeps its clusters there) has each empty cluster
#'   given a unit drawn at random from a cluster of more than one unit before
#'   the search; a start with more clusters than `k` is refused. Every
#'   cluster of the fit has units.
#' @param weights Optional cell weights, same shape as `network`, finite and
#'   at least 0; a cell of weight 0 is not counted in the criterion.
#' @param unitWeights Optional weights of the units in the cluster-size term.
#' @param na Treatment of missing ties: `"fail"` (default), `"absent"`
#'   (unobserved cells, left out of the criterion and of the densities) or
#'   `"zero"` (no tie); see Details.
#' @param attr Edge attribute holding tie values of graph inputs (`NULL`:
#'   1 per edge).
#' @param control Restart settings from [kmControl()].
#' @param progress If `TRUE`, report progress through progressr.
#' @param engine `"auto"` (default), `"dense"` or `"sparse"`: how the network
#'   is held; see Large sparse networks.
#' @param family The tie model: `"bernoulli"` (default; tie values in
#'   \[0, 1\] read as tie probabilities, one density per block),
#'   `"poisson"` (counts of at least 0, one rate per block), `"gaussian"`
#'   (real values, one mean per block and one variance per relation) or
#'   `"dcpoisson"` (degree-corrected counts: the expected count between units
#'   i and j of clusters a and b is theta_i theta_j omega_ab, theta fixed from
#'   the degrees). One for every relation, or one per relation
#'   (`c("bernoulli", "poisson")`). The `poisson()` and `gaussian()` families
#'   of stats (canonical links) are read as `"poisson"` and `"gaussian"`; see
#'   Valued ties.
#' @return An object of class `"tessarinFit"`, a list with
#'   * `partition`: cluster of each unit (1 to K, the clusters of each set
#'     after those of the set before), named by unit;
#'   * `clusters`: the same per set, labels 1 to k within each set, a list
#'     named by set;
#'   * `k`: clusters per set, named by set;
#'   * `IM`: block densities, K x K x R with dimnames (clusters, clusters,
#'     relations); see Block densities;
#'   * `diagonalDensities`: K x R under `diagonal = "separate"`, else `NULL`;
#'   * `variances`: the variance of every relation under `"gaussian"`, `NA`
#'     under the other families, named by relation;
#'   * `unitParameters`: under `"dcpoisson"`, per relation a list of `out`
#'     and `in` (theta of every unit, named by unit), else `NULL`;
#'   * `criterion`: criterion of the partition, the one [blockCriterion()]
#'     gives for the fit, to the bit;
#'   * `unitCriterion`: the criterion recomputed with unit weights 1, every
#'     counted cell of weight 1 and `weightClusterSize` 1 (used by the ICL);
#'   * `criteria`: best criterion of every search, `startType` the kind of
#'     its start and `bestStart` the index of the chosen one. The kinds:
#'     `"user"` (the `start` given), `"informed"` (k-means of the spectral
#'     embedding), `"merged"` (an informed start of a fit with two or three
#'     times the clusters, merged down to k), `"random"` (uniform random),
#'     `"perturbed"` (the best partition so far with a share of its units
#'     moved), `"split-merge"` (the best partition with two clusters merged
#'     and another split), `"crossover"` (two of the best partitions
#'     overlapped and merged down to k) and `"unique"` (the only partition,
#'     with one cluster in every set); the first three and `"random"` are
#'     the fresh starts;
#'   * `search`: how the search went: `rounds`, `starts` (searches made),
#'     `fresh` (fresh starts), `independent` (distinct fresh starts: copies
#'     of one start partition, up to cluster numbers, from one view of the
#'     units counted once; see [kmControl()]),
#'     `agreeing` (distinct fresh starts whose search reached the best
#'     criterion to within `relTol` of it (see [kmControl()]), the measure
#'     of how sure the fit is), `exact` (those of them that reached it
#'     exactly, up to rounding), `reached` (searches of any kind that reached
#'     it within `relTol`), `gapMedian` and `gapWorst` (how far above the
#'     best the other distinct fresh starts ended, each by its best search;
#'     `NA` when every one reached it), `relTol` (the tolerance),
#'     `smallGains` (improvements of the best by no more than `relTol` since
#'     the last larger one: kept, but counted as rounds without
#'     improvement), `stop` (why the search
#'     stopped: `"agreement"`, `"noImprovement"`, `"maxStarts"`,
#'     `"maxTime"`, `"firstRound"` when the later rounds are switched off,
#'     `"unique"` for one cluster per set), `stopped` (the same in words)
#'     and `short` (`TRUE` when it stopped at a cap, `maxStarts` or
#'     `maxTime`, so that the criterion may not be the best: `print()` then
#'     says what to raise), `timedOut` (searches that the time limit ended
#'     before they settled, each with the best partition of its passes) and
#'     `embedded` (`FALSE` when the time limit left no room for the spectral
#'     embedding of the units, so that the fresh starts were all random);
#'   * `searchPath`: the way the passes of the searches from the starts ran:
#'     `"bit layout"` (0/1 ties and weights), `"fast pass"` or `"plain"` in
#'     the dense engine (all three give the same results), `"sparse"` in the
#'     sparse engine;
#'   * `sets`: `setSizes` (named by set), `twoMode`, `directed` (`NA` for a
#'     two-mode network) and `inputDim` (the dimensions of the network as
#'     given);
#'   * `counted`: counted cells per superblock and relation (`offDiag`, S x S
#'     x R) and of each set's diagonal (`diag`, S x R);
#'   * `unobserved`: under `na = "absent"` with missing ties, the number of
#'     unobserved `cells` and the `rounds` of filling in and searching again
#'     (`NA` when no fixed point was reached; `criteria` are those of the
#'     search before), else `NULL`;
#'   * `settings`: the model settings (`diagonal`, `weightClusterSize`,
#'     `borderType`, `eps`, `regularize`, `na`, the bounds as given, `attr`,
#'     `engine` the engine that ran, and `weighted`, whether cell or unit
#'     weights were given) and the search settings (`maxNoImprove`, `nStart`,
#'     `control`), which [blockCriterion()] and [blockDensities()] take over
#'     when scoring the fit;
#'   * `unitNames`, `relationNames` (`"R1"`, `"R2"`, ... for relations
#'     given without names) and `relationsNamed` (whether they had names);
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
kmBlock <- function(network, k, ..., setSizes = NULL, twoMode = NULL, directed = NULL,
                    diagonal = "ignore",
                    weightClusterSize = 1, borderType = "none", lower = NULL,
                    upper = NULL, diagonalLower = NULL, diagonalUpper = NULL,
                    eps = NULL, maxNoImprove = 10L, regularize = FALSE,
                    nStart = 10L, start = NULL, weights = NULL,
                    unitWeights = NULL, na = "fail", attr = NULL,
                    control = kmControl(), progress = FALSE, engine = "auto",
                    family = "bernoulli") {
  # kmControl(maxTime =) counts from here (under selectK(), from its call):
  # reading and checking the network and building the model are part of
  # the fit's time.
  began <- selectionBegan()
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
  # Under selectK() the fit is told the fits of neighbouring k and the
  # effort it may spend, and shares the reading of the network and the
  # units' embedding with the fits at the other k.
  warm <- selectKWarm()
  model <- if (is.null(warm$model)) {
    prepareModel(network, settings, k, control$maxBytes)
  } else {
    warm$model(network, settings, k, control$maxBytes)
  }
  userStart <- if (!is.null(start)) {
    fullStart(model, asGlobalPartition(start, model$net, model$k, "start")$clu)
  }
  if (!is.null(warm)) {
    control <- warm$control(control)
    nStart <- warm$nStart(nStart)
  }
  # A fit that selectK() may not keep is built light (see buildFit()), and
  # completed by completeFit() where it is kept.
  light <- isTRUE(warm$light) && is.null(model$net$unobserved) && is.null(model$valued)
  search <- searchRounds(model, userStart, nStart, maxNoImprove, control, progress,
                         warm = warm$fits, embedding = warm$embedding, began = began,
                         exact = !light)
  best <- search$best
  imputed <- NULL
  if (!is.null(model$net$unobserved)) {
    best <- imputedFixedPoint(model, best$partition, maxNoImprove)
    model <- best$model
    imputed <- list(cells = unobservedCells(model$net), rounds = best$rounds)
  }
  checkFullClusters(model, best$partition)
  fit <- buildFit(model, best$partition, relabel = model$settings$borderType == "none",
                  criterion = if (light) best$criterion)
  if (light) attr(fit, "light") <- TRUE else warnHiddenBlocks(model, fit$partition, fit$IM)
  fit$unobserved <- imputed
  fit$criteria <- search$criteria
  # The best start's criterion is the fit's, summed for the partition as the
  # fit numbers its clusters (with unobserved cells, the criteria are those of
  # the search before they were filled in).
  if (is.null(imputed)) fit$criteria[search$bestStart] <- fit$criterion
  fit$startType <- search$types
  fit$bestStart <- search$bestStart
  fit$searchPath <- search$best$searchPath
  fit$search <- search$summary
  fit$settings$maxNoImprove <- maxNoImprove
  fit$settings$nStart <- nStart
  fit$settings$control <- unclass(control)
  fit$call <- call
  fit
}

# Unobserved cells as the model counts them: an undirected network counts a
# pair once, though both of its cells are marked.
unobservedCells <- function(net) {
  u <- net$unobserved
  if (!isFALSE(net$directed)) return(sum(u))
  at <- which(u, arr.ind = TRUE)
  sum(at[, 1] <= at[, 2])
}

# A start of the user's with fewer used clusters than k (such as a fit
# with fewer clusters): an empty cluster costs nothing, so the search would
# keep it empty and the start would beat every full partition. A unit drawn
# from a cluster of more than one unit is moved into each empty cluster, and
# the search places the units from there.
fullStart <- function(model, clu) {
  k <- model$k
  off <- clusterOffsets(k)
  sets <- unitSets(model$net$setSizes)
  for (s in seq_along(k)) {
    inSet <- sets == s
    clu[inSet] <- fillEmpty(clu[inSet] - off[s], k[s]) + off[s]
  }
  clu
}

# A k-cluster fit has k clusters with units. The passes refill a cluster
# they empty and every start has all its clusters, so an empty one is a
# fault, reported rather than shown as a fit of k clusters.
checkFullClusters <- function(model, clu) {
  k <- model$k
  empty <- which(tabulate(clu, sum(k)) == 0L)
  if (length(empty)) {
    argError(paste0("the best partition found leaves cluster(s) %s empty (set \"%s\"), ",
                    "though every set has at least k units; please report this"),
             paste(empty, collapse = ", "),
             model$net$setNames[clusterSets(k)[empty[1]]])
  }
  invisible(TRUE)
}

# The fit object of a partition (1-based global numbers). Its criterion is
# summed for the partition as the fit numbers it: the sparse engine sums
# the blocks in the order of their clusters, so the numbering of the search
# can differ from the relabelled one in the last bits. Given the search's
# `criterion`, the fit is a light one, as selectK() makes of the fits it
# compares: that criterion (to the last bits), no densities (`IM` and
# `diagonalDensities` NULL); the model must have no valued relation, whose
# constants need the densities. completeFit() makes it the full fit.
buildFit <- function(model, clu, relabel = TRUE, criterion = NULL) {
  net <- model$net
  if (relabel) clu <- relabelPartition(clu, model$k)
  light <- !is.null(criterion)
  dens <- list(IM = NULL, diagonal = NULL)
  if (!light) {
    scored <- scoredDensities(model, unname(clu))
    criterion <- scored$criterion
    dens <- densitiesOf(model, clu, scored$routine)
  }
  # The densities on the routines' scale, for the constants of the families
  # whose likelihood depends on the partition (never a light fit's).
  fitted <- if (!is.null(model$valued)) c(list(clu = unname(clu)), scored$routine)
  names(clu) <- net$unitNames
  k <- model$k
  names(k) <- net$setNames
  structure(list(
    partition = clu,
    clusters = perSetLabels(clu, model$k, net),
    k = k,
    IM = dens$IM,
    diagonalDensities = dens$diagonal,
    variances = variancesOf(model, fitted),
    unitParameters = unitParametersOf(model, unname(clu)),
    criterion = criterion,
    unitCriterion = unitScaleCriterion(model, unname(clu), criterion),
    logLikConstants = logLikConstants(model, fitted),
    unitPenalties = unitPenaltiesOf(model),
    sets = list(setSizes = stats::setNames(net$setSizes, net$setNames),
                twoMode = net$twoMode, directed = net$directed, inputDim = net$inputDim),
    counted = model$counted,
    settings = fitSettings(model),
    unitNames = net$unitNames,
    relationNames = net$relNames,
    relationsNamed = net$relationsNamed,
    engine = model$engine
  ), class = "tessarinFit")
}

# A light fit (buildFit() given the search's criterion) made the fit that
# kmBlock() gives for its partition: the criterion summed for the partition
# as the fit numbers it, and the densities; every element keeps its place.
completeFit <- function(model, fit) {
  if (!isTRUE(attr(fit, "light"))) return(fit)
  full <- buildFit(model, unname(fit$partition), relabel = FALSE)
  made <- c("IM", "diagonalDensities", "criterion", "unitCriterion")
  fit[made] <- full[made]
  fit$criteria[fit$bestStart] <- fit$criterion
  attr(fit, "light") <- NULL
  warnHiddenBlocks(model, fit$partition, fit$IM)
  fit
}

# The criterion of a partition and its densities as the density routine
# gives them (see routineDensities()), from one reading of the network: the
# search routine run without a pass estimates the block densities that it
# scores the partition by, with the same estimation. The diagonal densities
# of a separate diagonal are not among what it gives, so those come from the
# density routine, a second reading.
scoredDensities <- function(model, clu) {
  run <- searchFrom(model, clu, -1L)
  routine <- if (identical(model$settings$diagonal, "separate")) {
    routineDensities(model, clu)
  } else {
    list(IM = run$IM, diagonal = NULL)
  }
  list(criterion = run$criterion, routine = routine)
}
