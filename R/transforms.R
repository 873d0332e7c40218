# Valued ties between the network's scale and the routines': a Gaussian
# relation is divided by a fixed scale so that the routines fit it in unit
# variance, and a degree-corrected relation carries the exposures of its
# units (R/degrees.R), which the routines of both engines read: a block's
# rate is sum x / sum e_i e_j over the cells its mean reads, a counted cell
# of weight w costs w (e_i e_j lambda - x log lambda). The constants the
# criterion leaves out are summed here, on the values as read, and the
# densities of a partition go back to the network's scale.

# The model with its valued relations laid out for the routines; `valued`
# records the family of each relation, the scales and the constants. A model
# of Bernoulli relations alone is left as it is.
prepareValued <- function(model) {
  net <- model$net
  nRel <- relationCount(net)
  names <- vapply(relationFamilies(model$settings$family, nRel), function(f) f$name,
                  character(1))
  if (all(names == "bernoulli")) return(model)
  valued <- list(families = names, scales = stats::setNames(rep(1, nRel), net$relNames),
                 constants = matrix(0, 2L, nRel, dimnames = list(c("fit", "unit"), NULL)))
  if (model$engine == "sparse") return(prepareSparseValued(model, valued))
  diagonal <- model$settings$diagonal
  if (any(names == "dcpoisson")) {
    degrees <- denseRelationDegrees(net$M, net$W, net$directed, diagonal)
    exposed <- withExposures(net, valued, degrees)
    net <- exposed$net
    valued <- exposed$valued
  }
  for (r in seq_len(nRel)) {
    if (names[r] == "bernoulli") next
    x <- slice(net$M, r)
    w <- weightSlice(net, r)
    counted <- w > 0
    if (diagonal == "ignore") diag(counted) <- FALSE
    if (names[r] == "gaussian") {
      valued$scales[r] <- relationScale(x[counted], w[counted])
      net$M[, , r] <- x / valued$scales[r]
    } else {
      lf <- lgamma(x[counted] + 1)
      if (names[r] == "dcpoisson") {
        # The expected count e_i e_j lambda puts -x log(e_i e_j) in each term.
        ee <- outer(net$exposures[, 1L, r], net$exposures[, 2L, r])[counted]
        tie <- x[counted] > 0
        lf[tie] <- lf[tie] - x[counted][tie] * log(ee[tie])
      }
      valued$constants[, r] <- c(sum(w[counted] * lf), sum(lf))
    }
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

# The counted cells a sparse relation stores (the cells of its counted
# superblocks, the diagonal as its treatment says, an undirected pair once,
# above the diagonal), as rows, columns and values.
countedStoredCells <- function(model, r) {
  net <- model$net
  sets <- unitSets(net$setSizes)
  cells <- Matrix::summary(methods::as(net$relations[[r]], "TsparseMatrix"))
  keep <- model$counted$offDiag[cbind(sets[cells$i], sets[cells$j], r)] > 0 &
    (model$settings$diagonal == "same" | cells$i != cells$j) &
    (!isFALSE(net$directed) | cells$i <= cells$j)
  list(i = cells$i[keep], j = cells$j[keep], x = cells$x[keep])
}

# The sparse engine holds counted cells of weight 1, every absent one a 0: a
# Gaussian relation is divided by the standard deviation over all counted
# cells, and a degree-corrected one gets the exposures of its units.
prepareSparseValued <- function(model, valued) {
  net <- model$net
  names <- valued$families
  if (any(names == "dcpoisson")) {
    degrees <- relationDegrees(net$relations, net$counted, net$setSizes, net$directed,
                               model$settings$diagonal)
    exposed <- withExposures(net, valued, degrees)
    net <- exposed$net
    valued <- exposed$valued
  }
  for (r in seq_along(names)) {
    if (names[r] == "bernoulli") next
    cells <- countedStoredCells(model, r)
    x <- cells$x
    total <- sum(model$counted$offDiag[, , r])
    if (names[r] == "gaussian") {
      m <- sum(x) / total
      s <- sqrt(max(sum(x^2) / total - m^2, 0))
      valued$scales[r] <- if (is.finite(s) && s > 0) s else 1
      net$relations[[r]]@x <- net$relations[[r]]@x / valued$scales[r]
      next
    }
    lf <- sum(lgamma(x + 1))
    valued$constants[, r] <- c(lf, lf)
    if (names[r] == "dcpoisson") {
      tie <- x > 0
      ee <- net$exposures[cells$i, 1L, r] * net$exposures[cells$j, 2L, r]
      valued$constants[, r] <- valued$constants[, r] - sum(x[tie] * log(ee[tie]))
    }
  }
  model$net <- net
  model$valued <- valued
  model
}

# The network with the exposures of its units from their degrees, and the
# degrees kept for the ICL's charge of the unit parameters. The other
# relations' cells count one each, as the routines read them.
withExposures <- function(net, valued, degrees) {
  net$exposures <- exposuresFromDegrees(degrees$out, degrees$`in`, net$setSizes)
  net$exposures[, , valued$families != "dcpoisson"] <- 1
  valued$degrees <- degrees
  list(net = net, valued = valued)
}

# Densities of a partition from the routines' scale to the network's: a
# Gaussian relation's means times its scale; a degree-corrected relation's
# rates times the exposure sums of the two clusters (omega), its diagonal
# rates (diagonal = "separate") times the sum of its units' own exposures
# e_i^out e_i^in, the expected total of the cluster's diagonal cells.
densitiesToDataScale <- function(model, dens, clu) {
  valued <- model$valued
  if (is.null(valued)) return(dens)
  K <- sum(model$k)
  for (r in seq_along(valued$families)) {
    factor <- switch(valued$families[r],
                     gaussian = matrix(valued$scales[r], K, K),
                     dcpoisson = outer(tabulateSums(model$net$exposures[, 1L, r], clu, K),
                                       tabulateSums(model$net$exposures[, 2L, r], clu, K)),
                     NULL)
    if (is.null(factor)) next
    dens$IM[, , r] <- dens$IM[, , r] * factor
    if (is.null(dens$diagonal)) next
    if (valued$families[r] == "dcpoisson") {
      e <- model$net$exposures
      factor <- diag(tabulateSums(e[, 1L, r] * e[, 2L, r], clu, K), K)
    }
    dens$diagonal[, r] <- dens$diagonal[, r] * diag(factor)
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
    if (valued$families[r] != "dcpoisson") return(NULL)
    e <- model$net$exposures
    # A cluster of no degree has theta 0 for each of its units.
    share <- function(v) {
      total <- tabulateSums(v, clu, K)[clu]
      stats::setNames(ifelse(total > 0, v / total, 0), model$net$unitNames)
    }
    list(out = share(e[, 1L, r]), `in` = share(e[, 2L, r]))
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
  w <- weightSlice(net, r)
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
  clu <- fitted$clu
  cells <- countedStoredCells(model, r)
  mu <- fitted$IM[, , r]
  mu[is.na(mu)] <- 0
  counts <- sparseBlockCounts(model, clu)$blocks[, , r]
  # Every counted cell contributes mu^2 as if absent; a stored value x
  # changes that to (x - mu)^2.
  mi <- mu[cbind(clu[cells$i], clu[cells$j])]
  sse <- sum(counts * mu^2) + sum((cells$x - mi)^2 - mi^2)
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
