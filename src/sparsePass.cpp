// The reassignment pass over a sparse network: every unit to the cheapest
// cluster of its set, exact ties broken at random, then the repair of
// clusters left empty and the recount, as the dense pass does.
//
// The cost of unit i in candidate j sums, over the clusters l with units
// other than i, the terms of i's cells with those units: with T the sum of
// i's ties to l and N the number of those units, the N cells of block (j, l)
// add -(T log mu + (N - T) log(1 - mu)) = N (-log(1 - mu)) + T (log(1 - mu)
// - log mu), and likewise i's column with block (l, j). N comes from the
// cluster sizes and T from i's adjacency lists, so the cost splits into a
// part of the cells, O(K R) per candidate and in a directed network shared
// by the units of a cluster until one moves, and a part of the ties, over
// the clusters i has ties with. A density of 0 or 1 (or NaN) that a cell
// meets makes the cost infinite or not a number here as cell by cell, so
// such a candidate is never chosen either way.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "tessarin.h"

namespace {

// -log(1 - mu) and log(1 - mu) - log(mu) of every block, row and column
// direction, laid out so that a candidate reads its clusters in a run.
struct PassTables {
  std::size_t K;
  std::vector<double> outCells, outTies, inCells, inTies;
  template <class Models>
  PassTables(const arma::cube& IM, std::size_t nRelations, const Models& models)
      : K(IM.n_rows),
        outCells(K * K * nRelations),
        outTies(K * K * nRelations),
        inCells(K * K * nRelations),
        inTies(K * K * nRelations) {
    for (std::size_t r = 0; r < nRelations; ++r)
      for (std::size_t j = 0; j < K; ++j)
        for (std::size_t l = 0; l < K; ++l) {
          const std::size_t at = (r * K + j) * K + l;
          const double row = IM.at(j, l, r);
          const double col = IM.at(l, j, r);
          models.of(r).passCoefficients(row, outCells[at], outTies[at]);
          models.of(r).passCoefficients(col, inCells[at], inTies[at]);
        }
  }
};

// A unit's cost in candidate j without the diagonal and proportion terms,
// cluster by cluster: the cells with the units of the clusters counted
// against set s, by the numbers of units there (or, degree-corrected, the
// exposures of the unit's cells with them: relation r's at r K + l, where
// `cellStride` is K, and every relation's at l where it is 0), and the
// unit's ties with them; clusters without a unit to meet are skipped (where
// a density of 0 or 1 makes a term infinite, 0 x Inf would not be). Every
// term goes to `sums`, whose way of adding them is the only difference
// between the two uses below.
template <class Sums>
void walkCost(const SparseNetwork& net, const PassTables& tables,
              const std::vector<double>& rowCells,
              const std::vector<double>& colCells, std::size_t cellStride,
              const std::vector<double>& outTies, const std::vector<double>& inTies,
              const std::vector<int>& cluStart, int s, int j, Sums& sums) {
  const std::size_t K = tables.K;
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    const std::size_t row = (r * K + j) * K;
    const double* oc = &tables.outCells[row];
    const double* ot = &tables.outTies[row];
    const double* ic = &tables.inCells[row];
    const double* it = &tables.inTies[row];
    const double* tOut = &outTies[r * K];
    const double* tIn = &inTies[r * K];
    const double* nRow = &rowCells[r * cellStride];
    const double* nCol = &colCells[r * cellStride];
    for (std::size_t t = 0; t < net.nSets; ++t) {
      if (net.isCounted(s, t, r)) {
        for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
          if (nRow[l] > 0) sums.add(nRow[l] * oc[l], tOut[l] * ot[l]);
      }
      if (net.isCounted(t, s, r)) {
        for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
          if (nCol[l] > 0) sums.add(nCol[l] * ic[l], tIn[l] * it[l]);
      }
    }
  }
}

// The cell part and the tie part apart, so that the cell part can be kept
// for the units of a cluster.
struct SplitCost {
  double cells = 0.0;
  double ties = 0.0;
  void add(double cellTerm, double tieTerm) {
    cells += cellTerm;
    ties += tieTerm;
  }
};

// Every cluster's cells and ties together, for the passes that meet
// infinite terms.
struct InPlaceCost {
  double total = 0.0;
  void add(double cellTerm, double tieTerm) { total += cellTerm + tieTerm; }
};

