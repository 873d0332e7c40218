// Estimation of densities: between whole sets (superblocks) and between the
// clusters of a partition (blocks), with the eps clamp, regularisation and bounds.
#include <algorithm>
#include <cmath>

#include "tessarin.h"

namespace {

// Offsets that do not fit an index are passed on as the largest index, so
// that the array library refuses the superblock with its own message.
arma::uword asIndex(long long value) {
  const long long largest =
      static_cast<long long>(std::numeric_limits<arma::uword>::max());
  if (value < 0 || value > largest) return std::numeric_limits<arma::uword>::max();
  return static_cast<arma::uword>(value);
}

// Start offsets of the sets followed by one past the end of the last set.
std::vector<long long> setOffsets(const IntegerVector& setSizes) {
  std::vector<long long> offsets(setSizes.size() + 1, 0);
  bool missing = false;
  for (R_xlen_t s = 0; s < setSizes.size(); ++s) {
    missing = missing || setSizes[s] == NA_INTEGER;
    offsets[s + 1] = missing ? -1 : offsets[s] + setSizes[s];
  }
  return offsets;
}

// The superblock of sets s (rows) and t (columns) in relation r, read where
// it is: a copy would be as large as the relation when there is one set.
struct Superblock {
  const arma::cube& M;
  arma::uword firstRow;
  arma::uword firstCol;
  arma::uword slice;
  arma::uword n_rows;
  arma::uword n_cols;

