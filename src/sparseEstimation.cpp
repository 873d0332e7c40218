// Densities and the criterion of a partition of a sparse network: tie sums
// of the blocks from the columns, numbers of cells from the cluster sizes,
// and every density formed from them by the dense estimator's rules.
#include <cmath>
#include <limits>

#include "tessarin.h"

namespace {

// Cells of a block of clusters of sizes na and nb: all pairs, less the
// diagonal cells of a diagonal block when they are left out.
double blockCells(double na, double nb, bool sameCluster, Diagonale diagonale) {
  if (sameCluster && diagonale != Same) return na * nb - na;
  return na * nb;
}

template <class Labels>
void blockSumsOf(const SparseNetwork& net, const Labels& clu, Diagonale diagonale,
                 bool exposures, BlockSums& blocks);
template <class Labels>
const BlockSums& countedSumsOf(const SparseNetwork& net, const Labels& clu,
                               Diagonale diagonale, bool exposures,
                               const BlockSums& blocks, BlockSums& pairs);

// Cells of value 0 and of value 1 of every block, counted only when a
// counted block has a density of 0 or 1.
template <class Labels>
void countExtremeCells(const SparseNetwork& net, const Labels& clu,
                       Diagonale diagonale, const BlockSums& counted,
                       arma::cube& zeroCells, arma::cube& oneCells) {
  zeroCells = counted.counts;
  if (net.exposed()) {
    // Cells, not their exposures: whether a block has a cell of value 0.
    BlockSums all, pairs;
    all.sums.zeros(arma::size(counted.counts));
    all.counts.zeros(arma::size(counted.counts));
    blockSumsOf(net, clu, diagonale, false, all);
    zeroCells = countedSumsOf(net, clu, diagonale, false, all, pairs).counts;
  }
  oneCells.zeros(counted.counts.n_rows, counted.counts.n_cols,
                 counted.counts.n_slices);
  const std::size_t K = counted.counts.n_rows;
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    const Adjacency in = net.relations[r].in();
    double* zeros = zeroCells.slice_memptr(r);
    double* ones = oneCells.slice_memptr(r);
    for (std::size_t j = 0; j < net.n; ++j) {
      const std::size_t b = static_cast<std::size_t>(clu[j]);
      for (int e = in.start[j]; e < in.start[j + 1]; ++e) {
        const std::size_t i = static_cast<std::size_t>(in.index[e]);
        if (net.pairsOnce && i > j) break;
        if (i == j && diagonale != Same) continue;
        const double x = in.valueAt(e);
        const std::size_t t = static_cast<std::size_t>(clu[i]) + b * K;
        if (x != 0) zeros[t] -= 1;
        if (x == 1) ones[t] += 1;
      }
    }
  }
}

// The exposure of every block of relation r: the row exposures of cluster
// a times the column exposures of cluster b, less the diagonal cells' own
// where they are left out.
template <class Labels>
void blockExposures(const SparseNetwork& net, const Labels& clu, Diagonale diagonale,
                    std::size_t r, std::size_t K, double* count) {
  std::vector<double> out(K, 0.0), in(K, 0.0), diag(K, 0.0);
  for (std::size_t u = 0; u < net.n; ++u) {
    const std::size_t a = static_cast<std::size_t>(clu[u]);
    out[a] += net.outExposure(u, r);
    in[a] += net.inExposure(u, r);
    diag[a] += net.outExposure(u, r) * net.inExposure(u, r);
  }
  for (std::size_t b = 0; b < K; ++b)
    for (std::size_t a = 0; a < K; ++a)
      count[a + b * K] =
          a == b && diagonale != Same ? out[a] * in[b] - diag[a] : out[a] * in[b];
}

// The block sums, from the cells (exposures = false) or, in a
// degree-corrected network, from the exposures of the cells.
template <class Labels>
void blockSumsOf(const SparseNetwork& net, const Labels& clu, Diagonale diagonale,
                 bool exposures, BlockSums& blocks) {
  const std::size_t K = blocks.sums.n_rows;
  blocks.squares.zeros(K, K, net.nRelations);
  std::vector<double> sizes(K, 0.0);
  for (std::size_t u = 0; u < net.n; ++u) sizes[clu[u]] += 1;
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    double* sum = blocks.sums.slice_memptr(r);
    double* square = blocks.squares.slice_memptr(r);
    double* count = blocks.counts.slice_memptr(r);
    if (exposures) {
      blockExposures(net, clu, diagonale, r, K, count);
    } else {
      for (std::size_t b = 0; b < K; ++b)
        for (std::size_t a = 0; a < K; ++a)
          count[a + b * K] = blockCells(sizes[a], sizes[b], a == b, diagonale);
    }
    const Adjacency in = net.relations[r].in();
    for (std::size_t j = 0; j < net.n; ++j) {
      const std::size_t b = static_cast<std::size_t>(clu[j]);
      for (int e = in.start[j]; e < in.start[j + 1]; ++e) {
        const std::size_t i = static_cast<std::size_t>(in.index[e]);
        if (i == j && diagonale != Same) continue;
        const double x = in.valueAt(e);
        const std::size_t t = static_cast<std::size_t>(clu[i]) + b * K;
        sum[t] += x;
        square[t] += x * x;
      }
    }
  }
}

