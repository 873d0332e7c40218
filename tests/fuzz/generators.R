# Random argument lists for the compiled routines (and, where present, the
# exported R functions). Every list starts from a valid layout and then gets
# zero to three mutations drawn from the kinds of wrong input a caller can
# produce. A call is reproduced from its seed and its id alone: fuzzCase()
# seeds R's generator with both before it draws anything.

fuzzRng <- function(seed, id) {
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed((seed * 7919 + id) %% .Machine$integer.max)
}

pick <- function(x) x[[sample.int(length(x), 1L)]]

# ---- a valid layout --------------------------------------------------------

randomTies <- function(n, R) {
  kind <- sample(c("binary", "uniform", "sparse", "constant"), 1L,
                 prob = c(0.45, 0.35, 0.1, 0.1))
  size <- n * n * R
  values <- switch(kind,
    binary = as.numeric(stats::runif(size) < stats::runif(1L)),
    uniform = stats::runif(size),
    sparse = as.numeric(stats::runif(size) < 0.05),
    constant = rep(pick(list(0, 1, 0.5)), size)
  )
  array(values, c(n, n, R))
}

randomLayout <- function(maxSetSize = 6L) {
  S <- sample(1:3, 1L, prob = c(0.5, 0.3, 0.2))
  setSizes <- sample.int(maxSetSize, S, replace = TRUE)
  if (stats::runif(1L) < 0.05) setSizes <- sample(20:40, S, replace = TRUE)
  nClu <- vapply(setSizes, function(s) sample.int(min(s, 4L), 1L), 1L)
  n <- sum(setSizes)
  R <- sample(1:3, 1L, prob = c(0.5, 0.3, 0.2))
  K <- sum(nClu)
  cluStart <- c(0L, cumsum(nClu))[seq_len(S)]
  clu <- unlist(lapply(seq_len(S), function(s) {
    own <- cluStart[s] + seq_len(nClu[s]) - 1L
    if (setSizes[s] >= nClu[s] && stats::runif(1L) < 0.8) {
      sample(c(own, sample(own, setSizes[s] - nClu[s], replace = TRUE)))
    } else {
      own[sample.int(nClu[s], setSizes[s], replace = TRUE)]
    }
  }))
  weights <- switch(sample(c("ones", "uniform", "mixed"), 1L),
    ones = array(1, c(n, n, R)),
    uniform = array(stats::runif(n * n * R), c(n, n, R)),
    mixed = array(sample(c(0, 1, 2), n * n * R, replace = TRUE), c(n, n, R))
  )
  lowerCube <- array(stats::runif(K * K * R, 0, 0.5), c(K, K, R))
  lowerMat <- matrix(stats::runif(K * R, 0, 0.5), K, R)
  list(
    M = randomTies(n, R),
    clu = as.integer(clu),
    weights = weights,
    unitWeights = if (stats::runif(1L) < 0.7) rep(1, n) else stats::runif(n, 0, 2),
    setSizes = as.integer(setSizes),
    nClu = as.integer(nClu),
    nClusters = as.integer(K),
    diagonal = pick(c("same", "ignore", "seperate", "Same", "SEPERATE", "iGnOrE")),
    weightClusterSize = pick(list(1, 0, 0.5, 2)),
    borderType = pick(c("none", "none", "inside", "outside", "INSIDE", "Outside")),
    bordersMatLower = lowerCube,
    bordersMatUpper = lowerCube + stats::runif(K * K * R, 0, 1 - lowerCube),
    bordersSeperateLower = lowerMat,
    bordersSeperateUpper = lowerMat + stats::runif(K * R, 0, 1 - lowerMat),
    maxNoImprove = pick(list(0L, 1L, 2L, 3L, 5L)),
    regularize = stats::runif(1L) < 0.5,
    eps = pick(list(0, 1e-8, 1e-3, 0.01))
  )
}

# ---- mutations -------------------------------------------------------------

