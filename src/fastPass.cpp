// The reassignment pass and the criterion as the optimisation runs them:
// the sums of the plain versions (reassignment.cpp, criterion.cpp) in the
// same order, read from a cell layout and logarithm tables, with candidate
// clusters ranked from per-unit totals.
//
// How the fast pass stays exact, bit for bit and random draw for random draw:
// - The logarithms of every density and of its complement are tabled once per
//   pass: the very values the cell terms would take cell by cell, and each
//   term is still formed as a = x log(mu), b = (1 - x) log(1 - mu),
//   (a + b) (-w).
// - Every unit's row is laid out once per fit, tie and weight side by side in
//   the order the sums read them; its column is read in place from M and
//   weights, where it is contiguous.
// - A regular unit (every counted cell has a finite positive weight and a tie
//   value in [0, 1]) gets each candidate's cost from its weighted tie and
//   non-tie totals by cluster and relation, in O(K R). All its terms then have
//   one sign, so the cell-by-cell sum and the sum from totals both lie within
//   (number of roundings) x u of the real sum; the radius used is twice that.
//   Candidates are compared with the running best in order, as the plain pass
//   does: where the intervals are apart the order is known; otherwise both
//   costs are summed cell by cell in the plain order and compared exactly, so
//   an exact tie, and its draw, happens exactly when it happens in the plain
//   pass. A candidate that meets a density of 0 or 1 (or NaN) is summed
//   exactly; any other unit takes the exact sum for every candidate.
// - The repair of empty clusters needs a unit's exact cost only when its
//   interval reaches the highest lower end in its set; it is then summed for
//   the partition as it stood when the unit was placed.
// - The criterion adds the same terms in the same order from the layout.
// - fastPathHolds() checks once, before the loop, everything the plain code
//   would check element by element, so the reads here go unchecked; where it
//   does not hold the driver runs the plain code, which stops with its own
//   error at the same point.
// Guarded by tests/testthat/test-reference-search-shortcuts.R,
// test-reference-search.R and test-bit-layout.R
// (identical() to the plain-R reference, .Random.seed included) and by
// bench/compare-plain.R (identical to the cell-by-cell revision on large
// networks).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "tessarin.h"

namespace {

const double unitRoundoff = DBL_EPSILON / 2;

// Sums of at least this size go to the exact path: the error radius below
// multiplies them by counts and must itself stay finite.
const double largestBoundedSum = 1e300;

// Roundings in a cost that the count of terms does not cover: the proportion
// term, the additions of the last few partial sums, and slack. Overcounting
// only sends more candidates to the exact sum.
const double spareRoundings = 32;

// Added to every radius so that it is positive even for a sum of 0.0 or one
// whose terms have underflowed to subnormals (their relative error is not
// bounded by u).
const double radiusFloor = 1e-290;

// K x K blocks of a cluster table stay below 2^32 elements, the range of the
// array library's indices in which IM itself is addressed.
const long long maxFastClusters = 65535;

// A candidate's cost, known exactly or to lie within radius of value.
struct Score {
  double value;
  double radius;
  bool exact;
};

// One pass's view of a unit's cells, over either layout of them: the dense
// one (CellLayout) or the bit-packed one of binary networks (BitLayout).
// exactCost() and gatherTotals() read the layout; the rest is shared.
template <class Layout>
class Pass {
 public:
  Pass(const Layout& layout, const LogTables& tables,
       const NumericVector& unitWeights, const NumericVector& logProportions,
       Diagonale diagonale, double weightClusterSize)
      : layout_(layout),
        tables_(tables),
        unitWeights_(unitWeights.begin()),
        logProportions_(logProportions.begin()),
        diagonale_(diagonale),
        weightClusterSize_(weightClusterSize),
        n_(layout.n),
        nRel_(layout.nRelations),
        nClu_(tables.nClusters),
        totals_(4 * tables.nClusters * layout.nRelations),
        counts_(2 * tables.nClusters * layout.nRelations),
        diagTies_(layout.nRelations),
        diagWeights_(layout.nRelations),
        diagRelation_(layout.nRelations) {}

  // The cost of unit i in cluster j summed cell by cell in the order of the
  // plain pass. Unit k is read in cluster early[k] when k < split and in
  // late[k] otherwise, so a cost can be recomputed for the partition as it
  // stood when the unit was placed.
  double exactCost(std::size_t i, int j, const int* early, const int* late,
                   std::size_t split) const;

