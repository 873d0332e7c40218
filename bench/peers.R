# The peer packages (greed, blockmodels, sbm) as benchmark contestants: one
# fit per call, in a child process on one core with a time cap, returning the
# partition, the wall time of the fitting call and the number of clusters.
# Also the planted networks of the peer benchmarks and the adjusted Rand
# index. Sourced by the benchmark scripts, not run alone; the peers come from
# `Rscript bench/install-peers.R`.

peersFile <- local({
  file <- NULL
  for (i in rev(seq_len(sys.nframe()))) {
    f <- sys.frame(i)$ofile
    if (!is.null(f)) {
      file <- normalizePath(f)
      break
    }
  }
  if (is.null(file)) file <- normalizePath(file.path("bench", "peers.R"), mustWork = FALSE)
  file
})

peerNames <- c("greed", "blockmodels", "sbm")

# The private library of the peers (TESSARIN_PEERS_LIB names another one).
peerLibrary <- function() {
  Sys.getenv("TESSARIN_PEERS_LIB", file.path(dirname(peersFile), "libs", "peers"))
}

# The versions installed in the peer library (NA where one is missing).
peerVersions <- function(pkgs = c(peerNames, "igraphdata", "mclust")) {
  vapply(pkgs, function(p) {
    d <- file.path(peerLibrary(), p, "DESCRIPTION")
    if (file.exists(d)) read.dcf(d, "Version")[1, 1] else NA_character_
  }, character(1))
}

# Relations as a list of matrices, from a matrix, a list of matrices or an
# n1 x n2 x R array. Any positive value counts as a tie.
asRelations <- function(x) {
  if (is.list(x) && !is.data.frame(x)) {
    rel <- lapply(x, as.matrix)
  } else if (is.array(x) && length(dim(x)) == 3L) {
    rel <- lapply(seq_len(dim(x)[3]), function(r) x[, , r])
  } else {
    rel <- list(as.matrix(x))
  }
  if (!length(rel)) stop("`x` holds no relation", call. = FALSE)
  d <- dim(rel[[1]])
  for (r in rel) if (!identical(dim(r), d))
    stop("every relation must have the dimensions of the first, ", d[1], " x ", d[2],
         "; found ", nrow(r), " x ", ncol(r), call. = FALSE)
  lapply(rel, function(m) {
    storage.mode(m) <- "double"
    m[is.na(m)] <- 0
    m <- (m > 0) * 1
    dimnames(m) <- NULL
    m
  })
}

# Consecutive labels 1..k in order of first appearance; two-mode: rows then
# columns, the column labels following the row labels.
relabel <- function(cl) match(cl, unique(cl))
joinSets <- function(rows, cols) {
  rows <- relabel(rows)
  c(rows, max(rows) + relabel(cols))
}

# --- one fit of each peer, in the current process ----------------------------
# Each takes the relations (list of 0/1 matrices), whether the network is
# directed and two-mode, the number of clusters to start from or to report
# (`K`: one number, or row and column numbers for a two-mode network) and
# returns list(partition, seconds, cpu, k, kBySet, partitionAtK, note). `seconds`
# is the elapsed time of the fitting call alone.

# Time of `expr` in wall and CPU seconds (CPU includes forked children).
timed <- function(expr) {
  t0 <- proc.time()
  value <- expr
  t <- proc.time() - t0
  list(value = value, seconds = t[["elapsed"]],
       cpu = sum(t[c("user.self", "sys.self")]) + sum(t[c("user.child", "sys.child")], na.rm = TRUE))
}

