# One fit of a valued network, run in a child process by bench/valued.R
# (through runInChild() of bench/peers.R, one core, under a time cap): a
# peer (greed, blockmodels, sbm) or kmBlock() with a given family. Each
# returns list(partition, cpu, seconds, k, note, peakMb) and kmBlock() also
# its criterion, ICL and log-likelihood. Sourced, not run alone.

valuedFitsFile <- local({
  file <- NULL
  for (i in rev(seq_len(sys.nframe()))) {
    f <- sys.frame(i)$ofile
    if (!is.null(f)) {
      file <- normalizePath(f)
      break
    }
  }
  if (is.null(file)) file <- normalizePath(file.path("bench", "valued-fits.R"), mustWork = FALSE)
  file
})
source(file.path(dirname(valuedFitsFile), "peers.R"))

# Resident size and its peak, in kB, from /proc (Linux).
procKb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", s[startsWith(s, paste0(field, ":"))]))
}

# Evaluates `expr` with its CPU time (user and system, of this process and
# of any child it waits for), its elapsed time and its peak resident size
# above the resident size just before it (the network is already in memory).
measured <- function(expr) {
  invisible(gc(full = TRUE))
  before <- procKb("VmRSS")
  # Resets the peak so that it is this fit's.
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
  t0 <- proc.time()
  value <- expr
  t <- proc.time() - t0
  list(value = value, seconds = t[["elapsed"]],
       cpu = sum(t[c("user.self", "sys.self")]) +
         sum(t[c("user.child", "sys.child")], na.rm = TRUE),
       peakMb = (procKb("VmHWM") - before) / 1024)
}

# A peer at k clusters. greed: DcSbm (DcLbm for a two-mode network), its
# Hybrid() search from k clusters, the merge path cut at k when it ends with
# more; it has no Gaussian model of a network. blockmodels: BM_poisson or
# BM_gaussian, groups explored up to k, the model with k groups.
# sbm: estimateSimpleSBM (estimateBipartiteSBM) with the family's model,
# explored up to k, the model with k blocks. Families "poisson" and
# "dcpoisson" give the peers' Poisson models, "gaussian" their Gaussian ones.
fitValuedPeer <- function(peer, X, family, K, directed = TRUE, twoMode = FALSE) {
  gaussian <- family == "gaussian"
  # Loaded before the fit, so that neither its time nor its memory counts.
  loadNamespace(peer)
  if (peer == "greed") {
    if (gaussian) stop("greed has no Gaussian model of a network")
    future::plan("sequential")
    model <- if (twoMode) greed::DcLbm() else
      greed::DcSbm(type = if (directed) "directed" else "undirected")
    fit <- measured(greed::greed(X, model = model, alg = greed::Hybrid(), K = sum(K),
                                 verbose = FALSE))
    sol <- fit$value
    k <- greed::K(sol)
    note <- sprintf("%s, Hybrid(), initial K = %d, found K = %d",
                    if (twoMode) "DcLbm()" else "DcSbm()", sum(K), k)
    if (!twoMode && k > K) {
      cutSol <- tryCatch(greed::cut(sol, K), error = function(e) NULL)
      if (!is.null(cutSol)) {
        sol <- cutSol
        k <- greed::K(sol)
        note <- paste0(note, ", cut at ", K)
      }
    }
    cl <- greed::clustering(sol)
    partition <- if (twoMode) joinSets(cl[seq_len(nrow(X))], cl[-seq_len(nrow(X))]) else
      relabel(cl)
  } else if (peer == "blockmodels") {
    type <- if (twoMode) "LBM" else if (directed) "SBM" else "SBM_sym"
    ctor <- if (gaussian) blockmodels::BM_gaussian else blockmodels::BM_poisson
    X <- as.matrix(X)
    fit <- measured({
      bm <- ctor(type, X, verbosity = 0, plotting = "", explore_min = sum(K),
                 explore_max = sum(K), ncores = 1)
      bm$estimate()
      bm
    })
    bm <- fit$value
    z <- bm$memberships[[sum(K)]]
    if (is.null(z)) stop("blockmodels explored no model with ", sum(K), " groups")
    partition <- if (twoMode) {
      joinSets(max.col(z$Z1, ties.method = "first"), max.col(z$Z2, ties.method = "first"))
    } else {
      relabel(max.col(z$Z, ties.method = "first"))
    }
    k <- length(unique(partition))
    note <- sprintf("%s(\"%s\"), explored up to %d groups, the model with %d",
                    if (gaussian) "BM_gaussian" else "BM_poisson", type, sum(K), sum(K))
  } else if (peer == "sbm") {
    model <- if (gaussian) "gaussian" else "poisson"
    X <- as.matrix(X)
    opts <- list(verbosity = 0, plot = FALSE, nbCores = 1, exploreMin = sum(K),
                 exploreMax = sum(K))
    fit <- measured(if (twoMode) {
      sbm::estimateBipartiteSBM(X, model, estimOptions = opts)
    } else {
      sbm::estimateSimpleSBM(X, model, directed = directed, estimOptions = opts)
    })
    s <- fit$value
    sm <- s$storedModels
    hit <- which(sm$nbBlocks == sum(K))
    if (length(hit)) s$setModel(hit[1])
    m <- s$memberships
    partition <- if (twoMode) joinSets(m[[1]], m[[2]]) else relabel(unlist(m, use.names = FALSE))
    k <- length(unique(partition))
    note <- sprintf("%s(model = \"%s\"), explored up to %d blocks, %s",
                    if (twoMode) "estimateBipartiteSBM" else "estimateSimpleSBM", model,
                    sum(K), if (length(hit)) sprintf("the model with %d", sum(K)) else
                      "no model at that number; its choice")
  } else {
    stop("unknown peer ", peer)
  }
  list(partition = as.integer(partition), cpu = fit$cpu, seconds = fit$seconds,
       k = as.integer(k), note = note, peakMb = fit$peakMb)
}

# kmBlock() at its defaults with the given family, after set.seed(seed),
# with the library of the tree measured.
fitValuedOurs <- function(lib, X, family, K, seed = 1L) {
  suppressPackageStartupMessages(library(Tessarin, lib.loc = lib))
  loadNamespace("Matrix")
  set.seed(seed)
  fit <- measured(kmBlock(X, K, family = family))
  f <- fit$value
  icl <- tryCatch(summary(f)$icl, error = function(e) NA_real_)
  ll <- tryCatch(as.numeric(stats::logLik(f)), error = function(e) NA_real_)
  list(partition = as.integer(unname(f$partition)), cpu = fit$cpu, seconds = fit$seconds,
       k = as.integer(sum(f$k)), peakMb = fit$peakMb, criterion = f$criterion,
       icl = icl, logLik = ll,
       note = sprintf("kmBlock(family = \"%s\"), %s engine, %s starts in %s rounds, stopped by %s",
                      family, f$engine, f$search$starts, f$search$rounds, f$search$stopped))
}
