# Fuzz targets for the exported R functions and the methods of a fit. Each
# starts from a valid call built on the same random layouts as the routines
# and mutates zero to three of its arguments. Only functions the installed
# package exports are used, so this file keeps working while the R interface
# grows.

rDiagonal <- function() pick(c("ignore", "same", "separate", "seperate", "Separate"))

# The network in one of the forms the R functions accept.
rNetwork <- function(M) {
  R <- dim(M)[3]
  form <- sample(c("array", "matrix", "list", "sparse", "graph"), 1L,
                 prob = c(0.5, 0.2, 0.15, 0.075, 0.075))
  if (form == "matrix" && R == 1L) return(M[, , 1])
  if (form == "list") return(lapply(seq_len(R), function(r) M[, , r]))
  if (form == "sparse" && R == 1L && requireNamespace("Matrix", quietly = TRUE)) {
    return(Matrix::Matrix(M[, , 1], sparse = TRUE))
  }
  if (form == "graph" && R == 1L && requireNamespace("igraph", quietly = TRUE) &&
      all(M %in% c(0, 1))) {
    return(igraph::graph_from_adjacency_matrix(M[, , 1], mode = "directed", diag = TRUE))
  }
  M
}

rBound <- function(K, R, low) {
  if (stats::runif(1L) < 0.3) return(if (low) 0.1 else 0.9)
  array(if (low) stats::runif(K * K * R, 0, 0.4) else stats::runif(K * K * R, 0.6, 1), c(K, K, R))
}

rValidArgs <- function(layout, withSearch) {
  K <- sum(layout$nClu)
  R <- dim(layout$M)[3]
  diagonal <- rDiagonal()
  borderType <- pick(c("none", "none", "none", "inside", "outside"))
  args <- list(network = rNetwork(layout$M), k = layout$nClu,
               setSizes = if (length(layout$setSizes) > 1L || stats::runif(1L) < 0.3) layout$setSizes,
               diagonal = diagonal, borderType = borderType,
               eps = pick(list(1e-4, 0.01, 0.1)), regularize = stats::runif(1L) < 0.3)
  if (borderType != "none") {
    args$lower <- rBound(K, R, TRUE)
    args$upper <- rBound(K, R, FALSE)
  }
  if (stats::runif(1L) < 0.3) args$weightClusterSize <- pick(list(0, 0.5, 2))
  if (stats::runif(1L) < 0.2) args$weights <- layout$weights
  if (stats::runif(1L) < 0.2) args$unitWeights <- layout$unitWeights
  if (stats::runif(1L) < 0.3 && "engine" %in% names(formals(Tessarin::kmBlock))) {
    args$engine <- pick(list("sparse", "sparse", "dense", "auto"))
  }
  if (withSearch) {
    args$nStart <- pick(list(1L, 2L, 3L))
    args$maxNoImprove <- pick(list(0L, 1L, 3L))
    if (stats::runif(1L) < 0.2) args$start <- layout$clu + 1L
    # Few perturbation rounds, so that a call stays short.
    control <- list(nPerturb = pick(list(0L, 1L, 3L)), perturbBatch = pick(list(1L, 2L)),
                    perturbShare = pick(list(0.2, 0.5)), informedShare = pick(list(0, 0.5, 1)))
    control <- control[names(control) %in% names(formals(Tessarin::kmControl))]
    args$control <- do.call(Tessarin::kmControl, control)
  }
  args
}

# The knobs kmControl() has in the installed version, with valid values.
rControlArgs <- function() {
  all <- list(informedShare = stats::runif(1L), nPerturb = pick(list(0L, 2L, 5L)),
              perturbShare = stats::runif(1L), perturbBatch = pick(list(1L, 3L)),
              kmeansIterMax = 10L, maxBytes = 1e8)
  all[names(all) %in% names(formals(Tessarin::kmControl))]
}

