// The three operations that R reaches through .Call: block densities of a
// partition, the optimisation of a partition, and the criterion of a partition,
// all three of the Bernoulli model; and the same three of any tie model, named
// by the last argument, for the R functions.
#include "tessarin.h"

// Every argument is taken by const reference: the generated wrapper converts
// those when it starts, in argument order, but converts a by-value argument
// only at the call, after all the others, so a bad value there would be
// reported in place of an earlier argument's.

namespace {

// Each operation for one tie model: the keywords, then the layout, then the
// tie values the model reads.
template <class Models>
Rcpp::List meanByBlocksOf(const Models& models, const arma::cube& M,
                          const IntegerVector& clu, const IntegerVector& nClu,
                          const IntegerVector& setSizes, const std::string& diagonal,
                          const std::string& borderType,
                          const Rcpp::Nullable<arma::cube>& bordersMatLower,
                          const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                          const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                          const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                          bool regularize, double eps) {
  // optionsFor sees neither the network nor the bounds, so the bounds and superblock densities
  // that the Estimation also carries are still missing here. prepareEstimation has to run on this
  // object before any densities are estimated from it.
  Estimation estimation = optionsFor(models, diagonal, borderType, regularize, eps);
  // The counts are checked before totalClusters turns them into the number of clusters that
  // prepareEstimation works with, and the ties before any density is computed from them.
  checkClusterCounts(nClu, setSizes, false);
  checkTieDomain(models, M);
  prepareEstimation(M, setSizes, totalClusters(nClu), bordersMatLower,
                    bordersMatUpper, bordersSeperateLower, bordersSeperateUpper,
                    estimation);

  // Both are handed over empty and filled by estimateDensities; whether the second has elements
  // afterwards decides the shape of the result.
  arma::cube IM;
  arma::mat meansByCluDiag;
  estimateDensities(M, estimation, clu, nClu, IM, meansByCluDiag);

  // A matrix without elements is left out of the list rather than returned empty, so the result
  // has one or two entries and is best read by name.
  if (meansByCluDiag.n_elem > 0)
    return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM,
                              Rcpp::Named("meansByCluDiag") = meansByCluDiag);
  return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM);
}

// Runs the search from the partition clu, which stays as it was because searchFrom works on a
// clone. With maxNoImprove = 2 the count of passes without gain goes 1, 2, 3 and the loop ends
// after the third; a strict improvement sets it back to 0. A pass that repeats an earlier
// partition without random draws can end it sooner. With a negative maxNoImprove no pass runs, and
// the starting partition comes back with its own densities and criterion.
template <class Models>
Rcpp::List kmBlockOf(const Models& models, const arma::cube& M,
                     const IntegerVector& clu, const CellWeights& weights,
                     const NumericVector& unitWeights, const IntegerVector& setSizes,
                     const IntegerVector& nClu, const std::string& diagonal,
                     double weightClusterSize, const std::string& borderType,
                     const Rcpp::Nullable<arma::cube>& bordersMatLower,
                     const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                     int maxNoImprove, bool regularize, double eps) {
  Estimation estimation = optionsFor(models, diagonal, borderType, regularize, eps);
  checkClusterCounts(nClu, setSizes, true);
  const int nClusters = totalClusters(nClu);
  // The counts per set are given here, so the clusters' sets follow from them alone;
  // critFunctionOf has only a total and must read the sets off the partition.
  const IntegerVector cluSet = cluSetFromCounts(nClu, nClusters);
  // Sizes and log proportions describe the starting partition and must agree with each other,
  // since the first criterion and the first pass both use them. Copies of Rcpp vectors share their
  // memory, so the by-value parameters of optimisePartition still refer to this storage and the
  // passes can write to it. After the search, do not take these two for the sizes and proportions
  // of bestClu.
  IntegerVector cluSizes = countClusterSizes(clu, nClusters);
  NumericVector logProportions = computeLogProportions(cluSizes, cluSet, setSizes);
  checkOptimisationLayout(M, clu, weights, unitWeights, setSizes, nClu);
  checkTieDomain(models, M);

  // A 0/1 network is packed a bit per cell once; the superblock densities
  // and the search read it.
  const BitLayout bits = buildBitLayout(M, weights);
  // The engine keeps a reference to the bit layout, not a copy, so it must live until the search
  // returns. Where it was not built, the engine falls back to the dense layout or the plain code.
  prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper, estimation, &bits);
  // The arguments exactAtEnd and deadline are not given here and take their declared defaults. The
  // outcome also holds the radius, the number of passes, the path and the time-out flag, none of
  // which is passed on to R.
  const SearchOutcome outcome = optimisePartition(
      models, M, clu, weights, unitWeights, setSizes, nClu, weightClusterSize,
      maxNoImprove, estimation, cluSet, cluSizes, logProportions, bits);
  // The three entries belong together: searchFrom makes the densities anew for the best partition
  // before it reads the image, so IM is not that of the last pass. Under Seperate the diagonal
  // densities stay in the engine, so bestCf cannot be recomputed from IM alone.
  return Rcpp::List::create(Rcpp::Named("bestCf") = outcome.bestCf,
                            Rcpp::Named("bestClu") = outcome.bestClu,
                            Rcpp::Named("IM") = outcome.IM);
}

