# Choice of the number of clusters by the integrated classification
# likelihood (ICL): selectK() and its result.

#' Choose the number of clusters by ICL
#'
#' Fits [kmBlock()] for every candidate `k` (and every tie model of
#' `families`) and ranks the fits by the
#' integrated classification likelihood (ICL) of Biernacki, Celeux and
#' Govaert (2000), in the form used for stochastic blockmodels by Daudin,
#' Picard and Robin (2008). Higher is better.
#'
#' For a fit with \eqn{k_s} clusters in set \eqn{s} of \eqn{n_s} units,
#' \deqn{ICL = -C_1 - \frac{1}{2}\sum_s (k_s - 1)\log n_s - \frac{1}{2}
#' \sum_{s,t,r} q_{st} \log N_{str}}{ICL = -C1 - 1/2 sum_s (k_s - 1) log(n_s)
#' - 1/2 sum_{s,t,r} q_st log(N_str)}
#' where \eqn{C_1} is the criterion of the fitted partition recomputed with
#' unit weights 1, every counted cell of weight 1 and `weightClusterSize` 1
#' (minus the complete-data log-likelihood), and \eqn{N_{str}} is the number
#' of counted cells of the superblock from set \eqn{s} to set \eqn{t} in
#' relation \eqn{r} (superblocks without counted cells, such as the
#' within-set blocks of a two-mode network, add nothing). \eqn{q_{st}} is
#' the number of block densities of the superblock: \eqn{k_s k_t}, and
#' \eqn{k_s (k_s + 1) / 2}{k_s (k_s + 1) / 2} within a set of an undirected
#' network, whose blocks (a, b) and (b, a) are one and whose pairs of units
#' are counted once (see `directed` in [kmBlock()]). Under
#' `diagonal = "separate"` the \eqn{k_s} diagonal densities of set \eqn{s} in
#' relation \eqn{r} add \eqn{\frac{1}{2} k_s \log D_{sr}}{1/2 k_s log(D_sr)}
#' to the penalty, \eqn{D_{sr}} the counted diagonal cells. Density bounds
#' are not taken into account in the number of parameters. Under the valued
#' tie models \eqn{C_1} also holds the constants of the likelihood (the
#' log(x!) of counts; the variance of a Gaussian relation), the variance of
#' a Gaussian relation adds half the log of all counted cells, and the unit
#' parameters of a degree-corrected relation add, for each of the
#' \eqn{n - K} free ones per direction, half the log of the unit's degree
#' (at least 1): a unit's parameter is estimated from its ties, so charging
#' it the log of all cells would refuse degree correction on sparse
#' networks whatever their degrees.
#'
#' @inheritParams kmBlock
#' @param kGrid Candidate numbers of clusters: a vector (each value used for
#'   every set), a matrix or data frame with one column per set and one
#'   candidate per row, or a list of per-set vectors, whose every
#'   combination is a candidate (`list(1:4, 1:5)`: 20 candidates of a
#'   two-mode network, 1 to 4 row clusters with 1 to 5 column clusters).
#' @param ... Further arguments of [kmBlock()] (`nStart`, `diagonal`, ...).
#' @param families Optional tie models to compare on the network, such as
#'   `c("poisson", "dcpoisson")` (whether the degrees call for degree
#'   correction) or `c("bernoulli", "poisson")`: every candidate `k` is fitted
#'   under each, and the table ranks all of them together. Each element is a
#'   `family` as [kmBlock()] takes it, so a list element may give one per
#'   relation (`list(c("poisson", "gaussian"), "gaussian")`). Without it
#'   `family` serves every candidate; the two cannot both be given.
#' @param by What ranks the candidates: `"ICL"` (default, higher is better),
#'   `"BIC"` or `"AIC"` (lower is better), from [logLik()] of each fit.
#' @param warm Whether the fits start from their neighbours along k (see
#'   Warm starts); `FALSE` fits every candidate on its own, as [kmBlock()]
#'   alone would.
#' @param stopAfter When the sweep along k may stop: once this many
#'   candidates in a row, in the order they are fitted (by their total
#'   number of clusters), score below the best so far, the larger candidates
#'   are not fitted. Past the best k the ICL falls with every cluster more,
#'   by the penalty of its parameters, so that `stopAfter = 3` spares the
#'   fits at k far above the choice. The default, `Inf`, fits every
#'   candidate of `kGrid`; the candidates left out are listed in
#'   `notFitted`. With `warm = FALSE` the candidates are then fitted in that
#'   order too.
#' @section Warm starts:
#' The candidates are fitted in order of their total number of clusters,
#' each first by a quick fit: one round of searches, from two fresh starts
#' and from the fits with one cluster fewer in a set, each of their
#' clusters of the set split in two along the units' spectral embedding
#' (start type `"warm"`). Of these splits the three that explain the most
#' of the ties are searched, ranked before any search from block totals
#' (the sum over blocks of the squared tie total over the number of cells,
#' the share of the ties' spread that the blocks' means take up): the split
#' of a cluster that holds two of the network's ranks first. A candidate
#' whose fits with one cluster fewer all score below the best so far (the
#' sweep is past the best) starts from the first-ranked split of each of
#' them alone, without fresh starts. Then, from the largest candidate down, a quick fit
#' at each k starts from the fits with one cluster more, merged greedily by
#' the criterion down to k; its fit replaces the one at k where its
#' criterion is lower. The candidate that ranks first by `by` is then
#' fitted with the full search of [kmBlock()] (its `nStart` and `control`),
#' from its own quick fit and its neighbours' (one cluster more or fewer in
#' a set) besides the fresh starts, and every neighbour near it is searched
#' again from that fit and its own, with the fresh starts of a fit on its
#' own, until a round brings nothing after a quarter of `quietWork` (on a
#' large network a round or two; on a small one more), kept where it is
#' better; where a neighbour then ranks first, it is searched in full in
#' turn. A neighbour is near when its score is below the best's by at most
#' ten times what the full search gained over the best's quick fit, and at
#' least five times the log of the network's counted cells (ten times the
#' ICL penalty of one block density: about 55 on 240 units, 76 on 2000):
#' the check is there for a neighbour that its quick fit left
#' under-searched, and a neighbour further below would need a search to
#' lift it far more than the full search lifted the best. So the chosen fit
#' has had at least the search of a fit on its own, and the near fits it
#' was preferred to were started from it, while the fits far from the
#' choice, whose scores differ from the best by far more than a longer
#' search would change, are quick fits (`fit$search$stop` is
#' `"firstRound"`; their criteria may be a little above those of fits on
#' their own). A candidate of one cluster in every set has one partition,
#' fitted as [kmBlock()] fits it. The fits share the reading of the network
#' and one embedding of the units, of as many dimensions as the largest
#' candidate needs. The fits compared along the way are built without their
#' densities and with the criterion as their search knows it (to within a
#' bound on its rounding, far below the differences that rank them); only
#' the fits kept get their densities and the criterion summed exactly
#' (those returned are the fits [kmBlock()] builds); `warm = FALSE` fits
#' every candidate on its own.
#' @section Time limit:
#' A `control` with a finite `maxTime` (see [kmControl()]) bounds the whole
#' selection, counted from the call of `selectK()`: each fit's limit is the
#' time that remains of it. Past the limit no more candidates are fitted
#' (they are listed in `notFitted`, as those `stopAfter` leaves out), and
#' with warm starts the merged quick fits, the full search of the best
#' candidate and the checks of its neighbours are not begun, so that the
#' fits kept may be quick ones. At least the first candidate of each tie
#' model is fitted, with at least one searched start. The shared embedding
#' of the units is not made where it would overrun, as a fit's own is not.
#' The fits kept are completed (their densities) at the end, which the
#' limit does not count.
#' @return An object of class `"tessarinSelection"`: `fits` (every fit, in
#'   the order of `kGrid`, all the k of one tie model before the next),
#'   `table` (k, tie model, criterion, ICL, BIC, AIC and rank of every
#'   candidate fitted), `by`, `best` (index of the best fit by `by` in
#'   `fits`), `bestFamily` (its tie model) and `notFitted` (k and tie model
#'   of the candidates `stopAfter` or the time limit left out; no rows
#'   without them).
#'   `bestFit()` returns that fit; `print()` names the winning tie model
#'   when several are compared.
#' @references Biernacki, C., Celeux, G. and Govaert, G. (2000). Assessing a
#'   mixture model for clustering with the integrated completed likelihood.
#'   *IEEE Transactions on Pattern Analysis and Machine Intelligence* 22,
#'   719--725.
#'
#'   Daudin, J.-J., Picard, F. and Robin, S. (2008). A mixture model for
#'   random graphs. *Statistics and Computing* 18, 173--183.
#' @seealso [kmBlock()]
#' @examples
#' set.seed(3)
#' sim <- simulateBlockmodel(clusterSizes = c(10, 10, 10),
#'                           densities = matrix(c(0.8, 0.1, 0.1,
#'                                                0.1, 0.7, 0.1,
#'                                                0.1, 0.1, 0.8), 3))
#' sel <- selectK(sim$network, kGrid = 1:4, nStart = 4)
#' sel
#' bestFit(sel)$k
#' plot(sel)
#'
#' # two-mode: every combination of 1 to 3 row and 1 to 3 column clusters,
#' # drawn as a heat map of the ICL
#' inc <- simulateBlockmodel(clusterSizes = list(c(8, 8), c(6, 6, 6)),
#'                           densities = matrix(c(0.8, 0.1, 0.1, 0.7, 0.6, 0.1), 2),
#'                           twoMode = TRUE)
#' grid <- selectK(inc$network, kGrid = list(1:3, 1:3), nStart = 2)
#' plot(grid)
#' tidy(grid)
#' @export
selectK <- function(network, kGrid, ..., family = "bernoulli", families = NULL,
                    by = "ICL", warm = TRUE, stopAfter = Inf) {
  # kmControl(maxTime =) bounds the whole selection: every fit's limit
  # counts from here (read by kmBlock() through selectionBegan()).
  .selectionBegan <- proc.time()[["elapsed"]] # nolint: object_usage_linter.
  if (missing(kGrid)) argError("`kGrid` is missing; give the candidate numbers of clusters")
  candidates <- kCandidates(kGrid)
  by <- toupper(checkKeyword(by, "by", c("icl", "bic", "aic")))
  warm <- checkFlag(warm, "warm")
  stopAfter <- checkStopAfter(stopAfter)
  models <- familyCandidates(families, family, familyGiven = !missing(family))
  deadline <- .selectionBegan + selectionTimeLimit(...)
  call <- match.call()
  fitAt <- function(k, model, along = NULL) {
    # Read by kmBlock() through selectKWarm(): the fits of neighbouring k
    # and the effort of this fit.
    .warmAlongK <- along # nolint: object_usage_linter.
    # The candidates come from `kGrid`: a `k` the network refuses is named so.
    withCallingHandlers(kmBlock(network, k = k, ..., family = model), error = function(e) {
      msg <- conditionMessage(e)
      if (startsWith(msg, "`k` ")) {
        argError("`kGrid` gives the candidate k = (%s): %s", paste(k, collapse = ", "),
                 sub("^`k` ", "it ", msg))
      }
    })
  }
  scoreOf <- function(fit) selectionScore(fit, by)
  # Warm starts run along k within one tie model, never across models.
  perModel <- lapply(models, function(model) {
    fitOne <- function(k, along = NULL) fitAt(k, model, along)
    if (warm) return(warmFits(candidates, fitOne, scoreOf, stopAfter, deadline))
    if (is.infinite(stopAfter) && is.infinite(deadline)) return(lapply(candidates, fitOne))
    sweepAlongK(candidates, scoreOf, stopAfter, function(i, fits) fitOne(candidates[[i]]),
                deadline)
  })
  # Candidates the sweep did not reach: their k and tie model.
  notFitted <- do.call(rbind, lapply(perModel, function(fits) {
    skipped <- vapply(fits, is.null, logical(1))
    data.frame(k = vapply(candidates[skipped], paste, character(1), collapse = ", "),
               family = rep(familiesText(Find(Negate(is.null), fits)), sum(skipped)),
               stringsAsFactors = FALSE)
  }))
  fits <- Filter(Negate(is.null), do.call(c, perModel))
  icl <- vapply(fits, iclOf, numeric(1))
  crit <- vapply(fits, function(f) f$criterion, numeric(1))
  kText <- vapply(fits, function(f) paste(f$k, collapse = ", "), character(1))
  ll <- lapply(fits, logLik)
  tab <- data.frame(k = kText, family = vapply(fits, familiesText, character(1)),
                    criterion = crit, ICL = icl,
                    BIC = vapply(ll, stats::BIC, numeric(1)),
                    AIC = vapply(ll, stats::AIC, numeric(1)),
                    stringsAsFactors = FALSE)
  # ICL is higher for the better fit; AIC and BIC are lower.
  score <- if (by == "ICL") tab$ICL else -tab[[by]]
  tab$rank <- rank(-score, ties.method = "first")
  best <- which.max(score)
  structure(list(fits = fits, table = tab, best = best, by = by,
                 bestFamily = tab$family[best], notFitted = notFitted, call = call),
            class = "tessarinSelection")
}

