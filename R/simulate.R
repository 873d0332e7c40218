# Drawing networks from a blockmodel: simulateBlockmodel() and the simulate()
# method of a fit.

#' Simulate a network from a stochastic blockmodel
#'
#' Draws Bernoulli ties between units whose clusters are given by
#' `clusterSizes`, with block densities `densities`. Units are ordered by set
#' and, within a set, by cluster; the planted partition is returned with the
#' network.
#'
#' @param setSizes Optional set sizes; they must equal the totals of
#'   `clusterSizes` per set (derived from them when `NULL`).
#' @param clusterSizes Units per cluster: a vector for one set, a list of
#'   vectors for several sets (or the two sets of a two-mode network).
#' @param densities Block densities: a K x K matrix (one relation) or
#'   K x K x R array, K the total number of clusters; for `twoMode = TRUE`,
#'   k1 x k2 (x R), rows the clusters of the first set.
#' @param twoMode If `TRUE` (needs two sets), draw a rectangular incidence
#'   matrix with ties from the first set to the second only.
#' @param directed If `FALSE`, draw each pair once and mirror it (the
#'   densities must be symmetric); ignored for two-mode networks.
#' @param loops If `TRUE`, diagonal cells are drawn from the density of the
#'   unit's own block; otherwise they are 0.
#' @param family The tie model drawn from, as in [kmBlock()]: `"bernoulli"`
#'   (default; `densities` are tie probabilities), `"poisson"` (counts of
#'   the block rates) or `"gaussian"` (real values about the block means, of
#'   variance `variance`); one for every relation or one per relation.
#'   `"dcpoisson"` draws as `"poisson"` (every unit's theta equal).
#' @param variance Variance of the Gaussian relations, one for all or one
#'   per relation.
#' @return A list with `network` (a matrix for one relation, else an array;
#'   rectangular for two-mode networks, with unit names), `partition` (the
#'   planted cluster of each unit, 1 to K as in [kmBlock()]), `clusters`
#'   (per-set labels) and `setSizes`.
#' @seealso [kmBlock()], [simulate.tessarinFit()]
#' @examples
#' set.seed(4)
#' sim <- simulateBlockmodel(clusterSizes = c(5, 5),
#'                           densities = matrix(c(0.9, 0.1, 0.2, 0.8), 2))
#' sim$network
#' two <- simulateBlockmodel(clusterSizes = list(c(4, 4), c(3, 3)),
#'                           densities = array(c(0.9, 0.1, 0.1, 0.9,
#'                                               0.2, 0.7, 0.7, 0.2),
#'                                             c(2, 2, 2)),
#'                           twoMode = TRUE)
#' dim(two$network)
#' @export
simulateBlockmodel <- function(setSizes = NULL, clusterSizes, densities,
                               twoMode = FALSE, directed = TRUE, loops = FALSE,
                               family = "bernoulli", variance = 1) {
  if (missing(clusterSizes)) argError("`clusterSizes` is missing; give the units per cluster")
  if (missing(densities)) argError("`densities` is missing; give the block densities")
  twoMode <- checkFlag(twoMode, "twoMode")
  directed <- checkFlag(directed, "directed")
  loops <- checkFlag(loops, "loops")
  family <- resolveFamily(family)
  clusterSizes <- checkClusterSizes(clusterSizes, setSizes, twoMode)
  k <- vapply(clusterSizes, length, integer(1))
  sizes <- vapply(clusterSizes, function(cs) as.integer(sum(cs)), integer(1))
  first <- if (inherits(family, "tessarinFamily")) family else family[[1]]
  densities <- checkSimulationDensities(densities, k, twoMode, first, check = FALSE)
  nRel <- dim(densities)[3]
  families <- relationFamilies(family, nRel)
  for (r in seq_len(nRel)) {
    checkSimulationDensities(densities[, , r, drop = FALSE], k, twoMode, families[[r]])
  }
  variance <- plainNumbers(variance, "variance")
  if (!is.numeric(variance) || !length(variance) %in% c(1L, nRel) || anyNA(variance) ||
      any(!is.finite(variance) | variance < 0)) {
    argError("`variance` must be one finite number of at least 0, or one per relation (%d); found %s",
             nRel, found(variance))
  }
  draws <- lapply(seq_len(nRel), function(r) {
    v <- rep_len(variance, nRel)[r]
    function(n, mean) families[[r]]$draw(n, mean, v)
  })
  # The network (n x n x R doubles) and, while a relation is drawn, its
  # probabilities, draws and mirror image: about R + 3 n x n arrays.
  n <- sum(as.double(sizes))
  checkHeldBytes(8 * n^2 * (nRel + 3),
                 sprintf("simulateBlockmodel() of %.0f units and %d relation(s)", n, nRel),
                 "ask for fewer units")
  labels <- lapply(seq_along(k), function(s) rep.int(seq_len(k[s]), clusterSizes[[s]]))
  off <- clusterOffsets(k)
  global <- unlist(lapply(seq_along(k), function(s) labels[[s]] + off[s]))
  if (twoMode) {
    net <- drawIncidence(labels, sizes, densities, draws)
    names(labels) <- c("rows", "cols")
  } else {
    if (!directed) {
      for (r in seq_len(nRel)) {
        if (!isSymmetric(slice(densities, r))) {
          argError("`directed = FALSE` needs symmetric densities; relation %d is not", r)
        }
      }
    }
    net <- drawOneMode(global, k, sizes, densities, directed, loops, draws)
    names(labels) <- if (length(k) == 1L) "units" else paste0("set", seq_along(k))
  }
  if (nRel == 1L) net <- matrix(net[, , 1], dim(net)[1], dim(net)[2], dimnames = dimnames(net)[1:2])
  list(network = net, partition = global, clusters = labels, setSizes = sizes)
}