// Scores one given partition without searching: sets, sizes and counts are derived from clu, the
// densities are estimated, and the criterion is taken under those same densities. The cell weights
// reach only the criterion, not the densities. Lower values are better, as in the search.
template <class Models>
double critFunctionOf(const Models& models, const arma::cube& M,
                      const IntegerVector& clu, const CellWeights& weights,
                      const NumericVector& unitWeights, int nClusters,
                      const IntegerVector& setSizes, double weightClusterSize,
                      const std::string& diagonal, const std::string& borderType,
                      const Rcpp::Nullable<arma::cube>& bordersMatLower,
                      const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                      const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                      const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                      bool regularize, double eps) {
  Estimation estimation = optionsFor(models, diagonal, borderType, regularize, eps);
  checkClusterTotal(nClusters);

  // The sets are located by their sizes alone, so the units must be listed set by set, in the
  // order of setSizes.
  const IntegerVector setBounds = runningSums(setSizes);
  IntegerVector cluSet;
  IntegerVector cluSizes;
  // Fills cluSet and cluSizes, which are empty until then; the three statements that follow depend
  // on them.
  cluSetFromPartition(clu, setBounds, nClusters, cluSet, cluSizes);
  // estimateDensities wants the number of clusters in each set, while the caller gave only the
  // total, so the counts are rebuilt from the clusters' sets.
  const IntegerVector nCluPerSet =
      countClustersPerSet(cluSet, static_cast<int>(setSizes.size()));
  const NumericVector logProportions =
      computeLogProportions(cluSizes, cluSet, setSizes);
  checkTieDomain(models, M);

  prepareEstimation(M, setSizes, nClusters, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper, estimation);

  arma::cube IM;
  arma::mat meansByCluDiag;
  // The labels in clu must be zero-based and run on across the sets, because the criterion uses
  // them directly as rows and columns of IM. The diagonal means are read only under Seperate.
  estimateDensities(M, estimation, clu, nCluPerSet, IM, meansByCluDiag);
  // Each unit first adds its size term: unit weight 1, log proportion -0.5 and weightClusterSize 2
  // give -(1 * -0.5) * 2 = 1. The cells follow; in the block form a tie of 3 with weight 2 and
  // exposure 0.5 adds 1 to its block's weight, 6 to its sum and 18 to its squares.
  return criterialFunction(models, M, clu, weights, unitWeights, IM, meansByCluDiag,
                           estimation.diagonale, logProportions, weightClusterSize);
}

}  // namespace

// [[Rcpp::export(name = ".meanByBlocksRoutine")]]
Rcpp::List meanByBlocks(const arma::cube& M, const IntegerVector& clu,
                        const IntegerVector& nClu, const IntegerVector& setSizes,
                        const std::string& diagonal, const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                        const bool& regularize, const double& eps) {
  return meanByBlocksOf(Uniform<Bernoulli>(), M, clu, nClu, setSizes, diagonal,
                        borderType, bordersMatLower, bordersMatUpper,
                        bordersSeperateLower, bordersSeperateUpper, regularize, eps);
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
  // The model and the CellWeights are temporaries that last until this whole call is over, which
  // the engine needs because it holds the weights by reference.
  return kmBlockOf(Uniform<Bernoulli>(), M, clu, CellWeights(weights), unitWeights,
                   setSizes, nClu, diagonal, weightClusterSize, borderType,
                   bordersMatLower, bordersMatUpper, bordersSeperateLower,
                   bordersSeperateUpper, maxNoImprove, regularize, eps);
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
  return critFunctionOf(Uniform<Bernoulli>(), M, clu, CellWeights(weights),
                        unitWeights, nClusters, setSizes, weightClusterSize,
                        diagonal, borderType, bordersMatLower, bordersMatUpper,
                        bordersSeperateLower, bordersSeperateUpper, regularize, eps);
}