  double proportionTerm(std::size_t i, int j) const {
    return weightClusterSize_ * (-(unitWeights_[i] * logProportions_[j]));
  }

  // Weighted tie and non-tie totals of unit i's row and column cells by the
  // cluster of the other unit and by relation. Every counted cell is positive
  // and finite with a tie value in [0, 1] (the unit is regular).
  void gatherTotals(std::size_t i, const int* clu);

  // Unit i leaves cluster `from` for cluster `to` (the bit layout keeps the
  // members of every cluster).
  void moveUnit(std::size_t i, int from, int to);

  // The members of every cluster of the partition `clu` (bit layout).
  void startPartition(const int* clu);

  // The cost of candidate j from the totals, with a bound on its distance to
  // the exact cost. Every term of both sums is non-negative, so each way of
  // summing is within a relative error of (number of roundings) x u of the
  // real sum; the bound takes twice that. A candidate that meets a density
  // of 0 or 1, or that the bound cannot hold, is summed exactly.
  Score estimate(std::size_t i, int j, const int* clu) {
    const std::size_t R = nRel_;
    const std::size_t K = nClu_;
    const std::size_t k2 = tables_.slice;
    const double* logMu = tables_.logMu.data();
    const double* log1mMu = tables_.log1mMu.data();
    const unsigned char* usable = tables_.usable.data();
    const double* totals = totals_.data();
    const int* counts = counts_.data();
    double sum = 0.0;
    bool fine = true;
    for (std::size_t l = 0; l < K && fine; ++l) {
      const std::size_t tRow = j + l * K;
      const std::size_t tCol = l + j * K;
      for (std::size_t r = 0; r < R; ++r) {
        const std::size_t b = l * R + r;
        if (counts[2 * b] > 0) {
          const std::size_t t = tRow + r * k2;
          if (!usable[t]) {
            fine = false;
            break;
          }
          sum -= logMu[t] * totals[4 * b] + log1mMu[t] * totals[4 * b + 1];
        }
        if (counts[2 * b + 1] > 0) {
          const std::size_t t = tCol + r * k2;
          if (!usable[t]) {
            fine = false;
            break;
          }
          sum -= logMu[t] * totals[4 * b + 2] + log1mMu[t] * totals[4 * b + 3];
        }
      }
    }
    for (std::size_t m = 0; m < diagCount_ && fine; ++m) {
      const std::size_t d = j + diagRelation_[m] * K;
      if (!tables_.diagUsable[d]) {
        fine = false;
        break;
      }
      sum += Bernoulli::tabledTerm(diagTies_[m], diagWeights_[m],
                                   tables_.diagLogMu[d], tables_.diagLog1mMu[d]);
    }
    if (!fine || !(sum < largestBoundedSum)) return exactScore(i, j, clu);

    const double prop = proportionTerm(i, j);
    const double value = sum + prop;
    // No cell counted: both sums are exactly 0.0 plus the same last term.
    // A proportion term that is not finite decides the cost alone.
    if (terms_ == 0 || !std::isfinite(prop)) return Score{value, 0.0, true};
    // A rounding per product and addition of the totals (terms_), per unit
    // of the exact sum (n), per product and addition of the estimate (4 K R)
    // and of the diagonal terms (2 R).
    const double roundings =
        static_cast<double>(terms_ + n_ + 4 * K * R + 2 * R) + spareRoundings;
    const double sumError = 2 * roundings * unitRoundoff * sum;
    const double radius =
        sumError + 2 * unitRoundoff * (sum + sumError + std::fabs(prop));
    return Score{value, 2 * radius + radiusFloor, false};
  }

  Score exactScore(std::size_t i, int j, const int* clu) const {
    return Score{exactCost(i, j, clu, clu, 0), 0.0, true};
  }