# The score that ranks the candidates, higher for the better fit: the ICL,
# or minus BIC or AIC.
selectionScore <- function(fit, by) {
  switch(by, ICL = iclOf(fit), BIC = -stats::BIC(stats::logLik(fit)),
         AIC = -stats::AIC(stats::logLik(fit)))
}

checkStopAfter <- function(stopAfter) {
  x <- plainNumbers(stopAfter, "stopAfter")
  if (!checkmate::test_number(x, lower = 1) || (is.finite(x) && x != round(x))) {
    argError(paste0("`stopAfter` must be a whole number of candidates of at least 1, or Inf ",
                    "to fit every candidate; found %s"), found(stopAfter))
  }
  x
}

# The tie models a selection compares, each a `family` as kmBlock() takes it
# (one name for every relation, or one per relation): those of `families`,
# else the one `family`.
familyCandidates <- function(families, family, familyGiven) {
  if (is.null(families)) return(list(family))
  if (familyGiven) {
    argError(paste0("`family` and `families` cannot both be given: `families` lists the ",
                    "tie models compared, `family` fixes one; found both"))
  }
  if (is.character(families)) families <- as.list(families)
  if (!is.list(families) || !length(families)) {
    argError(paste0("`families` must be the tie models to compare, such as ",
                    "c(\"poisson\", \"dcpoisson\") (a list for one per relation); found %s"),
             found(families))
  }
  if (anyDuplicated(families)) {
    argError("`families` names a tie model twice; found %s",
             found(unlist(families[duplicated(families)][1])))
  }
  families
}

