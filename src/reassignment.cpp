// The randomised reassignment pass, summed cell by cell: every unit to the
// cheapest cluster of its set, exact ties broken at random, then the repair
// of clusters left empty and the recount of sizes and log proportions.
#include <cfloat>

#include "tessarin.h"

namespace {

// The terms of the criterion that involve unit i when it is placed in
// cluster j, every other unit where the partition has it now. Off the
// diagonal only a positive weight counts; on it only a weight <= 0 is skipped.
template <class Model>
double candidateCost(const arma::cube& M, const IntegerVector& clu,
                     const arma::cube& weights, const NumericVector& unitWeights,
                     const arma::cube& IM, const arma::mat& meansByCluDiag,
                     Diagonale diagonale, double weightClusterSize,
                     const NumericVector& logProportions, R_xlen_t i, int j) {
  const arma::uword n = static_cast<arma::uword>(clu.size());
  const arma::uword ui = static_cast<arma::uword>(i);
  const arma::uword uj = static_cast<arma::uword>(j);
  double cost = 0.0;
  for (arma::uword k = 0; k < n; ++k) {
    if (k != ui) {
      const int ck = clu(k);
      for (arma::uword r = 0; r < M.n_slices; ++r) {
        const double wRow = weights(ui, k, r);
        if (wRow > 0) cost += Model::cellTerm(M(ui, k, r), wRow, IM(uj, ck, r));
        const double wCol = weights(k, ui, r);
        if (wCol > 0) cost += Model::cellTerm(M(k, ui, r), wCol, IM(ck, uj, r));
      }
    } else if (diagonale != Ignore) {
      for (arma::uword r = 0; r < M.n_slices; ++r) {
        const double w = weights(ui, ui, r);
        if (w <= 0) continue;
        const double mu =
            diagonale == Seperate ? meansByCluDiag(uj, r) : IM(uj, uj, r);
        cost += Model::cellTerm(M(ui, ui, r), w, mu);
      }
    }
  }
  cost += weightClusterSize * (-(unitWeights(i) * logProportions(j)));
  return cost;
}

}  // namespace

template <class Model>
void setGroups(const arma::cube& M, IntegerVector& clu, const arma::cube& weights,
               const NumericVector& unitWeights, const arma::cube& IM,
               const IntegerVector& nClu, const IntegerVector& setSizes,
               const arma::mat& meansByCluDiag, Diagonale diagonale,
               double weightClusterSize, const IntegerVector& cluSet,
               IntegerVector& cluSizes, NumericVector& logProportions) {
  const R_xlen_t n = clu.size();
  const int nClusters = totalClusters(nClu);
  const IntegerVector cluBounds = runningSums(nClu);
  const IntegerVector setBounds = runningSums(setSizes);
  NumericVector unitCost(n);
  IntegerVector newCluSizes(nClusters);

  for (R_xlen_t i = 0; i < n; ++i) {
    const int s = belongsTo(clu(i), cluBounds);
    const int endCluster = cluBounds(s);
    const int firstCluster = s == 0 ? 0 : cluBounds(s - 1);
    double best = DBL_MAX;
    int ties = 0;
    int chosen = -1;
    for (int j = firstCluster; j < endCluster; ++j) {
      const double cost =
          candidateCost<Model>(M, clu, weights, unitWeights, IM, meansByCluDiag,
                               diagonale, weightClusterSize, logProportions, i, j);
      if (cost < best) {
        chosen = j;
        best = cost;
        ties = 1;
      } else if (cost == best) {
        ties += 1;
        if (R::runif(0.0, 1.0) < 1.0 / ties) chosen = j;
      }
    }
    // No candidate compared at or below DBL_MAX (all +Inf or NaN): the unit
    // stays where it is and is the first the repair considers.
    if (chosen < 0) chosen = clu(i);
    clu(i) = chosen;
    unitCost(i) = best;
    newCluSizes(chosen) += 1;
  }

  for (R_xlen_t s = 0; s < setSizes.size(); ++s) {
    repairEmptyClusters(clu, unitCost, newCluSizes, s == 0 ? 0 : cluBounds(s - 1),
                        cluBounds(s), s == 0 ? 0 : setBounds(s - 1), setBounds(s));
  }

  if (nClusters > 0)
    recountClusters(newCluSizes, cluSet, setSizes, cluSizes, logProportions);
}

template void setGroups<Bernoulli>(const arma::cube&, IntegerVector&,
                                   const arma::cube&, const NumericVector&,
                                   const arma::cube&, const IntegerVector&,
                                   const IntegerVector&, const arma::mat&, Diagonale,
                                   double, const IntegerVector&, IntegerVector&,
                                   NumericVector&);
