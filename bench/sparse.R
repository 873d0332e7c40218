# Large sparse networks: the default fit (sparse engine) against greed on
# planted networks of mean degree 20 with K = 20 clusters, ties within a
# cluster 10 times as likely as between. Every fit runs in a fresh Rscript
# child, one core, whose peak resident memory (VmHWM) is read from
# /proc/self/status; a peer that does not finish within the cap is reported
# as a miss.
#   Rscript bench/sparse.R [--cases 1e4,3e4,1e5,1e6,1e5x3,twoMode] [--cap 3600]
#                          [--tools tessarin,greed] [--maxTime S] [--eps E]
#                          [--seeds 1,2,3] [--restart] [--relTol T]
# --seeds fits Tessarin once per seed (set.seed(seed) before the fit) and
# prints the spread of the criteria over the seeds. --restart fits again, in
# the same child, from the fit's partition (start = fit$partition, the same
# seed) and reports the relative gain of that second fit. --relTol T gives
# kmControl(relTol = T) instead of the default.
# --maxTime S gives Tessarin's search kmControl(maxTime = S) instead of the
# default (no limit): the search stops at the first start, k-means try or
# search that begins past S seconds (one start at least). The table says so
# in its note. --eps E fits with eps = E
# instead of the default (eps = NULL, chosen from the network's mean
# densities); the note gives the eps the fit used.
# Tessarin comes from the library path as it stands (R_LIBS), greed from
# bench/libs/peers (bench/install-peers.R) or TESSARIN_PEERS_LIB.
args <- commandArgs(TRUE)

peakKb <- function(field = "VmHWM") {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", s[startsWith(s, paste0(field, ":"))]))
}

ari <- function(a, b) {
  if (requireNamespace("mclust", quietly = TRUE)) return(mclust::adjustedRandIndex(a, b))
  tab <- table(a, b)
  c2 <- function(v) sum(choose(v, 2))
  idx <- c2(tab)
  exp <- c2(rowSums(tab)) * c2(colSums(tab)) / choose(length(a), 2)
  (idx - exp) / ((c2(rowSums(tab)) + c2(colSums(tab))) / 2 - exp)
}

# ---- child: one fit ---------------------------------------------------------
if (length(args) && args[1] == "--child") {
  tool <- args[2]
  input <- args[3]
  output <- args[4]
  maxTime <- as.numeric(args[5])
  eps <- if (args[6] == "default") NULL else as.numeric(args[6])
  seed <- as.integer(args[7])
  restart <- identical(args[8], "TRUE")
  relTol <- args[9]
  suppressPackageStartupMessages(library(Matrix))
  # The package is loaded before the resident size is read, so that the
  # fit's share of the peak is the fit's alone.
  if (tool == "tessarin") {
    suppressPackageStartupMessages(library(Tessarin))
  } else {
    suppressPackageStartupMessages(library(greed))
  }
  case <- readRDS(input)
  invisible(gc())
  before <- peakKb("VmRSS")
  began <- proc.time()[["elapsed"]]
  cpuBegan <- sum(proc.time()[c("user.self", "sys.self")])
  if (tool == "tessarin") {
    control <- if (relTol == "default") {
      Tessarin::kmControl(maxTime = maxTime)
    } else {
      Tessarin::kmControl(maxTime = maxTime, relTol = as.numeric(relTol))
    }
    set.seed(seed)
    fit <- Tessarin::kmBlock(case$network, k = case$k, eps = eps, control = control)
    found <- unname(fit$partition)
    extra <- list(engine = fit$engine, starts = fit$search$starts,
                  rounds = fit$search$rounds, stopped = fit$search$stopped,
                  criterion = fit$criterion, agreeing = fit$search$agreeing,
                  exact = fit$search$exact, independent = fit$search$independent,
                  eps = fit$settings$eps)
  } else {
    future::plan("sequential")
    set.seed(seed)
    model <- if (case$twoMode) greed::Lbm() else greed::Sbm()
    fit <- greed::greed(case$network, K = max(case$k), model = model, verbose = FALSE)
    cl <- greed::clustering(fit)
    found <- if (case$twoMode) c(cl$row, cl$col + max(cl$row)) else cl
    extra <- list(engine = "", starts = NA, rounds = NA, criterion = NA,
                  K = greed::K(fit))
  }
  seconds <- proc.time()[["elapsed"]] - began
  cpuSeconds <- sum(proc.time()[c("user.self", "sys.self")]) - cpuBegan
  peak <- peakKb()
  if (tool == "tessarin" && restart) {
    # A fit from the fit's partition, timed apart and left out of the fit's
    # time and peak: what a user who fits again would gain.
    set.seed(seed)
    again <- Tessarin::kmBlock(case$network, k = case$k, eps = eps, control = control,
                               start = fit$partition)
    extra$restartGain <- (fit$criterion - again$criterion) / abs(fit$criterion)
    extra$restartSeconds <- proc.time()[["elapsed"]] - began - seconds
  }
  saveRDS(c(list(seconds = seconds, cpuSeconds = cpuSeconds, peakKb = peak, beforeKb = before,
                 ari = ari(found, case$truth)), extra), output)
  quit(save = "no")
}

