// Greedy merging of the clusters of a partition, within each set, down to a
// given number of clusters: at each step the merge that raises the criterion
// least, worked out from the tie totals of the blocks. It proposes starts for
// the search (a finer partition, or the overlap of two partitions, brought
// down to k); the search then runs from them with the exact criterion, so
// the proposal needs no exact sums and leaves density bounds out.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>

#include "tessarin.h"

namespace {

// A counted cell of value x and weight w in its block's totals; a
// degree-corrected cell weighs w e, e its exposure.
void countCell(BlockTotals& t, double x, double w, double e) {
  const double wx = w * x;
  t.ties += wx;
  t.nonTies += w * (1 - x);
  t.weight += w * e;
  t.squares += wx * x;
}

// The logarithms a merge has taken, kept by the bits of their argument in a
// table of one slot per hash: a merge prices every block of every pair of
// clusters with every third cluster, and the densities of those blocks are
// few (unregularised, every block without ties has the density eps), so
// most logarithms it asks for it has taken before. A kept value is the
// double std::log gave for the same argument, so the costs are those worked
// out afresh.
class LogTable {
 public:
  LogTable() : slots_(kSlots, Slot{bitsOf(1.0), std::log(1.0)}) {}
  double operator()(double x) {
    const std::uint64_t bits = bitsOf(x);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
    if (slot.bits != bits) slot = Slot{bits, std::log(x)};
    return slot.value;
  }

 private:
  static constexpr int kBits = 13;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  struct Slot {
    std::uint64_t bits;
    double value;
  };
  static std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
  }
  std::vector<Slot> slots_;
};

// A block's share of the criterion from its merged totals: the Bernoulli
// model's from its weighted ties and non-ties, the others' from the summed
// weights, values and squares; nothing from a block without counted cells.
double mergedCost(Bernoulli, const BlockTotals& t, double mu, LogTable& logs) {
  return Bernoulli::mergeCost(t.ties, t.nonTies, mu, logs);
}
template <class Model>
double mergedCost(Model, const BlockTotals& t, double mu, LogTable&) {
  if (t.weight == 0) return 0;
  return Model::blockCost(t.ties, t.squares, t.weight, mu);
}
// A relation of a call whose relations differ, by its model's table.
double mergedCost(const RelationModel& model, const BlockTotals& t, double mu,
                  LogTable&) {
  return model.mergedCost(t.ties, t.nonTies, t.squares, t.weight, mu);
}