// Pairs (i, j) with i before j, walking j in unit order: unit j meets every
// earlier unit once; the diagonal cells last, where they count. By cells,
// or by exposures e_i e_j in relation r.
template <class Labels>
void pairCells(const SparseNetwork& net, const Labels& clu, Diagonale diagonale,
               bool exposures, std::size_t r, arma::mat& cells) {
  const std::size_t K = cells.n_rows;
  cells.zeros();
  std::vector<double> earlier(K, 0.0), diag(K, 0.0);
  for (std::size_t j = 0; j < net.n; ++j) {
    const std::size_t b = static_cast<std::size_t>(clu[j]);
    const double e = exposures ? net.outExposure(j, r) : 1.0;
    if (exposures) {
      for (std::size_t a = 0; a < K; ++a) cells.at(a, b) += earlier[a] * e;
    } else {
      for (std::size_t a = 0; a < K; ++a) cells.at(a, b) += earlier[a];
    }
    earlier[b] += e;
    diag[b] += e * e;
  }
  if (diagonale == Same)
    for (std::size_t a = 0; a < K; ++a)
      cells.at(a, a) += exposures ? diag[a] : earlier[a];
}

template <class Labels>
const BlockSums& countedSumsOf(const SparseNetwork& net, const Labels& clu,
                               Diagonale diagonale, bool exposures,
                               const BlockSums& blocks, BlockSums& pairs) {
  if (!net.pairsOnce) return blocks;
  const std::size_t K = blocks.sums.n_rows;
  const std::size_t R = net.nRelations;
  pairs.sums.zeros(K, K, R);
  pairs.counts.zeros(K, K, R);
  pairs.squares.zeros(K, K, R);
  arma::mat cells(K, K);
  if (!exposures) pairCells(net, clu, diagonale, false, 0, cells);
  for (std::size_t r = 0; r < R; ++r) {
    if (exposures) pairCells(net, clu, diagonale, true, r, cells);
    pairs.counts.slice(r) = cells;
    double* sum = pairs.sums.slice_memptr(r);
    double* square = pairs.squares.slice_memptr(r);
    const Adjacency in = net.relations[r].in();
    for (std::size_t j = 0; j < net.n; ++j) {
      const std::size_t b = static_cast<std::size_t>(clu[j]);
      for (int e = in.start[j]; e < in.start[j + 1]; ++e) {
        const std::size_t i = static_cast<std::size_t>(in.index[e]);
        if (i > j) break;  // rows ascend: the rest lie below the diagonal
        if (i == j && diagonale != Same) continue;
        const double x = in.valueAt(e);
        const std::size_t t = static_cast<std::size_t>(clu[i]) + b * K;
        sum[t] += x;
        square[t] += x * x;
      }
    }
  }
  return pairs;
}

}  // namespace

void sparseBlockSums(const SparseNetwork& net, const IntegerVector& clu,
                     Diagonale diagonale, BlockSums& blocks) {
  withTieLabels(clu, blocks.sums.n_rows, [&](const auto& labels) {
    blockSumsOf(net, labels, diagonale, net.exposed(), blocks);
  });
}

const BlockSums& countedBlockSums(const SparseNetwork& net, const IntegerVector& clu,
                                  Diagonale diagonale, const BlockSums& blocks,
                                  BlockSums& pairs) {
  return withTieLabels(
      clu, blocks.sums.n_rows, [&](const auto& labels) -> const BlockSums& {
        return countedSumsOf(net, labels, diagonale, net.exposed(), blocks, pairs);
      });
}

void sparseSuperblockMeans(const SparseNetwork& net, Diagonale diagonale,
                           arma::cube& superblockMeans) {
  const std::size_t S = net.nSets;
  superblockMeans.zeros(S, S, net.nRelations);
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    double* mean = superblockMeans.slice_memptr(r);
    const Adjacency in = net.relations[r].in();
    for (std::size_t j = 0; j < net.n; ++j) {
      const std::size_t t = static_cast<std::size_t>(net.unitSet[j]);
      for (int e = in.start[j]; e < in.start[j + 1]; ++e) {
        const std::size_t i = static_cast<std::size_t>(in.index[e]);
        if (i == j && diagonale != Same) continue;
        mean[net.unitSet[i] + t * S] += in.valueAt(e);
      }
    }
    if (net.exposed()) {
      // A rate over the exposures of the superblock's cells.
      std::vector<double> cells(S * S);
      blockExposures(net, IntegerVector(net.unitSet.begin(), net.unitSet.end()),
                     diagonale, r, S, cells.data());
      for (std::size_t t = 0; t < S * S; ++t) mean[t] /= cells[t];
      continue;
    }
    for (std::size_t t = 0; t < S; ++t)
      for (std::size_t s = 0; s < S; ++s)
        mean[s + t * S] /=
            blockCells(static_cast<double>(net.setSize(s)),
                       static_cast<double>(net.setSize(t)), s == t, diagonale);
  }
}

