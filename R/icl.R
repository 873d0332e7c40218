# The ICL of a fit and what it is made of: the criterion on the unit scale
# (minus the complete-data log-likelihood) and the number of free parameters.

# Criterion of a fit's partition at unit cell weights (counted cells only),
# unit weights 1 and weightClusterSize 1: minus the complete-data
# log-likelihood.
unitScaleCriterion <- function(model, clu, criterion) {
  s <- model$settings
  # Without cell weights every weight is 1, or 0 where a cell is absent.
  binary <- !s$weighted[["cells"]] || all(model$net$W == 0 | model$net$W == 1)
  if (binary && all(model$unitWeights == 1) && s$weightClusterSize == 1) {
    return(criterion)
  }
  if (!isSparseModel(model)) model$net$W <- (model$net$W > 0) + 0
  model$unitWeights <- rep(1, length(model$unitWeights))
  model$settings$weightClusterSize <- 1
  criterionOf(model, clu)
}

iclOf <- function(fit) {
  k <- fit$k
  cnt <- fit$counted
  free <- freeDensities(fit)
  penalty <- sum((k - 1) * log(fit$sets$setSizes))
  for (r in seq_len(dim(cnt$offDiag)[3])) {
    N <- cnt$offDiag[, , r]
    penalty <- penalty + sum(free * ifelse(N > 0, log(pmax(N, 1)), 0))
    if (fit$settings$diagonal == "separate") {
      penalty <- penalty + sum(k * ifelse(cnt$diag[, r] > 0, log(pmax(cnt$diag[, r], 1)), 0))
    }
  }
  -fit$unitCriterion - penalty / 2
}

# Free block densities of every superblock (S x S): k_s k_t, and
# k_s (k_s + 1) / 2 within a set of an undirected network, whose blocks
# (a, b) and (b, a) are one. A superblock without counted cells has none.
freeDensities <- function(fit) {
  k <- fit$k
  free <- outer(k, k)
  if (isFALSE(fit$sets$directed)) diag(free) <- k * (k + 1) / 2
  free
}

# Free parameters: cluster proportions and the densities of counted blocks.
nParameters <- function(fit) {
  k <- fit$k
  cnt <- fit$counted
  free <- freeDensities(fit)
  p <- sum(k - 1L)
  for (r in seq_len(dim(cnt$offDiag)[3])) {
    p <- p + sum(free * (cnt$offDiag[, , r] > 0))
    if (fit$settings$diagonal == "separate") p <- p + sum(k * (cnt$diag[, r] > 0))
  }
  p
}
