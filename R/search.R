# The fit driver: the local search from every start, then rounds of restarts
# from the best partition so far, through future.apply.

# Runs the search from each start (global cluster numbers) on the plan the
# user chose; one progress step per start.
runStarts <- function(model, starts, maxNoImprove, p) {
  future.apply::future_lapply(starts, function(clu0) {
    res <- searchFrom(model, clu0, maxNoImprove)
    if (!is.null(p)) p()
    res
  }, future.seed = TRUE, future.packages = "Tessarin")
}

# The best search result over the starts and the perturbed restarts, with
# the criterion and kind of every one.
searchStarts <- function(model, starts, maxNoImprove, control, progress) {
  nPerturb <- control$nPerturb
  p <- if (progress) progressr::progressor(steps = length(starts$clu) + nPerturb) else NULL
  runs <- runStarts(model, starts$clu, maxNoImprove, p)
  criteria <- vapply(runs, function(r) r$criterion, numeric(1))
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
      perturbStart(model, bestRun$partition, control$perturbShare)
    })
    more <- runStarts(model, perturbed, maxNoImprove, p)
    moreCriteria <- vapply(more, function(r) r$criterion, numeric(1))
    criteria <- c(criteria, moreCriteria)
    types <- c(types, rep("perturbed", batch))
    if (any(!is.na(moreCriteria)) && min(moreCriteria, na.rm = TRUE) < bestRun$criterion) {
      j <- which.min(moreCriteria)
      bestRun <- more[[j]]
      best <- length(criteria) - batch + j
    }
    done <- done + batch
  }
  list(best = bestRun, criteria = criteria, types = types, bestStart = best)
}