 private:
  const Layout& layout_;
  const LogTables& tables_;
  const double* unitWeights_;
  const double* logProportions_;
  Diagonale diagonale_;
  double weightClusterSize_;
  std::size_t n_;
  std::size_t nRel_;
  std::size_t nClu_;
  std::vector<double> totals_;
  std::vector<int> counts_;
  std::size_t terms_ = 0;
  std::size_t diagCount_ = 0;
  // A unit's own counted diagonal cells, one per relation at most.
  std::vector<double> diagTies_;
  std::vector<double> diagWeights_;
  std::vector<std::size_t> diagRelation_;
  // Bit layout only: the units of cluster l in words l W to (l + 1) W - 1.
  std::vector<std::uint64_t> members_;
};

// ---- the dense layout ------------------------------------------------------

template <>
double Pass<CellLayout>::exactCost(std::size_t i, int j, const int* early,
                                   const int* late, std::size_t split) const {
  const std::size_t R = nRel_;
  const std::size_t K = nClu_;
  const std::size_t k2 = tables_.slice;
  const double* row = layout_.rowCells.data() + 2 * i * n_ * R;
  const double* colTies = layout_.ties + i * n_;
  const double* logMu = tables_.logMu.data();
  const double* log1mMu = tables_.log1mMu.data();
  const std::size_t nn = n_ * n_;
  double cost = 0.0;
  for (std::size_t k = 0; k < n_; ++k) {
    const double* cell = row + 2 * k * R;
    if (k != i) {
      const std::size_t l = static_cast<std::size_t>(k < split ? early[k] : late[k]);
      const std::size_t tRow = j + l * K;
      const std::size_t tCol = l + j * K;
      for (std::size_t r = 0; r < R; ++r) {
        const double wRow = cell[2 * r + 1];
        if (wRow > 0)
          cost += Bernoulli::tabledTerm(cell[2 * r], wRow, logMu[tRow + r * k2],
                                        log1mMu[tRow + r * k2]);
        const double wCol = layout_.cellWeights.column(i, r)[k];
        if (wCol > 0)
          cost +=
              Bernoulli::tabledTerm(colTies[k + r * nn], wCol, logMu[tCol + r * k2],
                                    log1mMu[tCol + r * k2]);
      }
    } else if (diagonale_ != Ignore) {
      for (std::size_t r = 0; r < R; ++r) {
        const double w = cell[2 * r + 1];
        if (w <= 0) continue;
        const std::size_t d = j + r * K;
        cost += Bernoulli::tabledTerm(cell[2 * r], w, tables_.diagLogMu[d],
                                      tables_.diagLog1mMu[d]);
      }
    }
  }
  cost += proportionTerm(i, j);
  return cost;
}

template <>
void Pass<CellLayout>::gatherTotals(std::size_t i, const int* clu) {
  const std::size_t R = nRel_;
  std::fill(totals_.begin(), totals_.end(), 0.0);
  std::fill(counts_.begin(), counts_.end(), 0);
  diagCount_ = 0;
  terms_ = 0;
  const double* row = layout_.rowCells.data() + 2 * i * n_ * R;
  const double* colTies = layout_.ties + i * n_;
  const std::size_t nn = n_ * n_;
  double* totals = totals_.data();
  int* counts = counts_.data();
  for (std::size_t k = 0; k < n_; ++k) {
    if (k == i) continue;
    const std::size_t l = static_cast<std::size_t>(clu[k]);
    const double* cell = row + 2 * k * R;
    for (std::size_t r = 0; r < R; ++r) {
      const std::size_t b = l * R + r;
      const double wRow = cell[2 * r + 1];
      if (wRow > 0) {
        const double x = cell[2 * r];
        totals[4 * b] += wRow * x;
        totals[4 * b + 1] += wRow * (1 - x);
        counts[2 * b] += 1;
      }
      const double wCol = layout_.cellWeights.column(i, r)[k];
      if (wCol > 0) {
        const double x = colTies[k + r * nn];
        totals[4 * b + 2] += wCol * x;
        totals[4 * b + 3] += wCol * (1 - x);
        counts[2 * b + 1] += 1;
      }
    }
  }
  for (std::size_t b = 0; b < 2 * nClu_ * R; ++b) terms_ += counts[b];
  if (diagonale_ != Ignore) {
    const double* cell = row + 2 * i * R;
    for (std::size_t r = 0; r < R; ++r) {
      if (cell[2 * r + 1] <= 0) continue;
      diagTies_[diagCount_] = cell[2 * r];
      diagWeights_[diagCount_] = cell[2 * r + 1];
      diagRelation_[diagCount_] = r;
      ++diagCount_;
    }
  }
  terms_ += diagCount_;
}

template <>
void Pass<CellLayout>::moveUnit(std::size_t, int, int) {}

template <>
void Pass<CellLayout>::startPartition(const int*) {}

// ---- the bit layout --------------------------------------------------------

inline bool bitAt(const std::uint64_t* bits, std::size_t k) {
  return (bits[k >> 6] >> (k & 63)) & 1u;
}

template <>
double Pass<BitLayout>::exactCost(std::size_t i, int j, const int* early,
                                  const int* late, std::size_t split) const {
  const std::size_t R = nRel_;
  const std::size_t K = nClu_;
  const std::size_t k2 = tables_.slice;
  const double* logMu = tables_.logMu.data();
  const double* log1mMu = tables_.log1mMu.data();
  double cost = 0.0;
  for (std::size_t k = 0; k < n_; ++k) {
    if (k != i) {
      const std::size_t l = static_cast<std::size_t>(k < split ? early[k] : late[k]);
      const std::size_t tRow = j + l * K;
      const std::size_t tCol = l + j * K;
      for (std::size_t r = 0; r < R; ++r) {
        if (bitAt(layout_.row(layout_.rowCounted, r, i), k)) {
          const double x =
              bitAt(layout_.row(layout_.rowCountedTies, r, i), k) ? 1.0 : 0.0;
          cost += Bernoulli::tabledTerm(x, 1.0, logMu[tRow + r * k2],
                                        log1mMu[tRow + r * k2]);
        }
        if (bitAt(layout_.row(layout_.colCounted, r, i), k)) {
          const double x =
              bitAt(layout_.row(layout_.colCountedTies, r, i), k) ? 1.0 : 0.0;
          cost += Bernoulli::tabledTerm(x, 1.0, logMu[tCol + r * k2],
                                        log1mMu[tCol + r * k2]);
        }
      }
    } else if (diagonale_ != Ignore) {
      for (std::size_t r = 0; r < R; ++r) {
        if (!bitAt(layout_.row(layout_.rowCounted, r, i), i)) continue;
        const double x = bitAt(layout_.row(layout_.rowTies, r, i), i) ? 1.0 : 0.0;
        const std::size_t d = j + r * K;
        cost += Bernoulli::tabledTerm(x, 1.0, tables_.diagLogMu[d],
                                      tables_.diagLog1mMu[d]);
      }
    }
  }
  cost += proportionTerm(i, j);
  return cost;
}

// The counts are those the dense gathering sums cell by cell: each counted
// cell adds 1 x tie and 1 x (1 - tie), whole numbers in any order.
template <>
void Pass<BitLayout>::gatherTotals(std::size_t i, const int*) {
  const std::size_t R = nRel_;
  const std::size_t words = layout_.words;
  const std::size_t selfWord = i >> 6;
  const std::uint64_t notSelf = ~(std::uint64_t(1) << (i & 63));
  double* totals = totals_.data();
  int* counts = counts_.data();
  diagCount_ = 0;
  terms_ = 0;
  for (std::size_t r = 0; r < R; ++r) {
    const std::uint64_t* rowCounted = layout_.row(layout_.rowCounted, r, i);
    const std::uint64_t* rowTies = layout_.row(layout_.rowCountedTies, r, i);
    const std::uint64_t* colCounted = layout_.row(layout_.colCounted, r, i);
    const std::uint64_t* colTies = layout_.row(layout_.colCountedTies, r, i);
    for (std::size_t l = 0; l < nClu_; ++l) {
      const std::uint64_t* inL = &members_[l * words];
      std::size_t rc = 0, rt = 0, cc = 0, ct = 0;
      for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t m = w == selfWord ? inL[w] & notSelf : inL[w];
        rc += countBits(rowCounted[w] & m);
        rt += countBits(rowTies[w] & m);
        cc += countBits(colCounted[w] & m);
        ct += countBits(colTies[w] & m);
      }
      const std::size_t b = l * R + r;
      totals[4 * b] = static_cast<double>(rt);
      totals[4 * b + 1] = static_cast<double>(rc - rt);
      totals[4 * b + 2] = static_cast<double>(ct);
      totals[4 * b + 3] = static_cast<double>(cc - ct);
      counts[2 * b] = static_cast<int>(rc);
      counts[2 * b + 1] = static_cast<int>(cc);
      terms_ += rc + cc;
    }
  }
  if (diagonale_ != Ignore) {
    for (std::size_t r = 0; r < R; ++r) {
      if (!bitAt(layout_.row(layout_.rowCounted, r, i), i)) continue;
      diagTies_[diagCount_] =
          bitAt(layout_.row(layout_.rowTies, r, i), i) ? 1.0 : 0.0;
      diagWeights_[diagCount_] = 1.0;
      diagRelation_[diagCount_] = r;
      ++diagCount_;
    }
  }
  terms_ += diagCount_;
}

