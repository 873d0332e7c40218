// The criterion of a partition, summed cell by cell in the fixed order.
#include "tessarin.h"

template <class Model>
double criterialFunction(const arma::cube& M, const IntegerVector& clu,
                         const arma::cube& weights, const NumericVector& unitWeights,
                         const arma::cube& IM, const arma::mat& meansByCluDiag,
                         Diagonale diagonale, const NumericVector& logProportions,
                         double weightClusterSize) {
  if (M.n_rows == 0) return 0.0;
  double total = 0.0;
  for (arma::uword i = 0; i < M.n_rows; ++i) {
    total += -(unitWeights(i) * logProportions(clu(i))) * weightClusterSize;
    for (arma::uword j = 0; j < M.n_cols; ++j) {
      for (arma::uword r = 0; r < M.n_slices; ++r) {
        const double w = weights(i, j, r);
        if (w <= 0) continue;  // a NaN weight is counted
        if (i == j && diagonale == Ignore) continue;
        const double mu = (i == j && diagonale == Seperate)
                              ? meansByCluDiag(clu(i), r)
                              : IM(clu(i), clu(j), r);
        total += Model::cellTerm(M(i, j, r), w, mu);
      }
    }
  }
  return total;
}

template double criterialFunction<Bernoulli>(const arma::cube&, const IntegerVector&,
                                             const arma::cube&, const NumericVector&,
                                             const arma::cube&, const arma::mat&,
                                             Diagonale, const NumericVector&,
                                             double);