# The fits of the candidates with warm starts along k, in three sweeps.
# Upwards in the total number of clusters, a quick fit at every k (one
# round: a few fresh starts and the splits of the fits with one cluster
# fewer); then downwards, the quick fit again from the merges of the fits
# with one cluster more, kept where it beats the fit. The fit at k - 1
# split, and that at k + 1 merged, are near the best partition at k, so
# that a quick fit comes near it too: near enough to rank the candidates,
# whose scores differ by far more than the criteria of quick and full
# searches far from the best. Then the candidate the quick fits rank first
# is searched as kmBlock() searches it, from its quick fit and its
# neighbours' as well, and each neighbour (one cluster more or fewer in a
# set) within checkMargin() of it gets a short search from that fit, so
# that the choice between the best and the candidates next to it rests on
# searched fits; where a neighbour then ranks first, it is searched in
# full in turn. The quick fits search the best-ranked splits alone
# (rankedSplits()), and past the best only the first, without fresh
# starts. The fits are light ones (buildFit()), their criteria as the
# search knows them, until the end, where those kept are completed. A candidate
# of one cluster in every set has one partition, fitted as kmBlock() fits
# it. With a finite `stopAfter` the upward sweep ends once that many
# candidates in a row rank below the best so far; the candidates left are
# NULL.
warmFits <- function(candidates, fitAt, scoreOf, stopAfter = Inf, deadline = Inf) {
  shared <- sharedAlongK(candidates)
  total <- vapply(candidates, sum, numeric(1))
  onlyPartition <- vapply(candidates, function(k) all(k < 2), logical(1))
  kOf <- function(fits, i) {
    sets <- length(fits[[which(!vapply(fits, is.null, logical(1)))[1]]]$k)
    rep_len(as.integer(candidates[[i]]), sets)
  }
  # The candidates with one cluster more (step 1) or fewer (-1) than
  # candidate i in one set.
  neighbours <- function(fits, i, step) {
    Filter(function(j) {
      f <- fits[[j]]
      !is.null(f) && sum(f$k) == sum(kOf(fits, i)) + step &&
        all(sign(f$k - kOf(fits, i)) %in% c(0, step))
    }, seq_along(fits))
  }
  # The best score so far: a candidate whose fits below all score under
  # it is past the best.
  best <- -Inf
  fits <- sweepAlongK(candidates, scoreOf, stopAfter, deadline = deadline, function(i, fits) {
    if (onlyPartition[i]) {
      fit <- fitAt(candidates[[i]], shared$along(NULL))
    } else {
      below <- if (any(!vapply(fits, is.null, logical(1)))) neighbours(fits, i, -1L)
      # Past the best, where clusters more only cut those the network has, a
      # quick fit starts from the best split of each fit below alone.
      past <- length(below) && all(vapply(fits[below], scoreOf, numeric(1)) < best)
      fit <- fitAt(candidates[[i]], shared$along(fits[below], quickSearch,
                                                 if (past) function(n) 0L else quickStarts,
                                                 if (past) 1L else quickSplits, light = TRUE))
    }
    best <<- max(best, scoreOf(fit))
    fit
  })
  done <- which(!vapply(fits, is.null, logical(1)))
  for (i in done[order(total[done], decreasing = TRUE)]) {
    if (pastDeadline(deadline)) break
    above <- neighbours(fits, i, 1L)
    if (!length(above) || onlyPartition[i]) next
    merged <- fitAt(candidates[[i]], shared$along(fits[above], quickSearch, function(n) 0L,
                                                  light = TRUE))
    if (improves(merged, fits[[i]])) fits[[i]] <- merged
  }
  searched <- checked <- onlyPartition
  bestOf <- function() done[which.max(vapply(fits[done], scoreOf, numeric(1)))]
  # What the full searches gained over the quick fits they started from.
  gain <- 0
  repeat {
    b <- bestOf()
    if (!searched[b]) {
      if (pastDeadline(deadline)) break
      quick <- scoreOf(fits[[b]])
      around <- c(neighbours(fits, b, -1L), neighbours(fits, b, 1L), b)
      fits[[b]] <- fitAt(candidates[[b]], shared$along(fits[around], identity, identity))
      searched[b] <- checked[b] <- TRUE
      gain <- max(gain, scoreOf(fits[[b]]) - quick)
    }
    margin <- checkMargin(fits[[b]], gain)
    for (j in setdiff(c(neighbours(fits, b, -1L), neighbours(fits, b, 1L)), which(checked))) {
      if (pastDeadline(deadline)) break
      if (scoreOf(fits[[b]]) - scoreOf(fits[[j]]) > margin) next
      again <- fitAt(candidates[[j]], shared$along(fits[c(b, j)], checkSearch, identity,
                                                   light = TRUE))
      if (improves(again, fits[[j]])) fits[[j]] <- again
      checked[j] <- TRUE
    }
    if (bestOf() == b) break
  }
  # The fits compared were light ones: those kept are made full fits.
  lapply(fits, shared$complete)
}