# greed: Sbm (one relation), CombinedModels of SbmPrior (several relations,
# conditionally independent given the clusters, as in the planted model) or
# MultSbm on the 2^R joint tie patterns (`multi = "multinomial"`), DcLbm for
# a two-mode network (one relation only). Hybrid() with its defaults; `K` is
# greed's initial number of clusters (its default 20 when NULL), and greed
# selects K itself. partitionAtK: the merge path cut at the planted K, when
# greed ends with more clusters.
fitGreed <- function(rel, directed, twoMode, K = NULL, multi = c("combined", "multinomial")) {
  multi <- match.arg(multi)
  future::plan("sequential")
  type <- if (directed) "directed" else "undirected"
  nRel <- length(rel)
  note <- character(0)
  initialK <- if (is.null(K)) 20L else as.integer(sum(K))
  if (twoMode) {
    # greed has no model of several two-mode relations: its Poisson model
    # gets the counts of ties over the relations.
    data <- Reduce(`+`, rel)
    model <- greed::DcLbm()
    note <- if (nRel == 1L) "DcLbm (degree-corrected Poisson LBM)" else
      sprintf("DcLbm (degree-corrected Poisson LBM) of the tie counts over %d relations", nRel)
  } else if (nRel == 1L) {
    data <- rel[[1]]
    model <- greed::Sbm(type = type)
    note <- paste0("Sbm(type = \"", type, "\")")
  } else if (multi == "combined") {
    names(rel) <- paste0("r", seq_len(nRel))
    data <- rel
    model <- greed::CombinedModels(models = lapply(rel, function(r) greed::SbmPrior(type = type)))
    note <- sprintf("CombinedModels of %d SbmPrior(type = \"%s\")", nRel, type)
  } else {
    # One layer per joint pattern of the R ties (one-hot); the diagonal is
    # left empty, so that loops carry no information.
    code <- Reduce(`+`, Map(function(m, r) m * 2^(r - 1), rel, seq_len(nRel)))
    n <- nrow(code)
    data <- array(0, c(n, n, 2^nRel))
    for (v in seq_len(2^nRel)) {
      layer <- (code == v - 1) * 1
      diag(layer) <- 0
      data[, , v] <- layer
    }
    model <- greed::MultSbm(type = type)
    note <- sprintf("MultSbm on the %d joint tie patterns", 2^nRel)
  }
  fit <- timed(greed::greed(data, model = model, alg = greed::Hybrid(), K = initialK,
                            verbose = FALSE))
  sol <- fit$value
  cl <- greed::clustering(sol)
  k <- greed::K(sol)
  if (twoMode) {
    nr <- nrow(data)
    partition <- joinSets(cl[seq_len(nr)], cl[-seq_len(nr)])
    kBySet <- c(sol@Krow, sol@Kcol)
  } else {
    partition <- relabel(cl)
    kBySet <- k
  }
  atK <- NULL
  if (!is.null(K) && !twoMode && k > sum(K)) {
    cutSol <- tryCatch(greed::cut(sol, sum(K)), error = function(e) NULL)
    if (!is.null(cutSol)) atK <- relabel(greed::clustering(cutSol))
  }
  list(partition = as.integer(partition), seconds = fit$seconds, cpu = fit$cpu,
       k = as.integer(k), kBySet = as.integer(kBySet), partitionAtK = atK,
       note = paste(c(note, sprintf("initial K = %d", initialK)), collapse = "; "))
}

# blockmodels: BM_bernoulli("SBM" / "SBM_sym" / "LBM"), or
# BM_bernoulli_multiplex for several relations (its model lets the R ties of
# a dyad depend on each other), ncores = 1. The ICL-selected model, and the
# one with the planted K (partitionAtK) when `K` is given and was explored.
fitBlockmodels <- function(rel, directed, twoMode, K = NULL) {
  type <- if (twoMode) "LBM" else if (directed) "SBM" else "SBM_sym"
  nRel <- length(rel)
  fit <- timed({
    bm <- if (nRel == 1L) {
      blockmodels::BM_bernoulli(type, rel[[1]], verbosity = 0, plotting = "", ncores = 1)
    } else {
      blockmodels::BM_bernoulli_multiplex(type, rel, verbosity = 0, plotting = "", ncores = 1)
    }
    bm$estimate()
    bm
  })
  bm <- fit$value
  labelsOf <- function(i) {
    z <- bm$memberships[[i]]
    if (twoMode) {
      joinSets(max.col(z$Z1, ties.method = "first"), max.col(z$Z2, ties.method = "first"))
    } else {
      relabel(max.col(z$Z, ties.method = "first"))
    }
  }
  kOf <- function(i) {
    z <- bm$memberships[[i]]
    if (is.null(z)) return(NA_integer_)
    if (twoMode) c(ncol(z$Z1), ncol(z$Z2)) else ncol(z$Z)
  }
  best <- which.max(bm$ICL)
  kBySet <- kOf(best)
  atK <- NULL
  if (!is.null(K)) {
    want <- if (twoMode) rep_len(as.integer(K), 2L) else as.integer(sum(K))
    idx <- which(vapply(seq_along(bm$memberships), function(i) {
      k <- kOf(i)
      length(k) == length(want) && all(!is.na(k)) && all(k == want)
    }, logical(1)))
    if (length(idx)) atK <- labelsOf(idx[1])
  }
  chosen <- labelsOf(best)
  list(partition = as.integer(chosen), seconds = fit$seconds, cpu = fit$cpu,
       k = as.integer(sum(kBySet)), kBySet = as.integer(kBySet), partitionAtK = atK,
       note = paste0(if (nRel == 1L) "BM_bernoulli" else "BM_bernoulli_multiplex",
                     "(\"", type, "\")"))
}

