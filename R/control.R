# The control object of the search: its tuning knobs, checked where made and
# again where used.

#' Tuning knobs of the search
#'
#' The search runs in rounds. The first round searches from the `nStart`
#' fresh starts of [kmBlock()] (and a `start` of your own); every later
#' round searches from `nFresh` new fresh starts, `nPerturb` perturbations
#' of the best partition so far, `nSplitMerge` split-merge moves of it and
#' `nCross` crossovers of the best partitions found.
#' The search stops once `agree` distinct fresh starts (and a share
#' `agreeShare` of the distinct ones) have reached the best criterion and `patience` rounds in a row have
#' not improved it, once
#' `maxQuiet` rounds in a row have not improved it, or at the caps
#' `maxStarts` and `maxTime`; either of the first two only after `quietWork`
#' unit searches (searches times units) after the one that found the best
#' partition, so that small networks, whose searches are quick, are searched
#' longer. Reaching the best and improving it are told at the scale of the
#' network: to within `relTol` of the criterion. The rounds are
#' fixed by these settings and the seed alone, not by the speed of the
#' machine or the number of workers (except at `maxTime`).
#'
#' Fresh starts are counted as evidence once per distinct start: two informed
#' starts that are the same partition (up to the numbers of the clusters)
#' from the same view of the units (the same embedding dimensions and
#' scaling) are one start, so that copies of one start that end in one local
#' optimum do not make agreement; two views that give the same partition
#' are two. With one cluster in every set the partition is unique and
#' the fit makes one search.
#'
#' @param informedShare Share of the fresh starts of the later rounds that
#'   are informed (k-means clusterings of the units' spectral embedding)
#'   rather than uniform random partitions; a number in \[0, 1\]. The share
#'   holds over all the fresh starts of the later rounds so far, not round by
#'   round: what a round of `nFresh` starts falls short of is made up in the
#'   next (under the defaults, 8 of every 10 such starts are informed and 2
#'   random). The first round's `nStart` starts are all informed unless the
#'   share is 0.
#' @param mergedShare Share of the informed starts of the later rounds that
#'   come down from a finer fit: a search with two or three times the
#'   clusters, whose clusters are then merged greedily, by the criterion, down
#'   to k per set. Held over the rounds as `informedShare` is; such starts
#'   come from the third round on.
#' @param nFresh Fresh starts in every round after the first.
#' @param nPerturb Perturbed restarts in every round after the first: each
#'   starts from the best partition so far with a share `perturbShare` of the
#'   units of every set moved to random clusters.
#' @param perturbShare Share of the units moved in a perturbed restart.
#' @param nSplitMerge Split-merge moves in every round after the first: two
#'   clusters of a set of the best partition merged into one, another
#'   cluster split in two along the spectral embedding, and the search
#'   restarted from there.
#' @param nCross Crossovers in every round after the first: two of the best
#'   distinct partitions found so far overlapped (units together in both stay
#'   together) and merged back down to k clusters per set, greedily by the
#'   criterion, and the search restarted from there.
#' @param agreeShare Share of the fresh starts that must reach the best
#'   criterion (besides `agree` of them) before the search may stop: a few
#'   fresh starts in the same poor local optimum are not agreement.
#' @param eliteSize How many of the best distinct partitions are kept as the
#'   other parents of the crossovers.
#' @param eliteCloseness Largest adjusted Rand index between two of the
#'   elite: a partition this close to a better one of the elite is left out.
#'   1 keeps any two distinct partitions.
#' @param agree Fresh starts that must reach the best criterion before the
#'   search may stop.
#' @param patience Rounds in a row without improvement before the search
#'   may stop.
#' @param maxQuiet Rounds in a row without improvement after which the search
#'   stops even if fewer than `agree` fresh starts reached the best; three
#'   times as many while no distinct fresh start has reached it (the best
#'   then rests on one line of restarts alone).
#' @param quietWork Searches after the one that found the best partition,
#'   times the number of units, below which the search does not stop on
#'   agreement or on `maxQuiet`: 20000 is about 600 searches of a network of 34 units, 20 of
#'   one of 1000.
#' @param maxStarts Largest number of starts of all kinds.
#' @param maxTime Largest time in seconds a fit may take, counted from the
#'   call of [kmBlock()] (reading and checking the network, and building the
#'   fit from the best partition after the search, included: the search stops
#'   by the foreseen time of that earlier). A search still running at the
#'   limit ends after its current reassignment pass, with the best partition
#'   it has found; no start, k-means try or search is begun past the limit,
#'   nor one whose cost (measured on the starts made so far, or foreseen from
#'   the ties, units and dimensions for the spectral embedding, the first
#'   k-means try and the merging of a crossover's overlap) would carry the fit
#'   past it. A fit therefore ends within about the limit plus one pass, as
#'   long as the foreseen costs are not too low for the machine, and always
#'   returns a fit from at least one searched start (a random one, or the
#'   `start` given, when even that first start cannot be afforded). When the
#'   time is short: without room for the embedding of the units no informed
#'   start is made and every fresh start is uniform random
#'   (`fit$search$embedded` is `FALSE`); the finer fits that merged starts
#'   come down from are left out when their embeddings do not fit; the k-means
#'   of the first informed start makes fewer than its five tries. Under
#'   another plan of future each worker is given the time that remains when a
#'   round is sent. A fit stopped by the limit says so in `fit$search$stopped`
#'   ("the time limit"), counts in `fit$search$timedOut` the searches it ended
#'   before they settled, and `print()` tells both. `Inf` (the default) sets
#'   no limit: the fit is then the same as if the clock did not exist. Given
#'   to [selectK()] the limit bounds the whole selection, counted from its
#'   call (see the section Time limit there).
#' @param kmeansIterMax Iterations of [stats::kmeans()] for an informed start.
#' @param localWork Rounds whose work, searches times the cells of the
#'   network (n^2 R), is below this run in this session whatever the plan:
#'   on small networks, sending a round to the workers costs more than the
#'   round. The network goes to each worker once per fit, and a round after
#'   that costs some hundredths of a second to send: the default, 2e7, sends
#'   the later rounds of 14 searches from about 1,200 units (one-mode, one
#'   relation) and keeps a single search (a finer fit) here below about
#'   4,500. Where a round runs does not change the fit.
#' @param relTol Relative tolerance of the criterion: a new best partition
#'   that lowers the criterion by no more than this share of it is kept, but
#'   is no progress (the gains are summed from the last progress, so that
#'   several small ones count once they add up), so it does not reset the
#'   count of rounds toward `patience` and `maxQuiet`, nor the `quietWork`;
#'   and fresh starts that end within this share of the best criterion
#'   agree with it. On a large network the restarts go on finding gains of a
#'   millionth of the criterion, which change no conclusion drawn from the
#'   fit: without a tolerance every such gain starts the count again, and
#'   distinct starts, which seldom end in exactly the same partition, never
#'   agree. The default, 1e-5, is a tenth of the spread between seeds that a
#'   fit of 10^4 to 10^5 units should stay within (0.01%); on small networks
#'   distinct partitions differ by far more than it, so their fits are
#'   those of an exact comparison. 0 counts every improvement and only exact
#'   agreement. `fit$search` reports how many distinct fresh starts agreed
#'   within it (`agreeing`) and how many reached the best exactly (`exact`).
#' @param maxBytes Largest size in bytes of the dense tie and weight arrays
#'   (16 n^2 R for n units and R relations) that is accepted before any
#'   conversion; larger networks are refused early.
#' @return A list of class `"kmControl"`.
#' @seealso [kmBlock()]
#' @examples
#' kmControl(agree = 5, maxTime = 60)
#' @export
kmControl <- function(informedShare = 0.8, mergedShare = 0.5, nFresh = 2L, nPerturb = 2L,
                      perturbShare = 0.15, nSplitMerge = 2L, nCross = 8L,
                      eliteSize = 20L, eliteCloseness = 0.9, agree = 3L, agreeShare = 0.3, patience = 1L,
                      maxQuiet = 10L,
                      quietWork = 20000, maxStarts = 4000L, maxTime = Inf,
                      kmeansIterMax = 30L, localWork = 2e7, maxBytes = defaultMaxBytes(),
                      relTol = 1e-5) {
  checkedControl(list(informedShare = informedShare, mergedShare = mergedShare,
                      nFresh = nFresh,
                      nPerturb = nPerturb, perturbShare = perturbShare,
                      nSplitMerge = nSplitMerge, nCross = nCross,
                      eliteSize = eliteSize, eliteCloseness = eliteCloseness,
                      agree = agree, agreeShare = agreeShare,
                      patience = patience,
                      maxQuiet = maxQuiet, quietWork = quietWork, maxStarts = maxStarts, maxTime = maxTime,
                      kmeansIterMax = kmeansIterMax, localWork = localWork,
                      maxBytes = maxBytes, relTol = relTol))
}

