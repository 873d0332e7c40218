// The reassignment pass over a sparse network: every unit to the cheapest
// cluster of its set, exact ties broken at random, then the repair of
// clusters left empty and the recount, as the dense pass does.
//
// The cost of unit i in candidate j sums, over the clusters l with units
// other than i, the terms of i's cells with those units: with T the sum of
// i's ties to l and N the number of those units, the N cells of block (j, l)
// add -(T log mu + (N - T) log(1 - mu)) = N (-log(1 - mu)) + T (log(1 - mu)
// - log mu), and likewise i's column with block (l, j). T comes from i's
// adjacency lists and N from the cluster sizes, so a unit costs O(its ties +
// K R) per candidate. A density of 0 or 1 (or NaN) that a cell meets makes
// the cost infinite or not a number here as cell by cell, so such a
// candidate is never chosen either way.
#include <algorithm>
#include <cfloat>

#include "tessarin.h"

namespace {

// -log(1 - mu) and log(1 - mu) - log(mu) of every block, row and column
// direction, laid out so that a candidate reads its clusters in a run.
struct PassTables {
  std::size_t K;
  std::vector<double> outCells, outTies, inCells, inTies;
  PassTables(const arma::cube& IM, std::size_t nRelations)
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
          outCells[at] = -std::log(1 - row);
          outTies[at] = std::log(1 - row) - std::log(row);
          inCells[at] = -std::log(1 - col);
          inTies[at] = std::log(1 - col) - std::log(col);
        }
  }
};

// The same repair as the dense pass: the empty clusters of a set are
// refilled with its worst-placed units that can leave their clusters.
void repairEmptyClusters(IntegerVector& clu, std::vector<double>& unitCost,
                         IntegerVector& sizes, int firstCluster, int endCluster,
                         int firstUnit, int endUnit) {
  std::vector<bool> stuck(endUnit > firstUnit ? endUnit - firstUnit : 0, false);
  for (;;) {
    int empty = -1;
    for (int c = firstCluster; c < endCluster; ++c) {
      if (sizes[c] == 0) {
        empty = c;
        break;
      }
    }
    if (empty < 0) return;
    int worst = -1;
    for (int u = firstUnit; u < endUnit; ++u) {
      if (stuck[u - firstUnit]) continue;
      if (worst < 0 || unitCost[u] > unitCost[worst]) worst = u;
    }
    if (worst < 0) return;
    if (sizes[clu[worst]] <= 1) {
      unitCost[worst] = -1.0;
      stuck[worst - firstUnit] = true;
      continue;
    }
    sizes[clu[worst]] -= 1;
    sizes[empty] += 1;
    clu[worst] = empty;
    unitCost[worst] = 0.0;
  }
}

}  // namespace

int sparsePass(const SparseNetwork& net, IntegerVector& clu,
               const NumericVector& unitWeights, const arma::cube& IM,
               const IntegerVector& nClu, const IntegerVector& setSizes,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions) {
  const std::size_t n = net.n;
  const std::size_t R = net.nRelations;
  const std::size_t S = net.nSets;
  const std::size_t K = IM.n_rows;
  const PassTables tables(IM, R);
  std::vector<int> cluStart(S + 1, 0);
  for (std::size_t s = 0; s < S; ++s) cluStart[s + 1] = cluStart[s] + nClu[s];

  // Cluster sizes as the pass changes them: a unit sees the units before it
  // where they have been put. An undirected network counts unit i's row
  // cells with the units after it and its column cells with those before
  // it, so these are counted apart: `after` (still where the pass found
  // them) and `before` (where the pass put them).
  IntegerVector live(static_cast<R_xlen_t>(K));
  for (std::size_t u = 0; u < n; ++u) live[clu[u]] += 1;
  std::vector<double> after(live.begin(), live.end()), before(K, 0.0);
  std::vector<double> rowCells(K), colCells(K);
  std::vector<double> outTies(K * R, 0.0), inTies(K * R, 0.0), selfTie(R, 0.0);
  std::vector<double> unitCost(n, 0.0);
  int draws = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const int s = net.unitSet[i];
    const int own = clu[i];
    std::fill(outTies.begin(), outTies.end(), 0.0);
    std::fill(inTies.begin(), inTies.end(), 0.0);
    std::fill(selfTie.begin(), selfTie.end(), 0.0);
    for (std::size_t r = 0; r < R; ++r) {
      const Adjacency out = net.relations[r].out();
      for (int e = out.start[i]; e < out.start[i + 1]; ++e) {
        const std::size_t k = static_cast<std::size_t>(out.index[e]);
        if (k == i) {
          selfTie[r] = out.valueAt(e);
          continue;
        }
        if (net.pairsOnce && k < i) continue;
        outTies[r * K + clu[k]] += out.valueAt(e);
      }
      const Adjacency in = net.relations[r].in();
      for (int e = in.start[i]; e < in.start[i + 1]; ++e) {
        const std::size_t k = static_cast<std::size_t>(in.index[e]);
        if (net.pairsOnce && k >= i) break;  // rows ascend
        if (k != i) inTies[r * K + clu[k]] += in.valueAt(e);
      }
    }
    after[own] -= 1;
    for (std::size_t l = 0; l < K; ++l) {
      rowCells[l] = net.pairsOnce ? after[l] : after[l] + before[l];
      colCells[l] = net.pairsOnce ? before[l] : rowCells[l];
    }

    double best = DBL_MAX;
    int ties = 0;
    int chosen = -1;
    for (int j = cluStart[s]; j < cluStart[s + 1]; ++j) {
      double cost = 0.0;
      for (std::size_t r = 0; r < R; ++r) {
        const std::size_t row = (r * K + j) * K;
        const double* oc = &tables.outCells[row];
        const double* ot = &tables.outTies[row];
        const double* ic = &tables.inCells[row];
        const double* it = &tables.inTies[row];
        const double* tOut = &outTies[r * K];
        const double* tIn = &inTies[r * K];
        for (std::size_t t = 0; t < S; ++t) {
          if (net.isCounted(s, t, r)) {
            for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
              if (rowCells[l] > 0) cost += rowCells[l] * oc[l] + tOut[l] * ot[l];
          }
          if (net.isCounted(t, s, r)) {
            for (int l = cluStart[t]; l < cluStart[t + 1]; ++l)
              if (colCells[l] > 0) cost += colCells[l] * ic[l] + tIn[l] * it[l];
          }
        }
        if (diagonale == Same && net.isCounted(s, s, r))
          cost += cellTerm(selfTie[r], 1.0, IM.at(j, j, r));
      }
      cost += weightClusterSize * (-(unitWeights[i] * logProportions[j]));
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
    // No candidate at or below DBL_MAX: the unit stays, first in the repair.
    if (chosen < 0) chosen = own;
    if (chosen != own) {
      live[own] -= 1;
      live[chosen] += 1;
      clu[i] = chosen;
    }
    before[chosen] += 1;
    unitCost[i] = best;
  }

  for (std::size_t s = 0; s < S; ++s)
    repairEmptyClusters(clu, unitCost, live, cluStart[s], cluStart[s + 1],
                        net.setStart[s], net.setStart[s + 1]);
  if (K > 0) recountClusters(live, cluSet, setSizes, cluSizes, logProportions);
  return draws;
}
