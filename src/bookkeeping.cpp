// Set and cluster bookkeeping: bounds, cluster-to-set maps, sizes and log
// proportions, the layout checks that keep later reads inside the arrays, and
// the repair of clusters a pass leaves empty.
#include <climits>

#include "tessarin.h"

int totalClusters(const IntegerVector& nClu) {
  int total = 0;
  for (R_xlen_t s = 0; s < nClu.size(); ++s) {
    if (nClu[s] == NA_INTEGER) return NA_INTEGER;
    total += nClu[s];
  }
  return total;
}

// Summed in 64 bits: a running sum that no R integer can hold is as unknown
// as one after a missing count, and so are the bounds after it.
IntegerVector runningSums(const IntegerVector& counts) {
  IntegerVector bounds(counts.size());
  long long total = 0;
  bool missing = false;
  for (R_xlen_t s = 0; s < counts.size(); ++s) {
    if (!missing && counts[s] != NA_INTEGER) {
      total += counts[s];
      missing = total > INT_MAX || total <= INT_MIN;
    } else {
      missing = true;
    }
    bounds(s) = missing ? NA_INTEGER : static_cast<int>(total);
  }
  return bounds;
}

IntegerVector cluSetFromCounts(const IntegerVector& nClu, int nClusters) {
  IntegerVector cluSet(nClusters);
  int c = 0;
  for (R_xlen_t s = 0; s < nClu.size(); ++s) {
    for (int m = 0; m < nClu[s]; ++m, ++c) cluSet(c) = static_cast<int>(s);
  }
  return cluSet;
}

// The last unit of a cluster decides its set; an unused cluster stays in set 0.
void cluSetFromPartition(const IntegerVector& clu, const IntegerVector& setBounds,
                         int nClusters, IntegerVector& cluSet,
                         IntegerVector& cluSizes) {
  cluSet = IntegerVector(nClusters);
  cluSizes = IntegerVector(nClusters);
  int s = 0;
  for (R_xlen_t u = 0; u < clu.size(); ++u) {
    cluSizes(clu[u]) += 1;
    if (setBounds(s) == u) ++s;
    cluSet(clu[u]) = s;
  }
}

IntegerVector countClusterSizes(const IntegerVector& clu, int nClusters) {
  IntegerVector cluSizes(nClusters);
  for (R_xlen_t u = 0; u < clu.size(); ++u) cluSizes(clu[u]) += 1;
  return cluSizes;
}

IntegerVector countClustersPerSet(const IntegerVector& cluSet, int nSets) {
  IntegerVector nCluPerSet(nSets);
  for (R_xlen_t c = 0; c < cluSet.size(); ++c) nCluPerSet(cluSet[c]) += 1;
  return nCluPerSet;
}

// ln(size / size of the cluster's set) for every cluster; an empty cluster
// gets -Inf.
void fillLogProportions(const IntegerVector& cluSizes, const IntegerVector& cluSet,
                        const IntegerVector& setSizes,
                        NumericVector& logProportions) {
  for (R_xlen_t c = 0; c < cluSizes.size(); ++c) {
    const double setSize = static_cast<double>(setSizes(cluSet(c)));
    logProportions(c) = std::log(static_cast<double>(cluSizes(c)) / setSize);
  }
}

NumericVector computeLogProportions(const IntegerVector& cluSizes,
                                    const IntegerVector& cluSet,
                                    const IntegerVector& setSizes) {
  NumericVector logProportions(cluSizes.size());
  fillLogProportions(cluSizes, cluSet, setSizes, logProportions);
  return logProportions;
}

// After a pass: its new sizes, and log proportions rewritten in place.
void recountClusters(const IntegerVector& newCluSizes, const IntegerVector& cluSet,
                     const IntegerVector& setSizes, IntegerVector& cluSizes,
                     NumericVector& logProportions) {
  for (R_xlen_t c = 0; c < newCluSizes.size(); ++c) cluSizes(c) = newCluSizes(c);
  fillLogProportions(cluSizes, cluSet, setSizes, logProportions);
}

int belongsTo(const int& x, const IntegerVector& bounds) {
  for (R_xlen_t i = 0; i < bounds.size(); ++i) {
    if (x < bounds[i]) return static_cast<int>(i);
  }
  int total = 0;
  for (R_xlen_t i = 0; i < bounds.size(); ++i) {
    if (bounds[i] == NA_INTEGER) return NA_INTEGER;
    total += bounds[i];
  }
  return total;
}