wrongTypeValue <- function() {
  pick(list(
    "a", c("1", "2"), list(1, 2), list(), NULL, factor(c("a", "b")),
    complex(real = 1, imaginary = 2), as.complex(1:4), TRUE, NA, as.raw(1:3),
    function(x) x, new.env(), data.frame(a = 1:2), quote(x), expression(1),
    NA_character_, array("x", c(2, 2, 2)), matrix(list(1), 2, 2),
    array(complex(real = 0.5), c(2, 2, 1)), array(TRUE, c(2, 2, 1))
  ))
}

emptyLike <- function(x) {
  if (is.array(x) && length(dim(x)) == 3L) {
    return(pick(list(array(numeric(0), c(0, 0, 0)), array(numeric(0), c(0, 0, 1)),
                     array(numeric(0), c(2, 2, 0)), array(numeric(0), c(0, 3, 2)))))
  }
  if (is.matrix(x)) return(pick(list(matrix(numeric(0), 0, 0), matrix(numeric(0), 0, 2))))
  if (is.character(x)) return(pick(list(character(0), "")))
  x[0]
}

oneLike <- function(x) {
  if (is.array(x) && length(dim(x)) == 3L) return(array(x[1], c(1, 1, 1)))
  if (is.matrix(x)) return(matrix(x[1], 1, 1))
  if (length(x) == 0L) return(x)
  x[1]
}

hugeValue <- function(name, layout) {
  big <- list(.Machine$integer.max, .Machine$integer.max - 1L, 2^31, 1e10, 1e6,
              65536L, 46341L, 1e300, -.Machine$integer.max)
  switch(name,
    nClu = pick(list(rep(.Machine$integer.max, length(layout$nClu)),
                     c(.Machine$integer.max, 1L), 1e6, 70000L, 5000L,
                     c(layout$nClu[-1], 100000L))),
    nClusters = pick(list(.Machine$integer.max, 70000L, 40000L, 5000L, 1e10)),
    setSizes = pick(list(rep(.Machine$integer.max, length(layout$setSizes)),
                         c(.Machine$integer.max, 1L), 1e6, 2^31)),
    maxNoImprove = pick(list(1000L, 10000L, 100000L, 2e5)),
    clu = pick(list(rep(.Machine$integer.max, length(layout$clu)),
                    rep(-.Machine$integer.max, length(layout$clu)))),
    eps = pick(list(1e300, -1e300, 0.5, 1, 2)),
    weightClusterSize = pick(list(1e300, -1e300, 1e-300)),
    # Counts of work (restarts, candidates, draws) are honoured as asked, so
    # large ones stay within what a call can finish in the time limit.
    nStart = pick(list(50L, 200L, 1e10)),
    nPerturb = pick(list(50L, 1e10)),
    perturbBatch = pick(list(50L, .Machine$integer.max)),
    kGrid = pick(list(1:10, 1e6, .Machine$integer.max)),
    nsim = pick(list(50, 1e10)),
    kmeansIterMax = pick(list(1e4L, .Machine$integer.max)),
    clusterSizes = pick(list(1e6, c(46341, 1), 2^31, 5000)),
    pick(big)
  )
}

withNonFinite <- function(x) {
  if (is.null(x) || length(x) == 0L) return(x)
  if (is.character(x)) {
    x[sample.int(length(x), 1L)] <- NA_character_
    return(x)
  }
  if (is.logical(x)) {
    x[sample.int(length(x), 1L)] <- NA
    return(x)
  }
  if (is.integer(x)) {
    x[sample.int(length(x), max(1L, length(x) %/% 3L))] <- NA_integer_
    return(x)
  }
  if (!is.numeric(x)) return(x)
  count <- if (stats::runif(1L) < 0.2) length(x) else max(1L, length(x) %/% 4L)
  x[sample.int(length(x), count)] <- sample(c(NA, NaN, Inf, -Inf), count, replace = TRUE)
  x
}

