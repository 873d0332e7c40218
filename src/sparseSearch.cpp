// The optimisation driver over a sparse network: passes, each followed by
// the densities and the criterion of the new partition, until
// maxNoImprove + 1 passes in a row bring no strict improvement. It stops
// early where the dense driver does: after a pass that changes nothing and
// draws nothing (every later pass would repeat it), or that returns to the
// partition of two passes before with no draw in either.
#include "tessarin.h"

namespace {

bool samePartition(const IntegerVector& a, const IntegerVector& b) {
  for (R_xlen_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

SearchOutcome optimiseSparse(const SparseNetwork& net, const IntegerVector& clu,
                             const NumericVector& unitWeights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nClu, double weightClusterSize,
                             int maxNoImprove, const Estimation& estimation,
                             const IntegerVector& cluSet) {
  const Diagonale diagonale = estimation.diagonale;
  const int nClusters = totalClusters(nClu);
  IntegerVector partition = Rcpp::clone(clu);
  IntegerVector cluSizes = countClusterSizes(partition, nClusters);
  NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);
  arma::cube IM;
  BlockSums blocks, pairs;
  auto criterion = [&]() {
    const BlockSums& counted =
        countedBlockSums(net, partition, diagonale, blocks, pairs);
    return sparseCriterion(net, partition, unitWeights, IM, counted, cluSet,
                           logProportions, weightClusterSize, diagonale);
  };

  sparseDensities(net, estimation, partition, nClu, IM, blocks);
  double bestCf = criterion();
  IntegerVector bestClu = Rcpp::clone(partition);
  IntegerVector previous = Rcpp::clone(partition);
  IntegerVector beforePrevious;
  int previousDraws = -1;
  int passes = 0;

  // A missing maxNoImprove is R's smallest integer, so no pass runs.
  for (long long sinceImprovement = 0; maxNoImprove >= sinceImprovement;) {
    checkInterrupt();
    ++passes;
    const int draws =
        sparsePass(net, partition, unitWeights, IM, nClu, setSizes, diagonale,
                   weightClusterSize, cluSet, cluSizes, logProportions);
    if (draws == 0 && samePartition(partition, previous)) break;
    if (draws == 0 && previousDraws == 0 && beforePrevious.size() > 0 &&
        samePartition(partition, beforePrevious))
      break;
    sparseDensities(net, estimation, partition, nClu, IM, blocks);
    const double cf = criterion();
    ++sinceImprovement;
    // The same partition has the same criterion, which is no improvement.
    if (cf < bestCf && !samePartition(partition, bestClu)) {
      bestClu = Rcpp::clone(partition);
      bestCf = cf;
      sinceImprovement = 0;
    }
    beforePrevious = previous;
    previous = Rcpp::clone(partition);
    previousDraws = draws;
  }

  SearchOutcome outcome;
  sparseDensities(net, estimation, bestClu, nClu, IM, blocks);
  outcome.bestCf = bestCf;
  outcome.radius = 0.0;
  outcome.bestClu = bestClu;
  outcome.passes = passes;
  outcome.IM = IM;
  return outcome;
}