rMutate <- function(args, layout) {
  name <- pick(c(names(args), "k", "network", "partition", "setSizes"))
  if (!name %in% names(args) && name != "partition") return(args)
  value <- args[[name]]
  kind <- sample(c("wrongType", "empty", "one", "huge", "nonFinite", "negative",
                   "outside01", "drop", "extra", "dims", "keyword"), 1L)
  if (kind == "huge" && identical(Sys.getenv("TESSARIN_FUZZ_SMALL"), "1")) kind <- "nonFinite"
  newValue <- switch(kind,
    wrongType = wrongTypeValue(),
    empty = emptyLike(value),
    one = oneLike(value),
    huge = hugeValue(switch(name, k = "nClu", partition = "clu", name), layout),
    nonFinite = withNonFinite(value),
    negative = negativeOrZero(value),
    outside01 = tiesOutsideUnitInterval(value),
    drop = NULL,
    extra = return(c(args, list(unknownArgument = 1))),
    dims = disagreeingDims(name, layout),
    keyword = badKeyword()
  )
  if (is.null(newValue)) args[name] <- list(NULL) else args[[name]] <- newValue
  if (kind == "drop" && stats::runif(1L) < 0.5) args[[name]] <- NULL
  args
}

rMutateAll <- function(args, layout) {
  nMutations <- sample(0:3, 1L, prob = c(0.3, 0.4, 0.2, 0.1))
  for (m in seq_len(nMutations)) {
    args <- tryCatch(suppressWarnings(rMutate(args, layout)), error = function(e) args)
  }
  args
}

rTarget <- function(name, build, check, compare = NULL, weight = 0.6) {
  list(name = name, weight = weight, build = function(id) {
    case <- build()
    case$target <- name
    case$check <- check
    case$compare <- compare
    case
  })
}

isNumber <- function(v) if (is.numeric(v) && length(v) == 1L) NULL else "not a number"

# ---- the two engines on one input --------------------------------------------
# An input both engines read, in one of the forms a user has (matrix, array,
# list, sparse Matrix with or without a stored 0, igraph graph, network object,
# with or without names and missing ties), and the options both engines take.
engineInput <- function() {
  twoMode <- stats::runif(1L) < 0.25
  rows <- sample(3:12, 1L)
  cols <- if (twoMode) sample(2:8, 1L) else rows
  R <- sample(1:2, 1L, prob = c(0.7, 0.3))
  binary <- stats::runif(1L) < 0.5
  symmetric <- !twoMode && stats::runif(1L) < 0.4
  density <- stats::runif(1L, 0.1, 0.6)
  mats <- lapply(seq_len(R), function(r) {
    tie <- matrix(stats::runif(rows * cols) < density, rows)
    x <- if (binary) tie + 0 else tie * stats::runif(rows * cols, 0.05, 1)
    if (symmetric) x[lower.tri(x)] <- t(x)[lower.tri(x)]
    x
  })
  if (stats::runif(1L) < 0.3) {
    rn <- paste0("u", seq_len(rows))
    cn <- if (twoMode) paste0("v", seq_len(cols)) else rn
    mats <- lapply(mats, function(x) `dimnames<-`(x, list(rn, cn)))
  }
  forms <- c("matrix", "array", "list", "Matrix", "storedZero")
  if (R == 1L && requireNamespace("igraph", quietly = TRUE)) forms <- c(forms, "igraph")
  if (R == 1L && binary && requireNamespace("network", quietly = TRUE)) {
    forms <- c(forms, "network")
  }
  form <- pick(forms)
  args <- list(na = "fail")
  if (form %in% c("matrix", "array", "list", "Matrix", "storedZero") && stats::runif(1L) < 0.25) {
    cell <- sample.int(rows * cols, 1L)
    mats[[1]][cell] <- NA
    args$na <- pick(c("fail", "zero", "zero"))
  }
  sparse <- function(x) Matrix::Matrix(x, sparse = TRUE)
  network <- switch(form,
    matrix = mats[[1]],
    array = array(unlist(mats), c(rows, cols, R), dimnames = c(dimnames(mats[[1]]), list(NULL))),
    list = mats,
    Matrix = if (R == 1L) sparse(mats[[1]]) else lapply(mats, sparse),
    storedZero = lapply(mats, function(x) {
      # An explicit 0 in a cell that holds no tie.
      m <- methods::as(methods::as(sparse(x), "generalMatrix"), "TsparseMatrix")
      empty <- which(!is.na(x) & x == 0)
      if (length(empty)) {
        at <- arrayInd(empty[sample.int(length(empty), 1L)], dim(x))
        m <- Matrix::sparseMatrix(i = c(m@i + 1L, at[1]), j = c(m@j + 1L, at[2]),
                                  x = c(m@x, 0), dims = dim(x), dimnames = dimnames(x),
                                  repr = "C")
      }
      m
    }),
    # Built afresh for each engine (see fitOnBothEngines()): igraph keeps a
    # cache in the graph's environment, which a read may fill.
    igraph = structure(list(x = mats[[1]], twoMode = twoMode, weighted = !binary,
                            symmetric = symmetric), class = "graphRecipe"),
    network = {
      nw <- network::network(mats[[1]], directed = !twoMode && !symmetric,
                             bipartite = if (twoMode) rows else FALSE, loops = !twoMode)
      if (network::network.edgecount(nw) > 0L && stats::runif(1L) < 0.3) {
        network::set.edge.attribute(nw, "na", TRUE, e = 1L)
        args$na <- pick(c("fail", "zero"))
      }
      nw
    })
  if (form == "storedZero" && R == 1L) network <- network[[1]]
  if (form == "igraph" && !binary) args$attr <- "weight"
  setSizes <- if (twoMode) c(rows, cols) else if (rows >= 4L && stats::runif(1L) < 0.3) {
    c(rows %/% 2L, rows - rows %/% 2L)
  } else {
    rows
  }
  if (!twoMode && length(setSizes) > 1L) args$setSizes <- setSizes
  args$k <- vapply(setSizes, function(s) sample.int(min(s, 3L), 1L), 1L)
  # One search from one start, so that both engines are asked the same.
  first <- c(0L, cumsum(args$k))[seq_along(setSizes)]
  args$start <- unlist(lapply(seq_along(setSizes), function(s) {
    own <- first[s] + seq_len(args$k[s])
    own[sample(c(seq_len(args$k[s]), sample.int(args$k[s], setSizes[s] - args$k[s], TRUE)))]
  }))
  if (!twoMode) args$directed <- pick(list(NULL, NULL, TRUE, FALSE))
  args$diagonal <- pick(c("ignore", "same"))
  args$regularize <- stats::runif(1L) < 0.3
  args$eps <- pick(list(1e-4, 0.01))
  args$weightClusterSize <- pick(list(0, 1, 2))
  args$nStart <- 1L
  args$control <- Tessarin::kmControl(nFresh = 0L, nPerturb = 0L, nSplitMerge = 0L, nCross = 0L)
  list(network = network, args = args[!vapply(args, is.null, logical(1))])
}