// The totals of the blocks of the finer partition and the superblock
// densities of a dense network, cell by cell: every cell in the sums and
// cells, the counted ones (weight above 0) in the weighted ties and
// non-ties. A degree-corrected cell counts its exposure in place of one cell.
MergeTotals denseMergeTotals(const arma::cube& M, const IntegerVector& clu,
                             const CellWeights& weights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nCluFrom, Diagonale diagonale,
                             const Exposures& exposures) {
  MergeTotals totals;
  const std::size_t n = M.n_rows;
  const std::size_t R = M.n_slices;
  const std::size_t L = static_cast<std::size_t>(totalClusters(nCluFrom));
  totals.n = n;
  totals.nRelations = R;
  totals.blocks.resize(L * L * R);
  totals.diag.resize(L * R);
  std::vector<BlockTotals>& blocks = totals.blocks;
  std::vector<BlockTotals>& diag = totals.diag;
  const std::size_t S = static_cast<std::size_t>(setSizes.size());
  std::vector<double> setSum(S * S * R, 0), setCells(S * S * R, 0);
  std::vector<double> setDiagSum(S * R, 0), setDiagCells(S * R, 0);
  std::vector<int> unitSet(n);
  for (std::size_t i = 0, s = 0, end = setSizes[0]; i < n; ++i) {
    while (i >= end) end += setSizes[++s];
    unitSet[i] = static_cast<int>(s);
  }
  // `Plain`: every cell weighs 1 and has no exposure, so a cell adds to the
  // weighted ties what it adds to the sum and to the weight what it adds to
  // the cells, in the same order: those two are copied once at the end.
  auto addCells = [&](auto plainType) {
    constexpr bool Plain = decltype(plainType)::value;
    const auto add = [](BlockTotals& t, double x, double w, double e) {
      t.sum += x;
      t.cells += e;
      if (Plain) {
        t.nonTies += 1 - x;
        t.squares += x * x;
      } else if (w > 0) {
        countCell(t, x, w, e);
      }
    };
    for (std::size_t r = 0; r < R; ++r) {
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t b = static_cast<std::size_t>(clu[j]);
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t a = static_cast<std::size_t>(clu[i]);
          // The layout was checked: M is n x n x R, weights at least that.
          const double x = M.at(i, j, r);
          const double w = Plain ? 1.0 : weights.at(i, j, r);
          const std::size_t st = unitSet[i] + unitSet[j] * S + r * S * S;
          const double e = Plain ? 1.0 : exposures.cell(i, j, r);
          if (i == j && diagonale != Same) {
            if (diagonale == Seperate) {
              add(diag[a + r * L], x, w, e);
              setDiagSum[unitSet[i] + r * S] += x;
              setDiagCells[unitSet[i] + r * S] += e;
            }
            continue;
          }
          add(blocks[a + b * L + r * L * L], x, w, e);
          setSum[st] += x;
          setCells[st] += e;
        }
      }
    }
    if (!Plain) return;
    for (std::vector<BlockTotals>* all : {&blocks, &diag})
      for (BlockTotals& t : *all) {
        t.ties = t.sum;
        t.weight = t.cells;
      }
  };
  if (weights.unit() && !exposures.given())
    addCells(std::true_type());
  else
    addCells(std::false_type());
  totals.superblock.resize(S * S * R);
  for (std::size_t t = 0; t < totals.superblock.size(); ++t)
    totals.superblock[t] = setSum[t] / setCells[t];
  totals.superblockDiag.resize(S * R);
  for (std::size_t t = 0; t < totals.superblockDiag.size(); ++t)
    totals.superblockDiag[t] = setDiagSum[t] / setDiagCells[t];
  return totals;
}

template <class Models>
class Merger {
 public:
  // From the totals each engine makes of its network.
  Merger(const Models& models, const MergeTotals& totals, const IntegerVector& clu,
         const NumericVector& unitWeights, const IntegerVector& setSizes,
         const IntegerVector& nCluFrom, Diagonale diagonale,
         double weightClusterSize, bool regularize, double eps)
      : models_(models),
        n_(totals.n),
        R_(totals.nRelations),
        L_(static_cast<std::size_t>(totalClusters(nCluFrom))),
        diagonale_(diagonale),
        weightClusterSize_(weightClusterSize),
        regularize_(regularize),
        eps_(eps),
        blocks_(totals.blocks),
        diag_(totals.diag),
        size_(L_, 0),
        unitWeight_(L_, 0),
        alive_(L_, 1),
        setOf_(L_),
        superblock_(totals.superblock),
        superblockDiag_(totals.superblockDiag) {
    if (blocks_.size() != L_ * L_ * R_ || diag_.size() != L_ * R_)
      Rcpp::stop("Invalid argument: block totals for %i clusters and %i relations",
                 static_cast<int>(L_), static_cast<int>(R_));
    countUnits(clu, unitWeights, setSizes, nCluFrom);
  }

