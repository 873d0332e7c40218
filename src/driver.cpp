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

PassDeadline::PassDeadline(double seconds) {
  // Beyond a year the limit is none: the clock's duration could overflow.
  if (seconds > 3.2e7) return;
  limited_ = true;
  at_ = std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
}

PassDeadline passDeadline(SEXP timeLimit) {
  if (Rf_isNull(timeLimit)) return PassDeadline();
  if (!Rf_isReal(timeLimit) || Rf_xlength(timeLimit) != 1 ||
      std::isnan(REAL(timeLimit)[0]) || REAL(timeLimit)[0] < 0)
    Rcpp::stop(
        "Invalid argument: timeLimit must be NULL or one number of seconds >= 0");
  return PassDeadline(REAL(timeLimit)[0]);
}

namespace {

// The loop itself, over either engine. An engine holds the working
// densities and gives:
// - densities(p): the densities of partition p, into its own;
// - criterion(p, logs): the criterion of p under them, exact or to within a
//   radius;
// - exactCriterion(p, logs): the same summed exactly;
// - exactBest(best): the exact criterion of `best`, its densities made anew;
// - pass(p, sizes, logs): one reassignment pass; the number of random draws;
// - finish(best): the densities of `best`, kept, and the exact criterion of
//   a bounded best;
// - image(): the densities it holds; path(): the way it runs its passes.
template <class Engine>
SearchOutcome searchFrom(Engine& engine, const IntegerVector& clu, int maxNoImprove,
                         IntegerVector& cluSizes, NumericVector& logProportions,
                         bool exactAtEnd, const PassDeadline& deadline) {
  IntegerVector partition = Rcpp::clone(clu);
  engine.densities(partition);

  BoundedValue bestCf = engine.criterion(partition, logProportions);
  IntegerVector bestClu = Rcpp::clone(partition);
  IntegerVector previous = Rcpp::clone(partition);
  IntegerVector beforePrevious;
  int previousDraws = -1;
  int passes = 0;
  bool timedOut = false;

  // A missing maxNoImprove is R's smallest integer, so no pass runs.
  for (long long sinceImprovement = 0; maxNoImprove >= sinceImprovement;) {
    checkInterrupt();
    const int draws = engine.pass(partition, cluSizes, logProportions);
    ++passes;
    if (draws == 0 && samePartition(partition, previous)) break;
    if (draws == 0 && previousDraws == 0 && beforePrevious.size() > 0 &&
        samePartition(partition, beforePrevious))
      break;
    engine.densities(partition);
    BoundedValue cf = engine.criterion(partition, logProportions);
    ++sinceImprovement;
    // The same partition has the same criterion, which is no improvement.
    bool improves = false;
    if (!samePartition(partition, bestClu)) {
      if (!cf.exact || !bestCf.exact) {
        if (cf.value + cf.radius < bestCf.value - bestCf.radius) {
          improves = true;
        } else if (!(cf.value - cf.radius > bestCf.value + bestCf.radius)) {
          if (!cf.exact) {
            cf = BoundedValue{engine.exactCriterion(partition, logProportions), 0.0,
                              true};
          }
          if (!bestCf.exact) bestCf = engine.exactBest(bestClu);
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
    // Checked once the pass is scored, so that its gain counts.
    if (deadline.passed()) {
      timedOut = true;
      break;
    }
  }

  SearchOutcome outcome;
  engine.densities(bestClu);
  if (!bestCf.exact && exactAtEnd) bestCf = engine.exactBest(bestClu);
  outcome.bestCf = bestCf.value;
  outcome.radius = bestCf.radius;
  outcome.bestClu = bestClu;
  outcome.IM = engine.image();
  outcome.passes = passes;
  outcome.path = engine.path();
  outcome.timedOut = timedOut;
  return outcome;
}

// What a search carries besides the network and the partition it starts
// from: the layout of sets and clusters, the unit weights and the weight of
// the cluster-size term, and the options, bounds and superblock densities
// of the estimation.
struct SearchSettings {
  const NumericVector& unitWeights;
  const IntegerVector& setSizes;
  const IntegerVector& nClu;
  const IntegerVector& cluSet;
  double weightClusterSize;
  const Estimation& estimation;
};

// The dense engine: the network as arrays of ties and weights, and one of
// three ways to run a pass and a criterion, chosen once per search; the
// fast pass and the bit layout only for a model that allows them (never
// for relations of different models).
template <class Models>
class DenseEngine {
 public:
  DenseEngine(const Models& models, const arma::cube& M, const IntegerVector& clu,
              const CellWeights& weights, const SearchSettings& settings,
              int maxNoImprove, const NumericVector& logProportions,
              const BitLayout& bits)
      : models_(models),
        M_(M),
        weights_(weights),
        s_(settings),
        diagonale_(settings.estimation.diagonale),
        bits_(bits) {
    // The passes keep what the guards check. The passes and the criterion
    // read every unit's cells from a layout made once per call: the bit
    // layout where the network allows it, else the dense one when passes
    // run.
    if (Models::rankedFromTotals &&
        fastPathHolds(M, clu, weights, s_.unitWeights, s_.nClu, s_.setSizes,
                      s_.cluSet, logProportions)) {
      if (Models::countsBits && bits.built) {
        kind_ = PassKind::Bits;
      } else if (maxNoImprove >= 0) {
        layout_ = buildCellLayout(M, weights, diagonale_);
        kind_ = PassKind::Dense;
      }
    }
  }

  void densities(const IntegerVector& p) { densitiesInto(p, IM_, meansByCluDiag_); }

  // With the bit layout, from block counts to within a radius.
  BoundedValue criterion(const IntegerVector& p, const NumericVector& logs) const {
    if (kind_ == PassKind::Bits) {
      return criterionBoundsFromBits(bits_, p, s_.unitWeights, IM_, meansByCluDiag_,
                                     diagonale_, logs, s_.weightClusterSize);
    }
    return BoundedValue{exactCriterion(p, logs), 0.0, true};
  }

  double exactCriterion(const IntegerVector& p, const NumericVector& logs) const {
    return exactCriterionOf(p, IM_, meansByCluDiag_, logs);
  }

  BoundedValue exactBest(const IntegerVector& best) const {
    arma::cube im;
    arma::mat diag;
    densitiesInto(best, im, diag);
    const IntegerVector sizes = countClusterSizes(best, IM_.n_rows);
    const NumericVector logs = computeLogProportions(sizes, s_.cluSet, s_.setSizes);
    return BoundedValue{exactCriterionOf(best, im, diag, logs), 0.0, true};
  }

  int pass(IntegerVector& p, IntegerVector& cluSizes, NumericVector& logs) const {
    switch (kind_) {
      case PassKind::Bits:
      case PassKind::Dense: {
        const SetLayout sets{s_.setSizes, s_.nClu, s_.cluSet};
        const SizeTerm sizeTerm{s_.unitWeights, s_.weightClusterSize};
        ClusterCounts counts{cluSizes, logs};
        if (kind_ == PassKind::Bits) {
          return setGroupsBits(p, IM_, meansByCluDiag_, diagonale_, sets, sizeTerm,
                               counts, bits_);
        }
        return setGroupsFast(p, IM_, meansByCluDiag_, diagonale_, sets, sizeTerm,
                             counts, layout_);
      }
      default:
        return setGroupsCountingDraws(models_, M_, p, weights_, s_.unitWeights, IM_,
                                      s_.nClu, s_.setSizes, meansByCluDiag_,
                                      diagonale_, s_.weightClusterSize, s_.cluSet,
                                      cluSizes, logs);
    }
  }

  const arma::cube& image() const { return IM_; }

  const char* path() const {
    switch (kind_) {
      case PassKind::Bits:
        return "bit layout";
      case PassKind::Dense:
        return "fast pass";
      default:
        return "plain";
    }
  }

 private:
  void densitiesInto(const IntegerVector& p, arma::cube& im, arma::mat& diag) const {
    if (kind_ == PassKind::Bits) {
      meansByBlocksFromBits(bits_, im, p, s_.nClu, diag,
                            s_.estimation.superblockMeans,
                            s_.estimation.superblockDiagMeans, s_.estimation.border,
                            s_.estimation.bordersMat, s_.estimation.bordersSeperate,
                            diagonale_, s_.estimation.regularize, s_.estimation.eps);
    } else {
      estimateDensities(M_, s_.estimation, p, s_.nClu, im, diag);
    }
  }

  double exactCriterionOf(const IntegerVector& p, const arma::cube& im,
                          const arma::mat& diag, const NumericVector& logs) const {
    switch (kind_) {
      case PassKind::Bits:
        return criterialFunctionFromBits(bits_, p, s_.unitWeights, im, diag,
                                         diagonale_, logs, s_.weightClusterSize);
      case PassKind::Dense:
        return criterialFunctionFast(M_, p, weights_, s_.unitWeights, im, diag,
                                     diagonale_, logs, s_.weightClusterSize,
                                     layout_);
      default:
        return criterialFunction(models_, M_, p, weights_, s_.unitWeights, im, diag,
                                 diagonale_, logs, s_.weightClusterSize);
    }
  }

  const Models models_;
  const arma::cube& M_;
  const CellWeights& weights_;
  const SearchSettings s_;
  Diagonale diagonale_;
  const BitLayout& bits_;
  CellLayout layout_;
  PassKind kind_ = PassKind::Plain;
  arma::cube IM_;
  arma::mat meansByCluDiag_;
};

// The sparse engine: ties read from the columns, cells from the cluster
// sizes; every criterion exact.
template <class Models>
class SparseEngine {
 public:
  SparseEngine(const Models& models, const SparseNetwork& net,
               const SearchSettings& settings)
      : models_(models),
        rules_(relationRules(models)),
        net_(net),
        s_(settings),
        diagonale_(settings.estimation.diagonale) {}

  void densities(const IntegerVector& p) {
    sparseDensities(net_, s_.estimation, p, s_.nClu, IM_, blocks_, rules_);
  }

  BoundedValue criterion(const IntegerVector& p, const NumericVector& logs) {
    return BoundedValue{exactCriterion(p, logs), 0.0, true};
  }

  double exactCriterion(const IntegerVector& p, const NumericVector& logs) {
    const BlockSums& counted =
        countedBlockSums(net_, p, diagonale_, blocks_, pairs_);
    return sparseCriterion(models_, net_, p, s_.unitWeights, IM_, counted, s_.cluSet,
                           logs, s_.weightClusterSize, diagonale_);
  }

  // Never reached: every criterion is exact.
  BoundedValue exactBest(const IntegerVector&) {
    Rcpp::stop("internal error: a sparse criterion was not exact");
  }

  int pass(IntegerVector& p, IntegerVector& cluSizes, NumericVector& logs) {
    return sparsePass(models_, net_, p, s_.unitWeights, IM_, s_.nClu, s_.setSizes,
                      diagonale_, s_.weightClusterSize, s_.cluSet, cluSizes, logs);
  }

  const arma::cube& image() const { return IM_; }

  const char* path() const { return "sparse"; }

 private:
  const Models models_;
  const std::vector<MeanRule> rules_;
  const SparseNetwork& net_;
  const SearchSettings s_;
  Diagonale diagonale_;
  arma::cube IM_;
  BlockSums blocks_, pairs_;
};

}  // namespace

template <class Models>
SearchOutcome optimisePartition(const Models& models, const arma::cube& M,
                                const IntegerVector& clu, const CellWeights& weights,
                                const NumericVector& unitWeights,
                                const IntegerVector& setSizes,
                                const IntegerVector& nClu, double weightClusterSize,
                                int maxNoImprove, const Estimation& estimation,
                                const IntegerVector& cluSet, IntegerVector cluSizes,
                                NumericVector logProportions, const BitLayout& bits,
                                bool exactAtEnd, const PassDeadline& deadline) {
  const SearchSettings settings{
      unitWeights, setSizes, nClu, cluSet, weightClusterSize, estimation,
  };
  DenseEngine<Models> engine(models, M, clu, weights, settings, maxNoImprove,
                             logProportions, bits);
  return searchFrom(engine, clu, maxNoImprove, cluSizes, logProportions, exactAtEnd,
                    deadline);
}

template <class Models>
SearchOutcome optimiseSparse(const Models& models, const SparseNetwork& net,
                             const IntegerVector& clu,
                             const NumericVector& unitWeights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nClu, double weightClusterSize,
                             int maxNoImprove, const Estimation& estimation,
                             const IntegerVector& cluSet,
                             const PassDeadline& deadline) {
  IntegerVector cluSizes = countClusterSizes(clu, totalClusters(nClu));
  NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);
  const SearchSettings settings{
      unitWeights, setSizes, nClu, cluSet, weightClusterSize, estimation,
  };
  SparseEngine<Models> engine(models, net, settings);
  return searchFrom(engine, clu, maxNoImprove, cluSizes, logProportions, true,
                    deadline);
}

#define OPTIMISE_DENSE(Models)                                                    \
  template SearchOutcome optimisePartition<Models>(                               \
      const Models&, const arma::cube&, const IntegerVector&, const CellWeights&, \
      const NumericVector&, const IntegerVector&, const IntegerVector&, double,   \
      int, const Estimation&, const IntegerVector&, IntegerVector, NumericVector, \
      const BitLayout&, bool, const PassDeadline&)
OPTIMISE_DENSE(Uniform<Bernoulli>);
OPTIMISE_DENSE(Uniform<Poisson>);
OPTIMISE_DENSE(Uniform<Gaussian>);
OPTIMISE_DENSE(Mixed);
#undef OPTIMISE_DENSE
#define OPTIMISE_SPARSE(Models)                                                 \
  template SearchOutcome optimiseSparse<Models>(                                \
      const Models&, const SparseNetwork&, const IntegerVector&,                \
      const NumericVector&, const IntegerVector&, const IntegerVector&, double, \
      int, const Estimation&, const IntegerVector&, const PassDeadline&)
OPTIMISE_SPARSE(Uniform<Bernoulli>);
OPTIMISE_SPARSE(Uniform<Poisson>);
OPTIMISE_SPARSE(Uniform<Gaussian>);
OPTIMISE_SPARSE(Mixed);
#undef OPTIMISE_SPARSE