# The same call on both engines from the same point of R's stream, and the
# criterion the sparse engine gives the dense fit's partition.
fitOnBothEngines <- function(network, args, seed) {
  input <- function() {
    if (!inherits(network, "graphRecipe")) return(network)
    r <- unclass(network)
    if (r$twoMode) return(igraph::graph_from_incidence_matrix(r$x, weighted = if (r$weighted) TRUE))
    igraph::graph_from_adjacency_matrix(r$x, weighted = if (r$weighted) TRUE, diag = TRUE,
                                        mode = if (r$symmetric) "undirected" else "directed")
  }
  fits <- lapply(c(dense = "dense", sparse = "sparse"), function(engine) {
    set.seed(seed)
    tryCatch(suppressWarnings(do.call(Tessarin::kmBlock, c(list(input()), args,
                                                           engine = engine))),
             error = function(e) e)
  })
  if (!inherits(fits$dense, "error")) {
    fits$scored <- tryCatch(suppressWarnings(Tessarin::blockCriterion(
      input(), fits$dense, engine = "sparse", attr = args$attr, na = args$na)),
      error = function(e) e)
  }
  fits
}

# What the two engines disagree on, or NULL: both refuse with one message
# (the sparse engine adds that it cannot leave cells out), or both read the
# network alike (sets, unit and relation names, direction; the sparse engine
# scores the dense fit's partition as the dense engine does) and reach the
# same partition from the same start, or partitions whose criteria are
# within 1e-9 relative of each other (a near-tie, which the engines' sums in
# other orders may break otherwise).
engineDisagreement <- function(v) {
  d <- v$dense
  s <- v$sparse
  failed <- c(inherits(d, "error"), inherits(s, "error"))
  if (any(failed)) {
    if (!all(failed)) {
      return(sprintf("only the %s engine refused: %s", c("dense", "sparse")[failed],
                     conditionMessage(if (failed[1]) d else s)))
    }
    md <- conditionMessage(d)
    ms <- sub("; engine = \"dense\" only", "", conditionMessage(s), fixed = TRUE)
    return(if (identical(md, ms)) NULL else sprintf("dense: %s | sparse: %s", md, ms))
  }
  close <- function(a, b) isTRUE(abs(a - b) <= 1e-9 * max(1, abs(b))) || identical(a, b)
  if (!identical(s$sets, d$sets)) return("the sets or the direction differ")
  if (!identical(names(s$partition), names(d$partition))) return("the unit names differ")
  if (!identical(dimnames(s$IM)[[3]], dimnames(d$IM)[[3]])) return("the relation names differ")
  if (inherits(v$scored, "error")) {
    return(paste("the sparse engine cannot score the dense fit:", conditionMessage(v$scored)))
  }
  if (!close(v$scored, d$criterion)) {
    return(sprintf("the dense fit's partition scores %.17g (dense) and %.17g (sparse)",
                   d$criterion, v$scored))
  }
  if (!close(s$criterion, d$criterion)) {
    return(sprintf("criteria %.17g (dense) and %.17g (sparse), %s partitions", d$criterion,
                   s$criterion,
                   if (identical(unname(s$partition), unname(d$partition))) "same" else "other"))
  }
  NULL
}