# ---- parent -----------------------------------------------------------------
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
cases <- strsplit(option("cases", "1e4,1e5,1e6,1e5x3,twoMode"), ",")[[1]]
cap <- as.numeric(option("cap", "3600"))
maxTime <- option("maxTime", "Inf")
eps <- option("eps", "default")
tools <- strsplit(option("tools", "tessarin,greed"), ",")[[1]]
seeds <- as.integer(strsplit(option("seeds", "1"), ",")[[1]])
restart <- "--restart" %in% args
relTol <- option("relTol", "default")
here <- local({
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grep("^--file=", a)])
  normalizePath(f[1])
})
peers <- Sys.getenv("TESSARIN_PEERS_LIB", file.path(dirname(here), "libs", "peers"))
suppressPackageStartupMessages(library(Matrix))

# A planted directed network of n units (or an n x m incidence) in K
# balanced clusters, mean degree 20, p_in = 10 p_out: each block's ties are
# drawn as a binomial count placed uniformly, duplicates dropped.
plantedSparse <- function(n, K, m = NULL, degree = 20, ratio = 10) {
  rows <- rep(seq_len(K), length.out = n)
  cols <- if (is.null(m)) rows else rep(seq_len(K), length.out = m)
  nc <- length(cols)
  pOut <- degree / (nc / K * ratio + nc * (K - 1) / K)
  pIn <- ratio * pOut
  ri <- split(seq_len(n), rows)
  ci <- split(seq_len(nc), cols)
  i <- j <- vector("list", K * K)
  at <- 0L
  for (a in seq_len(K)) for (b in seq_len(K)) {
    at <- at + 1L
    cells <- as.double(length(ri[[a]])) * length(ci[[b]])
    count <- stats::rbinom(1L, cells, if (a == b) pIn else pOut)
    i[[at]] <- ri[[a]][sample.int(length(ri[[a]]), count, replace = TRUE)]
    j[[at]] <- ci[[b]][sample.int(length(ci[[b]]), count, replace = TRUE)]
  }
  i <- unlist(i)
  j <- unlist(j)
  if (is.null(m)) {
    loop <- i == j
    i <- i[!loop]
    j <- j[!loop]
  }
  x <- Matrix::sparseMatrix(i = i, j = j, x = 1, dims = c(n, nc))
  x@x[] <- 1
  list(network = x, truth = if (is.null(m)) rows else c(rows, cols + K))
}

makeCase <- function(name) {
  set.seed(20261222)
  switch(name,
    "1e4" = c(plantedSparse(1e4, 20), list(k = 20, twoMode = FALSE, R = 1)),
    "3e4" = c(plantedSparse(3e4, 20), list(k = 20, twoMode = FALSE, R = 1)),
    "1e5" = c(plantedSparse(1e5, 20), list(k = 20, twoMode = FALSE, R = 1)),
    "1e6" = c(plantedSparse(1e6, 20), list(k = 20, twoMode = FALSE, R = 1)),
    # Three relations drawn independently over the same planted clusters.
    "1e5x3" = {
      one <- plantedSparse(1e5, 20)
      more <- lapply(1:2, function(r) plantedSparse(1e5, 20)$network)
      list(network = c(list(one$network), more), truth = one$truth, k = 20,
           twoMode = FALSE, R = 3)
    },
    "twoMode" = c(plantedSparse(1e5, 20, m = 1e4),
                  list(k = c(20, 20), twoMode = TRUE, R = 1)),
    stop("unknown case ", name))
}

runChild <- function(tool, input, seed) {
  output <- tempfile(fileext = ".rds")
  lib <- if (tool == "greed") paste(c(peers, .libPaths()), collapse = ":") else
    paste(.libPaths(), collapse = ":")
  env <- c(paste0("R_LIBS=", lib), "OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1",
           "MKL_NUM_THREADS=1")
  status <- system2("env", c(env, file.path(R.home("bin"), "Rscript"), shQuote(here),
                             "--child", tool, input, output, maxTime, eps, seed,
                             restart && tool == "tessarin", relTol),
                    stdout = FALSE, stderr = FALSE, timeout = cap)
  if (!file.exists(output)) {
    return(list(seconds = NA, cpuSeconds = NA, peakKb = NA, beforeKb = NA, ari = NA,
                miss = if (status == 124L) sprintf("not within %.0f s", cap) else
                  sprintf("failed (status %d)", status)))
  }
  readRDS(output)
}