# sbm: estimateSimpleSBM / estimateBipartiteSBM, or estimateMultiplexSBM
# (dependent = FALSE: relations independent given the clusters) for several
# relations, nbCores = 1. The ICL-selected model, and the one with the
# planted K (partitionAtK) when `K` is given and was explored.
fitSbm <- function(rel, directed, twoMode, K = NULL) {
  opts <- list(verbosity = 0, plot = FALSE, nbCores = 1)
  nRel <- length(rel)
  fit <- timed({
    if (nRel == 1L && !twoMode) {
      sbm::estimateSimpleSBM(rel[[1]], "bernoulli", directed = directed, estimOptions = opts)
    } else if (nRel == 1L) {
      sbm::estimateBipartiteSBM(rel[[1]], "bernoulli", estimOptions = opts)
    } else {
      nets <- lapply(rel, function(m) {
        if (twoMode) {
          sbm::defineSBM(m, "bernoulli", type = "bipartite",
                         dimLabels = c(row = "rows", col = "cols"))
        } else {
          sbm::defineSBM(m, "bernoulli", type = "simple", directed = directed,
                         dimLabels = "node")
        }
      })
      sbm::estimateMultiplexSBM(nets, dependent = FALSE, estimOptions = opts)
    }
  })
  s <- fit$value
  labels <- function() {
    m <- s$memberships
    if (twoMode) joinSets(m[[1]], m[[2]]) else relabel(unlist(m, use.names = FALSE))
  }
  chosen <- labels()
  kBySet <- as.integer(unlist(s$nbBlocks, use.names = FALSE))
  atK <- NULL
  if (!is.null(K)) {
    want <- if (twoMode) rep_len(as.integer(K), 2L) else as.integer(sum(K))
    sm <- s$storedModels
    hit <- if (twoMode && all(c("rowBlocks", "colBlocks") %in% names(sm))) {
      which(sm$rowBlocks == want[1] & sm$colBlocks == want[2])
    } else if (!twoMode) {
      which(sm$nbBlocks == want)
    } else {
      integer(0)
    }
    if (length(hit)) {
      atK <- tryCatch({
        s$setModel(hit[1])
        labels()
      }, error = function(e) NULL)
    }
  }
  fn <- if (nRel > 1L) "estimateMultiplexSBM(dependent = FALSE)" else if (twoMode)
    "estimateBipartiteSBM" else "estimateSimpleSBM"
  list(partition = as.integer(chosen), seconds = fit$seconds, cpu = fit$cpu,
       k = as.integer(sum(kBySet)), kBySet = kBySet, partitionAtK = atK, note = fn)
}

# --- a fit in a child process --------------------------------------------------