negativeOrZero <- function(x) {
  if (!is.numeric(x) || length(x) == 0L) return(pick(list(-1L, 0L)))
  at <- sample.int(length(x), 1L)
  x[at] <- pick(list(0L, -1L, -3L, -.Machine$integer.max))
  x
}

disagreeingDims <- function(name, layout) {
  n <- length(layout$clu)
  R <- dim(layout$M)[3]
  pick(list(
    array(stats::runif(n * (n + 1) * R), c(n, n + 1, R)),
    array(stats::runif((n + 1) * n * R), c(n + 1, n, R)),
    array(stats::runif((n + 2)^2 * R), c(n + 2, n + 2, R)),
    if (n > 1) array(stats::runif((n - 1)^2 * R), c(n - 1, n - 1, R)) else array(0.5, c(1, 1, 1)),
    array(stats::runif(n * n * (R + 1)), c(n, n, R + 1)),
    matrix(stats::runif(n * n), n, n),
    array(stats::runif(n * n * R * 2), c(n, n, R, 2)),
    stats::runif(n * n * R),
    array(1:(n * n * R), c(n, n, R))
  ))
}

cluOutOfRange <- function(layout) {
  clu <- layout$clu
  K <- sum(layout$nClu)
  at <- sample.int(length(clu), 1L)
  clu[at] <- pick(list(K, K + 1L, -1L, -2L, NA_integer_, 1000L, .Machine$integer.max))
  if (stats::runif(1L) < 0.2) clu <- clu + 1L
  if (stats::runif(1L) < 0.2) clu <- rev(clu)
  if (stats::runif(1L) < 0.1) clu <- c(clu, 0L)
  if (stats::runif(1L) < 0.1) clu <- clu[-1]
  if (stats::runif(1L) < 0.1) clu <- clu + 0.5
  clu
}

wrongBoundShape <- function(name, layout) {
  # After a huge cluster count a bound of that size would only load the fuzzer.
  K <- min(sum(layout$nClu), 60)
  R <- dim(layout$M)[3]
  cube <- name %in% c("bordersMatLower", "bordersMatUpper")
  if (cube) {
    pick(list(
      array(0.2, c(max(K - 1, 0), K, R)), array(0.2, c(K, K, max(R - 1, 0))),
      array(0.2, c(K, max(K - 1, 0), R)), matrix(0.2, K, K),
      array(0.2, c(K + 2, K + 1, R + 1)), array(0.2, c(1, 1, 1)),
      array(0.2, c(K, K, R, 1)), rep(0.2, K * K * R), array(numeric(0), c(0, 0, 0)),
      array("0.2", c(K, K, R)), array(rep_len(c(0.9, 0.1), K * K * R), c(K, K, R))
    ))
  } else {
    pick(list(
      matrix(0.2, max(K - 1, 0), R), matrix(0.2, K, max(R - 1, 0)),
      array(0.2, c(K, R, 1)), rep(0.2, K * R), matrix(0.2, K + 3, R + 2),
      matrix(0.2, R, K), matrix(numeric(0), 0, 0), matrix("a", K, R),
      matrix(rep_len(c(0.9, 0.1), K * R), K, R)
    ))
  }
}

fewerUnitsThanClusters <- function(layout) {
  s <- sample.int(length(layout$setSizes), 1L)
  layout$nClu[s] <- layout$setSizes[s] + sample(1:3, 1L)
  layout
}

tiesOutsideUnitInterval <- function(x) {
  if (!is.numeric(x) || length(x) == 0L) return(x)
  count <- max(1L, length(x) %/% 3L)
  x[sample.int(length(x), count)] <- sample(c(-1, 2, 1e300, -1e300, 1 + 1e-12, -1e-12, 7),
                                            count, replace = TRUE)
  x
}