template <>
void Pass<BitLayout>::moveUnit(std::size_t i, int from, int to) {
  const std::size_t words = layout_.words;
  const std::uint64_t bit = std::uint64_t(1) << (i & 63);
  members_[static_cast<std::size_t>(from) * words + (i >> 6)] &= ~bit;
  members_[static_cast<std::size_t>(to) * words + (i >> 6)] |= bit;
}

template <>
void Pass<BitLayout>::startPartition(const int* clu) {
  const std::size_t words = layout_.words;
  members_.assign(nClu_ * words, 0);
  for (std::size_t i = 0; i < n_; ++i) {
    members_[static_cast<std::size_t>(clu[i]) * words + (i >> 6)] |= std::uint64_t(1)
                                                                     << (i & 63);
  }
}

}  // namespace

void buildLogTables(const arma::cube& IM, const arma::mat& meansByCluDiag,
                    Diagonale diagonale, std::size_t nClusters,
                    std::size_t nRelations, LogTables& tables) {
  const std::size_t k2 = nClusters * nClusters;
  tables.nClusters = nClusters;
  tables.slice = k2;
  tables.logMu.resize(k2 * nRelations);
  tables.log1mMu.resize(k2 * nRelations);
  tables.usable.resize(k2 * nRelations);
  const double* im = IM.memptr();
  for (std::size_t t = 0; t < k2 * nRelations; ++t)
    Bernoulli::tableLogs(im[t], tables.logMu[t], tables.log1mMu[t],
                         tables.usable[t]);

  tables.diagLogMu.assign(nClusters * nRelations, 0.0);
  tables.diagLog1mMu.assign(nClusters * nRelations, 0.0);
  tables.diagUsable.assign(nClusters * nRelations, 0);
  if (diagonale == Ignore) return;
  for (std::size_t r = 0; r < nRelations; ++r) {
    for (std::size_t j = 0; j < nClusters; ++j) {
      const std::size_t d = j + r * nClusters;
      if (diagonale == Seperate) {
        Bernoulli::tableLogs(meansByCluDiag.at(j, r), tables.diagLogMu[d],
                             tables.diagLog1mMu[d], tables.diagUsable[d]);
      } else {
        const std::size_t t = j + j * nClusters + r * k2;
        tables.diagLogMu[d] = tables.logMu[t];
        tables.diagLog1mMu[d] = tables.log1mMu[t];
        tables.diagUsable[d] = tables.usable[t];
      }
    }
  }
}