# Whether fit `a` improves on fit `b` at the same k: a lower criterion,
# for another partition. The light fits' criteria are known to within their
# rounding, so that the same partition found again (under other cluster
# numbers) can seem lower by a few bits; it keeps the fit it would replace.
# (Stand-in fits of the tests have no partition.)
improves <- function(a, b) {
  a$criterion < b$criterion &&
    (is.null(a$partition) || !identical(canonicalLabels(a$partition), canonicalLabels(b$partition)))
}

# How far below the best fit a neighbour's score must be for its check to
# be left out: the check is there for a neighbour that its quick fit left
# under-searched, and a search lifts a quick fit by about what the full
# search lifted the best's. So: ten times that gain (`gain`, on the scale
# of the score), and at least ten times the penalty of one block density
# in the ICL, half the log of the counted cells; far less than the gap
# between k and k - 1 clusters where the network has k, and about what
# ten parameters more cost the ICL. A fit without counted cells (a stand-in
# of the tests) has every neighbour checked.
checkMargin <- function(fit, gain) {
  cells <- sum(fit$counted$offDiag) + sum(fit$counted$diag)
  if (cells < 2) return(Inf)
  max(10 * gain, 5 * log(cells))
}

# The fits of the candidates fitted in order of their total number of
# clusters by fitNext(i, fits), the fits so far given; with a finite
# `stopAfter` the sweep ends once that many candidates in a row score below
# the best so far (the candidates not fitted stay NULL): past the chosen k
# the ICL falls with every cluster more, by the penalty of its parameters.
# Past the time limit `deadline` (a time of proc.time()) the sweep ends as
# well, once it has a fit.
sweepAlongK <- function(candidates, scoreOf, stopAfter, fitNext, deadline = Inf) {
  fits <- vector("list", length(candidates))
  best <- -Inf
  below <- 0L
  fitted <- FALSE
  for (i in order(vapply(candidates, sum, numeric(1)))) {
    if (below >= stopAfter || (fitted && pastDeadline(deadline))) break
    fits[[i]] <- fitNext(i, fits)
    fitted <- TRUE
    score <- scoreOf(fits[[i]])
    if (score > best) {
      best <- score
      below <- 0L
    } else {
      below <- below + 1L
    }
  }
  fits
}