negativeWeights <- function(x) {
  if (!is.numeric(x) || length(x) == 0L) return(x)
  count <- max(1L, length(x) %/% 3L)
  x[sample.int(length(x), count)] <- sample(c(-1, -0.5, -1e300, 0, 1e300), count, replace = TRUE)
  x
}

badKeyword <- function() {
  pick(list("", " same", "same ", "sam", "separate", "seperatee", "NONE ",
            "inside\n", "none\u00e9", "\u00fcberall", strrep("x", 10000L),
            "SeP\u0065rate", NA_character_, c("same", "ignore"), "nonE", "sAmE"))
}

# Applies one mutation to the layout and returns it; a mutation that does not
# fit the layout at hand (an empty vector to pick from, say) leaves it as it is.
mutate <- function(layout, argNames) {
  tryCatch(suppressWarnings(mutateOnce(layout, argNames)), error = function(e) layout)
}

mutateOnce <- function(layout, argNames) {
  kind <- sample(c("wrongType", "empty", "one", "huge", "nonFinite", "negative",
                   "dims", "cluRange", "boundShape", "fewerUnits", "outside01",
                   "negativeWeights", "keyword", "asDouble", "dropBound"), 1L)
  # Under a memory checker no address-space limit turns a huge claim into an
  # allocation failure, so TESSARIN_FUZZ_SMALL=1 draws another kind instead
  # (replay such a call with the same setting).
  if (kind == "huge" && identical(Sys.getenv("TESSARIN_FUZZ_SMALL"), "1")) kind <- "nonFinite"
  name <- pick(argNames)
  numericArgs <- intersect(c("M", "weights", "unitWeights", "bordersMatLower",
                             "bordersMatUpper", "bordersSeperateLower",
                             "bordersSeperateUpper"), argNames)
  countArgs <- intersect(c("setSizes", "nClu", "nClusters", "maxNoImprove", "clu"), argNames)
  boundArgs <- intersect(c("bordersMatLower", "bordersMatUpper",
                           "bordersSeperateLower", "bordersSeperateUpper"), argNames)
  set <- function(name, value) {
    if (is.null(value)) layout[name] <- list(NULL) else layout[[name]] <- value
    layout
  }
  switch(kind,
    wrongType = set(name, wrongTypeValue()),
    empty = set(name, emptyLike(layout[[name]])),
    one = set(name, oneLike(layout[[name]])),
    huge = {
      name <- pick(c(countArgs, "eps", "weightClusterSize"))
      set(name, hugeValue(name, layout))
    },
    nonFinite = set(name, withNonFinite(layout[[name]])),
    negative = {
      name <- pick(c(countArgs, "weightClusterSize", "eps"))
      set(name, negativeOrZero(layout[[name]]))
    },
    dims = set(pick(intersect(c("M", "weights", "M"), argNames)), disagreeingDims(name, layout)),
    cluRange = set("clu", cluOutOfRange(layout)),
    boundShape = {
      layout$borderType <- pick(c("inside", "outside"))
      name <- pick(boundArgs)
      set(name, wrongBoundShape(name, layout))
    },
    fewerUnits = fewerUnitsThanClusters(layout),
    outside01 = {
      name <- pick(c("M", "M", boundArgs))
      set(name, tiesOutsideUnitInterval(layout[[name]]))
    },
    negativeWeights = {
      name <- pick(intersect(c("weights", "unitWeights"), argNames))
      if (length(name) == 0L) layout else set(name, negativeWeights(layout[[name]]))
    },
    keyword = set(pick(c("diagonal", "borderType")), badKeyword()),
    asDouble = {
      name <- pick(countArgs)
      if (is.numeric(layout[[name]])) layout[[name]] <- as.double(layout[[name]])
      layout
    },
    dropBound = {
      layout$borderType <- pick(c("inside", "outside"))
      set(pick(boundArgs), NULL)
    }
  )
}

# ---- targets ----------------------------------------------------------------

