# The plain-R statement of the tie models other than Bernoulli, as the
# compiled core forms them: each model's terms (refTieModel()), the criterion
# from block totals and the reassignment pass from a unit's totals by
# cluster. As in helper-reference.R every sum is accumulated term by term in
# the core's order, and the tests compare with identical().
#
# Poisson: a cell of count x, weight w under rate mu costs w (mu - x log mu);
# a block of summed weights W and weighted counts S costs W mu - S log mu.
# Gaussian (unit variance): w (x - mu)^2 / 2, a block (Q - 2 mu S + mu^2 W) / 2
# with Q the weighted squares.

refPoisson <- list(
  name = "poisson",
  clamp = function(h, eps) if (refLess(h, eps)) eps else h,
  cellTerm = function(x, w, mu) (mu - x * refLog(mu)) * w,
  blockCost = function(sum, squares, weight, mu) weight * mu - sum * refLog(mu),
  passCoefficients = function(mu) c(mu, -refLog(mu)),
  squareCoef = 0,
  interior = function(mu) isTRUE(mu > 0 && mu < Inf),
  degenerateTerm = function(mu, zeroCells, otherCells) {
    if (isTRUE(mu == 0)) return(if (zeroCells > 0) NaN else Inf)
    NaN
  }
)

refGaussian <- list(
  name = "gaussian",
  clamp = function(h, eps) h,
  cellTerm = function(x, w, mu) {
    d <- x - mu
    d * d * 0.5 * w
  },
  blockCost = function(sum, squares, weight, mu) {
    (squares - 2 * mu * sum + mu * mu * weight) * 0.5
  },
  passCoefficients = function(mu) c(mu * mu * 0.5, -mu),
  squareCoef = 0.5,
  interior = function(mu) is.finite(mu),
  degenerateTerm = function(mu, zeroCells, otherCells) NaN
)

# A Bernoulli relation among relations of other models is priced from
# block totals as they are: its block term from the weighted ties and the
# summed weights, its pass from the two coefficients of a density.
refBernoulliTotals <- list(
  name = "bernoulli",
  # helper-reference.R is read after this file: its functions by name.
  clamp = function(h, eps) refClampByEps(h, eps),
  cellTerm = function(x, w, mu) refCellTerm(x, w, mu),
  blockCost = function(sum, squares, weight, mu) {
    -(sum * refLog(mu) + (weight - sum) * refLog(1 - mu))
  },
  passCoefficients = function(mu) {
    c(-refLog(1 - mu), refLog(1 - mu) - refLog(mu))
  },
  squareCoef = 0,
  interior = function(mu) isTRUE(mu > 0 && mu < 1),
  degenerateTerm = function(mu, zeroCells, otherCells) {
    if (isTRUE(mu == 0)) return(if (zeroCells > 0) NaN else Inf)
    if (isTRUE(mu == 1)) return(if (otherCells > 0) NaN else Inf)
    NaN
  }
)

# The model of relation r: `model` is one model, or a list of one per
# relation (relations of different models).
refModelOf <- function(model, r) if (is.null(model$name)) model[[r]] else model

# What the reference search needs of a tie model, by the routine's name for
# it: the eps rule of the densities, the criterion and the pricing of a pass.
# Names that differ between relations give a model per relation, every one
# priced from totals.
refTieModel <- function(tieModel) {
  if (length(tieModel) > 1L && all(tieModel == tieModel[1])) tieModel <- tieModel[1]
  if (length(tieModel) > 1L) {
    models <- lapply(tieModel, function(name) {
      switch(name, bernoulli = refBernoulliTotals, poisson = refPoisson,
             gaussian = refGaussian, stop("refTieModel(): no reference for ", name))
    })
    return(list(
      clamp = lapply(models, `[[`, "clamp"),
      criterion = function(...) refBlockCriterion(models, ...),
      setGroups = function(...) {
        refSetGroups(..., pricer = function(...) refTotalsPricer(models, ...))
      }
    ))
  }
  if (identical(tieModel, "bernoulli")) {
    return(list(clamp = refClampByEps, criterion = refCriterion,
                setGroups = refSetGroups))
  }
  model <- switch(tieModel, poisson = refPoisson, gaussian = refGaussian,
                  stop("refTieModel(): no reference for ", tieModel))
  list(
    clamp = model$clamp,
    criterion = function(...) refBlockCriterion(model, ...),
    setGroups = function(...) {
      refSetGroups(..., pricer = function(...) refTotalsPricer(model, ...))
    }
  )
}

