// The randomised reassignment pass: every unit to the cheapest cluster of its
// set (Bernoulli costs summed cell by cell, the other models' and those of
// calls whose relations differ from totals, each relation by its model),
// exact ties broken at random, then the repair of clusters left empty and
// the recount of sizes and log proportions.
#include <algorithm>
#include <cfloat>
#include <type_traits>
#include <vector>

#include "tessarin.h"

namespace {

// The terms of the criterion that involve unit i when it is placed in
// cluster j, every other unit where the partition has it now. Off the
// diagonal only a positive weight counts; on it only a weight <= 0 is skipped.
template <class Models>
double candidateCost(const Models& models, const arma::cube& M,
                     const IntegerVector& clu, const CellWeights& weights,
                     const NumericVector& unitWeights, const arma::cube& IM,
                     const arma::mat& meansByCluDiag, Diagonale diagonale,
                     double weightClusterSize, const NumericVector& logProportions,
                     R_xlen_t i, int j) {
  const arma::uword n = static_cast<arma::uword>(clu.size());
  const arma::uword ui = static_cast<arma::uword>(i);
  const arma::uword uj = static_cast<arma::uword>(j);
  double cost = 0.0;
  for (arma::uword k = 0; k < n; ++k) {
    if (k != ui) {
      const int ck = clu(k);
      for (arma::uword r = 0; r < M.n_slices; ++r) {
        const double wRow = weights(ui, k, r);
        if (wRow > 0)
          cost += models.of(r).cellTerm(M(ui, k, r), wRow, IM(uj, ck, r));
        const double wCol = weights(k, ui, r);
        if (wCol > 0)
          cost += models.of(r).cellTerm(M(k, ui, r), wCol, IM(ck, uj, r));
      }
    } else if (diagonale != Ignore) {
      for (arma::uword r = 0; r < M.n_slices; ++r) {
        const double w = weights(ui, ui, r);
        if (w <= 0) continue;
        const double mu =
            diagonale == Seperate ? meansByCluDiag(uj, r) : IM(uj, uj, r);
        cost += models.of(r).cellTerm(M(ui, ui, r), w, mu);
      }
    }
  }
  cost += weightClusterSize * (-(unitWeights(i) * logProportions(j)));
  return cost;
}

// What a pass prices a unit's candidates from: the network, the partition
// as the pass has it (each unit before the one priced where the pass put
// it), the densities and the size term.
struct PassInputs {
  const arma::cube& M;
  const IntegerVector& clu;
  const CellWeights& weights;
  const NumericVector& unitWeights;
  const arma::cube& IM;
  const arma::mat& meansByCluDiag;
  Diagonale diagonale;
  double weightClusterSize;
  const NumericVector& logProportions;
};

// Bernoulli prices a candidate cell by cell.
template <class Models>
class CellPricer {
 public:
  CellPricer(const Models& models, const PassInputs& in,
             const IntegerVector& /*nClu*/)
      : models_(models), in_(in) {}
  void startUnit(R_xlen_t) {}
  double cost(R_xlen_t i, int j) const {
    return candidateCost(models_, in_.M, in_.clu, in_.weights, in_.unitWeights,
                         in_.IM, in_.meansByCluDiag, in_.diagonale,
                         in_.weightClusterSize, in_.logProportions, i, j);
  }
  double unitCost(double best) const { return best; }

 private:
  const Models& models_;
  const PassInputs& in_;
};

// The other models price a candidate from the unit's totals by cluster,
// made once per unit from its row and column (relation by relation, the
// other units in ascending order): N, the summed weights of its counted
// cells with the units of each cluster, and T, their summed weighted values.
// Candidate a costs, relation by relation and set by set, N cellCoef + T
// tieCoef of block (a, c) for each cluster c of the set that i has counted
// cells with, then the same of block (c, a) from i's column, then i's
// diagonal cells cell by cell, then the size term: O(n R) per unit for the
// totals and O(K R) per candidate. Q, the summed weighted squares of the
// same cells, is the same in every candidate; it joins only the cost that
// the repair compares between units. A call whose relations differ keeps Q
// relation by relation, each weighed by its model's squareCoef.
template <class Models>
class TotalsPricer {
 public:
  TotalsPricer(const Models& models, const PassInputs& in, const IntegerVector& nClu)
      : models_(models),
        in_(in),
        K_(in.IM.n_rows),
        R_(in.M.n_slices),
        cellCoef_(K_ * K_ * R_),
        tieCoef_(K_ * K_ * R_),
        rowN_(K_ * R_),
        rowT_(K_ * R_),
        colN_(K_ * R_),
        colT_(K_ * R_),
        setEnd_(Rcpp::as<std::vector<int> >(runningSums(nClu))) {
    for (std::size_t r = 0; r < R_; ++r)
      for (std::size_t c = 0; c < K_; ++c)
        for (std::size_t a = 0; a < K_; ++a)
          models.of(r).passCoefficients(in.IM(a, c, r), cellCoef_[at(a, c, r)],
                                        tieCoef_[at(a, c, r)]);
    if (Models::mixed) relationSquares_.assign(R_, 0.0);
  }

