# The ICL of a fit and what it is made of: the criterion on the unit scale
# (minus the complete-data log-likelihood) and the number of free parameters.

# Criterion of a fit's partition at unit cell weights (counted cells only),
# unit weights 1 and weightClusterSize 1: minus the complete-data
# log-likelihood.
unitScaleCriterion <- function(model, clu, criterion) {
  s <- model$settings
  # Without cell weights every weight is 1, or 0 where a cell is absent.
  binary <- !s$weighted[["cells"]] ||
    everyCell(model$net$W, function(w) all(w == 0 | w == 1))
  if (binary && all(model$unitWeights == 1) && s$weightClusterSize == 1) {
    return(criterion)
  }
  model$net <- modelOps(model)$unitCellWeights(model$net)
  model$unitWeights <- rep(1, length(model$unitWeights))
  model$settings$weightClusterSize <- 1
  criterionOf(model, clu)
}

iclOf <- function(fit) {
  k <- fit$k
  cnt <- fit$counted
  families <- fitFamilies(fit)
  penalty <- sum((k - 1) * log(fit$sets$setSizes))
  for (r in seq_len(dim(cnt$offDiag)[3])) {
    free <- freeBlockParameters(fit, families[[r]])
    perDiagonal <- k * families[[r]]$blockParameters
    N <- cnt$offDiag[, , r]
    penalty <- penalty + sum(free * ifelse(N > 0, log(pmax(N, 1)), 0))
    if (fit$settings$diagonal == "separate") {
      penalty <- penalty + sum(perDiagonal * ifelse(cnt$diag[, r] > 0,
                                                    log(pmax(cnt$diag[, r], 1)), 0))
    }
  }
  # Parameters beyond the blocks are charged the log of all counted cells,
  # as BIC charges them, save the unit parameters of degree correction,
  # charged the log of their degrees (unitParameterPenalty()).
  for (r in seq_along(families)) {
    extra <- as.double(families[[r]]$extraParameters(fit, r))
    if (extra == 0) next
    unitCharge <- fit$unitPenalties[r]
    penalty <- penalty + if (length(unitCharge) && !is.na(unitCharge)) {
      unitCharge
    } else {
      extra * log(nobs(fit))
    }
  }
  -fit$unitCriterion - logLikConstantOf(fit, "unit") - penalty / 2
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

# Free parameters of the blocks of every superblock: the family's
# parameters of a block times the free blocks.
freeBlockParameters <- function(fit, family) freeDensities(fit) * family$blockParameters

# Free parameters: cluster proportions, the parameters of counted blocks
# and those of the family beyond the blocks.
nParameters <- function(fit) {
  k <- fit$k
  cnt <- fit$counted
  families <- fitFamilies(fit)
  p <- sum(k - 1L)
  for (r in seq_len(dim(cnt$offDiag)[3])) {
    free <- freeBlockParameters(fit, families[[r]])
    perDiagonal <- k * families[[r]]$blockParameters
    p <- p + sum(free * (cnt$offDiag[, , r] > 0))
    if (fit$settings$diagonal == "separate") p <- p + sum(perDiagonal * (cnt$diag[, r] > 0))
  }
  p + extraParametersOf(fit)
}

# Free parameters beyond the blocks, of every relation's family.
extraParametersOf <- function(fit) {
  families <- fitFamilies(fit)
  sum(vapply(seq_along(families), function(r) as.double(families[[r]]$extraParameters(fit, r)),
             numeric(1)))
}

# The parts of minus the log-likelihood that no partition changes, at the
# fit's cell weights ("fit") and on the ICL's unit scale ("unit"), as the
# family gives them when the fit is built.
logLikConstants <- function(model, fitted = NULL) {
  families <- relationFamilies(model$settings$family, relationCount(model$net))
  total <- function(unitScale) {
    sum(vapply(seq_along(families), function(r) {
      families[[r]]$logLikConstant(model, unitScale, r, fitted)
    }, numeric(1)))
  }
  c(fit = total(FALSE), unit = total(TRUE))
}

# One of a fit's constants; fits made before fits kept them have none.
logLikConstantOf <- function(fit, scale) {
  if (is.null(fit$logLikConstants)) 0 else fit$logLikConstants[[scale]]
}

# The ICL's charge for the unit parameters of each degree-corrected relation
# (NA for the others); NULL for a fit without one.
unitPenaltiesOf <- function(model) {
  degrees <- model$valued$degrees
  if (is.null(degrees)) return(NULL)
  net <- model$net
  vapply(seq_along(model$valued$families), function(r) {
    if (model$valued$families[r] != "dcpoisson") return(NA_real_)
    unitParameterPenalty(degrees, r, net$setSizes, model$k, net$directed, net$twoMode)
  }, numeric(1))
}
