# The default fit against the peers on planted networks: for every setting
# of the grid, `reps` networks; on each the default kmBlock() fit (set.seed
# of the network's number) and every peer (greed, blockmodels, sbm), one
# core each, in the same run. Wall time of the fitting call, adjusted Rand
# index against the planted partition, and every partition scored by
# blockCriterion() (the peers' partition at the planted k where they report
# one, else the one they chose).
#   Rscript bench/search.R [settings] [reps] [timeout] [peers]
# settings: comma-separated names of the grid below (default all); reps:
# networks per setting (default 3); timeout: seconds allowed per peer fit
# (default 300); peers: comma-separated (default greed,blockmodels,sbm;
# "none" for none). Needs the peer library of `Rscript bench/install-peers.R`.
# The runs are kept in bench/data/search-grid.rds, or search-grid-<peers>.rds
# when only some peers ran, so that runs split by peer do not overwrite each
# other.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))
source(file.path(dir, "peers.R"))
library(Tessarin, lib.loc = currentLibrary(dir))

grid <- list(
  "n1000-K8" = list(n = 1000, K = 8, R = 1, inside = 0.25, between = 0.05),
  "n2000-K4" = list(n = 2000, K = 4, R = 1, inside = 0.25, between = 0.05),
  "n2000-K8-R3" = list(n = 2000, K = 8, R = 3, inside = 0.25, between = 0.05),
  "hard-n1000-K4" = list(n = 1000, K = 4, R = 1, inside = 0.10, between = 0.05, hard = TRUE),
  "hard-n1000-K4-R3" = list(n = 1000, K = 4, R = 3, inside = 0.10, between = 0.05, hard = TRUE),
  "twomode-1000+1000-R3" = list(n = 1000, K = 4, R = 3, inside = 0.25, between = 0.05,
                                n2 = 1000))

args <- commandArgs(TRUE)
arg <- function(i, default) if (length(args) >= i && nzchar(args[i])) args[i] else default
settings <- strsplit(arg(1, paste(names(grid), collapse = ",")), ",")[[1]]
reps <- as.integer(arg(2, "3"))
timeout <- as.numeric(arg(3, "300"))
peers <- strsplit(arg(4, paste(peerNames, collapse = ",")), ",")[[1]]
peers <- setdiff(peers, "none")
stopifnot(all(settings %in% names(grid)), all(peers %in% peerNames))

oneCore()
rows <- list()
for (name in settings) {
  g <- grid[[name]]
  for (rep in seq_len(reps)) {
    net <- plantedPeerNetwork(g$n, g$K, g$R, g$inside, g$between, seed = rep, n2 = g$n2)
    X <- if (net$R == 1L) net$X[, , 1] else net$X
    twoMode <- isTRUE(net$twoMode)
    score <- function(p) blockCriterion(X, p, twoMode = twoMode)
    gc()
    set.seed(rep)
    seconds <- system.time(fit <- kmBlock(X, net$K, twoMode = twoMode))[["elapsed"]]
    ours <- unname(fit$partition)
    rows[[length(rows) + 1L]] <- data.frame(
      setting = name, network = rep, method = "kmBlock", seconds = seconds,
      K = sum(fit$k), ARI = adjustedRand(ours, net$planted), criterion = fit$criterion,
      plantedCriterion = score(net$planted), note = fit$search$stopped,
      stringsAsFactors = FALSE)
    for (peer in peers) {
      f <- runPeer(peer, net, K = net$K, timeout = timeout, seed = rep)
      scored <- if (!is.null(f$partitionAtK)) f$partitionAtK else f$partition
      rows[[length(rows) + 1L]] <- data.frame(
        setting = name, network = rep, method = peer, seconds = f$seconds,
        K = f$k, ARI = adjustedRand(f$partition, net$planted),
        criterion = if (anyNA(scored)) NA_real_ else score(scored),
        plantedCriterion = NA_real_,
        note = if (f$status == "ok") f$note else paste(f$status, f$note),
        stringsAsFactors = FALSE)
    }
    cat(sprintf("%s network %d done\n", name, rep))
  }
}
runs <- do.call(rbind, rows)
dataDir <- file.path(dir, "data")
dir.create(dataDir, showWarnings = FALSE)
saveRDS(list(runs = runs, versions = c(Tessarin = as.character(packageVersion("Tessarin")),
                                       peerVersions()),
             date = Sys.time(), load = readLines("/proc/loadavg")),
        file.path(dataDir, if (setequal(peers, peerNames)) "search-grid.rds"
                           else sprintf("search-grid-%s.rds", paste(c("kmBlock", peers), collapse = "+"))))

cat("\nEvery fit (seconds: wall time of the fitting call, one core; criterion:",
    "blockCriterion() of the partition, the peers' at the planted k where they",
    "report one):\n")
shown <- runs
shown$seconds <- round(shown$seconds, 2)
shown$ARI <- round(shown$ARI, 3)
shown$criterion <- round(shown$criterion, 2)
shown$plantedCriterion <- round(shown$plantedCriterion, 2)
formatTable(shown)

# Per setting: mean time and worst ARI of every method, and the targets: the
# default fit at most half greed's time with an ARI at least greed's, and on
# the hard settings at least the best peer's.
cat("\nBy setting (mean seconds, smallest ARI over the networks):\n")
summary <- do.call(rbind, lapply(settings, function(name) {
  r <- runs[runs$setting == name, ]
  byMethod <- function(m, f, col) {
    v <- r[[col]][r$method == m]
    if (!length(v) || all(is.na(v))) NA_real_ else f(v, na.rm = TRUE)
  }
  ours <- r[r$method == "kmBlock", ]
  greedSeconds <- byMethod("greed", mean, "seconds")
  peerAri <- vapply(peers, function(p) byMethod(p, min, "ARI"), numeric(1))
  # Network by network: ours against greed's and the best peer's ARI.
  perNet <- vapply(seq_len(reps), function(i) {
    mine <- ours$ARI[ours$network == i]
    others <- r$ARI[r$network == i & r$method != "kmBlock"]
    greedAri <- r$ARI[r$network == i & r$method == "greed"]
    c(atLeastGreed = !length(greedAri) || is.na(greedAri) || mine >= greedAri - 1e-12,
      atLeastBest = all(is.na(others)) || mine >= max(others, na.rm = TRUE) - 1e-12)
  }, logical(2))
  data.frame(setting = name, kmBlockSeconds = round(mean(ours$seconds), 2),
             greedSeconds = round(greedSeconds, 2),
             ratio = round(mean(ours$seconds) / greedSeconds, 2),
             kmBlockARI = round(min(ours$ARI), 3),
             t(round(peerAri, 3)),
             timeTarget = isTRUE(mean(ours$seconds) <= 0.5 * greedSeconds),
             ariTarget = if (isTRUE(g$hard <- grid[[name]]$hard)) all(perNet["atLeastBest", ])
                         else all(perNet["atLeastGreed", ]),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
formatTable(summary)
cat("\nVersions:", paste(c("Tessarin", names(peerVersions())),
                         c(as.character(packageVersion("Tessarin")), peerVersions()),
                         collapse = ", "), "\n")
cat("Load average at the end:", readLines("/proc/loadavg"), "\n")
