// Many local searches in one call, for the fit's search in R: the network is
// prepared once (its bit layout and superblock densities) and each search
// runs from its own start with an L'Ecuyer stream of its own, so that a
// batch of searches gives what one call per start would, whatever the batch.
// A search's best criterion is returned with a radius within which the
// exact one lies (0 where it is exact): the caller sums exactly only the
// criteria it needs to tell apart. `timeLimit`: seconds from the start of
// the call after which every search ends at its next pass (NULL: none); a
// search stopped so is marked `timedOut`.
#include "tessarin.h"

// [[Rcpp::export(name = ".searchBatchRoutine")]]
Rcpp::List searchBatch(
    const arma::cube& M, const Rcpp::IntegerMatrix& starts,
    const tessarin::WeightsArgument& weights, const NumericVector& unitWeights,
    const IntegerVector& setSizes, const IntegerVector& nClu,
    const std::string& diagonal, const double& weightClusterSize,
    const std::string& borderType, const Rcpp::Nullable<arma::cube>& bordersMatLower,
    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper, const int& maxNoImprove,
    const bool& regularize, const double& eps, const Rcpp::List& streams,
    SEXP exposures = R_NilValue, const Rcpp::CharacterVector& tieModel = "bernoulli",
    SEXP timeLimit = R_NilValue) {
  const PassDeadline deadline = passDeadline(timeLimit);
  const CellWeights cellWeights = cellWeightsOf(weights, M);
  return withDenseRelationModels(
      relationTieModels(tieModel, M.n_slices), exposures, M,
      [&](const auto& models) {
        Estimation estimation =
            optionsFor(models, diagonal, borderType, regularize, eps);
        checkClusterCounts(nClu, setSizes, true);
        const int nClusters = totalClusters(nClu);
        const IntegerVector cluSet = cluSetFromCounts(nClu, nClusters);
        const R_xlen_t nStarts = starts.ncol();
        checkStreamCount(nStarts, streams);
        std::vector<IntegerVector> clus(nStarts);
        for (R_xlen_t s = 0; s < nStarts; ++s) {
          clus[s] = IntegerVector(starts.column(s));
          checkOptimisationLayout(M, clus[s], cellWeights, unitWeights, setSizes,
                                  nClu);
          countClusterSizes(clus[s], nClusters);
        }
        checkTieDomain(models, M);
        const BitLayout bits = buildBitLayout(M, cellWeights);
        prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                          bordersSeperateLower, bordersSeperateUpper, estimation,
                          &bits);

        return searchEachStart(
            clus, starts.nrow(), streams, [&](const IntegerVector& clu) {
              const IntegerVector cluSizes = countClusterSizes(clu, nClusters);
              const NumericVector logProportions =
                  computeLogProportions(cluSizes, cluSet, setSizes);
              return optimisePartition(models, M, clu, cellWeights, unitWeights,
                                       setSizes, nClu, weightClusterSize,
                                       maxNoImprove, estimation, cluSet, cluSizes,
                                       logProportions, bits, false, deadline);
            });
      });
}

void checkStreamCount(R_xlen_t nStarts, const Rcpp::List& streams) {
  if (streams.size() != nStarts)
    Rcpp::stop("Invalid argument: %i starts but %i streams",
               static_cast<int>(nStarts), static_cast<int>(streams.size()));
}