  void startUnit(R_xlen_t unit) {
    for (std::vector<double>* v : {&rowN_, &rowT_, &colN_, &colT_})
      std::fill(v->begin(), v->end(), 0.0);
    squares_ = 0.0;
    std::fill(relationSquares_.begin(), relationSquares_.end(), 0.0);
    const arma::uword i = static_cast<arma::uword>(unit);
    const arma::uword n = static_cast<arma::uword>(in_.clu.size());
    for (arma::uword r = 0; r < R_; ++r) {
      for (arma::uword k = 0; k < n; ++k) {
        if (k == i) continue;
        const std::size_t c = static_cast<std::size_t>(in_.clu(k)) + r * K_;
        addCell(in_.M(i, k, r), in_.weights(i, k, r), cellExposure(models_, i, k, r),
                rowN_.at(c), rowT_.at(c));
        addCell(in_.M(k, i, r), in_.weights(k, i, r), cellExposure(models_, k, i, r),
                colN_.at(c), colT_.at(c));
      }
      if (Models::mixed) {
        relationSquares_[r] = squares_;
        squares_ = 0.0;
      }
    }
  }

  double cost(R_xlen_t unit, int candidate) const {
    const std::size_t a = static_cast<std::size_t>(candidate);
    double cost = 0.0;
    for (std::size_t r = 0; r < R_; ++r) {
      std::size_t first = 0;
      for (int end : setEnd_) {
        const std::size_t last = static_cast<std::size_t>(end);
        for (std::size_t c = first; c < last; ++c) {
          const double n = rowN_[c + r * K_];
          if (n > 0) {
            const std::size_t b = at(a, c, r);
            cost += n * cellCoef_[b] + rowT_[c + r * K_] * tieCoef_[b];
          }
        }
        for (std::size_t c = first; c < last; ++c) {
          const double n = colN_[c + r * K_];
          if (n > 0) {
            const std::size_t b = at(c, a, r);
            cost += n * cellCoef_[b] + colT_[c + r * K_] * tieCoef_[b];
          }
        }
        first = last;
      }
    }
    const arma::uword i = static_cast<arma::uword>(unit);
    if (in_.diagonale != Ignore) {
      for (arma::uword r = 0; r < R_; ++r) {
        const double w = in_.weights(i, i, r);
        if (w <= 0) continue;
        const double mu =
            in_.diagonale == Seperate ? in_.meansByCluDiag(a, r) : in_.IM(a, a, r);
        const double x = in_.M(i, i, r);
        if (correctedIn(models_, r)) {
          // Priced as a block of one cell of weight w e, as the criterion does.
          const double we = w * cellExposure(models_, i, i, r);
          if (we != 0) cost += models_.of(r).blockCost(w * x, w * x * x, we, mu);
          continue;
        }
        cost += models_.of(r).cellTerm(x, w, mu);
      }
    }
    cost += in_.weightClusterSize *
            (-(in_.unitWeights(unit) * in_.logProportions(candidate)));
    return cost;
  }

  double unitCost(double best) const {
    if (best == DBL_MAX) return best;
    if (Models::mixed) {
      double squares = 0.0;
      for (std::size_t r = 0; r < R_; ++r)
        squares += relationSquares_[r] * squareCoefOf(models_, r);
      return best + squares;
    }
    const double squareCoef = squareCoefOf(models_, 0);
    if (squareCoef == 0) return best;
    return best + squares_ * squareCoef;
  }

 private:
  std::size_t at(std::size_t a, std::size_t c, std::size_t r) const {
    return a + c * K_ + r * K_ * K_;
  }

  // A counted cell (weight above 0) into its cluster's N and T and into Q;
  // a degree-corrected cell adds its weight times its exposure e to N.
  void addCell(double x, double w, double e, double& n, double& t) {
    if (!(w > 0)) return;
    const double wx = w * x;
    n += w * e;
    t += wx;
    squares_ += wx * x;
  }

