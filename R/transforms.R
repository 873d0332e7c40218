# Valued ties between the network's scale and the routines': a Gaussian
# relation is divided by a fixed scale so that the routines fit it in unit
# variance, and a degree-corrected relation is a Poisson one whose cells
# carry the exposures of their units as weights. The constants the
# criterion leaves out are summed here, on the values as read, and the
# densities of a partition go back to the network's scale.

# The model with its valued relations laid out for the routines; `valued`
# records the family of each relation, the scales, the exposures and the
# constants. A model of Bernoulli relations alone is left as it is.
prepareValued <- function(model) {
  net <- model$net
  nRel <- relationCount(net)
  names <- vapply(relationFamilies(model$settings$family, nRel), function(f) f$name,
                  character(1))
  if (all(names == "bernoulli")) return(model)
  if (model$engine == "sparse") return(prepareSparseValued(model, names))
  diagonal <- model$settings$diagonal
  valued <- list(families = names, scales = stats::setNames(rep(1, nRel), net$relNames),
                 exposures = vector("list", nRel),
                 constants = matrix(0, 2L, nRel, dimnames = list(c("fit", "unit"), NULL)))
  for (r in seq_len(nRel)) {
    if (names[r] == "bernoulli") next
    x <- slice(net$M, r)
    w <- slice(net$W, r)
    counted <- w > 0
    if (diagonal == "ignore") diag(counted) <- FALSE
    if (names[r] == "gaussian") {
      valued$scales[r] <- relationScale(x[counted], w[counted])
      net$M[, , r] <- x / valued$scales[r]
      next
    }
    lf <- lgamma(x[counted] + 1)
    valued$constants[, r] <- c(sum(w[counted] * lf), sum(lf))
    if (names[r] != "dcpoisson") next
    e <- unitExposures(ifelse(counted, w * x, 0), net)
    valued$exposures[[r]] <- e
    ee <- outer(e$out, e[["in"]])
    # x log(e_i e_j) where there is a count; a cell of no exposure has none.
    tie <- counted & x > 0
    valued$constants[, r] <- valued$constants[, r] -
      c(sum(w[tie] * x[tie] * log(ee[tie])), sum(x[tie] * log(ee[tie])))
    net$W[, , r] <- w * ee
    net$M[, , r] <- ifelse(ee > 0, x / ee, 0)
  }
  model$net <- net
  model$valued <- valued
  model
}

# The standard deviation of a relation's counted values under one block (the
# weighted mean and mean square), 1 when it is 0 or there is none.
relationScale <- function(x, w) {
  total <- sum(w)
  if (!(total > 0)) return(1)
  m <- sum(w * x) / total
  s <- sqrt(sum(w * (x - m)^2) / total)
  if (is.finite(s) && s > 0) s else 1
}

# The exposures of the units of one relation from its weighted values at
# the counted cells (`a`, n x n): out- and in-degree over the mean degree of
# the unit's set (an undirected relation has one degree, its pairs counted
# once above the diagonal). A set without ties in a direction has exposure
# 1 for every unit: its cells carry no count to weigh.
unitExposures <- function(a, net) {
  if (isFALSE(net$directed)) {
    deg <- rowSums(a) + colSums(a) - diag(a)
    e <- perSetShare(deg, net$setSizes)
    return(list(out = e, `in` = e))
  }
  list(out = perSetShare(rowSums(a), net$setSizes),
       `in` = perSetShare(colSums(a), net$setSizes))
}

perSetShare <- function(deg, setSizes) {
  sets <- unitSets(setSizes)
  for (s in seq_along(setSizes)) {
    inSet <- sets == s
    m <- mean(deg[inSet])
    deg[inSet] <- if (m > 0) deg[inSet] / m else 1
  }
  deg
}

# The sparse engine holds counted cells of weight 1: a Gaussian relation is
# divided by the standard deviation over its counted cells (all those of its
# counted superblocks, the absent ones 0).
prepareSparseValued <- function(model, names) {
  net <- model$net
  nRel <- length(names)
  sets <- unitSets(net$setSizes)
  valued <- list(families = names, scales = stats::setNames(rep(1, nRel), net$relNames),
                 exposures = vector("list", nRel),
                 constants = matrix(0, 2L, nRel, dimnames = list(c("fit", "unit"), NULL)))
  for (r in seq_len(nRel)) {
    if (names[r] == "bernoulli") next
    m <- net$relations[[r]]
    cells <- Matrix::summary(methods::as(m, "TsparseMatrix"))
    keep <- model$counted$offDiag[cbind(sets[cells$i], sets[cells$j], r)] > 0 &
      (model$settings$diagonal == "same" | cells$i != cells$j) &
      (!isFALSE(net$directed) | cells$i <= cells$j)
    x <- cells$x[keep]
    total <- sum(model$counted$offDiag[, , r])
    if (names[r] == "gaussian") {
      mean <- sum(x) / total
      s <- sqrt(max(sum(x^2) / total - mean^2, 0))
      valued$scales[r] <- if (is.finite(s) && s > 0) s else 1
      m@x <- m@x / valued$scales[r]
      net$relations[[r]] <- m
    } else {
      lf <- sum(lgamma(x + 1))
      valued$constants[, r] <- c(lf, lf)
    }
  }
  model$net <- net
  model$valued <- valued
  model
}

