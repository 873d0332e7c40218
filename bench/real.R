# The default fit on real networks against the best partition known: for
# every network of bench/data/real-networks.rds (ties binarised, loops
# dropped; see bench/real-networks.R), default kmBlock() fits after
# set.seed(1), ..., set.seed(seeds), one core, each with its criterion, its
# relative gap to the best criterion known and its time; the peers'
# partitions (bench/data/real-peers.rds, at the tested k) scored by
# blockCriterion() beside them.
#   Rscript bench/real.R [seeds] [networks]
#   Rscript bench/real.R --long [seconds] [networks]
# seeds: default fits per network (default 5); networks: comma-separated
# names (default all). --long searches for better partitions: per network,
# long searches (the search's stopping rules off, `seconds` each, default
# 300) from three seeds and from every peer's partition; the best criterion
# known of every network is kept in bench/data/real-best.rds, with the
# partition and how it was found, and replaced only by a better one.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))
source(file.path(dir, "peers.R"))
library(Tessarin, lib.loc = currentLibrary(dir))

args <- commandArgs(TRUE)
long <- length(args) >= 1 && args[1] == "--long"
if (long) args <- args[-1]
arg <- function(i, default) if (length(args) >= i && nzchar(args[i])) args[i] else default
nets <- readRDS(file.path(dir, "data", "real-networks.rds"))
peerFits <- readRDS(file.path(dir, "data", "real-peers.rds"))$fits
which <- strsplit(arg(2, paste(names(nets), collapse = ",")), ",")[[1]]
stopifnot(all(which %in% names(nets)))
bestFile <- file.path(dir, "data", "real-best.rds")
best <- if (file.exists(bestFile)) readRDS(bestFile) else list()

# A peer's partition at the tested k (NULL if it has none).
peerAtK <- function(nm, peer) {
  f <- peerFits[[nm]][[peer]]
  p <- if (!is.null(f$partitionAtK)) f$partitionAtK else f$partition
  if (is.null(p) || anyNA(p) || length(unique(p)) != nets[[nm]]$k) NULL else p
}

# Keeps a partition as the best known of a network if it is better.
offer <- function(nm, criterion, partition, how) {
  if (is.null(best[[nm]]) || criterion < best[[nm]]$criterion - 1e-9 * abs(criterion)) {
    best[[nm]] <<- list(criterion = criterion, partition = as.integer(partition), how = how,
                        date = Sys.time())
    saveRDS(best, bestFile)
  }
}

oneCore()
if (long) {
  seconds <- as.numeric(arg(1, "300"))
  # The search waits three times maxQuiet rounds where no fresh start has
  # reached the best, a product that must stay an integer.
  endless <- kmControl(maxQuiet = .Machine$integer.max %/% 3L, agree = .Machine$integer.max,
                       maxStarts = .Machine$integer.max, maxTime = seconds)
  for (nm in which) {
    x <- nets[[nm]]
    for (peer in peerNames) {
      p <- peerAtK(nm, peer)
      if (!is.null(p)) {
        offer(nm, blockCriterion(x$X, p), p, paste(peer, "partition"))
        set.seed(1)
        fit <- kmBlock(x$X, x$k, start = p, control = endless)
        offer(nm, fit$criterion, fit$partition,
              sprintf("%d s search from the %s partition", seconds, peer))
      }
    }
    for (seed in 101:103) {
      set.seed(seed)
      fit <- kmBlock(x$X, x$k, control = endless)
      offer(nm, fit$criterion, fit$partition,
            sprintf("%d s search, set.seed(%d)", seconds, seed))
    }
    cat(sprintf("%s: best known %.4f (%s)\n", nm, best[[nm]]$criterion, best[[nm]]$how))
  }
  quit(save = "no")
}

seeds <- as.integer(arg(1, "5"))
rows <- list()
for (nm in which) {
  x <- nets[[nm]]
  peerCrit <- vapply(peerNames, function(peer) {
    p <- peerAtK(nm, peer)
    if (is.null(p)) NA_real_ else blockCriterion(x$X, p)
  }, numeric(1))
  fits <- lapply(seq_len(seeds), function(seed) {
    gc()
    set.seed(seed)
    t <- system.time(fit <- kmBlock(x$X, x$k))[["elapsed"]]
    list(fit = fit, seconds = t)
  })
  crit <- vapply(fits, function(f) f$fit$criterion, numeric(1))
  i <- which.min(crit)
  offer(nm, crit[i], fits[[i]]$fit$partition, sprintf("default fit, set.seed(%d)", i))
  for (peer in peerNames) {
    p <- peerAtK(nm, peer)
    if (!is.null(p)) offer(nm, peerCrit[[peer]], p, paste(peer, "partition"))
  }
  known <- best[[nm]]$criterion
  gap <- (crit - known) / abs(known)
  rows[[length(rows) + 1L]] <- data.frame(
    network = nm, n = x$n, k = x$k, bestKnown = round(known, 2),
    seed1 = round(crit[1], 2), gapSeed1 = signif(gap[1], 2),
    within = sprintf("%d/%d", sum(gap <= 1e-4), seeds),
    meanSeconds = round(mean(vapply(fits, function(f) f$seconds, numeric(1))), 2),
    greed = round(peerCrit[["greed"]], 2), blockmodels = round(peerCrit[["blockmodels"]], 2),
    sbm = round(peerCrit[["sbm"]], 2), stringsAsFactors = FALSE)
  cat(sprintf("%s done\n", nm))
}
table <- do.call(rbind, rows)
cat("\nDefault fits on real networks (bestKnown: the lowest criterion known,",
    "bench/data/real-best.rds; gapSeed1: relative gap of the set.seed(1) fit;",
    "within: fits within 1e-4 of the best known; peers: their partitions at k",
    "scored by blockCriterion(), NA where they have none):\n")
formatTable(table)
cat("\nHow the best known were found:\n")
for (nm in which) cat(sprintf("  %s: %s\n", nm, best[[nm]]$how))
cat("\nVersions:", paste(c("Tessarin", names(peerVersions())),
                         c(as.character(packageVersion("Tessarin")), peerVersions()),
                         collapse = ", "), "\n")
cat("Load average at the end:", readLines("/proc/loadavg"), "\n")
