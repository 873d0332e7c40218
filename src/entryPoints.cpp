// The three operations that R reaches through .Call: block densities of a
// partition, the optimisation of a partition, and the criterion of a partition.
#include "tessarin.h"

namespace {

void computeSuperblockMeans(const arma::cube& M, const IntegerVector& setSizes,
                            Diagonale diagonale, arma::cube& superblockMeans,
                            arma::mat& superblockDiagMeans) {
  const arma::uword nSets = static_cast<arma::uword>(setSizes.size());
  superblockMeans.zeros(nSets, nSets, M.n_slices);
  superblockDiagMeans.zeros(nSets, M.n_slices);
  superblockMeansFun(M, setSizes, diagonale, superblockMeans, superblockDiagMeans);
}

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
  const Diagonale diagonale = getDiagonale(diagonal);
  const BorderType border = getBorderType(borderType);
  checkClusterCounts(nClu, setSizes, false);
  const int nClusters = totalClusters(nClu);

  CubeBorders bordersMat;
  MatBorders bordersSeperate;
  assembleBorders(diagonale, border, bordersMatLower, bordersMatUpper,
                  bordersSeperateLower, bordersSeperateUpper, nClusters,
                  M.n_slices, bordersMat, bordersSeperate);

  arma::cube superblockMeans;
  arma::mat superblockDiagMeans;
  computeSuperblockMeans(M, setSizes, diagonale, superblockMeans, superblockDiagMeans);

  arma::cube IM;
  arma::mat meansByCluDiag;
  meansByBlocks(M, IM, clu, nClu, meansByCluDiag, superblockMeans,
                superblockDiagMeans, border, bordersMat, bordersSeperate,
                diagonale, regularize, eps);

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
  const Diagonale diagonale = getDiagonale(diagonal);
  const BorderType border = getBorderType(borderType);

  checkClusterCounts(nClu, setSizes, true);
  const int nClusters = totalClusters(nClu);
  const IntegerVector cluSet = cluSetFromCounts(nClu, nClusters);
  IntegerVector cluSizes = countClusterSizes(clu, nClusters);
  NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);
  checkOptimisationLayout(M, clu, weights, unitWeights, setSizes, nClu);

  CubeBorders bordersMat;
  MatBorders bordersSeperate;
  assembleBorders(diagonale, border, bordersMatLower, bordersMatUpper,
                  bordersSeperateLower, bordersSeperateUpper, nClusters,
                  M.n_slices, bordersMat, bordersSeperate);

  arma::cube superblockMeans;
  arma::mat superblockDiagMeans;
  computeSuperblockMeans(M, setSizes, diagonale, superblockMeans, superblockDiagMeans);

  // The passes read every unit's row from a layout made once per call; no
  // pass, no layout.
  const CellLayout layout = maxNoImprove >= 0
                                ? buildCellLayout(M, weights, diagonale)
                                : CellLayout();

  IntegerVector partition = Rcpp::clone(clu);
  arma::cube IM;
  arma::mat meansByCluDiag;
  meansByBlocks(M, IM, partition, nClu, meansByCluDiag, superblockMeans,
                superblockDiagMeans, border, bordersMat, bordersSeperate,
                diagonale, regularize, eps);
  double bestCf = criterialFunction(M, partition, weights, unitWeights, IM,
                                    meansByCluDiag, diagonale, logProportions,
                                    weightClusterSize, layout);
  IntegerVector bestClu = Rcpp::clone(partition);

  // A missing maxNoImprove is R's smallest integer, so no pass runs.
  for (long long sinceImprovement = 0; maxNoImprove >= sinceImprovement;) {
    Rcpp::checkUserInterrupt();
    setGroups(M, partition, weights, unitWeights, IM, nClu, setSizes,
              meansByCluDiag, diagonale, weightClusterSize, cluSet, cluSizes,
              logProportions, layout);
    meansByBlocks(M, IM, partition, nClu, meansByCluDiag, superblockMeans,
                  superblockDiagMeans, border, bordersMat, bordersSeperate,
                  diagonale, regularize, eps);
    const double cf = criterialFunction(M, partition, weights, unitWeights, IM,
                                        meansByCluDiag, diagonale,
                                        logProportions, weightClusterSize,
                                        layout);
    ++sinceImprovement;
    if (cf < bestCf) {
      bestClu = Rcpp::clone(partition);
      bestCf = cf;
      sinceImprovement = 0;
    }
  }

  meansByBlocks(M, IM, bestClu, nClu, meansByCluDiag, superblockMeans,
                superblockDiagMeans, border, bordersMat, bordersSeperate,
                diagonale, regularize, eps);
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
  const Diagonale diagonale = getDiagonale(diagonal);
  const BorderType border = getBorderType(borderType);
  checkClusterTotal(nClusters);

  const IntegerVector setBounds = runningSums(setSizes);
  IntegerVector cluSet;
  IntegerVector cluSizes;
  cluSetFromPartition(clu, setBounds, nClusters, cluSet, cluSizes);
  const IntegerVector nCluPerSet =
      countClustersPerSet(cluSet, static_cast<int>(setSizes.size()));
  const NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);

  CubeBorders bordersMat;
  MatBorders bordersSeperate;
  assembleBorders(diagonale, border, bordersMatLower, bordersMatUpper,
                  bordersSeperateLower, bordersSeperateUpper, nClusters,
                  M.n_slices, bordersMat, bordersSeperate);

  arma::cube superblockMeans;
  arma::mat superblockDiagMeans;
  computeSuperblockMeans(M, setSizes, diagonale, superblockMeans, superblockDiagMeans);

  arma::cube IM;
  arma::mat meansByCluDiag;
  meansByBlocks(M, IM, clu, nCluPerSet, meansByCluDiag, superblockMeans,
                superblockDiagMeans, border, bordersMat, bordersSeperate,
                diagonale, regularize, eps);
  return criterialFunction(M, clu, weights, unitWeights, IM, meansByCluDiag,
                           diagonale, logProportions, weightClusterSize);
}