// The tie part of SplitCost from the clusters the unit has ties with
// (ascending): the same sum, since every other cluster adds a zero.
double touchedTies(const SparseNetwork& net, const PassTables& tables,
                   const std::vector<double>& outTies,
                   const std::vector<double>& inTies,
                   const std::vector<std::vector<int>>& outTouched,
                   const std::vector<std::vector<int>>& inTouched,
                   const std::vector<int>& setOf, int s, int j) {
  const std::size_t K = tables.K;
  double ties = 0.0;
  for (std::size_t r = 0; r < net.nRelations; ++r) {
    const std::size_t row = (r * K + j) * K;
    const double* ot = &tables.outTies[row];
    const double* it = &tables.inTies[row];
    const double* tOut = &outTies[r * K];
    const double* tIn = &inTies[r * K];
    std::size_t a = 0, b = 0;
    const std::vector<int>& out = outTouched[r];
    const std::vector<int>& in = inTouched[r];
    for (std::size_t t = 0; t < net.nSets; ++t) {
      const bool rowCounted = net.isCounted(s, t, r);
      for (; a < out.size() && setOf[out[a]] == static_cast<int>(t); ++a)
        if (rowCounted) ties += tOut[out[a]] * ot[out[a]];
      const bool colCounted = net.isCounted(t, s, r);
      for (; b < in.size() && setOf[in[b]] == static_cast<int>(t); ++b)
        if (colCounted) ties += tIn[in[b]] * it[in[b]];
    }
  }
  return ties;
}

// Roundings in a sparse cost besides two per cell and tie term: the diagonal
// and proportion terms, the last additions, and slack. Overcounting only
// sends more units to the sum in unit order.
const double spareRoundings = 32;

// The cost of unit i in cluster j summed cell by cell in unit order, the
// order of the dense pass, which decides between costs that agree to within
// rounding: the units before i where the pass put them (`placed`), those
// after it where it found them (`found`). `row` and `col` are scratch of n R
// values for i's row and column.
template <class Models>
double unitOrderCost(const Models& models, const SparseNetwork& net,
                     const arma::cube& IM, const std::vector<int>& placed,
                     const std::vector<int>& found, const NumericVector& unitWeights,
                     const NumericVector& logProportions, Diagonale diagonale,
                     double weightClusterSize, std::size_t i, int j,
                     std::vector<double>& row, std::vector<double>& col) {
  const std::size_t n = net.n;
  const std::size_t R = net.nRelations;
  std::fill(row.begin(), row.end(), 0.0);
  std::fill(col.begin(), col.end(), 0.0);
  for (std::size_t r = 0; r < R; ++r) {
    const Adjacency out = net.relations[r].out();
    for (int e = out.start[i]; e < out.start[i + 1]; ++e)
      row[r * n + static_cast<std::size_t>(out.index[e])] = out.valueAt(e);
    const Adjacency in = net.relations[r].in();
    for (int e = in.start[i]; e < in.start[i + 1]; ++e)
      col[r * n + static_cast<std::size_t>(in.index[e])] = in.valueAt(e);
  }
  const int s = net.unitSet[i];
  double cost = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k != i) {
      const int t = net.unitSet[k];
      const int ck = k < i ? placed[k] : found[k];
      // An undirected network counts i's row with the units after it and its
      // column with those before it.
      const bool rowCounted = !(net.pairsOnce && k < i);
      const bool colCounted = !(net.pairsOnce && k > i);
      for (std::size_t r = 0; r < R; ++r) {
        if (rowCounted && net.isCounted(s, t, r))
          cost += models.of(r).cellTerm(row[r * n + k], 1.0, IM.at(j, ck, r));
        if (colCounted && net.isCounted(t, s, r))
          cost += models.of(r).cellTerm(col[r * n + k], 1.0, IM.at(ck, j, r));
      }
    } else if (diagonale == Same) {
      for (std::size_t r = 0; r < R; ++r)
        if (net.isCounted(s, s, r))
          cost += models.of(r).cellTerm(row[r * n + i], 1.0, IM.at(j, j, r));
    }
  }
  cost += weightClusterSize * (-(unitWeights[i] * logProportions[j]));
  return cost;
}

// The squares of a unit's values as its cost prices them: one model's
// coefficient times their sum, or each relation's times its own sum.
template <class Model>
double squaresTerm(const Uniform<Model>&, double squares,
                   const std::vector<double>& /*relationSquares*/) {
  return squares * Model::squareCoef;
}
double squaresTerm(const Mixed& models, double /*squares*/,
                   const std::vector<double>& relationSquares) {
  double term = 0.0;
  for (std::size_t r = 0; r < relationSquares.size(); ++r)
    term += relationSquares[r] * models.of(r).squareCoef;
  return term;
}