# What the fits along k share: the network read once (the fits differ in k
# alone), and one embedding of the units with as many vectors as the
# largest candidate needs, of which each k takes its leading ones (their
# span is that of the embedding at k, to the accuracy of the truncated
# SVD). `along()` makes the warm settings of one fit: its neighbours' fits
# and the changes to its search.
sharedAlongK <- function(candidates) {
  prepared <- NULL
  preparedSettings <- NULL
  relations <- NULL
  profiles <- NULL
  # The clusters per set of the largest candidates, the dimensions of the
  # shared embedding: the fits along k read one network, with its sets.
  top <- NULL
  whole <- NULL
  # The fits at k and k + 1 share most of their clusters, whose splits
  # would otherwise be made again at every k.
  halves <- new.env(parent = emptyenv())
  bisect <- function(s, units, control) {
    key <- sprintf("%d %d %.17g", s, length(units), sum((sin(units) * 43758.5453) %% 1))
    if (!exists(key, envir = halves, inherits = FALSE)) {
      assign(key, bisection(profiles[[s]], units, control), envir = halves)
    }
    get(key, envir = halves, inherits = FALSE)
  }
  model <- function(network, settings, k, maxBytes) {
    if (is.null(prepared) || !identical(settings, preparedSettings)) {
      prepared <<- prepareModel(network, settings, NULL, maxBytes)
      preparedSettings <<- settings
      relations <<- NULL
    }
    setModelK(prepared, checkK(k, prepared$net$setSizes, prepared$net$setNames))
  }
  # The `splits` splits of each fit below that explain the most of the
  # ties, ranked from block totals; all of them where `splits` is Inf.
  picker <- function(splits) {
    if (is.infinite(splits)) return(NULL)
    function(model, starts) {
      if (length(starts) <= splits) return(starts)
      if (is.null(relations)) relations <<- countedRelations(model$net)
      starts[rankedSplits(relations, starts, model$k)[seq_len(splits)]]
    }
  }
  # Under a time limit (`affords`, given the foreseen seconds) the embedding
  # is not made where it and a k-means try at the fit's k would overrun: the
  # fit goes without it (`embedded` FALSE), and a later fit, with less time
  # left, foresees the same.
  embedding <- function(model, splits = Inf, affords = NULL) {
    if (is.null(profiles)) profiles <<- unitProfiles(model$net)
    sets <- length(model$k)
    if (is.null(top)) {
      top <<- do.call(pmax, lapply(candidates, function(k) rep_len(as.integer(k), sets)))
    }
    if (is.null(whole) && !is.null(affords) &&
          !affords(embeddingSeconds(profiles, top) + kmeansTrySeconds(profiles, model$k))) {
      return(list(profiles = profiles, k = model$k, embedding = vector("list", sets),
                  bisect = bisect, pickSplits = picker(splits), embedded = FALSE))
    }
    if (is.null(whole)) whole <<- spectralEmbedding(profiles, top)
    k <- model$k
    list(profiles = profiles, k = k, embedding = lapply(seq_along(k), function(s) {
      e <- whole$embedding[[s]]
      if (k[s] < 2L || is.null(e)) return(NULL)
      e[, seq_len(min(ncol(e), embeddingDimensions(k[s], nrow(e)))), drop = FALSE]
    }), bisect = bisect, pickSplits = picker(splits))
  }
  list(along = function(fits, control = identity, nStart = identity, splits = Inf,
                       light = FALSE) {
    list(fits = fits, control = control, nStart = nStart, model = model,
         embedding = function(model, affords = NULL) embedding(model, splits, affords),
         light = light)
  }, complete = function(fit) {
    if (is.null(fit) || !isTRUE(attr(fit, "light"))) return(fit)
    completeFit(setModelK(prepared, unname(fit$k)), fit)
  })
}