# The counted cells of a block: summed weights, weighted values and weighted
# squares, and the number of cells and of cells of value 0.
refNoTotals <- c(weight = 0, sum = 0, squares = 0, cells = 0, zeros = 0)
refAddCell <- function(t, x, w) {
  wx <- w * x
  t[["weight"]] <- t[["weight"]] + w
  t[["sum"]] <- t[["sum"]] + wx
  t[["squares"]] <- t[["squares"]] + wx * x
  t[["cells"]] <- t[["cells"]] + 1
  if (isTRUE(x == 0)) t[["zeros"]] <- t[["zeros"]] + 1
  t
}

# A block's share: nothing without counted cells, the cell-by-cell verdict
# (infinite or NaN) where the mean is not interior, else its cost.
refBlockShare <- function(model, t, mu) {
  if (t[["cells"]] == 0) return(0)
  if (!model$interior(mu)) {
    return(model$degenerateTerm(mu, t[["zeros"]], t[["cells"]] - t[["zeros"]]))
  }
  model$blockCost(t[["sum"]], t[["squares"]], t[["weight"]], mu)
}

# The criterion: cells into block totals relation by relation, column by
# column, row by row (a cell counts unless its weight is <= 0; a NaN weight
# counts); then the size terms unit by unit, the blocks (relation, column
# cluster, row cluster) and under "seperate" the diagonal cells of each
# cluster (relation, cluster).
refBlockCriterion <- function(model, M, clu, weights, unitWeights, IM,
                              diagMeans, diagonal, logProportions,
                              weightClusterSize) {
  n <- dim(M)[1]
  if (n == 0) return(0)
  K <- dim(IM)[1]
  nRel <- dim(M)[3]
  blocks <- replicate(K * K * nRel, refNoTotals, simplify = FALSE)
  diag <- replicate(K * nRel, refNoTotals, simplify = FALSE)
  at <- function(a, b, r) a + (b - 1L) * K + (r - 1L) * K * K
  for (r in seq_len(nRel)) {
    for (j in seq_len(dim(M)[2])) {
      for (i in seq_len(n)) {
        w <- weights[i, j, r]
        if (!is.na(w) && w <= 0) next
        a <- clu[i] + 1L
        if (i == j && diagonal == "ignore") next
        if (i == j && diagonal == "seperate") {
          e <- a + (r - 1L) * K
          diag[[e]] <- refAddCell(diag[[e]], M[i, j, r], w)
          next
        }
        e <- at(a, clu[j] + 1L, r)
        blocks[[e]] <- refAddCell(blocks[[e]], M[i, j, r], w)
      }
    }
  }
  total <- 0
  for (i in seq_len(n)) {
    total <- total +
      -(unitWeights[i] * logProportions[clu[i] + 1L]) * weightClusterSize
  }
  for (r in seq_len(nRel)) {
    for (b in seq_len(K)) {
      for (a in seq_len(K)) {
        total <- total + refBlockShare(refModelOf(model, r), blocks[[at(a, b, r)]],
                                       IM[a, b, r])
      }
    }
  }
  if (diagonal == "seperate") {
    for (r in seq_len(nRel)) {
      for (a in seq_len(K)) {
        total <- total + refBlockShare(refModelOf(model, r), diag[[a + (r - 1L) * K]],
                                       diagMeans[a, r])
      }
    }
  }
  total
}

# Unit i's totals by cluster, relation by relation, the other units in
# ascending order: N (summed weights) and T (summed weighted values) of its
# counted row cells (weight > 0) and column cells, and Q, the weighted
# squares of both, over all relations and (relationSquares) relation by
# relation.
refUnitTotals <- function(M, clu, weights, K, i) {
  nRel <- dim(M)[3]
  rowN <- rowT <- colN <- colT <- matrix(0, K, nRel)
  squares <- 0
  relationSquares <- numeric(nRel)
  for (r in seq_len(nRel)) {
    for (k in seq_along(clu)) {
      if (k == i) next
      c <- clu[k] + 1L
      w <- weights[i, k, r]
      if (!is.na(w) && w > 0) {
        x <- M[i, k, r]
        wx <- w * x
        rowN[c, r] <- rowN[c, r] + w
        rowT[c, r] <- rowT[c, r] + wx
        squares <- squares + wx * x
        relationSquares[r] <- relationSquares[r] + wx * x
      }
      w <- weights[k, i, r]
      if (!is.na(w) && w > 0) {
        x <- M[k, i, r]
        wx <- w * x
        colN[c, r] <- colN[c, r] + w
        colT[c, r] <- colT[c, r] + wx
        squares <- squares + wx * x
        relationSquares[r] <- relationSquares[r] + wx * x
      }
    }
  }
  list(rowN = rowN, rowT = rowT, colN = colN, colT = colT, squares = squares,
       relationSquares = relationSquares)
}