// Everything the plain pass and criterion would check element by element
// holds, for the whole search: the pass keeps every unit in a cluster of its
// set, and the densities the driver makes are K x K x R (K x R on the
// diagonal under Seperate). The reads of the fast functions then go
// unchecked, over either layout of the cells, which is made to fit M.
bool fastPathHolds(const arma::cube& M, const IntegerVector& clu,
                   const CellWeights& weights, const NumericVector& unitWeights,
                   const IntegerVector& nClu, const IntegerVector& setSizes,
                   const IntegerVector& cluSet,
                   const NumericVector& logProportions) {
  const std::size_t n = static_cast<std::size_t>(clu.size());
  if (M.n_rows != n || M.n_cols != n || !weights.covers(n, n, M.n_slices) ||
      static_cast<std::size_t>(unitWeights.size()) < n)
    return false;
  long long nClusters = 0;
  for (R_xlen_t s = 0; s < nClu.size(); ++s) {
    if (nClu[s] == NA_INTEGER || nClu[s] < 1) return false;
    nClusters += nClu[s];
  }
  if (nClusters > maxFastClusters) return false;
  const std::size_t K = static_cast<std::size_t>(nClusters);
  if (static_cast<std::size_t>(logProportions.size()) != K ||
      static_cast<std::size_t>(cluSet.size()) != K)
    return false;
  for (std::size_t c = 0; c < K; ++c)
    if (cluSet[c] < 0 || cluSet[c] >= setSizes.size()) return false;
  long long total = 0;
  for (R_xlen_t s = 0; s < setSizes.size(); ++s) {
    if (setSizes[s] == NA_INTEGER || setSizes[s] < 1) return false;
    total += setSizes[s];
  }
  if (total != static_cast<long long>(n) || setSizes.size() != nClu.size())
    return false;
  for (std::size_t i = 0; i < n; ++i)
    if (clu[i] < 0 || clu[i] >= nClusters) return false;
  return true;
}

