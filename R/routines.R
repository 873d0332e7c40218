# The one boundary to the compiled routines. Everything in R numbers clusters
# 1 to K and spells the diagonal treatment "separate"; the routines number
# them 0 to K - 1 and spell it "seperate". This file alone converts. Each
# operation below asks the model's engine (engineOps(), R/model.R) for its
# own routine: the dense ones here, the sparse ones at the end of the file.

routineDiagonal <- function(diagonal) if (identical(diagonal, "separate")) "seperate" else diagonal

# The tie model the internal routines fit, by name: the family's, which
# every call below passes. The three fixed routines (the search from one
# start, the densities and the criterion) fit the Bernoulli model alone; the
# dense calls go to their twins that take the model's name. One name for a
# model whose relations share a family, else one per relation.
routineTieModel <- function(model) {
  # One family for every relation, as by default: its name, without a list
  # of it per relation made at every call.
  family <- model$settings$family
  if (inherits(family, "tessarinFamily")) return(family$name)
  names <- modelFamilyNames(model)
  if (all(names == names[1])) names[1] else names
}

# The exposures of the units of a degree-corrected network (an n x 2 x R
# array, see R/degrees.R), NULL for every other model.
routineExposures <- function(model) model$net$exposures

# The local search from a start (global cluster numbers): the best partition,
# its criterion and its block densities. maxNoImprove = -1 runs no pass.
searchFrom <- function(model, start, maxNoImprove) {
  modelOps(model)$searchFrom(model, start, maxNoImprove)
}

denseSearchFrom <- function(model, start, maxNoImprove) {
  s <- model$settings
  b <- model$bounds
  res <- .modelKmBlockRoutine(model$net$M, as.integer(start) - 1L, model$net$W,
                              model$unitWeights, model$net$setSizes, model$k,
                              routineDiagonal(s$diagonal), s$weightClusterSize,
                              s$borderType, b$lower, b$upper, b$diagonalLower,
                              b$diagonalUpper, as.integer(maxNoImprove), s$regularize,
                              s$eps, exposures = routineExposures(model),
                              tieModel = routineTieModel(model))
  list(criterion = res$bestCf, partition = res$bestClu + 1L, IM = res$IM)
}

# The criterion of a partition. It runs the search routine without a pass
# rather than the criterion routine: that one is told only the total number
# of clusters and takes the set of a cluster from the units in it, so an
# empty cluster of a later set would be counted in the first set and its
# superblock densities read there. The search routine is told the clusters
# of each set, as the fit was.
criterionOf <- function(model, partition) searchFrom(model, partition, -1L)$criterion

# Block densities (K x K x R) and, under the separate diagonal, the diagonal
# densities (K x R) of a partition, as the routine estimates them.
routineDensities <- function(model, partition) {
  modelOps(model)$densities(model, partition)
}

denseRoutineDensities <- function(model, partition) {
  s <- model$settings
  b <- model$bounds
  res <- .modelMeanByBlocksRoutine(model$net$M, as.integer(partition) - 1L, model$k,
                                   model$net$setSizes, routineDiagonal(s$diagonal),
                                   s$borderType, b$lower, b$upper, b$diagonalLower,
                                   b$diagonalUpper, s$regularize, s$eps,
                                   exposures = routineExposures(model),
                                   tieModel = routineTieModel(model))
  list(IM = res$meansByBlocs, diagonal = res$meansByCluDiag)
}

# The local search from each of several starts (global cluster numbers), in
# one call: each with the L'Ecuyer stream in `seeds`, so that the result of a
# start does not depend on the starts it is run with. Gives, start by start,
# the partition searchFrom() would from that stream, its criterion to within
# `radius` (0 where it is exact) and the way its passes ran (`searchPath`:
# "plain", "fast pass" or "bit layout" in the dense engine, "sparse").
# `timeLimit`: seconds from the call after which each search ends after its
# next pass, with the best partition so far (`timedOut` TRUE); NULL for none.
searchFromEach <- function(model, starts, seeds, maxNoImprove, timeLimit = NULL) {
  modelOps(model)$searchFromEach(model, starts, seeds, maxNoImprove, timeLimit)
}

denseSearchFromEach <- function(model, starts, seeds, maxNoImprove, timeLimit = NULL) {
  s <- model$settings
  b <- model$bounds
  res <- .searchBatchRoutine(model$net$M, do.call(cbind, starts) - 1L, model$net$W,
                              model$unitWeights, model$net$setSizes, model$k,
                              routineDiagonal(s$diagonal), s$weightClusterSize,
                              s$borderType, b$lower, b$upper, b$diagonalLower,
                              b$diagonalUpper, as.integer(maxNoImprove), s$regularize,
                              s$eps, seeds, exposures = routineExposures(model),
                              tieModel = routineTieModel(model), timeLimit = timeLimit)
  searchResults(res, length(starts))
}

# Greedy merging of the clusters of each set of a partition (global numbers,
# kFrom clusters per set) down to kTo clusters per set, by the criterion
# worked out from block totals, bounds left out: a start for the search.
mergeDownTo <- function(model, partition, kFrom, kTo) {
  modelOps(model)$mergeDownTo(model, partition, kFrom, kTo)
}

denseMergeDownTo <- function(model, partition, kFrom, kTo) {
  s <- model$settings
  .mergeDownRoutine(model$net$M, as.integer(partition) - 1L, model$net$W,
                    model$unitWeights, model$net$setSizes, as.integer(kFrom),
                    as.integer(kTo), routineDiagonal(s$diagonal), s$weightClusterSize,
                    s$regularize, s$eps, exposures = routineExposures(model),
                    tieModel = routineTieModel(model)) + 1L
}