  // Merges, within each set, until set s has target[s] clusters; returns the
  // partition with the clusters numbered 0 to K - 1 set by set.
  IntegerVector mergeTo(const IntegerVector& clu, const IntegerVector& target) {
    const std::size_t S = setSize_.size();
    std::vector<int> count(S, 0);
    std::vector<bool> open(S, true);
    for (std::size_t c = 0; c < L_; ++c)
      if (size_[c] > 0) ++count[setOf_[c]];
    for (std::size_t c = 0; c < L_; ++c)
      if (size_[c] == 0) alive_[c] = false;
    tableCosts();
    // L^3 doubles up to a few megabytes: beyond, each term is worked out
    // again where it is needed.
    tabledThirds_ = L_ <= 100;
    if (tabledThirds_) thirds_.assign(L_ * L_ * L_, 0);
    // The change of the criterion of every pair of clusters of a set.
    std::vector<double> change(L_ * L_, std::numeric_limits<double>::infinity());
    for (std::size_t a = 0; a < L_; ++a)
      for (std::size_t b = a + 1; b < L_; ++b)
        if (mergeable(a, b)) change[a + b * L_] = mergeChange(a, b);
    for (;;) {
      double best = std::numeric_limits<double>::infinity();
      std::size_t ba = 0, bb = 0;
      for (std::size_t a = 0; a < L_; ++a) {
        if (!alive_[a] || count[setOf_[a]] <= target[setOf_[a]]) continue;
        for (std::size_t b = a + 1; b < L_; ++b) {
          if (!mergeable(a, b)) continue;
          const double c = change[a + b * L_];
          if (c < best ||
              (best == std::numeric_limits<double>::infinity() && ba == bb)) {
            best = c;
            ba = a;
            bb = b;
          }
        }
      }
      if (ba == bb) break;
      --count[setOf_[ba]];
      for (std::size_t s = 0; s < S; ++s) open[s] = count[s] > target[s];
      merge(ba, bb, change, open);
      Rcpp::checkUserInterrupt();
    }
    // Clusters numbered set by set in the order of their first unit.
    std::vector<int> number(L_, -1);
    std::vector<int> nextInSet(S, 0);
    for (std::size_t s = 1; s < S; ++s)
      nextInSet[s] = nextInSet[s - 1] + target[s - 1];
    IntegerVector out(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      std::size_t a = static_cast<std::size_t>(clu[i]);
      while (merged_.count(a)) a = merged_[a];
      if (number[a] < 0) number[a] = nextInSet[setOf_[a]]++;
      out[i] = number[a];
    }
    return out;
  }

 private:
  void countUnits(const IntegerVector& clu, const NumericVector& unitWeights,
                  const IntegerVector& setSizes, const IntegerVector& nCluFrom) {
    const IntegerVector cluSet = cluSetFromCounts(nCluFrom, static_cast<int>(L_));
    for (std::size_t c = 0; c < L_; ++c) setOf_[c] = cluSet[c];
    setSize_.assign(setSizes.begin(), setSizes.end());
    for (std::size_t i = 0; i < n_; ++i) {
      const std::size_t a = static_cast<std::size_t>(clu[i]);
      size_[a] += 1;
      unitWeight_[a] += unitWeights[i];
    }
  }

  bool mergeable(std::size_t a, std::size_t b) const {
    return alive_[a] && alive_[b] && setOf_[a] == setOf_[b];
  }

  double density(const BlockTotals& t, int s, int u, std::size_t r,
                 bool diagonalBlock, bool diagonalCells) const {
    const std::size_t S = setSize_.size();
    if (diagonalCells) {
      const double prior = superblockDiag_[s + r * S];
      if (regularize_) return models_.of(r).shrunk(prior, t.sum, t.cells);
      return models_.of(r).clampByEps(t.sum / t.cells, eps_);
    }
    const double prior = superblock_[s + u * S + r * S * S];
    if (diagonalBlock && t.cells == 0 && diagonale_ != Same) {
      return superblock_[s + s * S + r * S * S];
    }
    if (regularize_) return models_.of(r).shrunk(t.sum, prior, t.cells);
    return models_.of(r).clampByEps(t.sum / t.cells, eps_);
  }

  double cost(const BlockTotals& t, double mu, std::size_t r) const {
    return mergedCost(models_.of(r), t, mu, logs_);
  }

