# Where the time of a Gaussian fit goes: the default kmBlock(family =
# "gaussian") fit of a planted Gaussian network, every batch of searches it
# runs timed and its passes counted (the batch routines return the passes of
# each search), with the fit's own account of its search. Then the starts of
# the first round searched again with maxNoImprove = 0 (the passes stop at
# the first pass that brings no strict improvement) beside the default, on
# the same random streams: how many of a search's passes come after its
# first pass without improvement, and whether they still find a better
# partition.
#   Rscript bench/valued-gaussian-search.R [--n 1000] [--k 8] [--sd 1]
#       [--spread 0.25] [--seed 1] [--engine auto] [--maxStarts m]
# The network: balanced clusters, directed, no loops, block means drawn
# uniformly in [-spread, spread] (the same draw for every n), noise sd
# `sd`. --maxStarts caps the searches (kmControl(maxStarts =)), to measure
# the passes of an engine without waiting for the search to settle.
# Tessarin comes from TESSARIN_CURRENT_LIB, else the library path.
args <- commandArgs(TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
n <- as.integer(option("n", "1000"))
K <- as.integer(option("k", "8"))
sd <- as.numeric(option("sd", "1"))
spread <- as.numeric(option("spread", "0.25"))
seed <- as.integer(option("seed", "1"))
engine <- option("engine", "auto")
maxStarts <- as.integer(option("maxStarts", "4000"))
lib <- Sys.getenv("TESSARIN_CURRENT_LIB")
suppressPackageStartupMessages(library(Tessarin, lib.loc = if (nzchar(lib)) lib))
ns <- asNamespace("Tessarin")

set.seed(seed)
means <- matrix(stats::runif(K * K, -spread, spread), K, K)
cl <- rep(seq_len(K), length.out = n)
X <- matrix(stats::rnorm(n * n, means[cbind(rep(cl, n), rep(cl, each = n))], sd), n, n)
diag(X) <- 0

# Every batch of searches: clusters, starts, CPU seconds, passes and
# criteria of each search. The engines' batch routines are wrapped in the
# namespace; the search reaches them by name, so it runs them unchanged.
log <- new.env()
log$calls <- list()
originals <- list()
cpuNow <- function() sum(proc.time()[c("user.self", "sys.self")])
keepResults <- get("searchResults", envir = ns)
# One batch of searches, `run()`, with its CPU seconds and the passes of
# each search, which searchResults() drops: it is wrapped for the call.
countingPasses <- function(run) {
  passes <- NULL
  assignInNamespace("searchResults", function(res, count) {
    passes <<- res$passes
    keepResults(res, count)
  }, "Tessarin")
  on.exit(assignInNamespace("searchResults", keepResults, "Tessarin"))
  t0 <- cpuNow()
  runs <- run()
  list(runs = runs, passes = passes, seconds = cpuNow() - t0,
       criteria = vapply(runs, function(r) r$criterion, 0))
}
wrap <- function(name) {
  original <- get(name, envir = ns)
  originals[[name]] <<- original
  function(model, starts, seeds, maxNoImprove) {
    batch <- countingPasses(function() original(model, starts, seeds, maxNoImprove))
    if (is.null(log$first) && sum(model$k) == K) {
      log$first <- list(model = model, starts = starts, seeds = seeds, name = name)
    }
    log$calls[[length(log$calls) + 1L]] <- list(
      k = sum(model$k), starts = length(starts), seconds = batch$seconds,
      passes = batch$passes, criteria = batch$criteria)
    batch$runs
  }
}
for (nm in c("denseSearchFromEach", "sparseSearchFromEach")) {
  assignInNamespace(nm, wrap(nm), "Tessarin")
}

set.seed(1)
profile <- tempfile(fileext = ".out")
utils::Rprof(profile, interval = 0.05)
t0 <- cpuNow()
fit <- kmBlock(X, K, family = "gaussian", engine = engine,
               control = kmControl(maxStarts = maxStarts))
total <- cpuNow() - t0
utils::Rprof(NULL)
s <- fit$search
calls <- log$calls
atK <- vapply(calls, function(x) x$k == K, TRUE)
passes <- unlist(lapply(calls[atK], function(x) x$passes))
searchSeconds <- sum(vapply(calls, function(x) x$seconds, 0))
kSeconds <- sum(vapply(calls[atK], function(x) x$seconds, 0))
finePasses <- unlist(lapply(calls[!atK], function(x) x$passes))
fineSeconds <- searchSeconds - kSeconds

cat(sprintf("n = %d, K = %d, noise sd %g, block means in [-%g, %g], engine %s (%s pass)\n",
            n, K, sd, spread, spread, fit$engine, fit$searchPath))
cat(sprintf("ARI against the planted partition: %.3f; criterion %.4f, the planted partition's %.4f\n",
            mclust::adjustedRandIndex(fit$partition, cl), fit$criterion,
            blockCriterion(X, cl, family = "gaussian")))
cat(sprintf(paste0("fit: %.1f CPU s; search: %d searches in %d rounds, stopped by %s; ",
                   "fresh %d, distinct %d, agreeing %d, reached %d; gap median %.3g, worst %.3g\n"),
            total, s$starts, s$rounds, s$stopped, s$fresh, s$independent, s$agreeing,
            s$reached, s$gapMedian, s$gapWorst))
cat(sprintf(paste0("searches at K = %d: %d in %d batches, %.1f CPU s (%.0f %% of the fit), ",
                   "%d passes: %.1f per search (median %g, quartiles %g-%g, max %d), ",
                   "%.1f ms per pass\n"),
            K, length(passes), sum(atK), kSeconds, 100 * kSeconds / total, sum(passes),
            mean(passes), stats::median(passes), stats::quantile(passes, 0.25),
            stats::quantile(passes, 0.75), max(passes), 1000 * kSeconds / sum(passes)))
if (length(finePasses)) {
  cat(sprintf(paste0("finer fits (2K, 3K clusters, merged down): %d searches, %.1f CPU s, ",
                     "%.1f passes per search, %.1f ms per pass\n"),
              length(finePasses), fineSeconds, mean(finePasses),
              1000 * fineSeconds / sum(finePasses)))
}
cat(sprintf("outside the searches (starts, embedding, merging, exact criteria): %.1f CPU s\n",
            total - searchSeconds))

# The best criterion round by round (the first batch at K is the first
# round, every later one a round): when it improved and by how much, against
# the spread of the searches' ends.
perRound <- vapply(calls[atK], function(x) min(x$criteria), 0)
running <- cummin(perRound)
steps <- which(diff(running) < 0) + 1L
cat(sprintf(paste0("\nThe best improved in %d of %d rounds after the first, the last in round %d; ",
                   "the improvements: %s (the median end is %.4g above the best)\n"),
            length(steps), length(running), max(c(1L, steps)),
            paste(sprintf("round %d by %.3g", steps, -diff(running)[steps - 1L]), collapse = ", "),
            stats::median(unlist(lapply(calls[atK], function(x) x$criteria))) - min(running)))

# Where the CPU time of the fit went, by function (Rprof, total time).
prof <- utils::summaryRprof(profile)$by.total
cat("\nRprof of the fit, by total time (top 25):\n")
print(utils::head(prof[, c("total.time", "total.pct", "self.time")], 25))

# The first batch at K again, on its own streams, with the default and with
# maxNoImprove = 0: passes to the first pass without improvement, and what
# the passes after it find.
again <- function(maxNoImprove) {
  f <- log$first
  countingPasses(function() originals[[f$name]](f$model, f$starts, f$seeds, maxNoImprove))
}
full <- again(10L)
short <- again(0L)
cat(sprintf("\nFirst batch at K = %d again (%d starts): default %d passes (%s), %.1f CPU s;\n",
            K, length(full$passes), sum(full$passes), paste(full$passes, collapse = " "),
            full$seconds))
cat(sprintf("  maxNoImprove = 0: %d passes (%s), %.1f CPU s; its criteria minus the default's: %s\n",
            sum(short$passes), paste(short$passes, collapse = " "), short$seconds,
            paste(signif(short$criteria - full$criteria, 3), collapse = " ")))

# Where the searches at K ended: how many distinct criteria, how far above
# the best.
ends <- unlist(lapply(calls[atK], function(x) x$criteria))
cat(sprintf(paste0("ends of the %d searches at K = %d: %d distinct criteria; best %.4f, ",
                   "median %.4f above it, %d within 1e-6 of it\n"),
            length(ends), K, length(unique(signif(ends, 12))), min(ends),
            stats::median(ends - min(ends)), sum(ends - min(ends) <= 1e-6 * abs(min(ends)))))

# By round: the searches of each batch, their passes and CPU seconds.
rows <- do.call(rbind, lapply(seq_along(calls), function(i) {
  x <- calls[[i]]
  data.frame(batch = i, k = x$k, starts = x$starts, passes = sum(x$passes),
             perSearch = round(mean(x$passes), 1), maxPasses = max(x$passes),
             cpu = round(x$seconds, 2), msPerPass = round(1000 * x$seconds / sum(x$passes), 1))
}))
print(rows, row.names = FALSE)