# Units per cluster as a list of whole-number vectors, one per set.
checkClusterSizes <- function(clusterSizes, setSizes, twoMode) {
  if (!is.list(clusterSizes)) clusterSizes <- list(clusterSizes)
  for (s in seq_along(clusterSizes)) {
    cs <- plainNumbers(clusterSizes[[s]], "clusterSizes")
    if (!is.numeric(cs) || length(cs) == 0L || anyNA(cs) || any(cs != round(cs)) ||
        any(cs < 1)) {
      argError("`clusterSizes` must hold whole numbers of at least 1 (units per cluster); set %d has %s",
               s, found(cs))
    }
    clusterSizes[[s]] <- cs
  }
  totals <- vapply(clusterSizes, function(cs) sum(as.double(cs)), double(1))
  if (any(totals > .Machine$integer.max)) {
    argError("`clusterSizes` must add up to at most %d units per set; found %.0f",
             .Machine$integer.max, max(totals))
  }
  sizes <- as.integer(totals)
  if (!is.null(setSizes) && (length(setSizes) != length(sizes) || any(setSizes != sizes))) {
    argError("`setSizes` is %s but `clusterSizes` add up to %s per set",
             paste(setSizes, collapse = ", "), paste(sizes, collapse = ", "))
  }
  if (twoMode && length(clusterSizes) != 2L) {
    argError("`twoMode = TRUE` needs `clusterSizes` for two sets; found %d", length(clusterSizes))
  }
  clusterSizes
}

# Block densities as a K x K x R array (k1 x k2 x R for a two-mode network),
# each a mean the family's model can draw from.
checkSimulationDensities <- function(densities, k, twoMode, family, check = TRUE) {
  range <- family$meanRange
  if (!is.numeric(densities)) {
    argError("`densities` must be numbers in %s; found %s", rangeText(range),
             describeObject(densities))
  }
  if (is.null(dim(densities)) && length(densities) == 1L) densities <- matrix(densities, 1, 1)
  if (length(dim(densities)) == 2L) {
    densities <- array(densities, c(dim(densities), 1L),
                       dimnames = c(dimnames(densities), list(NULL)))
  }
  expected <- if (twoMode) c(k[1], k[2]) else c(sum(k), sum(k))
  if (length(dim(densities)) != 3L ||
      !identical(as.integer(dim(densities)[1:2]), as.integer(expected))) {
    argError("`densities` must be a %d x %d matrix or %d x %d x R array (%s); found %s",
             expected[1], expected[2], expected[1], expected[2],
             if (twoMode) "clusters of the first set x clusters of the second" else "clusters x clusters",
             describeObject(densities))
  }
  outside <- is.na(densities) | densities < range[1] | densities > range[2]
  if (check && any(outside)) {
    argError("`densities` must hold %s in %s; found %s", family$meanName, rangeText(range),
             format(densities[outside][1]))
  }
  densities
}