# The results of a batch of searches, start by start.
searchResults <- function(res, count) {
  lapply(seq_len(count), function(i) {
    list(criterion = res$bestCf[i], radius = res$radius[i],
         partition = res$bestClu[, i] + 1L, searchPath = res$searchPath[i],
         timedOut = res$timedOut[i])
  })
}

# Counted cells (weight > 0) of every superblock and relation, the diagonal
# left out unless it is treated as an ordinary cell, and of every set's
# diagonal under the separate treatment (else 0).
countedCellsOf <- function(net, diagonal) {
  res <- .countedCellsRoutine(net$M, net$W, unitSets(net$setSizes) - 1L,
                              length(net$setSizes), identical(diagonal, "same"), FALSE)
  if (!identical(diagonal, "separate")) res$diag[] <- 0
  res
}

# Counted cells of every block (K x K x R) and of every cluster's diagonal
# (K x R) of a partition (global cluster numbers), the diagonal cells in the
# blocks only under diagonal = "same". An undirected network keeps the
# weight of a pair in the cell above the diagonal: both blocks of the pair's
# clusters count it.
countedBlockCells <- function(net, clu, K, diagonal) {
  res <- .countedCellsRoutine(net$M, net$W, as.integer(clu) - 1L, as.integer(K),
                              identical(diagonal, "same"), identical(net$directed, FALSE))
  list(blocks = res$offDiag, diag = res$diag)
}

# The counted nonzero ties (weight > 0) as rows, columns, relations and
# values, 1-based. Here and in every dense routine `net$W` NULL means that
# every cell weighs 1.
countedTiesOf <- function(net) .countedTiesRoutine(net$M, net$W)

# The sums of every column of relation r of an n x n x R array by set (or
# group) of rows, 1-based `groups` of 1 to G, as the G x n matrix that
# rowsum(slice, groups, reorder = TRUE) gives, the diagonal read as 0 when
# `zeroDiagonal`.
groupColumnSums <- function(a, groups, G, r, zeroDiagonal) {
  .groupColumnSumsRoutine(a, as.integer(groups) - 1L, as.integer(G), as.integer(r),
                          zeroDiagonal)
}

# The squared distances of the rows of a double matrix to its row i, the
# doubles of rowSums((x - rep(x[i, ], each = nrow(x)))^2) without their
# temporaries: accumulated as rowSums() accumulates, in long double where
# this build of R has it.
rowDistances <- function(x, i) {
  .rowDistancesRoutine(x, as.integer(i), .Machine$sizeof.longdouble > 0L)
}

# The number of cells of a numeric or logical vector or array that are
# neither 0 nor missing, read in place.
nonzeroCount <- function(x) .nonzeroCountRoutine(x)

# The first pair of cells (i, j) and (j, i) of relation r of an n x n x R
# array that differ, as c(i, j), or NULL when the relation is symmetric
# (missing values in the same cells count as equal).
firstAsymmetry <- function(a, r = 1L) {
  at <- .firstAsymmetryRoutine(a, as.integer(r))
  if (length(at)) at
}

# The sparse routines, reached as the dense ones: the relations, the counted
# superblocks and whether the network is directed in place of the arrays.
sparseSearchFrom <- function(model, start, maxNoImprove) {
  s <- model$settings
  b <- model$bounds
  res <- .sparseKmBlockRoutine(model$net$relations, model$net$counted,
                               sparseDirectedFlag(model$net),
                               as.integer(start) - 1L, model$unitWeights,
                               model$net$setSizes, model$k, s$diagonal,
                               s$weightClusterSize, s$borderType, b$lower, b$upper,
                               as.integer(maxNoImprove), s$regularize, s$eps,
                               routineExposures(model), routineTieModel(model))
  list(criterion = res$bestCf, partition = res$bestClu + 1L, IM = res$IM)
}

sparseRoutineDensities <- function(model, partition) {
  s <- model$settings
  b <- model$bounds
  res <- .sparseMeanByBlocksRoutine(model$net$relations, model$net$counted,
                                    sparseDirectedFlag(model$net),
                                    as.integer(partition) - 1L, model$k,
                                    model$net$setSizes, s$diagonal, s$borderType,
                                    b$lower, b$upper, s$regularize, s$eps,
                                    routineExposures(model), routineTieModel(model))
  list(IM = res$meansByBlocs, diagonal = NULL)
}

sparseSearchFromEach <- function(model, starts, seeds, maxNoImprove, timeLimit = NULL) {
  s <- model$settings
  b <- model$bounds
  res <- .sparseSearchBatchRoutine(model$net$relations, model$net$counted,
                                    sparseDirectedFlag(model$net),
                                    do.call(cbind, starts) - 1L, model$unitWeights,
                                    model$net$setSizes, model$k, s$diagonal,
                                    s$weightClusterSize, s$borderType, b$lower,
                                    b$upper, as.integer(maxNoImprove), s$regularize,
                                    s$eps, seeds, routineExposures(model),
                                    routineTieModel(model), timeLimit)
  searchResults(res, length(starts))
}

sparseMergeDownTo <- function(model, partition, kFrom, kTo) {
  s <- model$settings
  .sparseMergeDownRoutine(model$net$relations, model$net$counted,
                          sparseDirectedFlag(model$net),
                          as.integer(partition) - 1L, model$unitWeights,
                          model$net$setSizes, as.integer(kFrom), as.integer(kTo),
                          s$diagonal, s$weightClusterSize, s$regularize, s$eps,
                          routineExposures(model), routineTieModel(model)) + 1L
}

sparseDirectedFlag <- function(net) !isFALSE(net$directed)

# Whether each relation (a square dgCMatrix) is symmetric, values included.
symmetricRelations <- function(relations) .sparseSymmetryRoutine(relations)
