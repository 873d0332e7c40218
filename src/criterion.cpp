// The criterion of a partition in the fixed order: cell by cell for the
// Bernoulli model, block by block from the blocks' totals for the others and
// for calls whose relations have different models (each relation by its own).
#include <type_traits>
#include <vector>

#include "tessarin.h"

namespace {

// The totals of one block's counted cells (weight above 0, or not a number).
struct CellTotals {
  double weight = 0;   // sum of w
  double sum = 0;      // sum of w x
  double squares = 0;  // sum of w x x
  double cells = 0;
  double zeroCells = 0;  // of value 0
  // A degree-corrected cell weighs its weight times its exposure e.
  void add(double x, double w, double e) {
    const double wx = w * x;
    weight += w * e;
    sum += wx;
    squares += wx * x;
    cells += 1;
    if (x == 0) zeroCells += 1;
  }
};

// A block's share of the criterion: its cost from totals where its mean is
// interior, else what its cells make of it cell by cell (infinite or not a
// number); nothing from a block without counted cells, nor from a
// degree-corrected block of no exposure (its units have no ties).
template <class Model>
double blockShare(const Model& model, const CellTotals& t, double mu,
                  bool corrected) {
  if (t.cells == 0 || (corrected && t.weight == 0)) return 0.0;
  if (!model.interior(mu))
    return model.degenerateTerm(mu, t.zeroCells, t.cells - t.zeroCells);
  return model.blockCost(t.sum, t.squares, t.weight, mu);
}

// The criterion of the models priced from totals, the sum both engines form:
// the cluster-size terms unit by unit, then the blocks (relation, column
// cluster, row cluster), then under Seperate the diagonal cells of each
// cluster (relation, cluster). The totals add the cells column by column.
template <class Models>
double criterionBy(std::false_type /*cellByCell*/, const Models& models,
                   const arma::cube& M, const IntegerVector& clu,
                   const CellWeights& weights, const NumericVector& unitWeights,
                   const arma::cube& IM, const arma::mat& meansByCluDiag,
                   Diagonale diagonale, const NumericVector& logProportions,
                   double weightClusterSize) {
  if (M.n_rows == 0) return 0.0;
  const std::size_t K = IM.n_rows;
  const std::size_t R = M.n_slices;
  std::vector<CellTotals> blocks(K * K * R), diag(K * R);
  for (arma::uword r = 0; r < M.n_slices; ++r) {
    for (arma::uword j = 0; j < M.n_cols; ++j) {
      for (arma::uword i = 0; i < M.n_rows; ++i) {
        const double w = weights(i, j, r);
        if (w <= 0) continue;  // a NaN weight is counted, as cell by cell
        const std::size_t a = static_cast<std::size_t>(clu(i));
        if (i == j && diagonale == Ignore) continue;
        if (i == j && diagonale == Seperate) {
          diag.at(a + r * K).add(M(i, j, r), w, cellExposure(models, i, j, r));
          continue;
        }
        blocks.at(a + static_cast<std::size_t>(clu(j)) * K + r * K * K)
            .add(M(i, j, r), w, cellExposure(models, i, j, r));
      }
    }
  }
  double total = 0.0;
  for (arma::uword i = 0; i < M.n_rows; ++i)
    total += -(unitWeights(i) * logProportions(clu(i))) * weightClusterSize;
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t b = 0; b < K; ++b)
      for (std::size_t a = 0; a < K; ++a)
        total += blockShare(models.of(r), blocks[a + b * K + r * K * K], IM(a, b, r),
                            correctedIn(models, r));
  if (diagonale == Seperate) {
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t a = 0; a < K; ++a)
        total += blockShare(models.of(r), diag[a + r * K], meansByCluDiag(a, r),
                            correctedIn(models, r));
  }
  return total;
}

// The Bernoulli criterion, cell by cell.
template <class Models>
double criterionBy(std::true_type /*cellByCell*/, const Models& models,
                   const arma::cube& M, const IntegerVector& clu,
                   const CellWeights& weights, const NumericVector& unitWeights,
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
        total += models.of(r).cellTerm(M(i, j, r), w, mu);
      }
    }
  }
  return total;
}

}  // namespace

// The Bernoulli model keeps the sums cell by cell that define its results;
// the models priced from totals, and mixed calls, take the block form.
template <class Models>
double criterialFunction(const Models& models, const arma::cube& M,
                         const IntegerVector& clu, const CellWeights& weights,
                         const NumericVector& unitWeights, const arma::cube& IM,
                         const arma::mat& meansByCluDiag, Diagonale diagonale,
                         const NumericVector& logProportions,
                         double weightClusterSize) {
  return criterionBy(isUniformOf<Models, Bernoulli>(), models, M, clu, weights,
                     unitWeights, IM, meansByCluDiag, diagonale, logProportions,
                     weightClusterSize);
}

#define CRITERION_OF(Models)                                                      \
  template double criterialFunction<Models>(                                      \
      const Models&, const arma::cube&, const IntegerVector&, const CellWeights&, \
      const NumericVector&, const arma::cube&, const arma::mat&, Diagonale,       \
      const NumericVector&, double)
CRITERION_OF(Uniform<Bernoulli>);
CRITERION_OF(Uniform<Poisson>);
CRITERION_OF(Uniform<Gaussian>);
CRITERION_OF(Mixed);
#undef CRITERION_OF