# The quick fit of a candidate: the first round alone, from two fresh
# starts besides the warm ones.
quickSearch <- function(control) {
  control$nFresh <- control$nPerturb <- control$nSplitMerge <- control$nCross <- 0L
  control
}

quickStarts <- function(nStart) min(nStart, 2L)

# The splits of the fit with one cluster fewer that a quick fit searches:
# those that explain the most of the ties (rankedSplits()). Of the k - 1
# splits of a fit, one or two part clusters that a fit with one cluster
# fewer had to share; the others cut a cluster the network does not
# divide, and searches from them take the most passes and end above the
# best.
quickSplits <- 3L

# The check of a neighbour of the searched candidate: the fresh starts of a
# fit on its own, and rounds until one brings nothing once a quarter of the
# searches (`quietWork`) of such a fit have followed the best: on a large
# network a round or two, on a small one, whose searches are quick, more.
checkSearch <- function(control) {
  control$maxQuiet <- 1L
  control$quietWork <- control$quietWork / 4
  control
}

# The warm starts selectK() gives the fit it is making, if any: a list of
# the neighbouring fits, of the changes to the settings of the search, and
# of the reading of the network and the embedding the fits along k share.
selectKWarm <- function() dynGet(".warmAlongK", ifnotfound = NULL, inherits = FALSE)

# The time a fit's limit counts from: the call of selectK() where the fit
# is one of its own, else now (the call of kmBlock()).
selectionBegan <- function() {
  dynGet(".selectionBegan", ifnotfound = proc.time()[["elapsed"]], inherits = FALSE)
}

# The time limit of the fits that selectK() passes on in `...`, checked as
# kmBlock() checks it; Inf without a `control`.
selectionTimeLimit <- function(...) {
  control <- list(...)[["control"]]
  if (is.null(control)) Inf else useControl(control)$maxTime
}

