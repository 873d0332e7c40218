// Networks of 0/1 ties and 0/1 cell weights packed a bit per cell: the
// layout, the block densities and the criterion read from it.
//
// Such a network adds only whole numbers to its block sums and counts, so any
// order of addition gives the doubles the cell-by-cell loop gives, and they
// come from counts of bits. Its cell terms are the terms the plain code forms
// from a tie of 0.0 or 1.0 and a weight of 1.0; the criterion adds them in
// the plain order. The criterion to within a radius comes from the counts of
// ties and non-ties by block, in O(K^2 R) once they are counted.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tessarin.h"

namespace {

const double unitRoundoff = DBL_EPSILON / 2;

inline bool testBit(const std::uint64_t* bits, std::size_t k) {
  return (bits[k >> 6] >> (k & 63)) & 1u;
}

inline void setBit(std::uint64_t* bits, std::size_t k) {
  bits[k >> 6] |= std::uint64_t(1) << (k & 63);
}

inline std::size_t popcount(std::uint64_t x) { return countBits(x); }

// Bits of the units in each cluster, K rows of `words` words.
std::vector<std::uint64_t> clusterMembers(const IntegerVector& clu, std::size_t n,
                                          std::size_t nClusters, std::size_t words) {
  std::vector<std::uint64_t> members(nClusters * words, 0);
  for (std::size_t i = 0; i < n; ++i) {
    setBit(members.data() + static_cast<std::size_t>(clu[i]) * words, i);
  }
  return members;
}

// Bits set in a & b, and in a & b & c.
inline std::size_t countBoth(const std::uint64_t* a, const std::uint64_t* b,
                             std::size_t words) {
  std::size_t total = 0;
  for (std::size_t w = 0; w < words; ++w) total += popcount(a[w] & b[w]);
  return total;
}

}  // namespace

BitLayout buildBitLayout(const arma::cube& M, const CellWeights& weights) {
  BitLayout bits;
  const std::size_t n = M.n_rows;
  const std::size_t R = M.n_slices;
  if (M.n_cols != n || !weights.covers(n, n, R)) return bits;
  const double* ties = M.memptr();
  const std::size_t words = (n + 63) / 64;
  const std::size_t size = R * n * words;
  bits.rowTies.assign(size, 0);
  bits.rowCounted.assign(size, 0);
  bits.rowCountedTies.assign(size, 0);
  bits.colCounted.assign(size, 0);
  bits.colCountedTies.assign(size, 0);
  // Words of 64 columns k for every row i, gathered column by column, so that
  // M and weights are read in the order they are stored; the columns' own
  // words take 64 rows i at a time.
  std::vector<std::uint64_t> rowTies(n), rowCounted(n);
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t w0 = 0; w0 < words; ++w0) {
      std::fill(rowTies.begin(), rowTies.end(), 0);
      std::fill(rowCounted.begin(), rowCounted.end(), 0);
      const std::size_t k1 = std::min(n, (w0 + 1) * 64);
      for (std::size_t k = w0 * 64; k < k1; ++k) {
        const double* x = ties + k * n + r * n * n;
        const double* w = weights.column(k, r);
        const unsigned shift = static_cast<unsigned>(k & 63);
        std::uint64_t* colCounted = bits.colCounted.data() + (r * n + k) * words;
        std::uint64_t* colCountedTies =
            bits.colCountedTies.data() + (r * n + k) * words;
        bool odd = false;
        for (std::size_t i0 = 0; i0 < n; i0 += 64) {
          const std::size_t i1 = std::min(n, i0 + 64);
          std::uint64_t counted = 0;
          std::uint64_t countedTies = 0;
          for (std::size_t i = i0; i < i1; ++i) {
            const double xi = x[i];
            const double wi = w[i];
            const std::uint64_t tie = xi == 1;
            const std::uint64_t weighted = wi == 1;
            odd |= (tie == 0 && xi != 0) || (weighted == 0 && wi != 0);
            rowTies[i] |= tie << shift;
            rowCounted[i] |= weighted << shift;
            counted |= weighted << (i & 63);
            countedTies |= (weighted & tie) << (i & 63);
          }
          colCounted[i0 >> 6] = counted;
          colCountedTies[i0 >> 6] = countedTies;
        }
        if (odd) return BitLayout();
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (r * n + i) * words + w0;
        bits.rowTies[at] = rowTies[i];
        bits.rowCounted[at] = rowCounted[i];
        bits.rowCountedTies[at] = rowTies[i] & rowCounted[i];
      }
    }
  }
  bits.n = n;
  bits.nRelations = R;
  bits.words = words;
  bits.built = true;
  return bits;
}