routineArgs <- list(
  meanByBlocks = c("M", "clu", "nClu", "setSizes", "diagonal", "borderType",
                   "bordersMatLower", "bordersMatUpper", "bordersSeperateLower",
                   "bordersSeperateUpper", "regularize", "eps"),
  kmBlock = c("M", "clu", "weights", "unitWeights", "setSizes", "nClu", "diagonal",
              "weightClusterSize", "borderType", "bordersMatLower", "bordersMatUpper",
              "bordersSeperateLower", "bordersSeperateUpper", "maxNoImprove",
              "regularize", "eps"),
  critFunction = c("M", "clu", "weights", "unitWeights", "nClusters", "setSizes",
                   "weightClusterSize", "diagonal", "borderType", "bordersMatLower",
                   "bordersMatUpper", "bordersSeperateLower", "bordersSeperateUpper",
                   "regularize", "eps")
)

# A case: the target, the function to call and its argument list. Targets
# beyond the three routines are added by extraTargets() (R functions).
fuzzCase <- function(seed, id, targets = fuzzTargets()) {
  fuzzRng(seed, id)
  weights <- vapply(targets, function(t) if (is.null(t$weight)) 2 else t$weight, 1)
  target <- if (identical(Sys.getenv("TESSARIN_FUZZ_SELFTEST"), "only")) {
    targets[[(id - 1L) %% length(targets) + 1L]]  # each kind in turn
  } else {
    targets[[sample.int(length(targets), 1L, prob = weights)]]
  }
  target$build(id)
}

routineTarget <- function(name) {
  argNames <- routineArgs[[name]]
  list(name = name, build = function(id) {
    layout <- randomLayout()
    nMutations <- sample(0:3, 1L, prob = c(0.25, 0.4, 0.2, 0.15))
    for (m in seq_len(nMutations)) layout <- mutate(layout, argNames)
    if (identical(layout$maxNoImprove, 100000L) || identical(layout$maxNoImprove, 2e5)) {
      # Many passes only on a tiny network, so that the call stays short.
      if (length(layout$clu) > 8L) layout$maxNoImprove <- 1000L
    }
    # Now and then a long fit is cut short by a time limit, as a user's
    # interrupt would cut it: the session must carry on with the next call.
    timeLimit <- NULL
    if (name == "kmBlock" && stats::runif(1L) < 0.02) {
      layout$maxNoImprove <- .Machine$integer.max
      timeLimit <- stats::runif(1L, 0.01, 0.2)
    }
    args <- lapply(argNames, function(a) layout[[a]])
    names(args) <- argNames
    if (stats::runif(1L) < 0.01) {
      # R itself refuses a .Call with the wrong number of arguments.
      args <- if (stats::runif(1L) < 0.5) args[-length(args)] else c(args, list(1))
    }
    # Some calls run under gctorture, which collects garbage at every
    # allocation, and some pass arrays of other types than double, which R
    # coerces on the way in: a coerced copy freed during the call shows as a
    # result that differs from the same call with double arrays.
    # A collection per allocation makes a call slow: only short calls.
    passes <- tryCatch(as.numeric(layout$maxNoImprove)[1],
                       error = function(e) NA, warning = function(w) NA)
    torture <- is.null(timeLimit) && length(layout$clu) <= 40L &&
      isTRUE(passes <= 10) && stats::runif(1L) < 0.05
    twin <- NULL
    if (is.null(timeLimit) && (torture || stats::runif(1L) < 0.15)) {
      coerced <- coerceCubes(args)
      if (!identical(coerced$args, args)) {
        args <- coerced$args
        twin <- coerced$twin
      }
    }
    list(target = name, routine = paste0("_Tessarin_", name), args = args,
         timeLimit = timeLimit, torture = torture, twin = twin)
  })
}