  const Models& models_;
  const PassInputs& in_;
  std::size_t K_, R_;
  std::vector<double> cellCoef_, tieCoef_, rowN_, rowT_, colN_, colT_;
  std::vector<int> setEnd_;
  double squares_ = 0.0;
  std::vector<double> relationSquares_;  // mixed calls: Q of each relation
};

template <class Models>
using PricerOf =
    typename std::conditional<isUniformOf<Models, Bernoulli>::value,
                              CellPricer<Models>, TotalsPricer<Models> >::type;

}  // namespace

template <class Models>
int setGroupsCountingDraws(const Models& models, const arma::cube& M,
                           IntegerVector& clu, const CellWeights& weights,
                           const NumericVector& unitWeights, const arma::cube& IM,
                           const IntegerVector& nClu, const IntegerVector& setSizes,
                           const arma::mat& meansByCluDiag, Diagonale diagonale,
                           double weightClusterSize, const IntegerVector& cluSet,
                           IntegerVector& cluSizes, NumericVector& logProportions) {
  int draws = 0;
  const R_xlen_t n = clu.size();
  const int nClusters = totalClusters(nClu);
  const IntegerVector cluBounds = runningSums(nClu);
  const IntegerVector setBounds = runningSums(setSizes);
  NumericVector unitCost(n);
  IntegerVector newCluSizes(nClusters);
  const PassInputs inputs{M,
                          clu,
                          weights,
                          unitWeights,
                          IM,
                          meansByCluDiag,
                          diagonale,
                          weightClusterSize,
                          logProportions};
  PricerOf<Models> pricer(models, inputs, nClu);

  for (R_xlen_t i = 0; i < n; ++i) {
    const int s = belongsTo(clu(i), cluBounds);
    const int endCluster = cluBounds(s);
    const int firstCluster = s == 0 ? 0 : cluBounds(s - 1);
    double best = DBL_MAX;
    int ties = 0;
    int chosen = -1;
    pricer.startUnit(i);
    for (int j = firstCluster; j < endCluster; ++j) {
      const double cost = pricer.cost(i, j);
      if (cost < best) {
        chosen = j;
        best = cost;
        ties = 1;
      } else if (cost == best) {
        ties += 1;
        ++draws;
        if (R::runif(0.0, 1.0) < 1.0 / ties) chosen = j;
      }
    }
    // No candidate compared at or below DBL_MAX (all +Inf or NaN): the unit
    // stays where it is and is the first the repair considers.
    if (chosen < 0) chosen = clu(i);
    clu(i) = chosen;
    unitCost(i) = pricer.unitCost(best);
    newCluSizes(chosen) += 1;
  }

  for (R_xlen_t s = 0; s < setSizes.size(); ++s) {
    repairEmptyClusters(clu, unitCost, newCluSizes, s == 0 ? 0 : cluBounds(s - 1),
                        cluBounds(s), s == 0 ? 0 : setBounds(s - 1), setBounds(s));
  }

  if (nClusters > 0)
    recountClusters(newCluSizes, cluSet, setSizes, cluSizes, logProportions);
  return draws;
}

template <class Models>
void setGroups(const Models& models, const arma::cube& M, IntegerVector& clu,
               const CellWeights& weights, const NumericVector& unitWeights,
               const arma::cube& IM, const IntegerVector& nClu,
               const IntegerVector& setSizes, const arma::mat& meansByCluDiag,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions) {
  setGroupsCountingDraws(models, M, clu, weights, unitWeights, IM, nClu, setSizes,
                         meansByCluDiag, diagonale, weightClusterSize, cluSet,
                         cluSizes, logProportions);
}

#define SET_GROUPS_OF(Models)                                               \
  template void setGroups<Models>(                                          \
      const Models&, const arma::cube&, IntegerVector&, const CellWeights&, \
      const NumericVector&, const arma::cube&, const IntegerVector&,        \
      const IntegerVector&, const arma::mat&, Diagonale, double,            \
      const IntegerVector&, IntegerVector&, NumericVector&);                \
  template int setGroupsCountingDraws<Models>(                              \
      const Models&, const arma::cube&, IntegerVector&, const CellWeights&, \
      const NumericVector&, const arma::cube&, const IntegerVector&,        \
      const IntegerVector&, const arma::mat&, Diagonale, double,            \
      const IntegerVector&, IntegerVector&, NumericVector&)
SET_GROUPS_OF(Uniform<Bernoulli>);
SET_GROUPS_OF(Uniform<Poisson>);
SET_GROUPS_OF(Uniform<Gaussian>);
SET_GROUPS_OF(Mixed);
#undef SET_GROUPS_OF