void meansByBlocksFromBits(const BitLayout& bits, arma::cube& IM,
                           const IntegerVector& clu, const IntegerVector& nClu,
                           arma::mat& meansByCluDiag,
                           const arma::cube& superblockMeans,
                           const arma::mat& superblockDiagMeans,
                           BorderType borderType, const CubeBorders& bordersMat,
                           const MatBorders& bordersSeperate, Diagonale diagonale,
                           bool regularize, double eps) {
  const std::size_t n = bits.n;
  const std::size_t R = bits.nRelations;
  const std::size_t words = bits.words;
  const int nClusters = totalClusters(nClu);
  prepareImage(IM, nClusters, R);
  BlockSums blocks(IM, diagonale);
  const std::size_t K = static_cast<std::size_t>(nClusters);
  const std::vector<std::uint64_t> members = clusterMembers(clu, n, K, words);
  std::vector<double> sizes(K, 0.0);
  for (std::size_t i = 0; i < n; ++i) sizes[static_cast<std::size_t>(clu[i])] += 1.0;
  for (std::size_t r = 0; r < R; ++r) {
    double* sums = blocks.sums.slice_memptr(r);
    double* counts = blocks.counts.slice_memptr(r);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t a = static_cast<std::size_t>(clu[i]);
      const std::uint64_t* ties = bits.row(bits.rowTies, r, i);
      const bool selfTie = testBit(ties, i);
      for (std::size_t b = 0; b < K; ++b) {
        sums[a + b * K] +=
            static_cast<double>(countBoth(ties, &members[b * words], words));
        counts[a + b * K] += sizes[b];
      }
      // The diagonal cell went into block (a, a); under Ignore and Seperate
      // it belongs to no block.
      if (diagonale != Same) {
        sums[a + a * K] -= selfTie ? 1.0 : 0.0;
        counts[a + a * K] -= 1.0;
        if (diagonale == Seperate) {
          blocks.diagSums.at(a, r) += selfTie ? 1.0 : 0.0;
          blocks.diagCounts.at(a, r) += 1.0;
        }
      }
    }
  }
  densitiesFromSums(blocks, nClu, superblockMeans, superblockDiagMeans, borderType,
                    bordersMat, bordersSeperate, diagonale, regularize, eps,
                    MeanRule::of<Bernoulli>(), IM, meansByCluDiag);
}

double criterialFunctionFromBits(const BitLayout& bits, const IntegerVector& clu,
                                 const NumericVector& unitWeights,
                                 const arma::cube& IM,
                                 const arma::mat& meansByCluDiag,
                                 Diagonale diagonale,
                                 const NumericVector& logProportions,
                                 double weightClusterSize) {
  const std::size_t n = bits.n;
  const std::size_t R = bits.nRelations;
  if (n == 0) return 0.0;
  const std::size_t K = IM.n_rows;
  LogTables tables;
  buildLogTables(IM, meansByCluDiag, diagonale, K, R, tables);
  const std::size_t k2 = tables.slice;
  const double* logMu = tables.logMu.data();
  const double* log1mMu = tables.log1mMu.data();
  std::vector<const std::uint64_t*> ties(R);
  std::vector<const std::uint64_t*> counted(R);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const int ci = clu[i];
    total += -(unitWeights[i] * logProportions[ci]) * weightClusterSize;
    for (std::size_t r = 0; r < R; ++r) {
      ties[r] = bits.row(bits.rowTies, r, i);
      counted[r] = bits.row(bits.rowCounted, r, i);
    }
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t t = ci + static_cast<std::size_t>(clu[j]) * K;
      for (std::size_t r = 0; r < R; ++r) {
        if (!testBit(counted[r], j)) continue;
        if (i == j && diagonale == Ignore) continue;
        const double x = testBit(ties[r], j) ? 1.0 : 0.0;
        if (i == j && diagonale == Seperate) {
          const std::size_t d = ci + r * K;
          total += Bernoulli::tabledTerm(x, 1.0, tables.diagLogMu[d],
                                         tables.diagLog1mMu[d]);
        } else {
          total +=
              Bernoulli::tabledTerm(x, 1.0, logMu[t + r * k2], log1mMu[t + r * k2]);
        }
      }
    }
  }
  return total;
}