kCandidates <- function(kGrid) {
  if (is.data.frame(kGrid)) kGrid <- as.matrix(kGrid)
  if (is.matrix(kGrid)) {
    if (!is.numeric(kGrid) || nrow(kGrid) == 0L) {
      argError("`kGrid` as a matrix must hold numbers, one candidate per row; found %s",
               describeObject(kGrid))
    }
    return(lapply(seq_len(nrow(kGrid)), function(i) unname(kGrid[i, ])))
  }
  if (is.list(kGrid)) {
    if (length(kGrid) == 0L) argError("`kGrid` is an empty list; give at least one candidate")
    for (s in seq_along(kGrid)) {
      if (!is.numeric(kGrid[[s]]) || length(kGrid[[s]]) == 0L) {
        argError("`kGrid[[%d]]` must hold the candidate numbers of clusters of set %d; found %s",
                 s, s, found(kGrid[[s]]))
      }
    }
    # Every combination of the per-set candidates, the first set's varying
    # fastest.
    grid <- as.matrix(expand.grid(lapply(kGrid, unique), KEEP.OUT.ATTRS = FALSE))
    return(lapply(seq_len(nrow(grid)), function(i) unname(grid[i, ])))
  }
  if (!is.numeric(kGrid) || length(kGrid) == 0L) {
    argError(paste0("`kGrid` must be numbers of clusters (a vector, a matrix with one ",
                    "column per set, or a list); found %s"),
             found(kGrid))
  }
  as.list(kGrid)
}

#' @rdname selectK
#' @param x A selection from `selectK()`.
#' @export
bestFit <- function(x) {
  if (!inherits(x, "tessarinSelection")) {
    argError("`x` must come from selectK(); found %s", describeObject(x))
  }
  x$fits[[x$best]]
}

#' @rdname selectK
#' @export
print.tessarinSelection <- function(x, ...) {
  by <- selectionBy(x)
  tab <- x$table
  several <- length(unique(tab$family)) > 1L
  cat(sprintf("Choice of the number of clusters%s by %s (%s is better)\n",
              if (several) " and of the tie model" else "", by,
              if (by == "ICL") "higher" else "lower"))
  shown <- c("k", if (several) "family", "criterion", "ICL", if (by != "ICL") by, "rank")
  tab <- tab[, intersect(shown, names(tab)), drop = FALSE]
  for (col in intersect(c("criterion", "ICL", "AIC", "BIC"), names(tab))) {
    tab[[col]] <- format(tab[[col]], digits = 8)
  }
  tab$best <- ifelse(seq_len(nrow(tab)) == x$best, "*", "")
  print(tab, row.names = FALSE)
  skipped <- x$notFitted
  if (NROW(skipped)) {
    cat(sprintf("Not fitted (the sweep along k stopped): k = %s\n",
                paste(unique(skipped$k), collapse = "; ")))
  }
  if (several) {
    cat(sprintf("Best by %s: %s with k = (%s)\n", by, x$table$family[x$best],
                x$table$k[x$best]))
  }
  invisible(x)
}

# What a selection ranks by; selections made before the choice ranked by ICL.
selectionBy <- function(x) if (is.null(x$by)) "ICL" else x$by

#' @rdname selectK
#' @param which What to draw against the candidates, one panel each:
#'   `"ICL"` and/or `"criterion"`.
#' @param file Optional path of a PNG file to write instead of drawing on
#'   the current device.
#' @param width,height Size of the PNG in pixels.
#' @details `plot()` draws, for candidates of one set, the ICL (and the
#'   criterion) against k, the chosen k marked. For a grid over two sets,
#'   such as the row and column clusters of a two-mode network, it draws a
#'   heat map over the two numbers of clusters, darker for a higher ICL (for
#'   the criterion, darker for lower), each candidate's value written in its
#'   cell and the chosen one framed; a candidate of more sets is a point per
#'   candidate, not joined, as the grid has no order. `autoplot()` (with
#'   ggplot2 installed) draws the same with ggplot2, and [tidy()] gives the
#'   table.
#' @return `plot()`: the table of the selection, invisibly.
#' @export
plot.tessarinSelection <- function(x, which = c("ICL", "criterion"), file = NULL,
                                   width = 800, height = 450, ...) {
  checkDots(...)
  if (!is.character(which) || !length(which) || !all(which %in% c("ICL", "criterion"))) {
    argError("`which` must be \"ICL\", \"criterion\" or both; found %s", found(which))
  }
  if (!is.null(file)) {
    if (!checkmate::test_string(file)) argError("`file` must be a path; found %s", found(file))
    grDevices::png(file, width = width, height = height)
    on.exit(grDevices::dev.off(), add = TRUE)
  }
  tab <- x$table
  ks <- selectionK(x)
  op <- graphics::par(mfrow = c(1, length(which)), mar = c(4.5, 5, 3, 1))
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  for (w in which) {
    label <- if (w == "ICL") "ICL (higher is better)" else "criterion (lower is better)"
    title <- if (w == "ICL") "ICL" else "Criterion"
    if (ncol(ks) == 2L) {
      # A grid has room for one tie model: the winning one.
      own <- if (is.null(tab$family)) seq_len(nrow(tab)) else
        which(tab$family == tab$family[x$best])
      if (length(unique(tab$family)) > 1L) title <- paste0(title, ", ", tab$family[x$best])
      drawSelectionGrid(ks[own, , drop = FALSE], tab[[w]][own], match(x$best, own),
                        higherBetter = w == "ICL", title = title, setNames = colnames(ks))
    } else {
      drawSelectionLine(ks, tab, tab[[w]], x$best, label, title)
    }
  }
  invisible(tab)
}

