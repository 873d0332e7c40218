# Whether every seed reaches the best criterion known: default kmBlock() fits
# after set.seed(1), ..., set.seed(seeds) on every network of
# bench/data/real-networks.rds, and on Jazz at k = 8 in its second reading
# too (every ordered pair counted, `directed = TRUE`), one core each. For
# every network: the best criterion known (bench/data/real-best.rds for the
# default reading, kept up to date by bench/real.R; for the directed
# reading of Jazz the best of these fits and of greed's partition, kept in
# bench/data/seeds-best.rds), the gap of every seed (0 where it reaches the
# best, within 1e-9 relative), how the fit reported itself (distinct fresh
# starts that reached its best, why it stopped) and its CPU time against
# greed's (bench/data/real-peers.rds, measured by bench/real-networks.R on
# one core).
#   Rscript bench/seeds.R [seeds] [networks] [--greed]
# networks: comma-separated names (default all, Jazz-directed included).
# --greed: greed's default fit timed in this run too, on the same machine
# under the same load: after each of our fits, one of greed (as
# bench/real-networks.R calls it: from the network's k, or its own default
# where greed chose k, selecting K itself; one core, a child process, the
# same seed), and the ratio is to the mean of those CPU seconds. Jazz-directed
# is compared, as with the recorded times, with greed's fit of Jazz. greed
# is read from the peer library (bench/libs/peers, or TESSARIN_PEERS_LIB),
# else from wherever R finds it.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))
source(file.path(dir, "peers.R"))
# TESSARIN_LIB: an installed build to measure instead of bench/libs/current.
library(Tessarin, lib.loc = measuredLibrary(dir))

args <- commandArgs(TRUE)
runGreed <- "--greed" %in% args
args <- setdiff(args, "--greed")
if (runGreed && !file.exists(file.path(peerLibrary(), "greed", "DESCRIPTION"))) {
  found <- find.package("greed", quiet = TRUE)
  if (!length(found)) stop("--greed: greed is neither in ", peerLibrary(), " nor installed")
  Sys.setenv(TESSARIN_PEERS_LIB = dirname(found))
}
arg <- function(i, default) if (length(args) >= i && nzchar(args[i])) args[i] else default
nets <- readRDS(file.path(dir, "data", "real-networks.rds"))
peers <- readRDS(file.path(dir, "data", "real-peers.rds"))$fits
best <- readRDS(file.path(dir, "data", "real-best.rds"))
ownFile <- file.path(dir, "data", "seeds-best.rds")
own <- if (file.exists(ownFile)) readRDS(ownFile) else list()
cases <- c(names(nets), "Jazz-directed")
which <- strsplit(arg(2, paste(cases, collapse = ",")), ",")[[1]]
stopifnot(all(which %in% cases))
seeds <- as.integer(arg(1, "5"))

# CPU seconds of greed's default fit of a network of real-networks.rds, as
# bench/real-networks.R fits it.
greedCpu <- function(x, seed) {
  K <- if (identical(x$kSource, "given")) x$k else NULL
  g <- runPeer("greed", x$X, directed = x$directed, twoMode = FALSE, K = K, seed = seed)
  if (!identical(g$status, "ok")) stop("greed's fit failed: ", g$note)
  g$cpu
}

oneCore()
rows <- list()
for (nm in which) {
  base <- sub("-directed$", "", nm)
  x <- nets[[base]]
  directed <- if (grepl("-directed$", nm)) TRUE else NULL
  greed <- peers[[base]]$greed
  greedPartition <- greed$partitionAtK
  if (is.null(greedPartition) || length(unique(greedPartition)) != x$k) greedPartition <- NULL
  fits <- lapply(seq_len(seeds), function(seed) {
    gc()
    set.seed(seed)
    t <- system.time(fit <- kmBlock(x$X, x$k, directed = directed))[["user.self"]]
    list(fit = fit, seconds = t, greed = if (runGreed) greedCpu(x, seed))
  })
  crit <- vapply(fits, function(f) f$fit$criterion, numeric(1))
  known <- if (is.null(directed)) {
    best[[base]]$criterion
  } else {
    greedCrit <- if (is.null(greedPartition)) {
      Inf
    } else {
      blockCriterion(x$X, greedPartition, k = x$k, directed = TRUE)
    }
    kept <- if (is.null(own[[nm]])) Inf else own[[nm]]$criterion
    found <- min(crit, greedCrit, kept)
    if (found < kept) {
      own[[nm]] <- list(criterion = found, how = "bench/seeds.R fits and greed's partition",
                        date = Sys.time())
      saveRDS(own, ownFile)
    }
    found
  }
  gap <- crit - known
  gap[abs(gap) <= 1e-9 * abs(known)] <- 0
  seconds <- vapply(fits, function(f) f$seconds, numeric(1))
  greedSeconds <- if (runGreed) mean(vapply(fits, function(f) f$greed, numeric(1))) else greed$cpu
  report <- vapply(fits, function(f) {
    sprintf("%d/%d %s", f$fit$search$agreeing, f$fit$search$independent, f$fit$search$stop)
  }, "")
  rows[[length(rows) + 1L]] <- data.frame(
    network = nm, n = x$n, k = x$k, bestKnown = round(known, 2),
    reached = sprintf("%d/%d", sum(gap == 0), seeds),
    gaps = paste(format(signif(gap, 3)), collapse = " "),
    reports = paste(report, collapse = ", "),
    meanCpu = round(mean(seconds), 2), greedCpu = round(greedSeconds, 2),
    ratio = round(mean(seconds) / greedSeconds, 2), stringsAsFactors = FALSE)
  cat(sprintf("%s done\n", nm))
}
table <- do.call(rbind, rows)
cat("\nDefault fits, seeds 1 to", seeds, "(gaps: criterion minus the best known, by seed;",
    "reports: distinct fresh starts that reached the fit's best / distinct fresh starts,",
    "and why the search stopped; meanCpu: CPU seconds of a fit; greedCpu: greed's,",
    if (runGreed) "the mean of its fits after ours in this run;" else "from bench/data/real-peers.rds;",
    "ratio: meanCpu / greedCpu):\n")
formatTable(table)
cat("Load average at the end:", readLines("/proc/loadavg"), "\n")
