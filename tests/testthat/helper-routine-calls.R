# Calls of the three compiled routines with every argument in place, so that a
# test names only what it changes.

# The wrappers of the routines, by the names the tests use for them.
routineWrappers <- list(
  meanByBlocks = Tessarin:::.meanByBlocksRoutine,
  kmBlock = Tessarin:::.kmBlockRoutine,
  critFunction = Tessarin:::.critFunctionRoutine
)

# Every name a routine takes, and nClu, which also sets critFunction's
# default nClusters.
routineArgNames <- unique(c(unlist(lapply(routineWrappers, function(f) {
  names(formals(f))
})), "nClu"))

# The full argument list of a routine, named and in the routine's order, for
# do.call() on its wrapper or on its plain-R reference (refMeanByBlocks(),
# refKmBlock(), refCritFunction() take the same arguments). Values come from
# `problem` (a list such as randomProblem() makes; entries the routine does
# not take are left out), then from `...`, which must name arguments of the
# routines; a NULL there is a value, not a deletion. The values in `...` are
# evaluated in the order written, and with them any random draws they make.
# Arguments given nowhere take the defaults: one set holding every unit of M,
# the clusters the partition uses (nClu = max(clu) + 1, nClusters =
# sum(nClu)), unit weights and cell weights of 1, the diagonal counted as
# ordinary cells, no bounds, a search that stops after the first pass without
# improvement (maxNoImprove = 0) and the eps clamp at 0.01.
routineArgs <- function(routine, problem = list(), ...) {
  changes <- list(...)
  if (length(changes) > 0L &&
      (is.null(names(changes)) || any(!nzchar(names(changes))))) {
    stop("routineArgs(): every value in ... needs an argument name")
  }
  unknown <- setdiff(names(changes), routineArgNames)
  if (length(unknown) > 0L) {
    stop("routineArgs(): no routine takes ", paste(unknown, collapse = ", "))
  }
  given <- problem
  given[names(changes)] <- changes
  has <- function(name) name %in% names(given)
  nClu <- function() {
    if (has("nClu")) given$nClu else as.integer(max(given$clu) + 1L)
  }
  default <- function(name) {
    switch(name,
      weights = array(1, dim(given$M)),
      unitWeights = rep(1, dim(given$M)[1]),
      setSizes = dim(given$M)[1],
      nClu = nClu(),
      nClusters = sum(nClu()),
      diagonal = "same",
      weightClusterSize = 1,
      borderType = "none",
      bordersMatLower = NULL,
      bordersMatUpper = NULL,
      bordersSeperateLower = NULL,
      bordersSeperateUpper = NULL,
      maxNoImprove = 0L,
      regularize = FALSE,
      eps = 0.01,
      stop("routineArgs(): ", routine, " needs ", name)
    )
  }
  argNames <- names(formals(routineWrappers[[routine]]))
  args <- lapply(argNames, function(name) {
    if (has(name)) given[[name]] else default(name)
  })
  names(args) <- argNames
  args
}

# One routine called on M and partition clu, other arguments as routineArgs()
# makes them.
callMeanByBlocks <- function(M, clu, ...) {
  do.call(routineWrappers$meanByBlocks,
          routineArgs("meanByBlocks", M = M, clu = clu, ...))
}

callKmBlock <- function(M, clu, ...) {
  do.call(routineWrappers$kmBlock,
          routineArgs("kmBlock", M = M, clu = clu, ...))
}

callCritFunction <- function(M, clu, ...) {
  do.call(routineWrappers$critFunction,
          routineArgs("critFunction", M = M, clu = clu, ...))
}

# Calls a routine wrapper with a list of arguments, replacing some of them;
# NULL replacements are kept (a NULL bound is a value, not a deletion).
callWith <- function(routine, args, ...) {
  changes <- list(...)
  args[names(changes)] <- changes
  do.call(routine, args)
}

# Three units in one set, one relation: units 0 and 1 form cluster 0, unit 2
# cluster 1. Its block densities are small enough to work out by hand.
threeUnitNetwork <- function() {
  array(c(1, 1, 0,
          1, 0, 0,
          0, 1, 1), dim = c(3, 3, 1))
}

# Unbounded density bounds of the shapes the routines need.
openCubeBounds <- function(k, r) {
  list(lower = array(-Inf, c(k, k, r)), upper = array(Inf, c(k, k, r)))
}

# R's generator state after `draws` uniform draws from set.seed(seed).
seedAfterDraws <- function(seed, draws) {
  withr::with_preserve_seed({
    set.seed(seed)
    if (draws > 0) stats::runif(draws)
    get(".Random.seed", envir = globalenv())
  })
}
