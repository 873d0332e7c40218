# Differential check of the current tree against the plain revision on
# networks too large for the plain-R reference of the tests: exact ties
# (duplicated units, twin clusters, binary symmetric structure), tie values
# with many digits, NaN and Inf tie values, zero, negative and NaN weights,
# densities of exactly 0 or 1, empty clusters, several sets, every diagonal
# treatment and border type. Each library fits in its own process from the
# same seed; fits and generator states must be identical.
#   Rscript bench/compare-plain.R [number of random cases]
dir <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1])))
})
source(file.path(dir, "common.R"))
args <- commandArgs(TRUE)
nCases <- if (length(args) >= 1) as.integer(args[1]) else 24L
libs <- benchLibraries(dir)

pick <- function(x) x[sample.int(length(x), 1L)]

# Block-constant binary ties over groups of identical units; every group is
# split over two or three twin clusters with the same densities.
twinTies <- function(n, nGroups, nRel) {
  group <- sample.int(nGroups, n, replace = TRUE)
  density <- array(sample(c(0, 1), nGroups^2 * nRel, replace = TRUE),
                   c(nGroups, nGroups, nRel))
  M <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) M[, , r] <- density[group, group, r]
  M
}

duplicate <- function(M, nCopies) {
  n <- dim(M)[1]
  for (copy in seq_len(nCopies)) {
    u <- sample.int(n, 2L)
    M[u[2], , ] <- M[u[1], , ]
    M[, u[2], ] <- M[, u[1], ]
  }
  M
}

randomCase <- function(id) {
  set.seed(1000L + id)
  kind <- pick(c("planted", "duplicated", "twins", "symmetric", "continuous",
                 "odd weights", "odd ties", "no margin", "two-mode", "empty start"))
  nRel <- pick(1:2)
  n <- pick(c(150L, 240L, 300L))
  setSizes <- n
  nClu <- pick(3:6)
  M <- switch(kind,
    planted = , "no margin" = , "empty start" = {
      net <- plantedNetwork(n, nClu, nRel, 0.4, 0.1, seed = id)
      net$M
    },
    duplicated = duplicate(plantedNetwork(n, 2L, nRel, 0.5, 0.5, seed = id)$M, n %/% 3),
    twins = twinTies(n, 3L, nRel),
    symmetric = {
      half <- matrix(rbinom((n / 2)^2, 1, 0.3), n / 2)
      half <- half * upper.tri(half) + t(half * upper.tri(half))
      array(kronecker(matrix(1, 2, 2), half), c(n, n, 1))
    },
    continuous = , "odd weights" = duplicate(array(runif(n * n * nRel), c(n, n, nRel)), n %/% 4),
    "odd ties" = {
      x <- array(rbinom(n * n * nRel, 1, 0.3), c(n, n, nRel))
      cells <- sample.int(length(x), 6L)
      x[cells] <- c(NaN, NA, Inf, 1.5, -0.5, 2)
      x
    },
    "two-mode" = plantedNetwork(c(n / 2, n / 2), c(2L, 3L), nRel, 0.4, 0.1, seed = id)$M
  )
  nRel <- dim(M)[3]
  weights <- array(1, dim(M))
  if (kind == "odd weights") {
    weights[] <- sample(c(0, -0.5, NaN, 1, 1, 0.5, 2), length(weights), replace = TRUE)
  } else if (kind == "continuous") {
    weights[] <- runif(length(weights), 0.1, 2)
  }
  if (kind == "two-mode") {
    setSizes <- c(n / 2, n / 2)
    nClu <- c(2L, 3L)
    set <- rep(1:2, setSizes)
    for (r in seq_len(nRel)) weights[, , r][outer(set, set, "==")] <- 0
  }
  K <- sum(nClu)
  first <- c(0L, cumsum(nClu))[seq_along(nClu)]
  clu <- unlist(lapply(seq_along(setSizes), function(s) {
    first[s] + sample(rep(seq_len(nClu[s]) - 1L, length.out = setSizes[s]))
  }))
  if (kind == "empty start") clu[clu == K - 1L] <- 0L
  borderType <- pick(c("none", "none", "inside", "outside"))
  diagonal <- pick(c("same", "ignore", "seperate"))
  lower <- array(runif(K * K * nRel, 0, 0.2), c(K, K, nRel))
  upper <- array(runif(K * K * nRel, 0.5, 1), c(K, K, nRel))
  callArgs <- list(
    M = M, clu = as.integer(clu), weights = weights,
    unitWeights = if (kind == "odd weights") sample(c(0, 1, 2), sum(setSizes), TRUE)
                  else rep(1, sum(setSizes)),
    setSizes = as.integer(setSizes), nClu = as.integer(nClu), diagonal = diagonal,
    weightClusterSize = if (kind == "empty start") pick(c(-1, 1)) else pick(c(0, 1, 2)),
    borderType = borderType,
    bordersMatLower = if (borderType == "none") NULL else lower,
    bordersMatUpper = if (borderType == "none") NULL else upper,
    bordersSeperateLower = if (borderType != "none" && diagonal == "seperate")
                             lower[, 1, ] else NULL,
    bordersSeperateUpper = if (borderType != "none" && diagonal == "seperate")
                             upper[, 1, ] else NULL,
    maxNoImprove = pick(0:2), regularize = runif(1) < 0.3,
    eps = if (kind == "no margin") 0 else pick(c(1e-4, 0.01)))
  if (is.matrix(callArgs$bordersSeperateLower) == FALSE && !is.null(callArgs$bordersSeperateLower))
    callArgs$bordersSeperateLower <- matrix(callArgs$bordersSeperateLower, K, nRel)
  if (is.matrix(callArgs$bordersSeperateUpper) == FALSE && !is.null(callArgs$bordersSeperateUpper))
    callArgs$bordersSeperateUpper <- matrix(callArgs$bordersSeperateUpper, K, nRel)
  list(label = paste(kind, diagonal, borderType), callArgs = callArgs,
       fitSeed = 5000L + id)
}

cases <- lapply(seq_len(nCases), randomCase)
job <- list(benchDir = dir, runs = lapply(cases, function(case) {
  list(callArgs = case$callArgs, fitSeed = case$fitSeed)
}))
plain <- runChild(libs[["plain"]], job, dir)
current <- runChild(libs[["current"]], job, dir)
rows <- lapply(seq_along(cases), function(i) {
  p <- plain$runs[[i]]
  q <- current$runs[[i]]
  data.frame(case = i, kind = cases[[i]]$label, n = dim(cases[[i]]$callArgs$M)[1],
             bestCf = signif(q$fit$bestCf, 8),
             identical = identical(p$fit, q$fit) && identical(p$seed, q$seed),
             plainSec = round(p$time, 2), currentSec = round(q$time, 3))
})
result <- do.call(rbind, rows)
formatTable(result)
cat("\nAll", nrow(result), "fits identical:", all(result$identical), "\n")
if (!all(result$identical)) quit(status = 1)
