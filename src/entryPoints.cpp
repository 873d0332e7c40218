// The three operations that R reaches through .Call: block densities of a
// partition, the optimisation of a partition, and the criterion of a partition.
#include "tessarin.h"

namespace {

// What every operation derives, once per call, before it estimates the
// densities of a partition: the options, the density bounds and the
// densities between whole sets.
struct Estimation {
  Diagonale diagonale;
  BorderType border;
  bool regularize;
  double eps;
  CubeBorders bordersMat;
  MatBorders bordersSeperate;
  arma::cube superblockMeans;
  arma::mat superblockDiagMeans;
};

// The keywords come first: a bad one stops the call before anything else.
Estimation parseOptions(const std::string& diagonal,
                        const std::string& borderType, bool regularize,
                        double eps) {
  Estimation estimation;
  estimation.diagonale = getDiagonale(diagonal);
  estimation.border = getBorderType(borderType);
  estimation.regularize = regularize;
  estimation.eps = eps;
  return estimation;
}

void prepareEstimation(const arma::cube& M, const IntegerVector& setSizes,
                       int nClusters,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                       Estimation& estimation) {
  assembleBorders(estimation.diagonale, estimation.border, bordersMatLower,
                  bordersMatUpper, bordersSeperateLower, bordersSeperateUpper,
                  nClusters, M.n_slices, estimation.bordersMat,
                  estimation.bordersSeperate);
  const arma::uword nSets = static_cast<arma::uword>(setSizes.size());
  estimation.superblockMeans.zeros(nSets, nSets, M.n_slices);
  estimation.superblockDiagMeans.zeros(nSets, M.n_slices);
  superblockMeansFun(M, setSizes, estimation.diagonale,
                     estimation.superblockMeans, estimation.superblockDiagMeans);
}

void estimateDensities(const arma::cube& M, const Estimation& estimation,
                       const IntegerVector& clu, const IntegerVector& nClu,
                       arma::cube& IM, arma::mat& meansByCluDiag) {
  meansByBlocks(M, IM, clu, nClu, meansByCluDiag, estimation.superblockMeans,
                estimation.superblockDiagMeans, estimation.border,
                estimation.bordersMat, estimation.bordersSeperate,
                estimation.diagonale, estimation.regularize, estimation.eps);
}

SEXP checkInterruptInR(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// R's own check, run under unwind protection: an interrupt reaches R as an
// interrupt and an expired time limit (setTimeLimit) as R's error, as they
// would in R code, after the C++ frames have been unwound.
void checkInterrupt() { Rcpp::unwindProtect(&checkInterruptInR, nullptr); }

}  // namespace

// Every argument is taken by const reference: the generated wrapper converts
// those when it starts, in argument order, but converts a by-value argument
// only at the call, after all the others, so a bad value there would be
// reported in place of an earlier argument's.

// [[Rcpp::export(name = ".meanByBlocksRoutine")]]
Rcpp::List meanByBlocks(const arma::cube& M, const IntegerVector& clu,
                        const IntegerVector& nClu,
                        const IntegerVector& setSizes, const std::string& diagonal,
                        const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                        const bool& regularize, const double& eps) {
  Estimation estimation = parseOptions(diagonal, borderType, regularize, eps);
  checkClusterCounts(nClu, setSizes, false);
  prepareEstimation(M, setSizes, totalClusters(nClu), bordersMatLower,
                    bordersMatUpper, bordersSeperateLower, bordersSeperateUpper,
                    estimation);

  arma::cube IM;
  arma::mat meansByCluDiag;
  estimateDensities(M, estimation, clu, nClu, IM, meansByCluDiag);

  if (meansByCluDiag.n_elem > 0)
    return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM,
                              Rcpp::Named("meansByCluDiag") = meansByCluDiag);
  return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM);
}