rows <- list()
for (name in cases) {
  case <- makeCase(name)
  input <- tempfile(fileext = ".rds")
  saveRDS(case, input)
  relations <- if (is.list(case$network)) case$network else list(case$network)
  ties <- sum(vapply(relations, Matrix::nnzero, numeric(1)))
  inputMb <- sum(vapply(relations, function(x) as.numeric(object.size(x)), 1)) / 2^20
  for (tool in tools) for (seed in if (tool == "tessarin") seeds else seeds[1]) {
    res <- runChild(tool, input, seed)
    rows[[length(rows) + 1L]] <- data.frame(
      case = name, tool = tool, seed = seed, units = length(case$truth), R = case$R,
      ties = ties, inputMb = round(inputMb, 1),
      nKMb = round(length(case$truth) * max(case$k) * 8 / 2^20, 1),
      seconds = round(res$seconds, 1), cpuSeconds = round(res$cpuSeconds, 1),
      peakMb = round(res$peakKb / 1024), fitPeakMb = round((res$peakKb - res$beforeKb) / 1024),
      ari = round(res$ari, 3),
      criterion = if (is.null(res$criterion)) NA_real_ else res$criterion,
      restartGain = if (is.null(res$restartGain)) NA_real_ else signif(res$restartGain, 3),
      note = if (!is.null(res$miss)) res$miss else if (tool == "greed")
        sprintf("K found %s", res$K) else
        sprintf(paste("%s engine, eps %s, %s starts in %s rounds, stopped by %s;",
                      "%s of %s distinct fresh starts agree (%s exactly)"),
                res$engine, format(res$eps), res$starts, res$rounds, res$stopped, res$agreeing,
                res$independent, res$exact),
      stringsAsFactors = FALSE)
    print(rows[[length(rows)]], row.names = FALSE, digits = 10)
  }
  unlink(input)
}
tab <- do.call(rbind, rows)
cat("\n")
print(tab, row.names = FALSE, digits = 10)

# The seeds against each other: the spread of the criteria over the seeds
# relative to the best of them, and the largest gain of a restart.
ours <- tab[tab$tool == "tessarin", ]
if (any(table(ours$case) > 1L) || restart) {
  cat("\nseeds (spread = (worst - best) / |best| over the seeds):\n")
  print(do.call(rbind, lapply(split(ours, factor(ours$case, unique(ours$case))), function(d) {
    data.frame(case = d$case[1], seeds = nrow(d), medianSeconds = stats::median(d$seconds),
               spread = signif((max(d$criterion) - min(d$criterion)) / abs(min(d$criterion)), 3),
               worstRestartGain = if (all(is.na(d$restartGain))) NA else
                 max(d$restartGain, na.rm = TRUE),
               minAri = min(d$ari))
  })), row.names = FALSE)
}

# Ratios of the run: Tessarin's time over greed's, the growth of time with
# the ties, and the fit's peak over the sparse input.
theirs <- tab[tab$tool == "greed", ]
if (nrow(theirs)) {
  ours <- ours[ours$seed == seeds[1], ]
  both <- merge(ours, theirs, by = "case", suffixes = c("", ".greed"))
  # A greed run that did not finish bounds the ratio by the cap.
  capped <- is.na(both$seconds.greed)
  cat("\ntime ratio (tessarin / greed; '<' where greed missed the cap) and ARI difference:\n")
  print(data.frame(case = both$case,
                   timeRatio = ifelse(capped, sprintf("< %.3f", both$seconds / cap),
                                      sprintf("%.3f", both$seconds / both$seconds.greed)),
                   ariDiff = round(both$ari - both$ari.greed, 3)), row.names = FALSE)
}
# The growth with the ties from the median time over the seeds of each case.
ours <- tab[tab$tool == "tessarin", ]
one <- ours[ours$R == 1 & ours$case %in% c("1e4", "3e4", "1e5", "1e6"), ]
one <- do.call(rbind, lapply(split(one, one$case), function(d) {
  data.frame(case = d$case[1], ties = d$ties[1], seconds = stats::median(d$seconds))
}))
one <- one[order(one$ties), ]
if (nrow(one) > 1) {
  cat("\ngrowth with the ties (time ratio over tie ratio):\n")
  print(data.frame(from = head(one$case, -1), to = tail(one$case, -1),
                   tieRatio = round(tail(one$ties, -1) / head(one$ties, -1), 2),
                   timeRatio = round(tail(one$seconds, -1) / head(one$seconds, -1), 2)),
        row.names = FALSE)
}
# The memory target is 3 times the input plus O(n K): what the fit holds
# beyond 3 times the input, in units of n K doubles, is the constant.
cat("\nfit peak over sparse input, and beyond 3 x input in n K doubles:\n")
ours <- ours[ours$seed == seeds[1], ]
print(data.frame(case = ours$case, overInput = round(ours$fitPeakMb / ours$inputMb, 2),
                 beyondInNK = round((ours$fitPeakMb - 3 * ours$inputMb) / ours$nKMb, 2)),
      row.names = FALSE)