# Unit i's cost in candidate j (0-based) from its totals: relation by
# relation and set by set, N cellCoef + T tieCoef of block (j, c) for every
# cluster c of the set that i has counted row cells with, then of block
# (c, j) from its column cells; then its diagonal cells cell by cell; then
# the size term. The repair compares the chosen cost plus Q squareCoef.
refTotalsPricer <- function(model, M, clu, weights, unitWeights, IM, diagMeans,
                            diagonal, weightClusterSize, logProportions, nClu,
                            i) {
  K <- dim(IM)[1]
  tot <- refUnitTotals(M, clu, weights, K, i)
  ends <- refSetOffsets(nClu)
  term <- function(n, t, mu, r) {
    coef <- refModelOf(model, r)$passCoefficients(mu)
    n * coef[1] + t * coef[2]
  }
  cost <- function(j) {
    a <- j + 1L
    cost <- 0
    for (r in seq_len(dim(M)[3])) {
      for (s in seq_along(nClu)) {
        clusters <- seq_len(ends[s + 1L] - ends[s]) + ends[s]
        for (c in clusters) {
          if (tot$rowN[c, r] > 0) {
            cost <- cost + term(tot$rowN[c, r], tot$rowT[c, r], IM[a, c, r], r)
          }
        }
        for (c in clusters) {
          if (tot$colN[c, r] > 0) {
            cost <- cost + term(tot$colN[c, r], tot$colT[c, r], IM[c, a, r], r)
          }
        }
      }
    }
    if (diagonal != "ignore") {
      for (r in seq_len(dim(M)[3])) {
        w <- weights[i, i, r]
        if (!is.na(w) && w <= 0) next
        mu <- if (diagonal == "seperate") diagMeans[a, r] else IM[a, a, r]
        cost <- cost + refModelOf(model, r)$cellTerm(M[i, i, r], w, mu)
      }
    }
    cost + weightClusterSize * (-(unitWeights[i] * logProportions[a]))
  }
  unitCost <- function(best) {
    if (best == refDblMax) return(best)
    if (is.null(model$name)) {
      # Relations of different models: each relation's squares by its weight.
      squares <- 0
      for (r in seq_along(model)) {
        squares <- squares + tot$relationSquares[r] * model[[r]]$squareCoef
      }
      return(best + squares)
    }
    if (model$squareCoef == 0) return(best)
    best + tot$squares * model$squareCoef
  }
  list(cost = cost, unitCost = unitCost)
}

# The routines' twins for any tie model, by the names the tests use, and
# their argument lists: routineArgs() of the fixed routine and tieModel.
modelRoutineWrappers <- list(
  meanByBlocks = Tessarin:::.modelMeanByBlocksRoutine,
  kmBlock = Tessarin:::.modelKmBlockRoutine,
  critFunction = Tessarin:::.modelCritFunctionRoutine
)
modelRoutineArgs <- function(routine, tieModel, problem = list(), ...) {
  c(routineArgs(routine, problem, ...), list(tieModel = tieModel))
}

# Tie values of a model on the cells of `dims`, with full mantissas where the
# model reads real values: counts with some scaled (non-integer) values, or
# reals of both signs on scales of a few units.
valuedTies <- function(tieModel, dims) {
  size <- prod(dims)
  x <- switch(tieModel,
    poisson = {
      counts <- stats::rpois(size, pickOne(c(0.4, 2, 7)))
      ifelse(runif(size) < 0.1, counts * fullPrecisionUniform(size), counts)
    },
    gaussian = stats::rnorm(size, pickOne(c(-1, 0, 3)), pickOne(c(0.5, 2))) +
      fullPrecisionUniform(size) * 2^-20
  )
  array(as.double(x), dims)
}

# Weights that leave superblocks out: two-mode (no ties within a set, two
# sets) or linked sets (each superblock of two or more sets counted or not).
withUncountedSuperblocks <- function(problem, layoutKind) {
  offsets <- refSetOffsets(problem$setSizes)
  nSets <- length(problem$setSizes)
  units <- function(s) seq_len(problem$setSizes[s]) + offsets[s]
  for (s in seq_len(nSets)) {
    for (t in seq_len(nSets)) {
      drop <- switch(layoutKind,
        twoMode = s == t,
        linked = runif(1) < 0.35,
        FALSE
      )
      if (drop) problem$weights[units(s), units(t), ] <- 0
    }
  }
  problem
}
