# Valued ties: the default kmBlock() fit of planted Poisson, degree-corrected
# Poisson and Gaussian networks, and of three real valued networks, against
# the peers (greed DcSbm, blockmodels BM_poisson / BM_gaussian, sbm
# estimateSimpleSBM) at the same number of clusters, one core each, every
# fit in its own child process under a time cap: CPU seconds, peak resident
# size, ARI against the planted partition, every partition scored by
# blockCriterion() under each family, the ICL of each family's fit and the
# family it picks, and the targets with PASS or MISS.
#   Rscript bench/valued.R [--quick] [--cases a,b] [--methods m,n] [--refresh]
#                          [--markdown] [--ours-cap s] [--reuse-ours] [--report]
# --quick: small networks and short caps, to try the script (its own cache);
# --cases: some of the cases below (default all); --methods: some of
# kmBlock, greed, blockmodels, sbm (default all); --refresh: run the peers
# again instead of taking their cached runs. Peer runs are kept in
# bench/data/valued-runs.rds (valued-runs-quick.rds with --quick) and taken
# from there on the next run when the network is the same; kmBlock() fits
# (capped at 900 s, 1800 s at 10^5 units, or --ours-cap s) are kept there too
# and run every time unless --reuse-ours takes those of the same build.
# --markdown also prints the tables as pipe tables; --report prints the
# tables of the kept runs without fitting anything. The tree measured is installed by currentLibrary() of
# bench/common.R (TESSARIN_CURRENT_LIB names an installed one).
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))
source(file.path(dir, "valued-fits.R"))
suppressPackageStartupMessages(library(Matrix))
options(width = 250)

