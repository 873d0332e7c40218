// The three operations that R reaches through .Call: block densities of a
// partition, the optimisation of a partition, and the criterion of a partition.
#include "tessarin.h"

// Every argument is taken by const reference: the generated wrapper converts
// those when it starts, in argument order, but converts a by-value argument
// only at the call, after all the others, so a bad value there would be
// reported in place of an earlier argument's.

// [[Rcpp::export(name = ".meanByBlocksRoutine")]]
Rcpp::List meanByBlocks(const arma::cube& M, const IntegerVector& clu,
                        const IntegerVector& nClu, const IntegerVector& setSizes,
                        const std::string& diagonal, const std::string& borderType,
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
  checkClusterCounts(nClu, setSizes, true);
  const int nClusters = totalClusters(nClu);
  const IntegerVector cluSet = cluSetFromCounts(nClu, nClusters);
  IntegerVector cluSizes = countClusterSizes(clu, nClusters);
  NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);
  checkOptimisationLayout(M, clu, weights, unitWeights, setSizes, nClu);

  // A 0/1 network is packed a bit per cell once; the superblock densities
  // and the search read it.
  const BitLayout bits = buildBitLayout(M, weights);
  prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper, estimation, &bits);
  const SearchOutcome outcome = optimisePartition<Bernoulli>(
      M, clu, weights, unitWeights, setSizes, nClu, weightClusterSize, maxNoImprove,
      estimation, cluSet, cluSizes, logProportions, bits);
  return Rcpp::List::create(Rcpp::Named("bestCf") = outcome.bestCf,
                            Rcpp::Named("bestClu") = outcome.bestClu,
                            Rcpp::Named("IM") = outcome.IM);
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
  const NumericVector logProportions =
      computeLogProportions(cluSizes, cluSet, setSizes);

  prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper, estimation);

  arma::cube IM;
  arma::mat meansByCluDiag;
  estimateDensities(M, estimation, clu, nCluPerSet, IM, meansByCluDiag);
  return criterialFunction<Bernoulli>(M, clu, weights, unitWeights, IM,
                                      meansByCluDiag, estimation.diagonale,
                                      logProportions, weightClusterSize);
}
