// What every operation derives once per call before it estimates densities:
// the options, the density bounds and the densities between whole sets.
#include "tessarin.h"

// The keywords come first: a bad one stops the call before anything else.
Estimation parseOptions(const std::string& diagonal, const std::string& borderType,
                        bool regularize, double eps) {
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
                       Estimation& estimation, const BitLayout* bits) {
  assembleBorders(estimation.diagonale, estimation.border, bordersMatLower,
                  bordersMatUpper, bordersSeperateLower, bordersSeperateUpper,
                  nClusters, M.n_slices, estimation.bordersMat,
                  estimation.bordersSeperate);
  const arma::uword nSets = static_cast<arma::uword>(setSizes.size());
  estimation.superblockMeans.zeros(nSets, nSets, M.n_slices);
  estimation.superblockDiagMeans.zeros(nSets, M.n_slices);
  // Counted from the bits of a 0/1 network: the same whole-number sums.
  if (bits != nullptr && bits->built && !estimation.exposures.given()) {
    superblockMeansFromBits(*bits, setSizes, estimation.diagonale,
                            estimation.superblockMeans,
                            estimation.superblockDiagMeans);
  } else {
    superblockMeansFun(M, setSizes, estimation.diagonale, estimation.superblockMeans,
                       estimation.superblockDiagMeans, estimation.exposures);
  }
}

void estimateDensities(const arma::cube& M, const Estimation& estimation,
                       const IntegerVector& clu, const IntegerVector& nClu,
                       arma::cube& IM, arma::mat& meansByCluDiag) {
  meansByBlocks(M, IM, clu, nClu, meansByCluDiag, estimation.superblockMeans,
                estimation.superblockDiagMeans, estimation.border,
                estimation.bordersMat, estimation.bordersSeperate,
                estimation.diagonale, estimation.regularize, estimation.eps,
                estimation.rule, estimation.exposures);
}