# The cube arguments of a call, some given as integer, logical, complex or
# raw arrays, and the same call with those values as doubles.
coerceCubes <- function(args) {
  twin <- args
  for (a in intersect(c("M", "weights", "bordersMatLower", "bordersMatUpper"), names(args))) {
    x <- args[[a]]
    if (!is.array(x) || !(is.double(x) || is.integer(x) || is.logical(x)) ||
        stats::runif(1L) < 0.4) next
    type <- pick(c("integer", "logical", "complex", "raw"))
    values <- suppressWarnings(switch(type,
      integer = as.integer(round(pmin(pmax(x, -1e9), 1e9))),
      logical = as.logical(x),
      complex = as.complex(x),
      raw = as.raw(ifelse(is.na(x), 0, round(pmin(pmax(x, 0), 255))))
    ))
    args[[a]] <- array(values, dim(x))
    twin[[a]] <- array(suppressWarnings(as.double(values)), dim(x))
  }
  list(args = args, twin = twin)
}

fuzzTargets <- function() {
  if (identical(Sys.getenv("TESSARIN_FUZZ_SELFTEST"), "only")) return(selfTestTargets())
  targets <- lapply(names(routineArgs), routineTarget)
  if (exists("extraTargets", mode = "function")) targets <- c(targets, extraTargets())
  if (identical(Sys.getenv("TESSARIN_FUZZ_SELFTEST"), "1")) targets <- c(targets, selfTestTargets())
  targets
}

# TESSARIN_FUZZ_SELFTEST=1 adds calls that crash, hang, write into their
# argument, return a wrong value or disagree between the engines on purpose, to show that the driver sees
# and reports each kind; TESSARIN_FUZZ_SELFTEST=only runs nothing else.
selfTestTargets <- function() {
  make <- function(name, fun, arg = function() c(1, 2, 3), compare = NULL) {
    list(name = name, weight = 0.02, build = function(id) {
      list(target = name, fun = fun, args = list(x = arg()), compare = compare)
    })
  }
  list(
    make("selftest:crash", function(x) tools::pskill(Sys.getpid(), 11L)),  # SIGSEGV
    make("selftest:hang", function(x) repeat Sys.sleep(1)),
    # An environment is shared with the caller like R's storage is with a
    # routine, so writing into it is what a faulty routine would do.
    make("selftest:write", function(x) assign("v", 2, envir = x), function() {
      e <- new.env()
      assign("v", 1, envir = e)
      e
    }),
    make("selftest:bad-value", function(x) x),
    # Two engines that read one input in two ways.
    make("selftest:engine-disagreement", function(x) list(dense = x, sparse = -x),
         compare = function(v) if (!identical(v$dense, v$sparse)) "the engines differ on purpose")
  )
}