# Runs one peer on one network in a fresh R process (peer library first on
# the library path), on one core: one thread for OpenMP and BLAS, future's
# plan sequential (greed), ncores / nbCores = 1 (blockmodels, sbm). The child
# is killed, with its process tree, after `timeout` seconds (of the whole
# child: start, loading and the fit).
#   x: a 0/1 matrix (n x n one-mode, n1 x n2 two-mode), a list of them, an
#      array n x n x R / n1 x n2 x R, or a network of plantedPeerNetwork().
#   directed: NULL guesses it (some relation not symmetric); twoMode: NULL
#      takes a rectangular matrix as two-mode (pass TRUE for a square
#      two-mode network).
#   K: the planted number of clusters (two-mode: rows and columns), given to
#      greed as its initial K and used to report the partition at K.
#   seed: set in the child before the fit (greed's random starts, blockmodels'
#      and sbm's initialisations); NULL leaves the child's own random seed.
# Returns list(partition = integer labels per unit (rows then columns),
#   seconds = wall time of the fitting call, k = clusters found, peer, note,
#   cpu = CPU seconds of the fit, kBySet, partitionAtK, status = "ok",
#   "error" or "timeout"). On failure partition is NA and note says why.
runPeer <- function(peer, x, directed = NULL, twoMode = NULL, K = NULL,
                    timeout = 300, greedMulti = "combined", seed = NULL) {
  peer <- match.arg(peer, peerNames)
  # A network of plantedPeerNetwork() (or one of the same form) says itself
  # whether it is two-mode: a square two-mode network would otherwise be
  # read as one-mode.
  if (is.list(x) && !is.null(x$X) && !is.null(x$twoMode)) {
    if (is.null(twoMode)) twoMode <- x$twoMode
    if (is.null(directed) && !is.null(x$directed)) directed <- x$directed
    x <- x$X
  }
  rel <- asRelations(x)
  d <- dim(rel[[1]])
  if (is.null(twoMode)) twoMode <- d[1] != d[2]
  if (!twoMode && d[1] != d[2])
    stop("a one-mode network needs square relations; found ", d[1], " x ", d[2], call. = FALSE)
  if (is.null(directed)) directed <- twoMode || !all(vapply(rel, isSymmetric, logical(1)))
  nUnits <- if (twoMode) sum(d) else d[1]
  failed <- function(status, msg, seconds = NA_real_) {
    list(partition = rep(NA_integer_, nUnits), seconds = seconds, k = NA_integer_,
         peer = peer, note = msg, cpu = NA_real_, kBySet = NA_integer_,
         partitionAtK = NULL, status = status)
  }
  if (!file.exists(file.path(peerLibrary(), peer, "DESCRIPTION")))
    return(failed("error", paste(peer, "is not in", peerLibrary(),
                                 "(run Rscript bench/install-peers.R)")))
  args <- list(rel = rel, directed = directed, twoMode = twoMode, K = K)
  if (peer == "greed") args$multi <- greedMulti
  fn <- switch(peer, greed = "fitGreed", blockmodels = "fitBlockmodels", sbm = "fitSbm")
  out <- runInChild(peersFile, fn, args, timeout = timeout, seed = seed,
                    libpath = c(peerLibrary(), .libPaths()),
                    failed = function(status, msg) failed(status, msg))
  if (is.null(out$status)) {
    out$peer <- peer
    out$status <- "ok"
    out <- out[c("partition", "seconds", "k", "peer", "note", "cpu", "kBySet",
                 "partitionAtK", "status", "childSeconds")]
  }
  out
}