# One generator per exported function, a line or a few each: not linted.
# nolint start
rTargetsAll <- list(
  kmBlock = function() rTarget("R:kmBlock", function() {
    layout <- randomLayout(maxSetSize = 5L)
    list(fun = "kmBlock", args = rMutateAll(rValidArgs(layout, TRUE), layout))
  }, function(v) if (inherits(v, "tessarinFit")) NULL else "not a tessarinFit"),

  blockCriterion = function() rTarget("R:blockCriterion", function() {
    layout <- randomLayout()
    args <- rValidArgs(layout, FALSE)
    args$partition <- if (stats::runif(1L) < 0.5) layout$clu + 1L
                      else split(layout$clu + 1L, rep(seq_along(layout$setSizes), layout$setSizes))
    list(fun = "blockCriterion", args = rMutateAll(args, layout))
  }, isNumber),

  blockDensities = function() rTarget("R:blockDensities", function() {
    layout <- randomLayout()
    args <- rValidArgs(layout, FALSE)
    args$partition <- layout$clu + 1L
    args$weightClusterSize <- NULL
    args$weights <- NULL
    args$unitWeights <- NULL
    list(fun = "blockDensities", args = rMutateAll(args, layout))
  }, function(v) if (is.list(v) && !is.null(v$IM)) NULL else "no IM"),

  selectK = function() rTarget("R:selectK", function() {
    layout <- randomLayout(maxSetSize = 5L)
    args <- rValidArgs(layout, TRUE)
    args$k <- NULL
    args$start <- NULL
    args$lower <- NULL
    args$upper <- NULL
    args$borderType <- NULL
    args$kGrid <- pick(list(1:2, 1:3, 2L, matrix(c(1L, 1L, 2L, 1L), 2), list(1:2, 1:2),
                            list(1L, "a")))
    args$nStart <- 1L
    list(fun = "selectK", args = rMutateAll(args, layout))
  }, function(v) if (inherits(v, "tessarinSelection")) NULL else "not a tessarinSelection"),

  simulateBlockmodel = function() rTarget("R:simulateBlockmodel", function() {
    K <- sample(1:4, 1L)
    R <- sample(1:2, 1L)
    args <- list(clusterSizes = sample(1:5, K, replace = TRUE),
                 densities = if (R == 1L) matrix(stats::runif(K * K), K) else array(stats::runif(K * K * R), c(K, K, R)),
                 directed = stats::runif(1L) < 0.8, loops = stats::runif(1L) < 0.3)
    if (!args$directed) {
      d <- args$densities
      for (r in seq_len(R)) {
        m <- if (R == 1L) d else d[, , r]
        m[lower.tri(m)] <- t(m)[lower.tri(m)]
        if (R == 1L) d <- m else d[, , r] <- m
      }
      args$densities <- d
    }
    layout <- list(nClu = K, clu = seq_len(K) - 1L, setSizes = sum(args$clusterSizes))
    list(fun = "simulateBlockmodel", args = rMutateAll(args, layout))
  }, function(v) if (is.list(v) && !is.null(v$network)) NULL else "no network"),

  kmControl = function() rTarget("R:kmControl", function() {
    args <- rControlArgs()
    list(fun = "kmControl", args = rMutateAll(args, list(nClu = 1L, clu = 0L, setSizes = 1L)))
  }, function(v) if (inherits(v, "kmControl")) NULL else "not a kmControl"),

  engines = function() rTarget("R:engines", function() {
    input <- engineInput()
    list(fun = fitOnBothEngines,
         args = list(network = input$network, args = input$args, seed = sample.int(1e6, 1L)))
  }, function(v) {
    if (is.list(v) && all(c("dense", "sparse") %in% names(v))) NULL else "not the outcomes of two engines"
  },
  engineDisagreement, weight = 1.2),

  methods = function() rTarget("R:methods", function() {
    layout <- randomLayout(maxSetSize = 4L)
    fitArgs <- rValidArgs(layout, TRUE)
    fitArgs$network <- layout$M
    fit <- tryCatch(do.call("kmBlock", fitArgs, envir = asNamespace("Tessarin")), error = function(e) e)
    if (inherits(fit, "error")) {
      # The fit is part of the call: its error is this call's outcome.
      failed <- conditionMessage(fit)
      return(list(fun = function() stop(failed, call. = FALSE), args = list()))
    }
    method <- pick(c("print", "summary", "fitted", "logLik", "simulate", "plot", "bestFit",
                     "memberships", "as.data.frame", "coef", "predict", "nobs", "residuals",
                     "toIgraph", "blockGraph", "tidy", "glance", "augment"))
    unitNumbers <- pick(list(1L, 0L, -1L, NA, 2^31, "a", 1e6))
    args <- switch(method,
      print = list(x = fit, digits = pick(list(3, 1, 0, NA, -1, "a", 1e6))),
      summary = list(object = fit, truth = pick(list(NULL, layout$clu + 1L, "a", 1:2, NA))),
      fitted = list(object = fit),
      logLik = list(object = fit),
      simulate = list(object = fit, nsim = pick(list(1, 2, 0, -1, NA, "a")),
                      seed = pick(list(NULL, 1L, NA, "x"))),
      plot = list(x = fit, network = pick(list(NULL, layout$M, "a", array(0, c(1, 1, 1))))),
      bestFit = list(x = pick(list(fit, list(), NULL, 1))),
      memberships = list(object = fit, set = pick(list(NULL, 1L, 2L, "rows", NA, 0, c(1, 2)))),
      as.data.frame = list(x = fit),
      coef = list(object = fit),
      predict = list(object = fit, pairs = pick(list(NULL, cbind(1L, 1L), cbind(unitNumbers, 1L),
                                                     matrix("a", 1, 2), 1:3, data.frame()))),
      nobs = list(object = fit),
      residuals = list(object = fit),
      toIgraph = list(fit = fit, network = pick(list(layout$M[, , 1], layout$M, NULL, "a"))),
      blockGraph = list(fit = fit, relation = pick(list(1L, 2L, "R1", NA, 0, "zz"))),
      tidy = list(x = fit),
      glance = list(x = fit),
      augment = list(x = fit, data = pick(list(NULL, data.frame(a = 1), "a", layout$M)))
    )
    if (stats::runif(1L) < 0.2) args[[1]] <- pick(list(unclass(fit), list(), NULL))
    fun <- switch(method,
      print = function(...) utils::capture.output(print(...)),
      summary = function(...) utils::capture.output(print(summary(...))),
      fitted = stats::fitted, logLik = stats::logLik, simulate = stats::simulate,
      plot = function(...) {
        grDevices::pdf(NULL)
        on.exit(grDevices::dev.off())
        plot(...)
      },
      bestFit = "bestFit", memberships = "memberships", as.data.frame = as.data.frame,
      coef = stats::coef, predict = stats::predict, nobs = stats::nobs,
      residuals = stats::residuals, toIgraph = "toIgraph", blockGraph = "blockGraph",
      tidy = "tidy", glance = "glance", augment = "augment")
    list(fun = fun, args = args)
  }, function(v) NULL)
)
# nolint end

extraTargets <- function() {
  exported <- getNamespaceExports("Tessarin")
  keep <- names(rTargetsAll)[names(rTargetsAll) %in% c(exported, "methods")]
  if (!"kmBlock" %in% exported) keep <- setdiff(keep, "methods")
  if ("kmBlock" %in% exported && "engine" %in% names(formals(Tessarin::kmBlock))) {
    keep <- c(keep, "engines")
  }
  lapply(rTargetsAll[keep], function(f) f())
}

# Exported functions that no target above calls (new ones need a generator).
uncoveredExports <- function() {
  covered <- c(names(rTargetsAll), "bestFit", "memberships", "toIgraph", "blockGraph", "tidy",
               "glance", "augment")
  sort(setdiff(getNamespaceExports("Tessarin"), covered))
}