// Cluster counts size every per-cluster array and decide, by a walk over
// them, which set's superblock density a cluster is estimated against. A
// missing, zero or negative count, or a count for a set that does not exist,
// would size the arrays wrongly or send a cluster to another set's superblock.
void checkClusterCounts(const IntegerVector& nClu, const IntegerVector& setSizes,
                        bool oneCountPerSet) {
  if (oneCountPerSet ? nClu.size() != setSizes.size()
                     : nClu.size() > setSizes.size()) {
    Rcpp::stop(
        "Invalid argument: nClu has %i entries but setSizes has %i; "
        "give one cluster count per set",
        static_cast<int>(nClu.size()), static_cast<int>(setSizes.size()));
  }
  long long total = 0;
  for (R_xlen_t s = 0; s < nClu.size(); ++s) {
    if (nClu[s] == NA_INTEGER)
      Rcpp::stop(
          "Invalid argument: nClu[%i] is missing (NA); cluster counts "
          "must be whole numbers of at least 1",
          static_cast<int>(s + 1));
    if (nClu[s] < 1)
      Rcpp::stop(
          "Invalid argument: nClu[%i] is %i; cluster counts must be at "
          "least 1",
          static_cast<int>(s + 1), nClu[s]);
    total += nClu[s];
  }
  if (total > INT_MAX)
    Rcpp::stop(
        "Invalid argument: nClu adds up to %.0f clusters, more than "
        "can be indexed",
        static_cast<double>(total));
}

void checkClusterTotal(int nClusters) {
  if (nClusters == NA_INTEGER || nClusters < 0)
    Rcpp::stop(
        "Invalid argument: nClusters must be a count of at least 0, "
        "not %s",
        nClusters == NA_INTEGER ? std::string("NA") : tfm::format("%i", nClusters));
}

// The reassignment pass reads every unit's row and column of M and weights,
// and its repair needs every set to have at least as many units as clusters.
void checkOptimisationLayout(const arma::cube& M, const IntegerVector& clu,
                             const CellWeights& weights,
                             const NumericVector& unitWeights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nClu) {
  const long long n = M.n_rows;
  if (M.n_cols != M.n_rows)
    Rcpp::stop(
        "Invalid argument: M must have as many columns as rows, "
        "but it is %u x %u x %u",
        M.n_rows, M.n_cols, M.n_slices);
  if (clu.size() != n)
    Rcpp::stop("Invalid argument: clu has %i entries but M has %i units",
               static_cast<int>(clu.size()), static_cast<int>(n));
  if (!weights.covers(M.n_rows, M.n_cols, M.n_slices))
    Rcpp::stop(
        "Invalid argument: weights is %u x %u x %u but must be at least "
        "as large as M (%u x %u x %u)",
        weights.array().n_rows, weights.array().n_cols, weights.array().n_slices,
        M.n_rows, M.n_cols, M.n_slices);
  if (unitWeights.size() < n)
    Rcpp::stop("Invalid argument: unitWeights has %i entries but M has %i units",
               static_cast<int>(unitWeights.size()), static_cast<int>(n));
  long long total = 0;
  for (R_xlen_t s = 0; s < setSizes.size(); ++s) {
    if (setSizes[s] == NA_INTEGER || setSizes[s] < 1)
      Rcpp::stop(
          "Invalid argument: setSizes[%i] is %s; set sizes must be at "
          "least 1",
          static_cast<int>(s + 1),
          setSizes[s] == NA_INTEGER ? std::string("NA")
                                    : tfm::format("%i", setSizes[s]));
    if (setSizes[s] < nClu[s])
      Rcpp::stop(
          "Invalid argument: set %i has %i units but %i clusters; a set "
          "needs at least as many units as clusters",
          static_cast<int>(s + 1), setSizes[s], nClu[s]);
    total += setSizes[s];
  }
  if (total != n)
    Rcpp::stop("Invalid argument: setSizes add up to %.0f units but M has %i",
               static_cast<double>(total), static_cast<int>(n));
}

// Refills the empty clusters of one set with its worst-placed units (the
// units' costs in their clusters), in every pass of either engine. A unit
// alone in its cluster cannot leave it and is passed over from then on; when
// no unit of the set is left to move, the remaining clusters stay empty.
void repairEmptyClusters(IntegerVector& clu, NumericVector& unitCost,
                         IntegerVector& newCluSizes, int firstCluster,
                         int endCluster, int firstUnit, int endUnit) {
  std::vector<bool> stuck(endUnit > firstUnit ? endUnit - firstUnit : 0, false);
  for (;;) {
    int empty = -1;
    for (int c = firstCluster; c < endCluster; ++c) {
      if (newCluSizes(c) == 0) {
        empty = c;
        break;
      }
    }
    if (empty < 0) return;

    int worst = -1;
    for (int u = firstUnit; u < endUnit; ++u) {
      const double cost = unitCost(u);
      if (stuck[u - firstUnit]) continue;
      if (worst < 0 || cost > unitCost(worst)) worst = u;
    }
    if (worst < 0) return;

    if (newCluSizes(clu(worst)) <= 1) {
      unitCost(worst) = -1.0;
      stuck[worst - firstUnit] = true;
      continue;
    }
    newCluSizes(clu(worst)) -= 1;
    newCluSizes(empty) += 1;
    clu(worst) = empty;
    unitCost(worst) = 0.0;
  }
}