# The control settings checked field by field; `prefix` names where they
# came from in the messages.
checkedControl <- function(x, prefix = "") {
  nm <- function(field) paste0(prefix, field)
  maxTime <- plainNumbers(x$maxTime, nm("maxTime"))
  if (!checkmate::test_number(maxTime, lower = 0) || is.na(maxTime) || maxTime <= 0) {
    argError("`%s` must be a single positive number of seconds (Inf for no limit); found %s",
             nm("maxTime"), found(x$maxTime))
  }
  control <- structure(list(
    informedShare = checkNumber(x$informedShare, nm("informedShare"), 0, 1),
    mergedShare = checkNumber(x$mergedShare, nm("mergedShare"), 0, 1),
    nFresh = checkCount(x$nFresh, nm("nFresh"), 0L),
    nPerturb = checkCount(x$nPerturb, nm("nPerturb"), 0L),
    perturbShare = checkNumber(x$perturbShare, nm("perturbShare"), 0, 1),
    nSplitMerge = checkCount(x$nSplitMerge, nm("nSplitMerge"), 0L),
    nCross = checkCount(x$nCross, nm("nCross"), 0L),
    eliteSize = checkCount(x$eliteSize, nm("eliteSize"), 2L),
    eliteCloseness = checkNumber(x$eliteCloseness, nm("eliteCloseness"), -1, 1),
    agree = checkCount(x$agree, nm("agree"), 1L),
    agreeShare = checkNumber(x$agreeShare, nm("agreeShare"), 0, 1),
    patience = checkCount(x$patience, nm("patience"), 0L),
    maxQuiet = checkCount(x$maxQuiet, nm("maxQuiet"), 1L),
    quietWork = checkNumber(x$quietWork, nm("quietWork"), 0),
    maxStarts = checkCount(x$maxStarts, nm("maxStarts"), 1L),
    maxTime = as.double(maxTime),
    kmeansIterMax = checkCount(x$kmeansIterMax, nm("kmeansIterMax"), 1L),
    localWork = checkNumber(x$localWork, nm("localWork"), 0),
    maxBytes = checkNumber(x$maxBytes, nm("maxBytes"), 1),
    relTol = checkNumber(x$relTol, nm("relTol"), 0, 0.1)
  ), class = "kmControl")
  control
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
  cat(sprintf(paste0(
    "Search control: informed share %s; later rounds of %d fresh starts, %d ",
    "perturbed restarts (%s%% of units moved), %d split-merge moves and %d ",
    "crossovers; stop when ",
    "%d fresh starts agree and %d rounds bring nothing, when %d rounds bring nothing, ",
    "or after %d starts or %s s (gains and gaps within %s of the criterion count as ",
    "nothing); k-means iterations %d; size limit %s bytes\n"),
    format(x$informedShare), x$nFresh, x$nPerturb, format(100 * x$perturbShare),
    x$nSplitMerge, x$nCross, x$agree, x$patience, x$maxQuiet, x$maxStarts, format(x$maxTime),
    format(x$relTol),
    x$kmeansIterMax, format(x$maxBytes)))
  invisible(x)
}

# The size limit when the caller gives none: the option Tessarin.maxBytes,
# checked where it is read (an NA, a vector or a string would otherwise
# break the comparison or switch the limit off), the error naming the option.
defaultMaxBytes <- function() {
  x <- getOption("Tessarin.maxBytes", 4e9)
  if (!checkmate::test_number(x, lower = 1, finite = TRUE)) {
    argError("the option `Tessarin.maxBytes` must be a single finite number of bytes, at least 1; found %s",
             found(x))
  }
  as.double(x)
}

# What a call holds at its peak, checked before it allocates: `bytes` for
# `what`, against the limit of the dense arrays.
checkHeldBytes <- function(bytes, what, advice, maxBytes = defaultMaxBytes()) {
  if (bytes > maxBytes) {
    argError(paste0("%s would hold about %.0f bytes at its peak, more than the limit of %.0f ",
                    "bytes (option Tessarin.maxBytes); %s"),
             what, bytes, maxBytes, advice)
  }
  invisible(bytes)
}