args <- commandArgs(TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
quick <- "--quick" %in% args
refresh <- "--refresh" %in% args
methods <- strsplit(option("methods", "kmBlock,greed,blockmodels,sbm"), ",")[[1]]
stopifnot(all(methods %in% c("kmBlock", peerNames)))

# --- planted networks ----------------------------------------------------------
# Balanced clusters (unit i in cluster (i - 1) mod K + 1), directed, no loops.

# Poisson counts: rate `inside` within a cluster, between clusters `between`
# times a factor drawn in [0.75, 1.25] per block.
plantedPoisson <- function(n, K, inside, between, seed) {
  set.seed(seed)
  cl <- rep(seq_len(K), length.out = n)
  rates <- matrix(between * stats::runif(K * K, 0.75, 1.25), K, K)
  diag(rates) <- inside
  X <- matrix(stats::rpois(n * n, rates[cbind(rep(cl, n), rep(cl, each = n))]), n, n)
  diag(X) <- 0
  list(X = X, planted = cl)
}

# Degree-corrected Poisson counts with heavy-tailed degrees: out- and
# in-propensities drawn apart from a Pareto law of shape 2.5 (mean 1 after
# scaling), block rates `ratio` times as high within a cluster as between,
# scaled to a mean degree `degree`. Each block's count is Poisson with mean
# rate x (sum of out-propensities of a) x (sum of in-propensities of b), its
# ties placed on ordered pairs with probability proportional to the
# propensities: the counts of the pairs are then Poisson with mean
# theta_i theta_j omega_ab. Loops are dropped. Sparse: a dgCMatrix of counts.
plantedDegreeCorrected <- function(n, K, degree, ratio, seed, sparse) {
  set.seed(seed)
  cl <- rep(seq_len(K), length.out = n)
  pareto <- function() {
    e <- (1 - stats::runif(n))^(-1 / 2.5)
    e / mean(e)
  }
  eOut <- pareto()
  eIn <- pareto()
  rate <- degree / (n * (ratio + K - 1) / K)
  members <- split(seq_len(n), cl)
  i <- j <- vector("list", K * K)
  at <- 0L
  for (a in seq_len(K)) for (b in seq_len(K)) {
    at <- at + 1L
    ia <- members[[a]]
    jb <- members[[b]]
    mean <- rate * (if (a == b) ratio else 1) * sum(eOut[ia]) * sum(eIn[jb])
    count <- stats::rpois(1L, mean)
    i[[at]] <- ia[sample.int(length(ia), count, replace = TRUE, prob = eOut[ia])]
    j[[at]] <- jb[sample.int(length(jb), count, replace = TRUE, prob = eIn[jb])]
  }
  i <- unlist(i)
  j <- unlist(j)
  keep <- i != j
  X <- Matrix::sparseMatrix(i = i[keep], j = j[keep], x = 1, dims = c(n, n))
  if (!sparse) X <- as.matrix(X)
  list(X = X, planted = cl)
}

# Gaussian values on every ordered pair: block means `means` (some
# negative), standard deviation `sd`. The diagonal holds 0 (not counted).
plantedGaussian <- function(n, means, sd, seed) {
  set.seed(seed)
  K <- nrow(means)
  cl <- rep(seq_len(K), length.out = n)
  X <- matrix(stats::rnorm(n * n, means[cbind(rep(cl, n), rep(cl, each = n))], sd), n, n)
  diag(X) <- 0
  list(X = X, planted = cl)
}

gaussianMeans <- matrix(c(1.0, -0.5, 0.0, 0.5,
                          -1.0, 0.5, 0.0, -0.5,
                          0.0, 0.5, -1.0, 0.0,
                          0.5, 0.0, -0.5, 1.0), 4, 4, byrow = TRUE)

# Each case: how its network is made (`make`, a call kept as its identity in
# the cache), k, the family it is planted with (`planted`), the families
# kmBlock() fits, the peers that run and their caps in seconds.
scale <- if (quick) 0.2 else 1
cases <- list(
  poisson1000 = list(make = quote(plantedPoisson(round(1000 * scale), 8, 0.4, 0.2, 1)), k = 8,
                     planted = "poisson", families = c("poisson", "dcpoisson"),
                     peers = c(greed = 600, blockmodels = 300, sbm = 300)),
  poisson2000 = list(make = quote(plantedPoisson(round(2000 * scale), 8, 0.4, 0.2, 2)), k = 8,
                     planted = "poisson", families = c("poisson", "dcpoisson"),
                     peers = c(greed = 600, blockmodels = 600, sbm = 400)),
  dc2000 = list(make = quote(plantedDegreeCorrected(round(2000 * scale), 8, 40, 5, 3, FALSE)),
                k = 8, planted = "dcpoisson", families = c("dcpoisson", "poisson"),
                peers = c(greed = 600, blockmodels = 600, sbm = 400)),
  gaussian1000 = list(make = quote(plantedGaussian(round(1000 * scale), gaussianMeans, 2, 4)),
                      k = 4, planted = "gaussian", families = "gaussian",
                      peers = c(blockmodels = 300, sbm = 300)),
  dc1e4 = list(make = quote(plantedDegreeCorrected(round(1e4 * scale), 8, 20, 8, 5, TRUE)),
               k = 8, planted = "dcpoisson", families = c("dcpoisson", "poisson"),
               peers = c(greed = 1200)),
  dc1e5 = list(make = quote(plantedDegreeCorrected(round(1e5 * scale), 8, 20, 8, 6, TRUE)),
               k = 8, planted = "dcpoisson", families = c("dcpoisson", "poisson"),
               peers = numeric(0)))

# Real valued networks of igraphdata, as count matrices (the values of
# parallel edges summed; loops kept, the diagonal is not counted by the
# default fit), at the k of bench/data/real-networks.rds.
realCounts <- function(name, attr) {
  g <- get(utils::data(list = name, package = "igraphdata", envir = environment()))
  el <- igraph::as_edgelist(g, names = FALSE)
  value <- if (is.null(attr)) rep(1, nrow(el)) else igraph::edge_attr(g, attr)
  n <- igraph::vcount(g)
  X <- matrix(0, n, n)
  sums <- tapply(value, list(factor(el[, 1], seq_len(n)), factor(el[, 2], seq_len(n))), sum)
  X[!is.na(sums)] <- sums[!is.na(sums)]
  if (!igraph::is_directed(g)) X <- X + t(X) - diag(diag(X))
  list(X = X, planted = NULL)
}
realK <- vapply(readRDS(file.path(dir, "data", "real-networks.rds")), function(x) x$k, 1L)
realFamilies <- c("poisson", "dcpoisson", "gaussian")
realPeers <- c(greed = 300, blockmodels = 300, sbm = 300)
cases$enron <- list(make = quote(realCounts("enron", NULL)), k = realK[["enron"]],
                    planted = NA, families = realFamilies, peers = realPeers, real = TRUE,
                    about = "messages (parallel edges counted)")
cases$USairports <- list(make = quote(realCounts("USairports", "Passengers")),
                         k = realK[["USairports"]], planted = NA, families = realFamilies,
                         peers = realPeers, real = TRUE,
                         about = "passengers (summed over carriers)")
cases$UKfaculty <- list(make = quote(realCounts("UKfaculty", "weight")),
                        k = realK[["UKfaculty"]], planted = NA, families = realFamilies,
                        peers = realPeers, real = TRUE, about = "edge weight")
if (quick) cases <- lapply(cases, function(x) {
  x$peers[] <- pmin(x$peers, 120)
  x
})
which <- strsplit(option("cases", paste(names(cases), collapse = ",")), ",")[[1]]
stopifnot(all(which %in% names(cases)))

# --- runs ------------------------------------------------------------------------
cacheFile <- file.path(dir, "data", if (quick) "valued-runs-quick.rds" else "valued-runs.rds")
cache <- if (file.exists(cacheFile)) readRDS(cacheFile) else list()
# Adds one run to the cache file as it stands on disk (two runs of the
# script may share it, one per peer), written whole and then renamed.
keepRun <- function(key, run) {
  dir.create(dirname(cacheFile), showWarnings = FALSE)
  onDisk <- if (file.exists(cacheFile)) readRDS(cacheFile) else list()
  onDisk[[key]] <- run
  tmp <- tempfile(tmpdir = dirname(cacheFile), fileext = ".rds")
  saveRDS(onDisk, tmp)
  file.rename(tmp, cacheFile)
}
oneCore()
ours <- "kmBlock" %in% methods
lib <- if (ours) currentLibrary(dir) else NA_character_
# The build measured, for the cache: its compiled library's checksum.
tree <- if (ours) unname(tools::md5sum(file.path(lib, "Tessarin", "libs", "Tessarin.so"))) else NA
reuseOurs <- "--reuse-ours" %in% args
# --report: the tables from the kept runs alone, nothing fitted.
reportOnly <- "--report" %in% args
if (reportOnly) reuseOurs <- TRUE
oursReady <- ours && local({
  suppressPackageStartupMessages(library(Tessarin, lib.loc = lib))
  "family" %in% names(formals(kmBlock))
})
peerAvailable <- function(peer) {
  nzchar(system.file(package = peer, lib.loc = c(peerLibrary(), .libPaths())))
}
peerVersion <- function(peer) {
  if (!peerAvailable(peer)) return(NA_character_)
  tryCatch(as.character(utils::packageVersion(peer, lib.loc = c(peerLibrary(), .libPaths()))),
           error = function(e) NA_character_)
}

failedRun <- function(status, msg) {
  list(partition = NULL, cpu = NA_real_, seconds = NA_real_, k = NA_integer_,
       note = msg, peakMb = NA_real_, status = status)
}

runs <- list()
nets <- list()
for (nm in which) {
  case <- cases[[nm]]
  net <- eval(case$make)
  nets[[nm]] <- net
  identity <- paste(deparse(case$make), collapse = "")
  peerFamily <- if (identical(case$planted, "gaussian")) "gaussian" else "poisson"
  for (peer in intersect(names(case$peers), methods)) {
    key <- paste(nm, peer, sep = "/")
    hit <- cache[[key]]
    if (!refresh && !is.null(hit) && identical(hit$identity, identity)) {
      runs[[key]] <- hit
      cat(sprintf("%s: cached run of %s\n", key, format(hit$date)))
      next
    }
    if (reportOnly) {
      runs[[key]] <- failedRun("not yet measured", "no kept run")
      next
    }
    if (!peerAvailable(peer)) {
      runs[[key]] <- c(failedRun("not installed", paste(peer, "is not installed")),
                       identity = identity)
      next
    }
    cap <- case$peers[[peer]]
    out <- runInChild(valuedFitsFile, "fitValuedPeer",
                      list(peer = peer, X = net$X, family = peerFamily, K = case$k),
                      timeout = cap, seed = 1L, libpath = c(peerLibrary(), .libPaths()),
                      failed = failedRun)
    if (is.null(out$status)) out$status <- "ok"
    out$identity <- identity
    out$version <- peerVersion(peer)
    out$date <- Sys.time()
    out$cap <- cap
    runs[[key]] <- out
    # Timeouts and errors are kept too: a peer that did not finish within
    # its cap is not run again unless --refresh asks.
    keepRun(key, out)
    cat(sprintf("%s: %s, %.1f CPU s, %s\n", key, out$status, out$cpu, out$note))
  }
  if (ours) {
    for (fam in case$families) {
      key <- paste(nm, "kmBlock", fam, sep = "/")
      if (!oursReady) {
        runs[[key]] <- failedRun("not yet measured",
                                 "kmBlock() of this tree has no `family` argument")
        next
      }
      hit <- cache[[key]]
      if (reuseOurs && !is.null(hit) && identical(hit$identity, identity) &&
            identical(hit$tree, tree)) {
        runs[[key]] <- hit
        cat(sprintf("%s: cached run of %s\n", key, format(hit$date)))
        next
      }
      if (reportOnly) {
        runs[[key]] <- failedRun("not yet measured", "no kept run of this build")
        next
      }
      cap <- as.numeric(option("ours-cap", if (startsWith(nm, "dc1e5")) "1800" else "900"))
      out <- runInChild(valuedFitsFile, "fitValuedOurs",
                        list(lib = lib, X = net$X, family = fam, K = case$k),
                        timeout = cap, libpath = c(lib, .libPaths()), failed = failedRun)
      if (is.null(out$status)) out$status <- "ok"
      out$identity <- identity
      out$tree <- tree
      out$date <- Sys.time()
      runs[[key]] <- out
      keepRun(key, out)
      cat(sprintf("%s: %s, %.1f CPU s, %s\n", key, out$status, out$cpu, out$note))
    }
  }
}

# --- tables ------------------------------------------------------------------------
# With --markdown the tables are printed again as pipe tables for the README
# of the benchmarks.
markdown <- "--markdown" %in% args
show <- function(df) {
  formatTable(df)
  if (markdown) {
    cells <- as.data.frame(lapply(df, function(x) ifelse(is.na(x), "", as.character(x))),
                           stringsAsFactors = FALSE)
    cat("", paste("|", paste(names(df), collapse = " | "), "|"),
        paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
        apply(cells, 1, function(r) paste("|", paste(r, collapse = " | "), "|")),
        "", sep = "\n")
  }
  invisible(df)
}
num <- function(x, digits) if (is.null(x) || !length(x)) NA_real_ else round(x, digits)
ari <- function(p, planted) {
  if (is.null(p) || is.null(planted) || anyNA(p)) NA_real_ else
    mclust::adjustedRandIndex(p, planted)
}
# A partition scored by blockCriterion() under a family (NA where our tree
# cannot yet score the family, or the partition is missing).
score <- function(nm, p, family) {
  if (!oursReady || is.null(p) || anyNA(p)) return(NA_real_)
  tryCatch(blockCriterion(nets[[nm]]$X, p, family = family),
           error = function(e) NA_real_)
}
methodLabel <- function(key) {
  parts <- strsplit(key, "/")[[1]]
  if (length(parts) == 3L) sprintf("kmBlock %s", parts[3]) else parts[2]
}

planted <- which[!vapply(cases[which], function(x) isTRUE(x$real), logical(1))]
real <- setdiff(which, planted)

cat("\nEvery fit (CPU seconds of the fitting call, one core; peak: resident size above",
    "the size before the call, MB; criterion: blockCriterion() of the partition",
    "under the family the network is planted with):\n")
rows <- list()
for (nm in planted) {
  for (key in names(runs)[startsWith(names(runs), paste0(nm, "/"))]) {
    r <- runs[[key]]
    rows[[length(rows) + 1L]] <- data.frame(
      case = nm, n = length(nets[[nm]]$planted), k = cases[[nm]]$k, method = methodLabel(key),
      status = r$status, cpu = num(r$cpu, 2), peakMb = num(r$peakMb, 0),
      K = if (is.null(r$k)) NA_integer_ else r$k,
      ARI = num(ari(r$partition, nets[[nm]]$planted), 3),
      criterion = num(score(nm, r$partition, cases[[nm]]$planted), 2),
      note = r$note, stringsAsFactors = FALSE)
  }
  rows[[length(rows) + 1L]] <- data.frame(
    case = nm, n = length(nets[[nm]]$planted), k = cases[[nm]]$k, method = "planted",
    status = "", cpu = NA, peakMb = NA, K = cases[[nm]]$k, ARI = 1,
    criterion = num(score(nm, nets[[nm]]$planted, cases[[nm]]$planted), 2),
    note = "the planted partition", stringsAsFactors = FALSE)
}
plantedTable <- do.call(rbind, rows)
if (length(rows)) show(plantedTable)

# Model choice on the planted networks: the ICL of each family's fit.
choice <- list()
for (nm in planted) {
  fams <- intersect(c("poisson", "dcpoisson"), cases[[nm]]$families)
  if (length(fams) < 2L) next
  icl <- vapply(fams, function(f) {
    r <- runs[[paste(nm, "kmBlock", f, sep = "/")]]
    if (is.null(r$icl)) NA_real_ else r$icl
  }, numeric(1))
  choice[[nm]] <- data.frame(case = nm, t(setNames(round(icl, 2), paste0("ICL.", fams))),
                             picks = if (anyNA(icl)) NA_character_ else fams[which.max(icl)],
                             planted = cases[[nm]]$planted, check.names = FALSE,
                             stringsAsFactors = FALSE)
}
if (length(choice)) {
  cat("\nModel choice by ICL (higher is better) on the planted networks:\n")
  show(do.call(rbind, choice))
}

# Real networks: each family's criterion, ICL and log-likelihood; the peers'
# partitions scored by every family's criterion.
realRows <- list()
for (nm in real) {
  fams <- cases[[nm]]$families
  fits <- lapply(fams, function(f) runs[[paste(nm, "kmBlock", f, sep = "/")]])
  icl <- vapply(fits, function(r) if (is.null(r$icl)) NA_real_ else r$icl, numeric(1))
  pick <- if (all(is.na(icl))) NA_character_ else fams[which.max(icl)]
  for (key in names(runs)[startsWith(names(runs), paste0(nm, "/"))]) {
    r <- runs[[key]]
    crit <- vapply(fams, function(f) score(nm, r$partition, f), numeric(1))
    realRows[[length(realRows) + 1L]] <- data.frame(
      network = nm, n = nrow(nets[[nm]]$X), k = cases[[nm]]$k, method = methodLabel(key),
      status = r$status, cpu = num(r$cpu, 2),
      t(setNames(round(crit, 2), paste0("crit.", fams))),
      ICL = num(if (is.null(r$icl)) NA_real_ else r$icl, 2),
      logLik = num(if (is.null(r$logLik)) NA_real_ else r$logLik, 2),
      picked = if (identical(methodLabel(key), paste("kmBlock", pick))) "*" else "",
      check.names = FALSE, stringsAsFactors = FALSE)
  }
}
if (length(realRows)) {
  cat("\nReal valued networks (crit.<family>: blockCriterion() of the method's partition",
      "under that family; ICL and logLik of kmBlock()'s fit of each family; *: the",
      "family the ICL picks):\n")
  for (nm in real) cat(sprintf("  %s: %s\n", nm, cases[[nm]]$about))
  show(do.call(rbind, realRows))
}

# --- targets -------------------------------------------------------------------------
targets <- list()
target <- function(what, measured, pass) {
  targets[[length(targets) + 1L]] <<- data.frame(
    target = what, measured = measured,
    result = if (is.character(pass)) pass else if (is.na(pass)) "not yet measured" else
      if (pass) "PASS" else "MISS",
    stringsAsFactors = FALSE)
}
runOf <- function(nm, method, fam = NULL) {
  runs[[paste(c(nm, method, fam), collapse = "/")]]
}
cpuOf <- function(r) if (is.null(r) || r$status != "ok") NA_real_ else r$cpu
ariOf <- function(nm, r) {
  if (is.null(r) || r$status != "ok") NA_real_ else ari(r$partition, nets[[nm]]$planted)
}
for (nm in planted) {
  mine <- ariOf(nm, runOf(nm, "kmBlock", cases[[nm]]$planted))
  peerAri <- vapply(names(cases[[nm]]$peers), function(p) ariOf(nm, runOf(nm, p)), numeric(1))
  best <- if (all(is.na(peerAri))) NA_real_ else max(peerAri, na.rm = TRUE)
  target(sprintf("%s: ARI of kmBlock %s >= best peer's", nm, cases[[nm]]$planted),
         sprintf("%.3f vs %s", mine, if (is.na(best)) "no peer result" else
           sprintf("%.3f (%s)", best, names(which.max(peerAri)))),
         if (is.na(mine)) NA else if (is.na(best)) "no peer to compare" else
           mine >= best - 1e-12)
}
# Time at n = 2000 against greed (0.5x) and blockmodels (0.05x); a peer
# stopped by its cap took at least the cap.
for (nm in intersect(c("poisson2000", "dc2000"), planted)) {
  mine <- cpuOf(runOf(nm, "kmBlock", cases[[nm]]$planted))
  for (p in list(c("greed", 0.5), c("blockmodels", 0.05))) {
    r <- runOf(nm, p[1])
    bound <- as.numeric(p[2])
    if (is.null(r)) next
    theirs <- cpuOf(r)
    atLeast <- identical(r$status, "timeout")
    if (atLeast) theirs <- r$cap
    ratio <- mine / theirs
    target(sprintf("%s: CPU of kmBlock %s <= %gx %s's", nm, cases[[nm]]$planted, bound, p[1]),
           sprintf("%.2f s / %s%.2f s = %s%.3f", mine, if (atLeast) ">= " else "", theirs,
                   if (atLeast) "<= " else "", ratio),
           if (is.na(mine) || is.na(theirs)) NA else ratio <= bound)
  }
}
# Degree correction: the fit without it beside, and the model choice.
for (nm in planted) {
  fams <- cases[[nm]]$families
  if (!all(c("poisson", "dcpoisson") %in% fams)) next
  dc <- ariOf(nm, runOf(nm, "kmBlock", "dcpoisson"))
  plain <- ariOf(nm, runOf(nm, "kmBlock", "poisson"))
  if (cases[[nm]]$planted == "dcpoisson") {
    target(sprintf("%s: poisson (no correction) fails beside dcpoisson", nm),
           sprintf("ARI %.3f without, %.3f with", plain, dc),
           if (is.na(dc) || is.na(plain)) NA else plain < dc)
  }
  pick <- choice[[nm]]$picks
  want <- cases[[nm]]$planted
  target(sprintf("%s: model choice picks %s", nm, want),
         if (is.null(pick) || is.na(pick)) "NA" else pick,
         if (is.null(pick) || is.na(pick)) NA else pick == want)
}
if ("dc1e5" %in% planted) {
  r <- runOf("dc1e5", "kmBlock", "dcpoisson")
  a <- ariOf("dc1e5", r)
  cpu <- cpuOf(r)
  target("dc1e5: ARI of the sparse dcpoisson fit >= 0.95", sprintf("%.3f", a),
         if (is.na(a)) NA else a >= 0.95)
  target("dc1e5: in at most 600 CPU s", sprintf("%.1f s", cpu),
         if (is.na(cpu)) NA else cpu <= 600)
  # Memory O(ties): the peak per tie at 10^5 units against that at 10^4.
  ties <- function(nm) Matrix::nnzero(nets[[nm]]$X)
  perTie <- function(nm) {
    r <- runOf(nm, "kmBlock", "dcpoisson")
    if (is.null(r) || r$status != "ok") NA_real_ else r$peakMb * 2^20 / ties(nm)
  }
  big <- perTie("dc1e5")
  small <- if ("dc1e4" %in% planted) perTie("dc1e4") else NA_real_
  target("dc1e5: peak memory O(ties) (bytes per tie at 1e5 <= 1.5x those at 1e4)",
         sprintf("peak %.0f MB, %.0f B per tie (1e4: %.0f B per tie)",
                 if (is.null(r$peakMb)) NA else r$peakMb, big, small),
         if (is.na(big) || is.na(small)) NA else big <= 1.5 * small)
}
if (length(targets)) {
  cat("\nTargets:\n")
  show(do.call(rbind, targets))
}
cat("\nVersions:", paste(c("Tessarin", peerNames, "mclust"),
                         c(if (ours) as.character(utils::packageVersion("Tessarin", lib.loc = lib))
                           else NA, vapply(c(peerNames, "mclust"), peerVersion, "")),
                         collapse = ", "), "\n")
cat("Load average at the end:", readLines("/proc/loadavg"), "\n")