// The same three for the tie models `tieModel`: one name for all relations,
// or one per relation; a degree-corrected one ("dcpoisson") reads the
// units' `exposures` (an n x 2 x R array, out and in).

// [[Rcpp::export(name = ".modelMeanByBlocksRoutine")]]
Rcpp::List modelMeanByBlocks(
    const arma::cube& M, const IntegerVector& clu, const IntegerVector& nClu,
    const IntegerVector& setSizes, const std::string& diagonal,
    const std::string& borderType, const Rcpp::Nullable<arma::cube>& bordersMatLower,
    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper, const bool& regularize,
    const double& eps, SEXP exposures = R_NilValue,
    const Rcpp::CharacterVector& tieModel = "bernoulli") {
  // The names are known only at run time, but the operations are templates, so the generic lambda
  // is compiled once for each model type it may be called with. A new type also needs its own
  // instantiation lines at the end of criterion.cpp and driver.cpp, or the program will not link.
  return withDenseRelationModels(
      relationTieModels(tieModel, M.n_slices), exposures, M,
      [&](const auto& models) {
        return meanByBlocksOf(models, M, clu, nClu, setSizes, diagonal, borderType,
                              bordersMatLower, bordersMatUpper, bordersSeperateLower,
                              bordersSeperateUpper, regularize, eps);
      });
}

// [[Rcpp::export(name = ".modelKmBlockRoutine")]]
Rcpp::List modelKmBlock(const arma::cube& M, const IntegerVector& clu,
                        const tessarin::WeightsArgument& weights,
                        const NumericVector& unitWeights,
                        const IntegerVector& setSizes, const IntegerVector& nClu,
                        const std::string& diagonal, const double& weightClusterSize,
                        const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                        const int& maxNoImprove, const bool& regularize,
                        const double& eps, SEXP exposures = R_NilValue,
                        const Rcpp::CharacterVector& tieModel = "bernoulli") {
  return withDenseRelationModels(
      relationTieModels(tieModel, M.n_slices), exposures, M,
      [&](const auto& models) {
        // The weights are converted inside the callback, after the model names have been resolved,
        // so an error in the names is reported before one in the weights.
        return kmBlockOf(models, M, clu, cellWeightsOf(weights, M), unitWeights,
                         setSizes, nClu, diagonal, weightClusterSize, borderType,
                         bordersMatLower, bordersMatUpper, bordersSeperateLower,
                         bordersSeperateUpper, maxNoImprove, regularize, eps);
      });
}

// [[Rcpp::export(name = ".modelCritFunctionRoutine")]]
double modelCritFunction(const arma::cube& M, const IntegerVector& clu,
                         const tessarin::WeightsArgument& weights,
                         const NumericVector& unitWeights, const int& nClusters,
                         const IntegerVector& setSizes,
                         const double& weightClusterSize,
                         const std::string& diagonal, const std::string& borderType,
                         const Rcpp::Nullable<arma::cube>& bordersMatLower,
                         const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                         const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                         const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                         const bool& regularize, const double& eps,
                         SEXP exposures = R_NilValue,
                         const Rcpp::CharacterVector& tieModel = "bernoulli") {
  return withDenseRelationModels(
      relationTieModels(tieModel, M.n_slices), exposures, M,
      [&](const auto& models) {
        // nClusters is a single total here, where modelKmBlock takes a count per set.
        return critFunctionOf(models, M, clu, cellWeightsOf(weights, M), unitWeights,
                              nClusters, setSizes, weightClusterSize, diagonal,
                              borderType, bordersMatLower, bordersMatUpper,
                              bordersSeperateLower, bordersSeperateUpper, regularize,
                              eps);
      });
}