// The pass, with `labels` the partition as `clu` holds it, read at the
// other end of each tie and moved with it.
template <class Models, class Labels>
int passWith(const Models& models, const SparseNetwork& net, IntegerVector& clu,
             Labels& labels, const NumericVector& unitWeights, const arma::cube& IM,
             const IntegerVector& nClu, const IntegerVector& setSizes,
             Diagonale diagonale, double weightClusterSize,
             const IntegerVector& cluSet, IntegerVector& cluSizes,
             NumericVector& logProportions) {
  const std::size_t n = net.n;
  const std::size_t R = net.nRelations;
  const std::size_t S = net.nSets;
  const std::size_t K = IM.n_rows;
  const PassTables tables(IM, R, models);
  std::vector<int> cluStart(S + 1, 0);
  for (std::size_t s = 0; s < S; ++s) cluStart[s + 1] = cluStart[s] + nClu[s];
  std::vector<int> setOf(K);
  for (std::size_t t = 0; t < S; ++t)
    for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
      setOf[l] = static_cast<int>(t);

  // Cluster sizes as the pass changes them: a unit sees the units before it
  // where they have been put. An undirected network counts unit i's row
  // cells with the units after it and its column cells with those before
  // it, so these are counted apart: `after` (still where the pass found
  // them) and `before` (where the pass put them).
  IntegerVector live(static_cast<R_xlen_t>(K));
  for (std::size_t u = 0; u < n; ++u) live[clu[u]] += 1;
  std::vector<double> after(live.begin(), live.end()), before(K, 0.0);
  // Degree-corrected, the cells are the exposures of the units' cells,
  // relation by relation, and the cluster sizes the clusters' exposures,
  // split as the sizes are: by row (out) and column (in) exposures.
  const bool exposed = net.exposed();
  const std::size_t cellStride = exposed ? K : 0;
  std::vector<double> rowCells(exposed ? K * R : K), colCells(exposed ? K * R : K);
  std::vector<double> afterOut, afterIn, beforeOut, beforeIn;
  if (exposed) {
    afterOut.assign(K * R, 0.0);
    afterIn.assign(K * R, 0.0);
    beforeOut.assign(K * R, 0.0);
    beforeIn.assign(K * R, 0.0);
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t u = 0; u < n; ++u) {
        afterOut[r * K + clu[u]] += net.outExposure(u, r);
        afterIn[r * K + clu[u]] += net.inExposure(u, r);
      }
  }
  // Bernoulli's costs are defined by the sum cell by cell in unit order,
  // which the sums here meet only to within rounding; every other model's
  // by the sums of this walk, which the dense pass makes in the same order,
  // and which need no second sum. Its costs leave out the squares of the
  // unit's values (the same in every candidate), put back where costs of
  // different units meet: in the repair of empty clusters.
  constexpr bool walkDefines = !isUniformOf<Models, Bernoulli>::value;
  std::vector<double> outTies(K * R, 0.0), inTies(K * R, 0.0), selfTie(R, 0.0);
  std::vector<double> relationSquares(Models::mixed ? R : 0);
  NumericVector unitCost(static_cast<R_xlen_t>(n));
  int draws = 0;

  // A unit's cost in candidate j is the part of its cells (all of them, tie
  // or not, from the cluster sizes), then the part of its ties (from the
  // clusters it has ties with, in ascending order), then the diagonal and
  // the proportion term. In a directed network the cell part depends on the
  // unit only through its own cluster, so it is kept per own cluster until
  // a unit moves: a pass costs O(ties K) plus O(K^2 R) per move instead of
  // per unit. Densities of 0 or 1 make some of these terms infinite, and a
  // product 0 x Inf would not be skipped as a cell without a unit is, so
  // such passes take every term in place, cluster by cluster.
  bool finite = true;
  for (const std::vector<double>* v :
       {&tables.outCells, &tables.outTies, &tables.inCells, &tables.inTies})
    for (double x : *v)
      if (!std::isfinite(x)) finite = false;
  // An undirected network meets the units after it by its row cells and
  // those before it by its column cells; where the densities of blocks
  // (j, l) and (l, j) are the same doubles (0/1 ties: whole-number block
  // sums), both kinds are counted together, with the units of l other than
  // i, and the cell part is shared as in a directed network.
  const bool pairsTogether =
      net.pairsOnce && finite && tables.outCells == tables.inCells;
  // The exposures of a unit's cells depend on the unit, not on its cluster
  // alone, but they are the unit's own exposures times those of the
  // clusters: a degree-corrected cell part is the unit's exposures times
  // per-candidate sums over the clusters' exposures (made again after a
  // move), less the unit's own cell with itself in its own cluster, and is
  // summed in that order where the cells could be kept. An undirected
  // network whose blocks (j, l) and (l, j) differ walks every unit.
  const bool cacheCells = finite && !exposed && (!net.pairsOnce || pairsTogether);
  const bool factorCells = finite && exposed && (!net.pairsOnce || pairsTogether);
  std::vector<double> cellPart(K * K);
  std::vector<int> cellPartAt(K, -1);  // the move count it was made at
  int moves = 0;
  // The clusters' exposures with every unit where it is (r K + l), and the
  // sums of candidate j over them, row and column blocks (r K + j).
  std::vector<double> liveOut(afterOut), liveIn(afterIn);
  std::vector<double> rowExposed(factorCells ? K * R : 0),
      colExposed(factorCells ? K * R : 0);
  int factoredAt = -1;
  auto factorClusters = [&]() {
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t j = 0; j < K; ++j) {
        const int sj = setOf[j];
        const double* oc = &tables.outCells[(r * K + j) * K];
        const double* ic = &tables.inCells[(r * K + j) * K];
        const double* eIn = &liveIn[r * K];
        const double* eOut = &liveOut[r * K];
        double row = 0.0, col = 0.0;
        for (std::size_t t = 0; t < S; ++t) {
          if (net.isCounted(sj, t, r))
            for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
              if (eIn[l] > 0) row += eIn[l] * oc[l];
          if (!pairsTogether && net.isCounted(t, sj, r))
            for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
              if (eOut[l] > 0) col += eOut[l] * ic[l];
        }
        rowExposed[r * K + j] = row;
        colExposed[r * K + j] = col;
      }
  };
  // Unit i's cell part in candidate j from those sums.
  auto factoredCells = [&](std::size_t i, int s, int own, int j) {
    double cells = 0.0;
    for (std::size_t r = 0; r < R; ++r) {
      const double eOut = net.outExposure(i, r);
      const double eIn = net.inExposure(i, r);
      const std::size_t at = (r * K + j) * K + own;
      const bool self = net.isCounted(s, s, r);
      cells +=
          eOut * (rowExposed[r * K + j] - (self ? eIn * tables.outCells[at] : 0.0));
      if (!pairsTogether)
        cells +=
            eIn * (colExposed[r * K + j] - (self ? eOut * tables.inCells[at] : 0.0));
    }
    return cells;
  };
  std::vector<std::vector<int>> outTouched(R), inTouched(R);
  std::vector<double> cost(K), size(K, 0.0);
  // Where each unit was when the pass began, and how far each unit's cost
  // may lie from the dense pass's sum of the same terms.
  const std::vector<int> found(clu.begin(), clu.end());
  std::vector<double> radius(n, 0.0);
  std::vector<unsigned char> pending(n, 0);
  const double unitRoundoff = DBL_EPSILON / 2;
  const double roundings = 4.0 * static_cast<double>(K * R) + spareRoundings;
  const double cellsPerUnit = 2.0 * static_cast<double>(n * R) + spareRoundings;

  for (std::size_t i = 0; i < n; ++i) {
    const int s = net.unitSet[i];
    const int own = clu[i];
    std::fill(selfTie.begin(), selfTie.end(), 0.0);
    double squares = 0.0;  // of the values the walk prices (not the diagonal)
    std::fill(relationSquares.begin(), relationSquares.end(), 0.0);
    for (std::size_t r = 0; r < R; ++r) {
      const bool priceSquares = models.of(r).squareCoef != 0;
      // Relations of different models price their squares apart.
      double* ownSquares = Models::mixed ? &relationSquares[r] : &squares;
      double* tOut = &outTies[r * K];
      double* tIn = &inTies[r * K];
      for (int l : outTouched[r]) tOut[l] = 0.0;
      for (int l : inTouched[r]) tIn[l] = 0.0;
      outTouched[r].clear();
      inTouched[r].clear();
      const Adjacency out = net.relations[r].out();
      for (int e = out.start[i]; e < out.start[i + 1]; ++e) {
        const std::size_t k = static_cast<std::size_t>(out.index[e]);
        if (k == i) {
          selfTie[r] = out.valueAt(e);
          continue;
        }
        if (net.pairsOnce && k < i) continue;
        const int l = labels[k];
        if (tOut[l] == 0.0) outTouched[r].push_back(l);
        tOut[l] += out.valueAt(e);
        if (priceSquares && net.isCounted(s, net.unitSet[k], r))
          *ownSquares += out.valueAt(e) * out.valueAt(e);
      }
      // Counted together, the ties with the units before i go with those
      // after it: blocks (j, l) and (l, j) have the same density.
      double* toIn = pairsTogether ? tOut : tIn;
      std::vector<int>& inList = pairsTogether ? outTouched[r] : inTouched[r];
      const Adjacency in = net.relations[r].in();
      for (int e = in.start[i]; e < in.start[i + 1]; ++e) {
        const std::size_t k = static_cast<std::size_t>(in.index[e]);
        if (net.pairsOnce && k >= i) break;  // rows ascend
        if (k == i) continue;
        const int l = labels[k];
        if (toIn[l] == 0.0) inList.push_back(l);
        toIn[l] += in.valueAt(e);
        if (priceSquares && net.isCounted(net.unitSet[k], s, r))
          *ownSquares += in.valueAt(e) * in.valueAt(e);
      }
    }
    // The cell part is at hand when no unit has moved since it was made for
    // this unit's cluster; the ties are then read from the clusters touched.
    const bool cached = (cacheCells && cellPartAt[own] == moves) || factorCells;
    if (factorCells && factoredAt != moves) {
      factorClusters();
      factoredAt = moves;
    }
    if (cached) {
      for (std::size_t r = 0; r < R; ++r) {
        for (std::vector<int>* touched : {&outTouched[r], &inTouched[r]}) {
          std::sort(touched->begin(), touched->end());
          touched->erase(std::unique(touched->begin(), touched->end()),
                         touched->end());
        }
      }
    }
    after[own] -= 1;
    if (exposed) {
      for (std::size_t r = 0; r < R; ++r) {
        const double eOut = net.outExposure(i, r);
        const double eIn = net.inExposure(i, r);
        afterOut[r * K + own] -= eOut;
        afterIn[r * K + own] -= eIn;
        for (std::size_t l = 0; l < K; ++l) {
          const std::size_t at = r * K + l;
          if (pairsTogether) {
            rowCells[at] = eOut * (afterIn[at] + beforeIn[at]);
            colCells[at] = 0.0;
          } else if (net.pairsOnce) {
            rowCells[at] = eOut * afterIn[at];
            colCells[at] = eIn * beforeOut[at];
          } else {
            rowCells[at] = eOut * (afterIn[at] + beforeIn[at]);
            colCells[at] = eIn * (afterOut[at] + beforeOut[at]);
          }
        }
      }
    } else {
      for (std::size_t l = 0; l < K; ++l) {
        if (pairsTogether) {
          rowCells[l] = after[l] + before[l];
          colCells[l] = 0.0;
        } else {
          rowCells[l] = net.pairsOnce ? after[l] : after[l] + before[l];
          colCells[l] = net.pairsOnce ? before[l] : rowCells[l];
        }
      }
    }

    for (int j = cluStart[s]; j < cluStart[s + 1]; ++j) {
      double c = 0.0;
      if (cached) {
        const double cells =
            factorCells ? factoredCells(i, s, own, j) : cellPart[own * K + j];
        const double ties = touchedTies(net, tables, outTies, inTies, outTouched,
                                        inTouched, setOf, s, j);
        c = cells + ties;
        size[j] = cells + std::fabs(ties);
      } else if (finite) {
        SplitCost parts;
        walkCost(net, tables, rowCells, colCells, cellStride, outTies, inTies,
                 cluStart, s, j, parts);
        if (cacheCells) cellPart[own * K + j] = parts.cells;
        c = parts.cells + parts.ties;
        size[j] = parts.cells + std::fabs(parts.ties);
      } else {
        InPlaceCost whole;
        walkCost(net, tables, rowCells, colCells, cellStride, outTies, inTies,
                 cluStart, s, j, whole);
        c = whole.total;
      }
      for (std::size_t r = 0; r < R; ++r) {
        if (diagonale != Same || !net.isCounted(s, s, r)) continue;
        if (!exposed) {
          c += models.of(r).cellTerm(selfTie[r], 1.0, IM.at(j, j, r));
          continue;
        }
        // The diagonal cell exposed e_i^out e_i^in, priced as the walk
        // prices cells.
        const double self = net.outExposure(i, r) * net.inExposure(i, r);
        if (self > 0 || selfTie[r] != 0) {
          double cellCoef, tieCoef;
          models.of(r).passCoefficients(IM.at(j, j, r), cellCoef, tieCoef);
          c += self * cellCoef + selfTie[r] * tieCoef;
        }
      }
      cost[j] = c + weightClusterSize * (-(unitWeights[i] * logProportions[j]));
    }
    if (cacheCells) cellPartAt[own] = moves;

    double best = DBL_MAX;
    int ties = 0;
    int chosen = -1;
    for (int j = cluStart[s]; j < cluStart[s + 1]; ++j) {
      if (cost[j] < best) {
        chosen = j;
        best = cost[j];
        ties = 1;
      } else if (cost[j] == best) {
        ties += 1;
        ++draws;
        if (R::runif(0.0, 1.0) < 1.0 / ties) chosen = j;
      }
    }
    // No candidate at or below DBL_MAX: the unit stays, first in the repair.
    if (chosen < 0) chosen = own;
    if (chosen != own) {
      live[own] -= 1;
      live[chosen] += 1;
      clu[i] = chosen;
      labels.set(i, chosen);
      ++moves;
      if (exposed) {
        for (std::size_t r = 0; r < R; ++r) {
          liveOut[r * K + own] -= net.outExposure(i, r);
          liveOut[r * K + chosen] += net.outExposure(i, r);
          liveIn[r * K + own] -= net.inExposure(i, r);
          liveIn[r * K + chosen] += net.inExposure(i, r);
        }
      }
    }
    before[chosen] += 1;
    if (exposed) {
      for (std::size_t r = 0; r < R; ++r) {
        beforeOut[r * K + chosen] += net.outExposure(i, r);
        beforeIn[r * K + chosen] += net.inExposure(i, r);
      }
    }
    unitCost[i] =
        walkDefines ? best + squaresTerm(models, squares, relationSquares) : best;
    // The sparse sums and the dense pass's cell-by-cell one both lie within
    // their roundings of the real cost; a non-finite cost is the same in both.
    if (!walkDefines && finite && std::isfinite(best) && best != DBL_MAX) {
      radius[i] = unitRoundoff * (roundings * (size[chosen] + std::fabs(best)) +
                                  cellsPerUnit * std::fabs(best)) +
                  DBL_MIN;
      pending[i] = 1;
    }
  }

  // Costs equal but for rounding are told apart by the sum in unit order, for
  // the partition as it stood when the unit was placed.
  const std::vector<int> placed(clu.begin(), clu.end());
  std::vector<double> rowScratch, colScratch;
  auto exact = [&](int u) {
    rowScratch.resize(n * R);
    colScratch.resize(n * R);
    return unitOrderCost(models, net, IM, placed, found, unitWeights, logProportions,
                         diagonale, weightClusterSize, static_cast<std::size_t>(u),
                         placed[u], rowScratch, colScratch);
  };
  for (std::size_t s = 0; s < S; ++s)
    repairSetWithin(clu.begin(), unitCost.begin(), radius, pending, live.begin(),
                    cluStart[s], cluStart[s + 1], net.setStart[s],
                    net.setStart[s + 1], exact);
  if (K > 0) recountClusters(live, cluSet, setSizes, cluSizes, logProportions);
  return draws;
}

}  // namespace

template <class Models>
int sparsePass(const Models& models, const SparseNetwork& net, IntegerVector& clu,
               const NumericVector& unitWeights, const arma::cube& IM,
               const IntegerVector& nClu, const IntegerVector& setSizes,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions) {
  return withTieLabels(clu, IM.n_rows, [&](auto& labels) {
    return passWith(models, net, clu, labels, unitWeights, IM, nClu, setSizes,
                    diagonale, weightClusterSize, cluSet, cluSizes, logProportions);
  });
}

#define SPARSE_PASS(Models)                                                      \
  template int sparsePass<Models>(                                               \
      const Models&, const SparseNetwork&, IntegerVector&, const NumericVector&, \
      const arma::cube&, const IntegerVector&, const IntegerVector&, Diagonale,  \
      double, const IntegerVector&, IntegerVector&, NumericVector&)
SPARSE_PASS(Uniform<Bernoulli>);
SPARSE_PASS(Uniform<Poisson>);
SPARSE_PASS(Uniform<Gaussian>);
SPARSE_PASS(Mixed);
#undef SPARSE_PASS