CellLayout buildCellLayout(const arma::cube& M, const CellWeights& weights,
                           Diagonale diagonale) {
  CellLayout layout;
  const std::size_t n = M.n_rows;
  const std::size_t R = M.n_slices;
  if (M.n_cols != n || !weights.covers(n, n, R)) return layout;
  layout.n = n;
  layout.nRelations = R;
  layout.ties = M.memptr();
  layout.cellWeights = weights;
  layout.rowCells.resize(2 * n * n * R);
  std::vector<unsigned char> irregular(n, 0);
  const double inf = std::numeric_limits<double>::infinity();
  // Blocks of rows, so that the column-major arrays are read in runs.
  const std::size_t block = 128;
  for (std::size_t i0 = 0; i0 < n; i0 += block) {
    const std::size_t i1 = std::min(n, i0 + block);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t r = 0; r < R; ++r) {
        const double* ties = layout.ties + k * n + r * n * n;
        const double* cellWeights = layout.cellWeights.column(k, r);
        for (std::size_t i = i0; i < i1; ++i) {
          const double x = ties[i];
          const double w = cellWeights[i];
          double* cell = &layout.rowCells[2 * ((i * n + k) * R + r)];
          cell[0] = x;
          cell[1] = w;
          const bool plain = w < inf && Bernoulli::inDomain(x);
          if (i != k) {
            if (w > 0 && !plain) irregular[i] = irregular[k] = 1;
          } else if (diagonale != Ignore && !(w <= 0) && !plain) {
            irregular[i] = 1;
          }
        }
      }
    }
  }
  layout.regular.resize(n);
  for (std::size_t i = 0; i < n; ++i) layout.regular[i] = !irregular[i];
  return layout;
}

namespace {

bool regularUnit(const CellLayout& layout, std::size_t i) {
  return layout.regular[i] != 0;
}
bool regularUnit(const BitLayout&, std::size_t) { return true; }

// One pass over either layout; returns the number of random draws made.
template <class Layout>
int runPass(IntegerVector& clu, const arma::cube& IM,
            const arma::mat& meansByCluDiag, Diagonale diagonale,
            const SetLayout& sets, const SizeTerm& sizeTerm, ClusterCounts& counts,
            const Layout& layout) {
  const NumericVector& unitWeights = sizeTerm.unitWeights;
  const double weightClusterSize = sizeTerm.weight;
  const IntegerVector& nClu = sets.nClu;
  const IntegerVector& setSizes = sets.setSizes;
  const IntegerVector& cluSet = sets.cluSet;
  IntegerVector& cluSizes = counts.cluSizes;
  NumericVector& logProportions = counts.logProportions;
  const std::size_t n = layout.n;
  const int nClusters = totalClusters(nClu);
  const IntegerVector cluBounds = runningSums(nClu);
  const IntegerVector setBounds = runningSums(setSizes);
  NumericVector unitCost(n);
  IntegerVector newCluSizes(nClusters);

  LogTables tables;
  buildLogTables(IM, meansByCluDiag, diagonale, static_cast<std::size_t>(nClusters),
                 layout.nRelations, tables);
  Pass<Layout> pass(layout, tables, unitWeights, logProportions, diagonale,
                    weightClusterSize);

  // The partition on entry, and which units were placed at a cost known
  // only to within a bound: the repair needs their exact costs, recomputed
  // for the partition as it stood when each was placed.
  const std::vector<int> before(clu.begin(), clu.end());
  std::vector<unsigned char> pending(n, 0);
  std::vector<double> radius(n, 0.0);
  int* current = clu.begin();
  pass.startPartition(current);
  int draws = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const int s = belongsTo(current[i], cluBounds);
    const int endCluster = cluBounds[s];
    const int firstCluster = s == 0 ? 0 : cluBounds[s - 1];
    const bool regular = regularUnit(layout, i);
    if (regular) pass.gatherTotals(i, current);

    Score best{DBL_MAX, 0.0, true};
    int ties = 0;
    int chosen = -1;
    for (int j = firstCluster; j < endCluster; ++j) {
      Score score =
          regular ? pass.estimate(i, j, current) : pass.exactScore(i, j, current);
      if (!score.exact || !best.exact) {
        // Decide from the bounds where they are apart, else sum exactly.
        if (score.value + score.radius < best.value - best.radius) {
          chosen = j;
          best = score;
          ties = 1;
          continue;
        }
        if (score.value - score.radius > best.value + best.radius) continue;
        if (!score.exact) score = pass.exactScore(i, j, current);
        if (!best.exact) best = pass.exactScore(i, chosen, current);
      }
      if (score.value < best.value) {
        chosen = j;
        best = score;
        ties = 1;
      } else if (score.value == best.value) {
        ties += 1;
        ++draws;
        if (R::runif(0.0, 1.0) < 1.0 / ties) chosen = j;
      }
    }
    if (chosen < 0) chosen = current[i];
    if (chosen != current[i]) pass.moveUnit(i, current[i], chosen);
    current[i] = chosen;
    unitCost[i] = best.value;
    radius[i] = best.radius;
    pending[i] = !best.exact;
    newCluSizes[chosen] += 1;
  }