// [[Rcpp::export(name = ".kmBlockRoutine")]]
Rcpp::List kmBlock(const arma::cube& M, const IntegerVector& clu,
                   const arma::cube& weights, const NumericVector& unitWeights,
                   const IntegerVector& setSizes, const IntegerVector& nClu,
                   const std::string& diagonal, const double& weightClusterSize,
                   const std::string& borderType,
                   const Rcpp::Nullable<arma::cube>& bordersMatLower,
                   const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                   const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                   const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                   const int& maxNoImprove, const bool& regularize,
                   const double& eps) {
  Estimation estimation = parseOptions(diagonal, borderType, regularize, eps);
  const Diagonale diagonale = estimation.diagonale;

  checkClusterCounts(nClu, setSizes, true);
  const int nClusters = totalClusters(nClu);
  const IntegerVector cluSet = cluSetFromCounts(nClu, nClusters);
  IntegerVector cluSizes = countClusterSizes(clu, nClusters);
  NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);
  checkOptimisationLayout(M, clu, weights, unitWeights, setSizes, nClu);

  prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper, estimation);

  // The passes read every unit's row from a layout made once per call; no
  // pass, no layout.
  const CellLayout layout = maxNoImprove >= 0
                                ? buildCellLayout(M, weights, diagonale)
                                : CellLayout();

  IntegerVector partition = Rcpp::clone(clu);
  arma::cube IM;
  arma::mat meansByCluDiag;
  estimateDensities(M, estimation, partition, nClu, IM, meansByCluDiag);

  // The one choice between the plain and the fast code, which give the same
  // sums: made once, since the passes keep what it checks.
  const bool fast = fastPathHolds(M, partition, weights, unitWeights, IM, nClu,
                                  setSizes, meansByCluDiag, diagonale, cluSet,
                                  logProportions, layout);
  auto criterion = [&]() {
    return fast ? criterialFunctionFast(M, partition, weights, unitWeights, IM,
                                        meansByCluDiag, diagonale, logProportions,
                                        weightClusterSize, layout)
                : criterialFunction(M, partition, weights, unitWeights, IM,
                                    meansByCluDiag, diagonale, logProportions,
                                    weightClusterSize);
  };
  auto pass = [&]() {
    if (fast) {
      setGroupsFast(M, partition, weights, unitWeights, IM, nClu, setSizes,
                    meansByCluDiag, diagonale, weightClusterSize, cluSet, cluSizes,
                    logProportions, layout);
    } else {
      setGroups(M, partition, weights, unitWeights, IM, nClu, setSizes,
                meansByCluDiag, diagonale, weightClusterSize, cluSet, cluSizes,
                logProportions);
    }
  };

  double bestCf = criterion();
  IntegerVector bestClu = Rcpp::clone(partition);

  // A missing maxNoImprove is R's smallest integer, so no pass runs.
  for (long long sinceImprovement = 0; maxNoImprove >= sinceImprovement;) {
    checkInterrupt();
    pass();
    estimateDensities(M, estimation, partition, nClu, IM, meansByCluDiag);
    const double cf = criterion();
    ++sinceImprovement;
    if (cf < bestCf) {
      bestClu = Rcpp::clone(partition);
      bestCf = cf;
      sinceImprovement = 0;
    }
  }

  estimateDensities(M, estimation, bestClu, nClu, IM, meansByCluDiag);
  return Rcpp::List::create(Rcpp::Named("bestCf") = bestCf,
                            Rcpp::Named("bestClu") = bestClu,
                            Rcpp::Named("IM") = IM);
}

// [[Rcpp::export(name = ".critFunctionRoutine")]]
double critFunction(const arma::cube& M, const IntegerVector& clu,
                    const arma::cube& weights, const NumericVector& unitWeights,
                    const int& nClusters, const IntegerVector& setSizes,
                    const double& weightClusterSize, const std::string& diagonal,
                    const std::string& borderType,
                    const Rcpp::Nullable<arma::cube>& bordersMatLower,
                    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                    const bool& regularize, const double& eps) {
  Estimation estimation = parseOptions(diagonal, borderType, regularize, eps);
  checkClusterTotal(nClusters);

  const IntegerVector setBounds = runningSums(setSizes);
  IntegerVector cluSet;
  IntegerVector cluSizes;
  cluSetFromPartition(clu, setBounds, nClusters, cluSet, cluSizes);
  const IntegerVector nCluPerSet =
      countClustersPerSet(cluSet, static_cast<int>(setSizes.size()));
  const NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);

  prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper, estimation);

  arma::cube IM;
  arma::mat meansByCluDiag;
  estimateDensities(M, estimation, clu, nCluPerSet, IM, meansByCluDiag);
  return criterialFunction(M, clu, weights, unitWeights, IM, meansByCluDiag,
                           estimation.diagonale, logProportions,
                           weightClusterSize);
}