  double operator()(arma::uword a, arma::uword b) const {
    return M(firstRow + a, firstCol + b, slice);
  }
};

Superblock superblock(const arma::cube& M, const std::vector<long long>& offsets,
                      std::size_t s, std::size_t t, arma::uword r) {
  // The array library's view checks the bounds, with its message; it copies
  // nothing.
  const auto& view =
      M.subcube(asIndex(offsets[s]), asIndex(offsets[t]), r,
                asIndex(offsets[s + 1] - 1), asIndex(offsets[t + 1] - 1), r);
  return Superblock{M, view.aux_row1, view.aux_col1, r, view.n_rows, view.n_cols};
}

// The mean of the cells off the diagonal of a square block.
template <class Block>
double offDiagonalMean(const Block& x) {
  double total = 0;
  unsigned long long count = 0;
  for (arma::uword i = 0; i < x.n_rows; ++i) {
    for (arma::uword j = 0; j < x.n_cols; ++j) {
      if (i == j) continue;
      total += x(i, j);
      count += 1;
    }
  }
  return total / static_cast<double>(count);
}

// The set of each cluster by the walk over the per-set cluster counts: a set
// takes its count of clusters, and a set is entered with its first cluster.
std::vector<int> clusterSetsByWalk(const IntegerVector& nClu,
                                   arma::uword nClusters) {
  std::vector<int> sets(nClusters);
  int s = 0;
  int taken = 0;
  for (arma::uword a = 0; a < nClusters; ++a) {
    if (taken < nClu(s)) {
      ++taken;
    } else {
      ++s;
      taken = 1;
    }
    sets[a] = s;
  }
  return sets;
}

double holdInside(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

double pushOutside(double v, double lo, double hi) {
  if (lo < v && v < hi) return std::fabs(lo - v) < std::fabs(hi - v) ? lo : hi;
  return v;
}

}  // namespace

void superblockMeansFun(const arma::cube& M, const IntegerVector& setSizes,
                        Diagonale diagonale, arma::cube& superblockMeans,
                        arma::mat& superblockDiagMeans, const Exposures& exposures) {
  // Degree-corrected: a rate over the exposures of the superblock's cells.
  const bool exposed = exposures.given();
  const std::vector<long long> offsets = setOffsets(setSizes);
  const std::size_t nSets = setSizes.size();
  for (std::size_t s = 0; s < nSets; ++s) {
    for (std::size_t t = 0; t < nSets; ++t) {
      for (arma::uword r = 0; r < M.n_slices; ++r) {
        const Superblock block = superblock(M, offsets, s, t, r);
        double total = 0;
        double diagTotal = 0;
        unsigned long long count = 0;
        unsigned long long diagCount = 0;
        double exposure = 0;
        double diagExposure = 0;
        for (arma::uword a = 0; a < block.n_rows; ++a) {
          for (arma::uword b = 0; b < block.n_cols; ++b) {
            const bool diagonalCell = s == t && a == b;
            if (diagonalCell && diagonale == Ignore) continue;
            const double e =
                exposed ? exposures.cell(static_cast<std::size_t>(offsets[s]) + a,
                                         static_cast<std::size_t>(offsets[t]) + b, r)
                        : 1.0;
            if (diagonalCell && diagonale == Seperate) {
              diagTotal += block(a, b);
              diagCount += 1;
              diagExposure += e;
              continue;
            }
            total += block(a, b);
            count += 1;
            exposure += e;
          }
        }
        superblockMeans(s, t, r) =
            total / (exposed ? exposure : static_cast<double>(count));
        if (s == t && diagonale == Seperate)
          superblockDiagMeans(s, r) =
              diagTotal / (exposed ? diagExposure : static_cast<double>(diagCount));
      }
    }
  }
}

double meanMatrix(const arma::mat& x) { return offDiagonalMean(x); }

arma::mat relationsMeans(const arma::cube& M, const IntegerVector& setSizes) {
  const std::vector<long long> offsets = setOffsets(setSizes);
  arma::mat means(setSizes.size(), M.n_slices, arma::fill::zeros);
  for (std::size_t s = 0; s < static_cast<std::size_t>(setSizes.size()); ++s) {
    for (arma::uword r = 0; r < M.n_slices; ++r) {
      means(s, r) = offDiagonalMean(superblock(M, offsets, s, s, r));
    }
  }
  return means;
}

namespace {

// Every unit that labels a row or a column of M has a cluster id inside IM:
// the accumulation can read without checks. Otherwise the checked loop runs
// and stops at the first cell that leaves the arrays, with their message.
bool blocksReachable(const arma::cube& M, const IntegerVector& clu,
                     const arma::cube& IM) {
  const arma::uword n = std::max(M.n_rows, M.n_cols);
  if (static_cast<arma::uword>(clu.size()) < n || IM.n_slices != M.n_slices)
    return false;
  for (arma::uword i = 0; i < n; ++i) {
    if (clu[i] < 0 || static_cast<arma::uword>(clu[i]) >= IM.n_rows ||
        static_cast<arma::uword>(clu[i]) >= IM.n_cols)
      return false;
  }
  return true;
}

// Adds a tie value to a block sum as the checked loop's compiled addition
// does: when both are NaN the result carries the tie value's payload, so a
// block holding NA and NaN ends with the one met last, NA or NaN, as there.
inline void addTie(double& sum, double x) {
  if (std::isnan(x)) {
    sum = x + 0.0;
  } else {
    sum += x;
  }
}

// The block sums in the order of the checked loop (relation, row, column),
// with a few rows at a time copied out of the column-major array so that
// they are read in runs. A degree-corrected cell counts its exposure.
void accumulateBlocks(const arma::cube& M, const IntegerVector& clu,
                      Diagonale diagonale, const Exposures& exposures,
                      arma::cube& sums, arma::cube& counts, arma::mat& diagSums,
                      arma::mat& diagCounts) {
  const bool exposed = exposures.given();
  const std::size_t nRows = M.n_rows;
  const std::size_t nCols = M.n_cols;
  const std::size_t blockRows = sums.n_rows;
  const std::size_t chunk = 128;
  std::vector<double> rows(chunk * nCols);
  const int* ids = clu.begin();
  for (arma::uword r = 0; r < M.n_slices; ++r) {
    const double* slice = M.slice_memptr(r);
    double* sum = sums.slice_memptr(r);
    double* count = counts.slice_memptr(r);
    for (std::size_t i0 = 0; i0 < nRows; i0 += chunk) {
      const std::size_t i1 = std::min(nRows, i0 + chunk);
      for (std::size_t j = 0; j < nCols; ++j)
        for (std::size_t i = i0; i < i1; ++i)
          rows[(i - i0) * nCols + j] = slice[i + j * nRows];
      for (std::size_t i = i0; i < i1; ++i) {
        const double* row = &rows[(i - i0) * nCols];
        const std::size_t a = static_cast<std::size_t>(ids[i]);
        for (std::size_t j = 0; j < nCols; ++j) {
          if (i == j) {
            if (diagonale == Ignore) continue;
            if (diagonale == Seperate) {
              addTie(diagSums.at(a, r), row[j]);
              diagCounts.at(a, r) += exposed ? exposures.cell(i, j, r) : 1.0;
              continue;
            }
          }
          const std::size_t t = a + static_cast<std::size_t>(ids[j]) * blockRows;
          addTie(sum[t], row[j]);
          count[t] += exposed ? exposures.cell(i, j, r) : 1.0;
        }
      }
    }
  }
}

}  // namespace

// IM zero-filled in place when it already holds elements (the driver passes
// the same array after every pass), else made K x K x R.
void prepareImage(arma::cube& IM, int nClusters, arma::uword nRelations) {
  if (IM.n_elem > 0) {
    const arma::uword k = static_cast<arma::uword>(nClusters);
    if (IM.n_rows != k || IM.n_cols != k || IM.n_slices != nRelations)
      Rcpp::stop(
          "Invalid argument: the image array is %u x %u x %u but the "
          "partition needs %u x %u x %u",
          IM.n_rows, IM.n_cols, IM.n_slices, k, k, nRelations);
    IM.zeros();
  } else {
    IM = arma::cube(static_cast<arma::uword>(nClusters),
                    static_cast<arma::uword>(nClusters), nRelations,
                    arma::fill::zeros);
  }
}

BlockSums::BlockSums(const arma::cube& IM, Diagonale diagonale)
    : sums(IM.n_rows, IM.n_cols, IM.n_slices, arma::fill::zeros),
      counts(IM.n_rows, IM.n_cols, IM.n_slices, arma::fill::zeros) {
  if (diagonale == Seperate) {
    diagSums.zeros(IM.n_rows, IM.n_slices);
    diagCounts.zeros(IM.n_rows, IM.n_slices);
  }
}

void meansByBlocks(const arma::cube& M, arma::cube& IM, const IntegerVector& clu,
                   const IntegerVector& nClu, arma::mat& meansByCluDiag,
                   const arma::cube& superblockMeans,
                   const arma::mat& superblockDiagMeans, BorderType borderType,
                   const CubeBorders& bordersMat, const MatBorders& bordersSeperate,
                   Diagonale diagonale, bool regularize, double eps,
                   const MeanRule& rule, const Exposures& exposures) {
  prepareImage(IM, totalClusters(nClu), M.n_slices);
  BlockSums blocks(IM, diagonale);
  arma::cube& sums = blocks.sums;
  arma::cube& counts = blocks.counts;
  arma::mat& diagSums = blocks.diagSums;
  arma::mat& diagCounts = blocks.diagCounts;
  const bool separateDiagonal = diagonale == Seperate;

  if (blocksReachable(M, clu, IM)) {
    accumulateBlocks(M, clu, diagonale, exposures, sums, counts, diagSums,
                     diagCounts);
  } else {
    for (arma::uword r = 0; r < M.n_slices; ++r) {
      for (arma::uword i = 0; i < M.n_rows; ++i) {
        for (arma::uword j = 0; j < M.n_cols; ++j) {
          if (i == j && diagonale == Ignore) continue;
          if (i == j && separateDiagonal) {
            diagSums(clu(i), r) += M(i, i, r);
            diagCounts(clu(i), r) += exposures.cell(i, i, r);
            continue;
          }
          sums(clu(i), clu(j), r) += M(i, j, r);
          counts(clu(i), clu(j), r) += exposures.cell(i, j, r);
        }
      }
    }
  }

  densitiesFromSums(blocks, nClu, superblockMeans, superblockDiagMeans, borderType,
                    bordersMat, bordersSeperate, diagonale, regularize, eps, rule,
                    IM, meansByCluDiag);
}

// The densities of the blocks from their sums and counts: the eps clamp or
// regularisation toward the superblock densities, by the model's rule, then
// the bounds.
void densitiesFromSums(const BlockSums& blocks, const IntegerVector& nClu,
                       const arma::cube& superblockMeans,
                       const arma::mat& superblockDiagMeans, BorderType borderType,
                       const CubeBorders& bordersMat,
                       const MatBorders& bordersSeperate, Diagonale diagonale,
                       bool regularize, double eps, const MeanRule& rule,
                       arma::cube& IM, arma::mat& meansByCluDiag) {
  const arma::cube& sums = blocks.sums;
  const arma::cube& counts = blocks.counts;
  const arma::mat& diagSums = blocks.diagSums;
  const arma::mat& diagCounts = blocks.diagCounts;
  const bool separateDiagonal = diagonale == Seperate;
  arma::mat diagMeans;
  if (separateDiagonal) diagMeans.zeros(IM.n_rows, IM.n_slices);
  const std::vector<int> sets = clusterSetsByWalk(nClu, IM.n_rows);
  for (arma::uword r = 0; r < IM.n_slices; ++r) {
    for (arma::uword a = 0; a < IM.n_rows; ++a) {
      const int s = sets[a];
      if (separateDiagonal) {
        if (regularize) {
          diagMeans(a, r) = rule.shrunkIn(r, superblockDiagMeans(s, r),
                                          diagSums(a, r), diagCounts(a, r));
        } else {
          diagMeans(a, r) = rule.clampIn(r, diagSums(a, r) / diagCounts(a, r), eps);
        }
      }
      for (arma::uword b = 0; b < IM.n_cols; ++b) {
        const int t = sets[b];
        const double sum = sums(a, b, r);
        const double count = counts(a, b, r);
        if (a == b && count == 0 && diagonale != Same) {
          IM(a, b, r) = superblockMeans(s, s, r);
        } else if (regularize) {
          IM(a, b, r) = rule.shrunkIn(r, sum, superblockMeans(s, t, r), count);
        } else {
          IM(a, b, r) = rule.clampIn(r, sum / count, eps);
        }
      }
    }
  }

  if (borderType != None) {
    for (arma::uword r = 0; r < IM.n_slices; ++r) {
      for (arma::uword a = 0; a < IM.n_rows; ++a) {
        if (separateDiagonal) {
          const double h = diagSums(a, r) / diagCounts(a, r);
          const double lo = bordersSeperate.lower(a, r);
          const double hi = bordersSeperate.upper(a, r);
          // Inside always takes the raw mean; Outside moves only a mean that
          // lies strictly between the bounds and otherwise keeps step 3's value.
          if (borderType == Inside) {
            diagMeans(a, r) = holdInside(h, lo, hi);
          } else if (lo < h && h < hi) {
            diagMeans(a, r) = pushOutside(h, lo, hi);
          }
        }
        for (arma::uword b = 0; b < IM.n_cols; ++b) {
          const double v = IM(a, b, r);
          const double lo = bordersMat.getLowerAt(a, b, r);
          const double hi = bordersMat.getUpperAt(a, b, r);
          IM(a, b, r) =
              borderType == Inside ? holdInside(v, lo, hi) : pushOutside(v, lo, hi);
        }
      }
    }
  }

  if (separateDiagonal) meansByCluDiag = diagMeans;
}
