// The optimisation driver: reassignment passes, each followed by the block
// densities and the criterion of the new partition, until maxNoImprove + 1
// passes in a row bring no strict improvement.
//
// Three ways to run a pass and a criterion give the same sums: the plain
// code, the fast code over a dense cell layout, and the fast code over a bit
// layout for networks of 0/1 ties and 0/1 weights. Two shortcuts leave the
// result, and R's random stream, as the plain loop leaves them:
// - a pass that changes nothing and draws nothing is repeated exactly by
//   every later pass (and one that returns to the partition of two passes
//   before with no draw in both alternates for ever): the loop can stop;
// - with the bit layout the criterion of a partition is first known to within
//   a radius, from block counts; it is summed in the plain order only where
//   the radius cannot decide the comparison with the best, and for the best
//   partition at the end.
#include "tessarin.h"

namespace {

SEXP checkInterruptInR(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

enum class PassKind { Plain, Dense, Bits };

bool samePartition(const IntegerVector& a, const IntegerVector& b) {
  for (R_xlen_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// R's own check, run under unwind protection: an interrupt reaches R as an
// interrupt and an expired time limit (setTimeLimit) as R's error, as they
// would in R code, after the C++ frames have been unwound.
void checkInterrupt() { Rcpp::unwindProtect(&checkInterruptInR, nullptr); }

SearchOutcome optimisePartition(const arma::cube& M, const IntegerVector& clu,
                                const arma::cube& weights,
                                const NumericVector& unitWeights,
                                const IntegerVector& setSizes,
                                const IntegerVector& nClu, double weightClusterSize,
                                int maxNoImprove, const Estimation& estimation,
                                const IntegerVector& cluSet, IntegerVector cluSizes,
                                NumericVector logProportions, const BitLayout& bits,
                                bool exactAtEnd) {
  const Diagonale diagonale = estimation.diagonale;
  IntegerVector partition = Rcpp::clone(clu);

  // The one choice between the ways, made once: the passes keep what the
  // guards check. The passes and the criterion read every unit's cells from
  // a layout made once per call: the bit layout where the network allows
  // it, else the dense one when passes run.
  CellLayout layout;
  PassKind kind = PassKind::Plain;
  if (fastPathHolds(M, partition, weights, unitWeights, nClu, setSizes, cluSet,
                    logProportions)) {
    if (bits.built) {
      kind = PassKind::Bits;
    } else if (maxNoImprove >= 0) {
      layout = buildCellLayout(M, weights, diagonale);
      kind = PassKind::Dense;
    }
  }
  arma::cube IM;
  arma::mat meansByCluDiag;

  auto densities = [&](const IntegerVector& p, arma::cube& im, arma::mat& diag) {
    if (kind == PassKind::Bits) {
      meansByBlocksFromBits(bits, im, p, nClu, diag, estimation.superblockMeans,
                            estimation.superblockDiagMeans, estimation.border,
                            estimation.bordersMat, estimation.bordersSeperate,
                            diagonale, estimation.regularize, estimation.eps);
    } else {
      estimateDensities(M, estimation, p, nClu, im, diag);
    }
  };
  auto exactCriterion = [&](const IntegerVector& p, const arma::cube& im,
                            const arma::mat& diag, const NumericVector& logs) {
    switch (kind) {
      case PassKind::Bits:
        return criterialFunctionFromBits(bits, p, unitWeights, im, diag, diagonale,
                                         logs, weightClusterSize);
      case PassKind::Dense:
        return criterialFunctionFast(M, p, weights, unitWeights, im, diag, diagonale,
                                     logs, weightClusterSize, layout);
      default:
        return criterialFunction(M, p, weights, unitWeights, im, diag, diagonale,
                                 logs, weightClusterSize);
    }
  };
  densities(partition, IM, meansByCluDiag);

  // The criterion of the working partition, exact or to within a radius.
  auto criterion = [&]() {
    if (kind == PassKind::Bits) {
      return criterionBoundsFromBits(bits, partition, unitWeights, IM,
                                     meansByCluDiag, diagonale, logProportions,
                                     weightClusterSize);
    }
    return BoundedValue{
        exactCriterion(partition, IM, meansByCluDiag, logProportions), 0.0, true};
  };
  // The exact criterion of the best partition, recomputed from it.
  auto exactBest = [&](const IntegerVector& best) {
    arma::cube im;
    arma::mat diag;
    densities(best, im, diag);
    const IntegerVector sizes = countClusterSizes(best, IM.n_rows);
    const NumericVector logs = computeLogProportions(sizes, cluSet, setSizes);
    return BoundedValue{exactCriterion(best, im, diag, logs), 0.0, true};
  };
  // Returns the number of random draws, or -1 when the plain pass does not
  // count them.
  auto pass = [&]() {
    switch (kind) {
      case PassKind::Bits:
        return setGroupsBits(partition, unitWeights, IM, nClu, setSizes,
                             meansByCluDiag, diagonale, weightClusterSize, cluSet,
                             cluSizes, logProportions, bits);
      case PassKind::Dense:
        return setGroupsFast(M, partition, weights, unitWeights, IM, nClu, setSizes,
                             meansByCluDiag, diagonale, weightClusterSize, cluSet,
                             cluSizes, logProportions, layout);
      default:
        setGroups(M, partition, weights, unitWeights, IM, nClu, setSizes,
                  meansByCluDiag, diagonale, weightClusterSize, cluSet, cluSizes,
                  logProportions);
        return -1;
    }
  };

  BoundedValue bestCf = criterion();
  IntegerVector bestClu = Rcpp::clone(partition);
  IntegerVector previous = Rcpp::clone(partition);
  IntegerVector beforePrevious;
  int previousDraws = -1;
  int passes = 0;

  // A missing maxNoImprove is R's smallest integer, so no pass runs.
  for (long long sinceImprovement = 0; maxNoImprove >= sinceImprovement;) {
    checkInterrupt();
    const int draws = pass();
    ++passes;
    if (draws == 0 && samePartition(partition, previous)) break;
    if (draws == 0 && previousDraws == 0 && beforePrevious.size() > 0 &&
        samePartition(partition, beforePrevious))
      break;
    densities(partition, IM, meansByCluDiag);
    BoundedValue cf = criterion();
    ++sinceImprovement;
    // The same partition has the same criterion, which is no improvement.
    bool improves = false;
    if (!samePartition(partition, bestClu)) {
      if (!cf.exact || !bestCf.exact) {
        if (cf.value + cf.radius < bestCf.value - bestCf.radius) {
          improves = true;
        } else if (!(cf.value - cf.radius > bestCf.value + bestCf.radius)) {
          if (!cf.exact) {
            cf = BoundedValue{
                exactCriterion(partition, IM, meansByCluDiag, logProportions), 0.0,
                true};
          }
          if (!bestCf.exact) bestCf = exactBest(bestClu);
          improves = cf.value < bestCf.value;
        }
      } else {
        improves = cf.value < bestCf.value;
      }
    }
    if (improves) {
      bestClu = Rcpp::clone(partition);
      bestCf = cf;
      sinceImprovement = 0;
    }
    beforePrevious = previous;
    previous = Rcpp::clone(partition);
    previousDraws = draws;
  }

  SearchOutcome outcome;
  densities(bestClu, IM, meansByCluDiag);
  if (!bestCf.exact && exactAtEnd) {
    const IntegerVector sizes = countClusterSizes(bestClu, IM.n_rows);
    const NumericVector logs = computeLogProportions(sizes, cluSet, setSizes);
    bestCf =
        BoundedValue{exactCriterion(bestClu, IM, meansByCluDiag, logs), 0.0, true};
  }
  outcome.bestCf = bestCf.value;
  outcome.radius = bestCf.radius;
  outcome.bestClu = bestClu;
  outcome.IM = IM;
  outcome.passes = passes;
  return outcome;
}