# The k of every candidate, one column per set (named by set).
selectionK <- function(x) {
  ks <- do.call(rbind, lapply(x$fits, function(f) f$k))
  colnames(ks) <- names(x$fits[[1]]$k)
  ks
}

# The values against k, a line per tie model where several are compared.
drawSelectionLine <- function(ks, tab, y, best, label, title) {
  oneSet <- ncol(ks) == 1L
  family <- if (is.null(tab$family)) rep("", nrow(tab)) else tab$family
  models <- unique(family)
  at <- if (oneSet) ks[, 1] else match(tab$k, unique(tab$k))
  xlab <- if (oneSet) "k (clusters)" else "k (clusters per set)"
  if (length(models) == 1L) {
    graphics::plot(at, y, type = if (oneSet) "b" else "p", pch = 19, xaxt = "n",
                   xlab = xlab, ylab = label, main = title)
  } else {
    colours <- grDevices::hcl.colors(length(models), "Dark 3")
    graphics::plot(range(at), range(y[is.finite(y)]), type = "n", xaxt = "n",
                   xlab = xlab, ylab = label, main = title)
    for (m in seq_along(models)) {
      one <- family == models[m]
      graphics::points(at[one], y[one], type = if (oneSet) "b" else "p", pch = 19,
                       col = colours[m])
    }
    graphics::legend("bottomright", legend = models, col = colours, pch = 19, lty = 1,
                     bty = "n", cex = 0.85)
  }
  first <- !duplicated(tab$k)
  graphics::axis(1, at = at[first], labels = tab$k[first], las = if (oneSet) 1 else 2)
  graphics::abline(v = at[best], lty = 2, col = "grey50")
  graphics::points(at[best], y[best], pch = 21, cex = 2, lwd = 2, col = "firebrick")
}

# A heat map of the values of a two-set grid over its numbers of clusters,
# darker for the better values, the chosen candidate framed.
drawSelectionGrid <- function(ks, y, best, higherBetter, title, setNames) {
  xs <- sort(unique(ks[, 1]))
  ys <- sort(unique(ks[, 2]))
  z <- matrix(NA_real_, length(xs), length(ys))
  z[cbind(match(ks[, 1], xs), match(ks[, 2], ys))] <- y
  palette <- grDevices::hcl.colors(64, "Blues 3", rev = higherBetter)
  finite <- is.finite(z)
  span <- if (any(finite)) range(z[finite]) else c(0, 1)
  if (span[1] == span[2]) span <- span + c(-0.5, 0.5)
  graphics::image(seq_along(xs), seq_along(ys), z, col = palette, zlim = span,
                  xaxt = "n", yaxt = "n", main = title,
                  xlab = sprintf("k of %s", setNames[1]), ylab = sprintf("k of %s", setNames[2]))
  graphics::axis(1, at = seq_along(xs), labels = xs, tick = FALSE)
  graphics::axis(2, at = seq_along(ys), labels = ys, las = 1, tick = FALSE)
  if (length(xs) * length(ys) <= 100L) {
    pos <- which(finite, arr.ind = TRUE)
    level <- (z[finite] - span[1]) / (span[2] - span[1])
    dark <- if (higherBetter) level > 0.55 else level < 0.45
    graphics::text(pos[, 1], pos[, 2], format(round(z[finite]), big.mark = ","),
                   cex = max(0.5, min(0.9, 6 / max(length(xs), length(ys)))),
                   col = ifelse(dark, "white", "black"))
  }
  bx <- match(ks[best, 1], xs)
  by <- match(ks[best, 2], ys)
  graphics::rect(bx - 0.5, by - 0.5, bx + 0.5, by + 0.5, border = "firebrick", lwd = 3)
  graphics::box()
}