# Cell weights of the ICL's unit scale: 1 on every counted cell, times the
# exposures of a degree-corrected relation.
exposedUnitWeights <- function(model) {
  net <- modelOps(model)$unitCellWeights(model$net)
  for (r in seq_along(model$valued$exposures)) {
    e <- model$valued$exposures[[r]]
    if (!is.null(e)) net$W[, , r] <- slice(net$W, r) * outer(e$out, e[["in"]])
  }
  net
}

# Densities of a partition from the routines' scale to the network's: a
# Gaussian relation's means times its scale; a degree-corrected relation's
# rates times the exposure sums of the two clusters (omega).
densitiesToDataScale <- function(model, dens, clu) {
  valued <- model$valued
  if (is.null(valued)) return(dens)
  K <- sum(model$k)
  for (r in seq_along(valued$families)) {
    factor <- switch(valued$families[r],
                     gaussian = matrix(valued$scales[r], K, K),
                     dcpoisson = outer(tabulateSums(valued$exposures[[r]]$out, clu, K),
                                       tabulateSums(valued$exposures[[r]][["in"]], clu, K)),
                     NULL)
    if (is.null(factor)) next
    dens$IM[, , r] <- dens$IM[, , r] * factor
    if (!is.null(dens$diagonal)) dens$diagonal[, r] <- dens$diagonal[, r] * diag(factor)
  }
  dens
}

# theta of every unit of a degree-corrected relation: its exposure over the
# sum of its cluster's, per direction, named by unit.
unitParametersOf <- function(model, clu) {
  valued <- model$valued
  if (is.null(valued) || !any(valued$families == "dcpoisson")) return(NULL)
  K <- sum(model$k)
  out <- lapply(seq_along(valued$families), function(r) {
    e <- valued$exposures[[r]]
    if (is.null(e)) return(NULL)
    share <- function(v) stats::setNames(v / tabulateSums(v, clu, K)[clu], model$net$unitNames)
    list(out = share(e$out), `in` = share(e[["in"]]))
  })
  names(out) <- model$net$relNames
  out
}

# The fit of a Gaussian relation at a partition (`fitted`: its partition
# and densities on the routines' scale): the counted weight W, the sum of
# squares on the network's scale and the relation's scale.
gaussianFit <- function(model, fitted, r, unitScale = FALSE) {
  net <- model$net
  s <- model$valued$scales[[r]]
  if (model$engine == "sparse") return(sparseGaussianFit(model, fitted, r))
  x <- slice(net$M, r)
  w <- slice(net$W, r)
  counted <- w > 0
  if (model$settings$diagonal == "ignore") diag(counted) <- FALSE
  if (unitScale) w <- counted + 0
  clu <- fitted$clu
  mu <- fitted$IM[clu, clu, r]
  if (!is.null(fitted$diagonal)) diag(mu) <- fitted$diagonal[clu, r]
  d <- (x - mu)[counted]
  list(W = sum(w[counted]), sse = s^2 * sum(w[counted] * d^2), scale = s)
}

sparseGaussianFit <- function(model, fitted, r) {
  net <- model$net
  sets <- unitSets(net$setSizes)
  clu <- fitted$clu
  m <- net$relations[[r]]
  cells <- Matrix::summary(methods::as(m, "TsparseMatrix"))
  keep <- model$counted$offDiag[cbind(sets[cells$i], sets[cells$j], r)] > 0 &
    (model$settings$diagonal == "same" | cells$i != cells$j) &
    (!isFALSE(net$directed) | cells$i <= cells$j)
  mu <- fitted$IM[, , r]
  mu[is.na(mu)] <- 0
  counts <- sparseBlockCounts(model, clu)$blocks[, , r]
  # Every counted cell contributes mu^2 as if absent; a stored value x
  # changes that to (x - mu)^2.
  xi <- cells$x[keep]
  mi <- mu[cbind(clu[cells$i[keep]], clu[cells$j[keep]])]
  sse <- sum(counts * mu^2) + sum((xi - mi)^2 - mi^2)
  s <- model$valued$scales[[r]]
  list(W = sum(model$counted$offDiag[, , r]), sse = s^2 * sse, scale = s)
}

# The variance of every relation: the maximum-likelihood one of a Gaussian
# relation given the partition, NA for the other families.
variancesOf <- function(model, fitted) {
  nRel <- relationCount(model$net)
  out <- stats::setNames(rep(NA_real_, nRel), model$net$relNames)
  valued <- model$valued
  if (is.null(valued)) return(out)
  for (r in which(valued$families == "gaussian")) {
    g <- gaussianFit(model, fitted, r)
    out[r] <- if (g$W > 0) g$sse / g$W else NA_real_
  }
  out
}