  double blockCost(const BlockTotals& t, std::size_t a, std::size_t b,
                   std::size_t r) const {
    return cost(t, density(t, setOf_[a], setOf_[b], r, a == b, false), r);
  }

  // The totals of two blocks as one: x.add(y) in a function that the
  // innermost loop of the merge takes in whole.
  static BlockTotals combined(const BlockTotals& x, const BlockTotals& y) {
    BlockTotals t;
    t.sum = x.sum + y.sum;
    t.cells = x.cells + y.cells;
    t.ties = x.ties + y.ties;
    t.nonTies = x.nonTies + y.nonTies;
    t.weight = x.weight + y.weight;
    t.squares = x.squares + y.squares;
    return t;
  }

  const BlockTotals& at(std::size_t a, std::size_t b, std::size_t r) const {
    return blocks_[a + b * L_ + r * L_ * L_];
  }

  // The cost of a block of two live clusters as its totals stand, and of a
  // live cluster's diagonal cells: tabled, since a block's totals change
  // only when one of its clusters merges, while every pair's change of the
  // criterion reads them again. The tabled value is the double the formula
  // gives, so the changes summed from it are those summed from the formula.
  double own(std::size_t a, std::size_t b, std::size_t r) const {
    return ownCost_[a + b * L_ + r * L_ * L_];
  }

  double diagCost(std::size_t c, std::size_t r) const {
    const int s = setOf_[c];
    const BlockTotals& g = diag_[c + r * L_];
    return cost(g, density(g, s, s, r, true, true), r);
  }

  void tableBlock(std::size_t a, std::size_t b, std::size_t r) {
    ownCost_[a + b * L_ + r * L_ * L_] = blockCost(at(a, b, r), a, b, r);
  }

  void tableCosts() {
    ownCost_.assign(L_ * L_ * R_, 0);
    if (diagonale_ == Seperate) ownDiag_.assign(L_ * R_, 0);
    for (std::size_t r = 0; r < R_; ++r)
      for (std::size_t a = 0; a < L_; ++a) {
        if (!alive_[a]) continue;
        for (std::size_t b = 0; b < L_; ++b)
          if (alive_[b]) tableBlock(a, b, r);
        if (diagonale_ == Seperate) ownDiag_[a + r * L_] = diagCost(a, r);
      }
  }

  // After cluster a took in b: the blocks of a and its diagonal cells.
  void retableCluster(std::size_t a) {
    for (std::size_t r = 0; r < R_; ++r) {
      for (std::size_t e = 0; e < L_; ++e) {
        if (!alive_[e]) continue;
        tableBlock(a, e, r);
        if (e != a) tableBlock(e, a, r);
      }
      if (diagonale_ == Seperate) ownDiag_[a + r * L_] = diagCost(a, r);
    }
  }

  double sizeCost(double units, double weight, int s) const {
    if (units == 0) return 0;
    return -(weight * std::log(units / setSize_[s])) * weightClusterSize_;
  }

  // The blocks of c and d with cluster e (e not c or d), merged minus apart.
  double withThird(std::size_t c, std::size_t d, std::size_t e) const {
    double total = 0;
    for (std::size_t r = 0; r < R_; ++r) {
      const BlockTotals out = combined(at(c, e, r), at(d, e, r));
      const BlockTotals in = combined(at(e, c, r), at(e, d, r));
      total += blockCost(out, c, e, r) + blockCost(in, e, c, r) - own(c, e, r) -
               own(d, e, r) - own(e, c, r) - own(e, d, r);
    }
    return total;
  }