void prepareSparseEstimation(const SparseNetwork& net, int nClusters,
                             const Rcpp::Nullable<arma::cube>& bordersMatLower,
                             const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                             Estimation& estimation) {
  checkSparseDiagonal(estimation.diagonale);
  assembleBorders(estimation.diagonale, estimation.border, bordersMatLower,
                  bordersMatUpper, R_NilValue, R_NilValue, nClusters,
                  static_cast<arma::uword>(net.nRelations), estimation.bordersMat,
                  estimation.bordersSeperate);
  sparseSuperblockMeans(net, estimation.diagonale, estimation.superblockMeans);
  estimation.superblockDiagMeans.zeros(net.nSets, net.nRelations);
}

void sparseDensities(const SparseNetwork& net, const Estimation& estimation,
                     const IntegerVector& clu, const IntegerVector& nClu,
                     arma::cube& IM, BlockSums& blocks,
                     const std::vector<MeanRule>& relationRules) {
  prepareImage(IM, totalClusters(nClu), static_cast<arma::uword>(net.nRelations));
  blocks = BlockSums(IM, estimation.diagonale);
  sparseBlockSums(net, clu, estimation.diagonale, blocks);
  arma::mat noDiagonal;
  auto densitiesBy = [&](const MeanRule& rule, arma::cube& out) {
    densitiesFromSums(blocks, nClu, estimation.superblockMeans,
                      estimation.superblockDiagMeans, estimation.border,
                      estimation.bordersMat, estimation.bordersSeperate,
                      estimation.diagonale, estimation.regularize, estimation.eps,
                      rule, out, noDiagonal);
  };
  if (relationRules.empty()) {
    densitiesBy(estimation.rule, IM);
    return;
  }
  // Each relation's densities by its own model's rule: the estimator forms
  // every relation's from its own sums, so relation r of the whole image
  // formed by r's rule is r's.
  arma::cube byRule = IM;
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    densitiesBy(relationRules[r], byRule);
    IM.slice(r) = byRule.slice(r);
  }
}

template <class Models>
double sparseCriterion(const Models& models, const SparseNetwork& net,
                       const IntegerVector& clu, const NumericVector& unitWeights,
                       const arma::cube& IM, const BlockSums& counted,
                       const IntegerVector& cluSet,
                       const NumericVector& logProportions, double weightClusterSize,
                       Diagonale diagonale) {
  double total = 0.0;
  for (std::size_t i = 0; i < net.n; ++i)
    total += -(unitWeights[i] * logProportions[clu[i]]) * weightClusterSize;
  const std::size_t K = IM.n_rows;
  bool degenerate = false;
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    for (std::size_t b = 0; b < K; ++b) {
      for (std::size_t a = 0; a < K; ++a) {
        if (!net.isCounted(cluSet[a], cluSet[b], r)) continue;
        const double cells = counted.counts.at(a, b, r);
        if (cells == 0) continue;
        const double mu = IM.at(a, b, r);
        if (!models.of(r).interior(mu)) {
          degenerate = true;
          continue;
        }
        const double ties = counted.sums.at(a, b, r);
        total +=
            models.of(r).blockCost(ties, counted.squares.at(a, b, r), cells, mu);
      }
    }
  }
  if (!degenerate) return total;

  // Blocks whose density the cells cannot have: their cells decide between
  // an infinite criterion and one that is not a number.
  arma::cube zeroCells, oneCells;
  withTieLabels(clu, K, [&](const auto& labels) {
    countExtremeCells(net, labels, diagonale, counted, zeroCells, oneCells);
  });
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    for (std::size_t b = 0; b < K; ++b) {
      for (std::size_t a = 0; a < K; ++a) {
        if (!net.isCounted(cluSet[a], cluSet[b], r)) continue;
        if (counted.counts.at(a, b, r) == 0) continue;
        const double mu = IM.at(a, b, r);
        if (models.of(r).interior(mu)) continue;
        total += models.of(r).degenerateTerm(mu, zeroCells.at(a, b, r),
                                             oneCells.at(a, b, r));
      }
    }
  }
  return total;
}

#define SPARSE_CRITERION(Models)                                 \
  template double sparseCriterion<Models>(                       \
      const Models&, const SparseNetwork&, const IntegerVector&, \
      const NumericVector&, const arma::cube&, const BlockSums&, \
      const IntegerVector&, const NumericVector&, double, Diagonale)
SPARSE_CRITERION(Uniform<Bernoulli>);
SPARSE_CRITERION(Uniform<Poisson>);
SPARSE_CRITERION(Uniform<Gaussian>);
SPARSE_CRITERION(Mixed);
#undef SPARSE_CRITERION