# Runs one case and returns the call's outcome. Arguments are serialised
# before and after: a routine that writes into R's storage changes them.
# Format 2 writes compact and deferred vectors out in full, so that their
# expansion by an innocent read does not look like a change.
runCase <- function(case) {
  before <- serialize(case$args, NULL, version = 2)
  warned <- FALSE
  limited <- !is.null(case$timeLimit)
  twinOutcome <- NULL
  if (!is.null(case$twin)) {
    # The same call with double arrays, from the same point of R's stream.
    if (!exists(".Random.seed", envir = globalenv())) stats::runif(1L)
    seed <- get(".Random.seed", envir = globalenv())
    twinOutcome <- callOutcome(case$routine, case$twin)
    assign(".Random.seed", seed, envir = globalenv())
  }
  torture <- isTRUE(case$torture)
  result <- withCallingHandlers(
    tryCatch({
      if (limited) setTimeLimit(elapsed = case$timeLimit, transient = TRUE)
      value <- if (!is.null(case$routine)) {
        if (torture) gctorture(TRUE)
        out <- do.call(".Call", c(list(case$routine), unname(case$args), PACKAGE = "Tessarin"))
        if (torture) gctorture(FALSE)
        out
      } else if (is.character(case$fun)) {
        # By name, so that the call a fit records holds no closure (whose
        # byte code would change the serialised arguments once compiled).
        do.call(case$fun, case$args, envir = asNamespace("Tessarin"))
      } else {
        do.call(case$fun, case$args)
      }
      list(class = "value", value = value)
    }, interrupt = function(cond) {
      list(class = if (is.null(case$timeLimit)) "interrupt-unasked" else "interrupted")
    }, error = function(e) {
      msg <- conditionMessage(e)
      class <- if (!is.character(msg) || length(msg) != 1L || !nzchar(msg)) {
        "error-without-message"
      } else if (limited && grepl("reached elapsed time limit", msg, fixed = TRUE)) {
        "time-limit"
      } else {
        "error"
      }
      list(class = class, message = msg)
    }, finally = {
      if (torture) gctorture(FALSE)
      if (limited) setTimeLimit(elapsed = Inf)
    }),
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }
  )
  if (!identical(serialize(case$args, NULL, version = 2), before)) {
    result$class <- "input-changed"
  } else if (!is.null(twinOutcome) && !identical(outcomeOf(result), twinOutcome)) {
    result$class <- "wrong-value"
    result$message <- "differs from the same call with double arrays"
  } else if (result$class == "value" && !is.null(case$compare) &&
             !is.null(problem <- case$compare(result$value))) {
    # The same input read or fitted otherwise by the other engine.
    result$class <- "engine-disagreement"
    result$message <- problem
  } else if (result$class == "value") {
    problem <- checkValue(case, result$value)
    if (!is.null(problem)) {
      result$class <- "bad-value"
      result$message <- problem
    }
  }
  result$warned <- warned
  result
}

# A routine call's value, or its error message.
callOutcome <- function(routine, args) {
  tryCatch(list(value = suppressWarnings(
    do.call(".Call", c(list(routine), unname(args), PACKAGE = "Tessarin")))),
    error = function(e) list(error = conditionMessage(e)))
}

outcomeOf <- function(result) {
  if (identical(result$class, "value")) list(value = result$value)
  else list(error = result$message)
}

# The shape every successful result must have.
checkValue <- function(case, value) {
  if (identical(case$target, "selftest:bad-value")) return("a value of the wrong shape")
  if (!is.null(case$check)) return(case$check(value))
  switch(case$target,
    meanByBlocks = {
      if (!is.list(value) || !identical(names(value)[1], "meansByBlocs")) return("not a meansByBlocs list")
      im <- value$meansByBlocs
      if (!is.double(im) || length(dim(im)) != 3L) return("meansByBlocs is not a 3-D double array")
      if (length(value) == 2L && (!identical(names(value)[2], "meansByCluDiag") ||
                                  !is.matrix(value$meansByCluDiag))) return("bad meansByCluDiag")
      if (length(value) > 2L) return("extra elements")
      NULL
    },
    kmBlock = {
      if (!is.list(value) || !identical(names(value), c("bestCf", "bestClu", "IM")))
        return("not a bestCf/bestClu/IM list")
      if (!is.double(value$bestCf) || length(value$bestCf) != 1L) return("bestCf not numeric(1)")
      clu <- value$bestClu
      k <- dim(value$IM)[1]
      if (!is.integer(clu) || length(clu) != length(case$args$clu)) return("bestClu of wrong type or length")
      if (length(dim(value$IM)) != 3L) return("IM not 3-D")
      if (anyNA(clu) || any(clu < 0L | clu >= k)) return("bestClu outside 0..K-1")
      NULL
    },
    critFunction = {
      if (!is.double(value) || length(value) != 1L) return("criterion not numeric(1)")
      NULL
    },
    NULL
  )
}

# One line per message family: digits folded so that similar errors group.
normaliseMessage <- function(msg) {
  if (is.null(msg)) return("")
  msg <- paste(msg, collapse = " ")
  msg <- gsub("[\t\r\n]+", " ", msg)
  msg <- gsub("-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", "#", msg)
  substr(msg, 1L, 160L)
}