  // The blocks among c and d, their diagonal cells and their size terms.
  double among(std::size_t c, std::size_t d) const {
    double total = 0;
    for (std::size_t r = 0; r < R_; ++r) {
      BlockTotals m = at(c, c, r);
      m.add(at(c, d, r));
      m.add(at(d, c, r));
      m.add(at(d, d, r));
      total += blockCost(m, c, c, r) - own(c, c, r) - own(c, d, r) - own(d, c, r) -
               own(d, d, r);
      if (diagonale_ == Seperate) {
        BlockTotals g = diag_[c + r * L_];
        g.add(diag_[d + r * L_]);
        const int s = setOf_[c];
        total += cost(g, density(g, s, s, r, true, true), r) - ownDiag_[c + r * L_] -
                 ownDiag_[d + r * L_];
      }
    }
    const int s = setOf_[c];
    total += sizeCost(size_[c] + size_[d], unitWeight_[c] + unitWeight_[d], s) -
             sizeCost(size_[c], unitWeight_[c], s) -
             sizeCost(size_[d], unitWeight_[d], s);
    return total;
  }

  // The term of pair (c, d), c < d, with a third cluster e, as last worked
  // out: it changes only when c, d or e takes in another cluster, and then
  // it is worked out again (the pairs of e, or every term of the pair of
  // the merged cluster) before it is read, so the tabled double is the one
  // the formula would give.
  double third(std::size_t c, std::size_t d, std::size_t e) const {
    return tabledThirds_ ? thirds_[c + d * L_ + e * L_ * L_] : withThird(c, d, e);
  }

  double newThird(std::size_t c, std::size_t d, std::size_t e) {
    const double value = withThird(c, d, e);
    if (tabledThirds_) thirds_[c + d * L_ + e * L_ * L_] = value;
    return value;
  }

  double mergeChange(std::size_t c, std::size_t d) {
    double total = among(c, d);
    for (std::size_t e = 0; e < L_; ++e)
      if (alive_[e] && e != c && e != d) total += newThird(c, d, e);
    return total;
  }

  // Cluster b joins a; the changes of the other pairs lose their terms with
  // a and b as they were and gain the term with the merged cluster. The
  // pairs of a set that has its clusters (not `open`) are never read again.
  void merge(std::size_t a, std::size_t b, std::vector<double>& change,
             const std::vector<bool>& open) {
    for (std::size_t c = 0; c < L_; ++c) {
      if (!alive_[c] || c == a || c == b || !open[setOf_[c]]) continue;
      for (std::size_t d = c + 1; d < L_; ++d) {
        if (!mergeable(c, d) || d == a || d == b) continue;
        change[c + d * L_] -= third(c, d, a) + third(c, d, b);
      }
    }
    for (std::size_t r = 0; r < R_; ++r) {
      BlockTotals& aa = blocks_[a + a * L_ + r * L_ * L_];
      aa.add(at(a, b, r));
      aa.add(at(b, a, r));
      aa.add(at(b, b, r));
      for (std::size_t e = 0; e < L_; ++e) {
        if (e == a || e == b) continue;
        blocks_[a + e * L_ + r * L_ * L_].add(at(b, e, r));
        blocks_[e + a * L_ + r * L_ * L_].add(at(e, b, r));
      }
      diag_[a + r * L_].add(diag_[b + r * L_]);
    }
    size_[a] += size_[b];
    unitWeight_[a] += unitWeight_[b];
    alive_[b] = false;
    merged_[b] = a;
    retableCluster(a);
    for (std::size_t c = 0; c < L_; ++c) {
      if (!alive_[c] || c == a || !open[setOf_[c]]) continue;
      for (std::size_t d = c + 1; d < L_; ++d) {
        if (!mergeable(c, d) || d == a) continue;
        change[c + d * L_] += newThird(c, d, a);
      }
    }
    if (!open[setOf_[a]]) return;
    for (std::size_t e = 0; e < L_; ++e) {
      if (!mergeable(a, e) || e == a) continue;
      const std::size_t lo = std::min(a, e), hi = std::max(a, e);
      change[lo + hi * L_] = mergeChange(lo, hi);
    }
  }

