# The one boundary to the compiled routines. Everything in R numbers clusters
# 1 to K and spells the diagonal treatment "separate"; the routines number
# them 0 to K - 1 and spell it "seperate". This file alone converts.

routineDiagonal <- function(diagonal) if (identical(diagonal, "separate")) "seperate" else diagonal

# The local search from a start (global cluster numbers): the best partition,
# its criterion and its block densities. maxNoImprove = -1 runs no pass.
searchFrom <- function(model, start, maxNoImprove) {
  s <- model$settings
  b <- model$bounds
  res <- .kmBlockRoutine(model$net$M, as.integer(start) - 1L, model$net$W,
                         model$unitWeights, model$net$setSizes, model$k,
                         routineDiagonal(s$diagonal), s$weightClusterSize,
                         s$borderType, b$lower, b$upper, b$diagonalLower,
                         b$diagonalUpper, as.integer(maxNoImprove), s$regularize,
                         s$eps)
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
  s <- model$settings
  b <- model$bounds
  res <- .meanByBlocksRoutine(model$net$M, as.integer(partition) - 1L, model$k,
                              model$net$setSizes, routineDiagonal(s$diagonal),
                              s$borderType, b$lower, b$upper, b$diagonalLower,
                              b$diagonalUpper, s$regularize, s$eps)
  list(IM = res$meansByBlocs, diagonal = res$meansByCluDiag)
}