  std::vector<int> placed;
  for (R_xlen_t s = 0; s < setSizes.size(); ++s) {
    const int firstCluster = s == 0 ? 0 : cluBounds[s - 1];
    const int firstUnit = s == 0 ? 0 : setBounds[s - 1];
    bool anyEmpty = false;
    for (int c = firstCluster; c < cluBounds[s]; ++c)
      anyEmpty |= newCluSizes[c] == 0;
    if (!anyEmpty) continue;
    if (placed.empty()) placed.assign(current, current + n);
    // An exact cost is summed for the partition as it stood when the unit
    // was placed.
    repairSetWithin(current, unitCost.begin(), radius, pending, newCluSizes.begin(),
                    firstCluster, cluBounds[s], firstUnit, setBounds[s], [&](int u) {
                      return pass.exactCost(u, placed[u], placed.data(),
                                            before.data(), u);
                    });
  }

  if (nClusters > 0)
    recountClusters(newCluSizes, cluSet, setSizes, cluSizes, logProportions);
  return draws;
}

}  // namespace

int setGroupsFast(IntegerVector& clu, const arma::cube& IM,
                  const arma::mat& meansByCluDiag, Diagonale diagonale,
                  const SetLayout& sets, const SizeTerm& sizeTerm,
                  ClusterCounts& counts, const CellLayout& layout) {
  return runPass(clu, IM, meansByCluDiag, diagonale, sets, sizeTerm, counts, layout);
}

int setGroupsBits(IntegerVector& clu, const arma::cube& IM,
                  const arma::mat& meansByCluDiag, Diagonale diagonale,
                  const SetLayout& sets, const SizeTerm& sizeTerm,
                  ClusterCounts& counts, const BitLayout& bits) {
  return runPass(clu, IM, meansByCluDiag, diagonale, sets, sizeTerm, counts, bits);
}

double criterialFunctionFast(const arma::cube& M, const IntegerVector& clu,
                             const CellWeights& weights,
                             const NumericVector& unitWeights, const arma::cube& IM,
                             const arma::mat& meansByCluDiag, Diagonale diagonale,
                             const NumericVector& logProportions,
                             double weightClusterSize, const CellLayout& layout) {
  const std::size_t n = layout.n;
  const std::size_t K = IM.n_rows;
  if (n == 0) return 0.0;
  LogTables tables;
  buildLogTables(IM, meansByCluDiag, diagonale, K, layout.nRelations, tables);
  const std::size_t R = layout.nRelations;
  const std::size_t k2 = tables.slice;
  const double* logMu = tables.logMu.data();
  const double* log1mMu = tables.log1mMu.data();
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const int ci = clu[i];
    total += -(unitWeights[i] * logProportions[ci]) * weightClusterSize;
    const double* row = layout.rowCells.data() + 2 * i * n * R;
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t t = ci + static_cast<std::size_t>(clu[j]) * K;
      const double* cell = row + 2 * j * R;
      for (std::size_t r = 0; r < R; ++r) {
        const double w = cell[2 * r + 1];
        if (w <= 0) continue;  // a NaN weight is counted
        if (i == j && diagonale == Ignore) continue;
        if (i == j && diagonale == Seperate) {
          const std::size_t d = ci + r * K;
          total += Bernoulli::tabledTerm(cell[2 * r], w, tables.diagLogMu[d],
                                         tables.diagLog1mMu[d]);
        } else {
          total += Bernoulli::tabledTerm(cell[2 * r], w, logMu[t + r * k2],
                                         log1mMu[t + r * k2]);
        }
      }
    }
  }
  return total;
}