# A rows x columns x R incidence: a draw of the relation's family per cell
# (`draws`, one function of the count and the means per relation).
drawIncidence <- function(labels, sizes, densities, draws) {
  n1 <- sizes[1]
  n2 <- sizes[2]
  nRel <- dim(densities)[3]
  net <- array(0, c(n1, n2, nRel),
               dimnames = list(paste0("r", seq_len(n1)), paste0("c", seq_len(n2)),
                               dimnames(densities)[[3]]))
  for (r in seq_len(nRel)) {
    p <- densities[labels[[1]], labels[[2]], r]
    net[, , r] <- draws[[r]](n1 * n2, p)
  }
  net
}

# An n x n x R network of linked sets; undirected draws mirror each pair.
drawOneMode <- function(global, k, sizes, densities, directed, loops, draws) {
  n <- sum(sizes)
  nRel <- dim(densities)[3]
  nm <- if (length(k) == 1L) paste0("u", seq_len(n)) else
    unlist(lapply(seq_along(k), function(s) paste0("s", s, "u", seq_len(sizes[s]))))
  net <- array(0, c(n, n, nRel), dimnames = list(nm, nm, dimnames(densities)[[3]]))
  for (r in seq_len(nRel)) {
    p <- densities[global, global, r]
    m <- matrix(draws[[r]](n * n, p), n, n)
    if (!directed) {
      m[lower.tri(m)] <- 0
      m <- m + t(m) - diag(diag(m), n)
    }
    if (!loops) diag(m) <- 0
    net[, , r] <- m
  }
  net
}

#' Simulate networks from a fitted blockmodel
#'
#' Draws new tie values from the block densities of a fit, every unit kept
#' in its fitted cluster. Blocks without counted cells (such as the within-set
#' blocks of a two-mode network) get no ties. A fit of an undirected network
#' draws each pair once: its networks are symmetric.
#'
#' @param object A fit from [kmBlock()].
#' @param nsim Number of networks.
#' @param seed Optional seed, as for [stats::simulate()].
#' @param ... Not used.
#' @return A list of `nsim` networks in the fit's input form (a matrix for
#'   one relation, else an array; rectangular for a two-mode fit).
#' @examples
#' set.seed(5)
#' sim <- simulateBlockmodel(clusterSizes = c(6, 6),
#'                           densities = matrix(c(0.9, 0.1, 0.1, 0.8), 2))
#' fit <- kmBlock(sim$network, k = 2, nStart = 4)
#' new <- simulate(fit, nsim = 2, seed = 1)
#' length(new)
#' @importFrom stats simulate
#' @export
simulate.tessarinFit <- function(object, nsim = 1, seed = NULL, ...) {
  nsim <- checkCount(nsim, "nsim", 1L)
  if (!is.null(seed)) {
    if (!exists(".Random.seed", envir = globalenv())) stats::runif(1)
    old <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    set.seed(seed)
  }
  # The probabilities, their missing cells, the draws and the network made
  # of them: about four n x n x R arrays.
  families <- fitFamilies(object)
  probs <- unitProbabilities(object, "simulate()", held = 4)
  probs[is.na(probs)] <- 0
  n <- length(object$partition)
  nRel <- dim(probs)[3]
  twoMode <- object$sets$twoMode
  variances <- object$variances
  if (is.null(variances)) variances <- rep(NA_real_, nRel)
  out <- lapply(seq_len(nsim), function(i) {
    same <- all(vapply(families, identical, logical(1), families[[1]]))
    net <- if (nRel == 1L || (same && families[[1]]$name != "gaussian")) {
      array(families[[1]]$draw(length(probs), probs, variances[1]), dim(probs), dimnames(probs))
    } else {
      drawn <- probs
      for (r in seq_len(nRel)) {
        drawn[, , r] <- families[[r]]$draw(n * n, probs[, , r], variances[r])
      }
      drawn
    }
    if (object$settings$diagonal == "ignore") {
      for (r in seq_len(nRel)) net[cbind(seq_len(n), seq_len(n), r)] <- 0
    }
    if (isFALSE(object$sets$directed)) {
      # One draw per pair, the cell above the diagonal, mirrored below.
      below <- lower.tri(matrix(0, n, n))
      for (r in seq_len(nRel)) {
        m <- net[, , r]
        m[below] <- t(m)[below]
        net[, , r] <- m
      }
    }
    if (twoMode) net <- incidencePart(net, object$sets$setSizes[1])
    if (nRel == 1L) net <- matrix(net[, , 1], dim(net)[1], dim(net)[2], dimnames = dimnames(net)[1:2])
    net
  })
  out
}