# Runs `fn` (a function defined in `file`) on `args` in a fresh R process on
# one core: one thread for OpenMP and BLAS, future's plan sequential. The
# child is killed, with its process tree, after `timeout` seconds (of the
# whole child: start, loading and the call); `failed(status, msg)` makes the
# result then, and when the call fails ("timeout" or "error"). `seed` is set
# in the child before the call (NULL leaves the child's own). The result has
# `childSeconds`, the elapsed time of the whole child, added.
runInChild <- function(file, fn, args, timeout, seed = NULL, libpath = .libPaths(),
                       failed) {
  oneCore <- c(OMP_NUM_THREADS = "1", OMP_THREAD_LIMIT = "1", OPENBLAS_NUM_THREADS = "1",
               MKL_NUM_THREADS = "1", MC_CORES = "1", R_FUTURE_PLAN = "sequential")
  # processx names the child's process tree (which cleanup_tree kills) from
  # R's generator and the clock, so two benchmarks started in the same second
  # with the same seed would kill each other's fits. The name is drawn from a
  # generator seeded by the process id and the time, and the caller's
  # generator is left as it was.
  hadSeed <- exists(".Random.seed", globalenv(), inherits = FALSE)
  oldSeed <- if (hadSeed) get(".Random.seed", globalenv()) else NULL
  on.exit({
    if (hadSeed) {
      assign(".Random.seed", oldSeed, globalenv())
    } else if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  }, add = TRUE)
  set.seed((Sys.getpid() * 7919 + as.numeric(Sys.time()) * 1e6) %% .Machine$integer.max)
  started <- proc.time()[["elapsed"]]
  out <- tryCatch(
    callr::r(function(file, fn, args, seed) {
      source(file)
      if (!is.null(seed)) set.seed(seed)
      do.call(fn, args)
    }, args = list(file = file, fn = fn, args = args, seed = seed),
    libpath = libpath, env = c(callr::rcmd_safe_env(), oneCore),
    timeout = timeout, cleanup_tree = TRUE),
    callr_timeout_error = function(e) {
      failed("timeout", sprintf("stopped after %g s (time cap)", timeout))
    },
    error = function(e) {
      msg <- conditionMessage(e)
      if (!is.null(e$parent)) msg <- conditionMessage(e$parent)
      failed("error", paste("failed:", gsub("\\s+", " ", msg)))
    })
  out$childSeconds <- proc.time()[["elapsed"]] - started
  out
}

# Every peer on one network; a list named by peer.
runPeers <- function(x, peers = peerNames, ...) {
  setNames(lapply(peers, function(p) runPeer(p, x, ...)), peers)
}

# --- networks and scores -------------------------------------------------------

# A directed planted network without loops: n units in K balanced clusters
# (unit i in cluster (i - 1) mod K + 1), tie probability `inside` within a
# cluster and `between` otherwise, R relations drawn independently. With the
# same seed, n, K and R it is the network of `plantedNetwork()` in common.R.
# With `n2` (and `K2`, default K): a two-mode network, an n x n2 incidence
# with K row and K2 column clusters, probability `inside` where the row
# cluster index equals the column cluster index, `between` elsewhere.
# Returns list(X = 0/1 array n x n x R or n x n2 x R, planted = 1-based labels
# (rows then columns, column labels after the row labels), K = clusters by
# set, setSizes, twoMode, directed = TRUE, R).
plantedPeerNetwork <- function(n, K, R = 1L, inside = 0.25, between = 0.05, seed = 1L,
                               n2 = NULL, K2 = K) {
  set.seed(seed)
  rows <- rep(seq_len(K), length.out = n)
  if (is.null(n2)) {
    p <- ifelse(outer(rows, rows, "=="), inside, between)
    diag(p) <- 0
    X <- array(0, c(n, n, R))
    for (r in seq_len(R)) X[, , r] <- rbinom(n * n, 1, p)
    return(list(X = X, planted = rows, K = as.integer(K), setSizes = as.integer(n),
                twoMode = FALSE, directed = TRUE, R = as.integer(R)))
  }
  cols <- rep(seq_len(K2), length.out = n2)
  p <- ifelse(outer(rows, cols, "=="), inside, between)
  X <- array(0, c(n, n2, R))
  for (r in seq_len(R)) X[, , r] <- rbinom(n * n2, 1, p)
  list(X = X, planted = c(rows, K + cols), K = as.integer(c(K, K2)),
       setSizes = as.integer(c(n, n2)), twoMode = TRUE, directed = TRUE, R = as.integer(R))
}

# Adjusted Rand index (mclust); NA when a partition is missing.
adjustedRand <- function(a, b) {
  if (length(a) != length(b) || anyNA(a) || anyNA(b)) return(NA_real_)
  loadNamespace("mclust", lib.loc = c(peerLibrary(), .libPaths()))
  mclust::adjustedRandIndex(a, b)
}