// Every cell term is 0 or more (a tie of 0 or 1 against a density in (0, 1)),
// and so is every cluster-size term (unit weights and weightClusterSize not
// negative, clusters not empty). The plain sum then lies within (additions)
// x u of the real sum, and so does the sum from counts by block; the radius
// is twice both.
BoundedValue criterionBoundsFromBits(const BitLayout& bits, const IntegerVector& clu,
                                     const NumericVector& unitWeights,
                                     const arma::cube& IM,
                                     const arma::mat& meansByCluDiag,
                                     Diagonale diagonale,
                                     const NumericVector& logProportions,
                                     double weightClusterSize) {
  const std::size_t n = bits.n;
  const std::size_t R = bits.nRelations;
  const std::size_t words = bits.words;
  const std::size_t K = IM.n_rows;
  const auto exact = [&]() {
    return BoundedValue{
        criterialFunctionFromBits(bits, clu, unitWeights, IM, meansByCluDiag,
                                  diagonale, logProportions, weightClusterSize),
        0.0, true};
  };
  if (n == 0) return BoundedValue{0.0, 0.0, true};

  double sizeTerms = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double term =
        -(unitWeights[i] * logProportions[clu[i]]) * weightClusterSize;
    if (!(term >= 0) || !std::isfinite(term)) return exact();
    sizeTerms += term;
  }

  const std::vector<std::uint64_t> members = clusterMembers(clu, n, K, words);
  // Counted cells and counted ties by block, and of the diagonal by cluster.
  std::vector<double> cells(K * K * R, 0.0);
  std::vector<double> tiesIn(K * K * R, 0.0);
  std::vector<double> diagCells(K * R, 0.0);
  std::vector<double> diagTies(K * R, 0.0);
  double additions = static_cast<double>(n);
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t a = static_cast<std::size_t>(clu[i]);
      const std::uint64_t* counted = bits.row(bits.rowCounted, r, i);
      const std::uint64_t* countedTies = bits.row(bits.rowCountedTies, r, i);
      for (std::size_t b = 0; b < K; ++b) {
        const std::uint64_t* inB = &members[b * words];
        cells[a + b * K + r * K * K] +=
            static_cast<double>(countBoth(counted, inB, words));
        tiesIn[a + b * K + r * K * K] +=
            static_cast<double>(countBoth(countedTies, inB, words));
      }
      if (diagonale != Same && testBit(counted, i)) {
        const double tie = testBit(countedTies, i) ? 1.0 : 0.0;
        cells[a + a * K + r * K * K] -= 1.0;
        tiesIn[a + a * K + r * K * K] -= tie;
        if (diagonale == Seperate) {
          diagCells[a + r * K] += 1.0;
          diagTies[a + r * K] += tie;
        }
      }
    }
  }

  LogTables tables;
  buildLogTables(IM, meansByCluDiag, diagonale, K, R, tables);
  double cellTerms = 0.0;
  double products = 0.0;
  for (std::size_t t = 0; t < K * K * R; ++t) {
    if (cells[t] == 0) continue;
    if (!tables.usable[t]) return exact();
    additions += cells[t];
    products += 4;
    cellTerms -= Bernoulli::tabledBlockLogLik(tables.logMu[t], tables.log1mMu[t],
                                              tiesIn[t], cells[t]);
  }
  for (std::size_t d = 0; d < K * R; ++d) {
    if (diagCells[d] == 0) continue;
    if (!tables.diagUsable[d]) return exact();
    additions += diagCells[d];
    products += 4;
    cellTerms -= Bernoulli::tabledBlockLogLik(
        tables.diagLogMu[d], tables.diagLog1mMu[d], diagTies[d], diagCells[d]);
  }
  const double value = sizeTerms + cellTerms;
  if (!std::isfinite(value)) return exact();
  const double roundings = additions + products + 2 * static_cast<double>(n) + 32;
  const double radius = 4 * roundings * unitRoundoff * value + 1e-290;
  return BoundedValue{value, radius, false};
}

void superblockMeansFromBits(const BitLayout& bits, const IntegerVector& setSizes,
                             Diagonale diagonale, arma::cube& superblockMeans,
                             arma::mat& superblockDiagMeans) {
  const std::size_t R = bits.nRelations;
  const std::size_t S = static_cast<std::size_t>(setSizes.size());
  std::vector<std::size_t> first(S + 1, 0);
  for (std::size_t s = 0; s < S; ++s)
    first[s + 1] = first[s] + static_cast<std::size_t>(setSizes[s]);
  // Ties of a row within the columns [from, to).
  const auto tiesIn = [&](const std::uint64_t* row, std::size_t from,
                          std::size_t to) {
    std::size_t total = 0;
    for (std::size_t w = from >> 6; w <= ((to - 1) >> 6) && from < to; ++w) {
      std::uint64_t word = row[w];
      if (w == from >> 6) word &= ~std::uint64_t(0) << (from & 63);
      if (w == (to - 1) >> 6 && (to & 63) != 0)
        word &= (std::uint64_t(1) << (to & 63)) - 1;
      total += popcount(word);
    }
    return total;
  };
  for (std::size_t s = 0; s < S; ++s) {
    for (std::size_t t = 0; t < S; ++t) {
      for (std::size_t r = 0; r < R; ++r) {
        std::size_t total = 0;
        std::size_t diagTotal = 0;
        for (std::size_t i = first[s]; i < first[s + 1]; ++i) {
          const std::uint64_t* row = bits.row(bits.rowTies, r, i);
          total += tiesIn(row, first[t], first[t + 1]);
          if (s == t && testBit(row, i)) ++diagTotal;
        }
        const std::size_t size = first[s + 1] - first[s];
        std::size_t count = size * (first[t + 1] - first[t]);
        if (s == t && diagonale != Same) {
          total -= diagTotal;
          count -= size;
        }
        superblockMeans(s, t, r) =
            static_cast<double>(total) / static_cast<double>(count);
        if (s == t && diagonale == Seperate) {
          superblockDiagMeans(s, r) =
              static_cast<double>(diagTotal) / static_cast<double>(size);
        }
      }
    }
  }
}