  Models models_;
  std::size_t n_, R_, L_;
  Diagonale diagonale_;
  double weightClusterSize_;
  bool regularize_;
  double eps_;
  std::vector<BlockTotals> blocks_;
  std::vector<BlockTotals> diag_;
  std::vector<double> ownCost_;
  std::vector<double> ownDiag_;
  bool tabledThirds_ = false;
  std::vector<double> thirds_;
  std::vector<double> size_;
  std::vector<double> unitWeight_;
  std::vector<char> alive_;
  std::vector<int> setOf_;
  std::vector<double> setSize_;
  std::vector<double> superblock_;
  std::vector<double> superblockDiag_;
  std::map<std::size_t, std::size_t> merged_;
  mutable LogTable logs_;
};

}  // namespace

void checkMergeTarget(const IntegerVector& nCluFrom, const IntegerVector& nCluTo) {
  for (R_xlen_t s = 0; s < nCluTo.size(); ++s)
    if (nCluTo[s] > nCluFrom[s])
      Rcpp::stop(
          "Invalid argument: set %i cannot be merged from %i up to %i clusters",
          static_cast<int>(s + 1), nCluFrom[s], nCluTo[s]);
}

template <class Models>
IntegerVector mergeFromTotals(
    const Models& models, const MergeTotals& totals, const IntegerVector& clu,
    const NumericVector& unitWeights, const IntegerVector& setSizes,
    const IntegerVector& nCluFrom, const IntegerVector& nCluTo, Diagonale diagonale,
    double weightClusterSize, bool regularize, double eps) {
  Merger<Models> merger(models, totals, clu, unitWeights, setSizes, nCluFrom,
                        diagonale, weightClusterSize, regularize, eps);
  return merger.mergeTo(clu, nCluTo);
}

#define MERGE_FROM_TOTALS(Models)                                       \
  template IntegerVector mergeFromTotals<Models>(                       \
      const Models&, const MergeTotals&, const IntegerVector&,          \
      const NumericVector&, const IntegerVector&, const IntegerVector&, \
      const IntegerVector&, Diagonale, double, bool, double)
MERGE_FROM_TOTALS(Uniform<Bernoulli>);
MERGE_FROM_TOTALS(Uniform<Poisson>);
MERGE_FROM_TOTALS(Uniform<Gaussian>);
MERGE_FROM_TOTALS(Mixed);
#undef MERGE_FROM_TOTALS

// [[Rcpp::export(name = ".mergeDownRoutine")]]
IntegerVector mergeDown(const arma::cube& M, const IntegerVector& clu,
                        const tessarin::WeightsArgument& weights,
                        const NumericVector& unitWeights,
                        const IntegerVector& setSizes, const IntegerVector& nCluFrom,
                        const IntegerVector& nCluTo, const std::string& diagonal,
                        const double& weightClusterSize, const bool& regularize,
                        const double& eps, SEXP exposures = R_NilValue,
                        const Rcpp::CharacterVector& tieModel = "bernoulli") {
  const std::vector<std::string> names = relationTieModels(tieModel, M.n_slices);
  const CellWeights cellWeights = cellWeightsOf(weights, M);
  return withDenseRelationModels(names, exposures, M, [&](const auto& models) {
    const Diagonale diagonale = getDiagonale(diagonal);
    checkClusterCounts(nCluFrom, setSizes, true);
    checkClusterCounts(nCluTo, setSizes, true);
    checkOptimisationLayout(M, clu, cellWeights, unitWeights, setSizes, nCluFrom);
    checkTieDomain(models, M);
    countClusterSizes(clu, totalClusters(nCluFrom));
    checkMergeTarget(nCluFrom, nCluTo);
    return mergeFromTotals(models,
                           denseMergeTotals(M, clu, cellWeights, setSizes, nCluFrom,
                                            diagonale, exposuresOf(models)),
                           clu, unitWeights, setSizes, nCluFrom, nCluTo, diagonale,
                           weightClusterSize, regularize, eps);
  });
}
