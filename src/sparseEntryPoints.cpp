// The operations on sparse networks that R reaches through .Call: block
// densities of a partition, the optimisation of a partition, many
// optimisations from their own starts and streams, and greedy merging.
// Each takes the relations as a list of n x n dgCMatrix objects, the
// counted superblocks as an S x S x R array of 0 and 1 and whether the
// network is directed, in place of the dense tie and weight arrays.
#include "tessarin.h"

namespace {

// The options, the network and the layout of a call, checked in this order.
struct SparseCall {
  Estimation estimation;
  SparseNetwork net;
  int nClusters = 0;
  IntegerVector cluSet;
};

void prepareCall(SparseCall& call, const std::string& diagonal,
                 const std::string& borderType, bool regularize, double eps,
                 const Rcpp::List& relations, SEXP counted, bool directed,
                 const IntegerVector& setSizes, const IntegerVector& nClu,
                 const std::vector<std::string>& tieModels, SEXP exposures) {
  call.estimation = parseOptions(diagonal, borderType, regularize, eps);
  checkSparseDiagonal(call.estimation.diagonale);
  checkClusterCounts(nClu, setSizes, true);
  call.net = readSparseNetwork(relations, counted, setSizes, directed, tieModels,
                               exposures);
  for (R_xlen_t s = 0; s < setSizes.size(); ++s)
    if (setSizes[s] < nClu[s])
      Rcpp::stop(
          "Invalid argument: set %i has %i units but %i clusters; a set needs at "
          "least as many units as clusters",
          static_cast<int>(s + 1), setSizes[s], nClu[s]);
  call.nClusters = totalClusters(nClu);
  call.cluSet = cluSetFromCounts(nClu, call.nClusters);
}

void checkUnitWeights(const SparseNetwork& net, const NumericVector& unitWeights) {
  if (static_cast<std::size_t>(unitWeights.size()) != net.n)
    Rcpp::stop(
        "Invalid argument: unitWeights has %i entries but the sets hold %i units",
        static_cast<int>(unitWeights.size()), static_cast<int>(net.n));
}

// The estimation's rule of one model; relations of different models have
// a rule each (relationRules()), and the estimation's is not read.
template <class Model>
MeanRule callRule(const Uniform<Model>&) {
  return MeanRule::of<Model>();
}
MeanRule callRule(const Mixed&) { return MeanRule::of<Bernoulli>(); }

}  // namespace

// [[Rcpp::export(name = ".sparseMeanByBlocksRoutine")]]
Rcpp::List sparseMeanByBlocks(
    const Rcpp::List& relations, SEXP counted, const bool& directed,
    const IntegerVector& clu, const IntegerVector& nClu,
    const IntegerVector& setSizes, const std::string& diagonal,
    const std::string& borderType, const Rcpp::Nullable<arma::cube>& bordersMatLower,
    const Rcpp::Nullable<arma::cube>& bordersMatUpper, const bool& regularize,
    const double& eps, SEXP exposures = R_NilValue,
    const Rcpp::CharacterVector& tieModel = "bernoulli") {
  const std::vector<std::string> names =
      relationTieModels(tieModel, static_cast<arma::uword>(relations.size()));
  return withSparseRelationModels(names, [&](const auto& models) {
    SparseCall call;
    prepareCall(call, diagonal, borderType, regularize, eps, relations, counted,
                directed, setSizes, nClu, names, exposures);
    call.estimation.rule = callRule(models);
    checkSparsePartition(call.net, clu, nClu);
    prepareSparseEstimation(call.net, call.nClusters, bordersMatLower,
                            bordersMatUpper, call.estimation);
    arma::cube IM;
    BlockSums blocks;
    sparseDensities(call.net, call.estimation, clu, nClu, IM, blocks,
                    relationRules(models));
    return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM);
  });
}

// [[Rcpp::export(name = ".sparseKmBlockRoutine")]]
Rcpp::List sparseKmBlock(
    const Rcpp::List& relations, SEXP counted, const bool& directed,
    const IntegerVector& clu, const NumericVector& unitWeights,
    const IntegerVector& setSizes, const IntegerVector& nClu,
    const std::string& diagonal, const double& weightClusterSize,
    const std::string& borderType, const Rcpp::Nullable<arma::cube>& bordersMatLower,
    const Rcpp::Nullable<arma::cube>& bordersMatUpper, const int& maxNoImprove,
    const bool& regularize, const double& eps, SEXP exposures = R_NilValue,
    const Rcpp::CharacterVector& tieModel = "bernoulli") {
  const std::vector<std::string> names =
      relationTieModels(tieModel, static_cast<arma::uword>(relations.size()));
  return withSparseRelationModels(names, [&](const auto& models) {
    SparseCall call;
    prepareCall(call, diagonal, borderType, regularize, eps, relations, counted,
                directed, setSizes, nClu, names, exposures);
    call.estimation.rule = callRule(models);
    checkSparsePartition(call.net, clu, nClu);
    checkUnitWeights(call.net, unitWeights);
    prepareSparseEstimation(call.net, call.nClusters, bordersMatLower,
                            bordersMatUpper, call.estimation);
    const SearchOutcome outcome = optimiseSparse(
        models, call.net, clu, unitWeights, setSizes, nClu, weightClusterSize,
        maxNoImprove, call.estimation, call.cluSet);
    return Rcpp::List::create(Rcpp::Named("bestCf") = outcome.bestCf,
                              Rcpp::Named("bestClu") = outcome.bestClu,
                              Rcpp::Named("IM") = outcome.IM);
  });
}

// Each search runs from its own start with an L'Ecuyer stream of its own,
// so that a batch gives what one call per start would; criteria are exact
// (radius 0). `timeLimit` as for the dense batch.
// [[Rcpp::export(name = ".sparseSearchBatchRoutine")]]
Rcpp::List sparseSearchBatch(
    const Rcpp::List& relations, SEXP counted, const bool& directed,
    const Rcpp::IntegerMatrix& starts, const NumericVector& unitWeights,
    const IntegerVector& setSizes, const IntegerVector& nClu,
    const std::string& diagonal, const double& weightClusterSize,
    const std::string& borderType, const Rcpp::Nullable<arma::cube>& bordersMatLower,
    const Rcpp::Nullable<arma::cube>& bordersMatUpper, const int& maxNoImprove,
    const bool& regularize, const double& eps, const Rcpp::List& streams,
    SEXP exposures = R_NilValue, const Rcpp::CharacterVector& tieModel = "bernoulli",
    SEXP timeLimit = R_NilValue) {
  const PassDeadline deadline = passDeadline(timeLimit);
  const std::vector<std::string> names =
      relationTieModels(tieModel, static_cast<arma::uword>(relations.size()));
  return withSparseRelationModels(names, [&](const auto& models) {
    SparseCall call;
    prepareCall(call, diagonal, borderType, regularize, eps, relations, counted,
                directed, setSizes, nClu, names, exposures);
    call.estimation.rule = callRule(models);
    checkUnitWeights(call.net, unitWeights);
    const R_xlen_t nStarts = starts.ncol();
    checkStreamCount(nStarts, streams);
    std::vector<IntegerVector> clus(nStarts);
    for (R_xlen_t s = 0; s < nStarts; ++s) {
      clus[s] = IntegerVector(starts.column(s));
      checkSparsePartition(call.net, clus[s], nClu);
    }
    prepareSparseEstimation(call.net, call.nClusters, bordersMatLower,
                            bordersMatUpper, call.estimation);

    return searchEachStart(
        clus, starts.nrow(), streams, [&](const IntegerVector& clu) {
          return optimiseSparse(models, call.net, clu, unitWeights, setSizes, nClu,
                                weightClusterSize, maxNoImprove, call.estimation,
                                call.cluSet, deadline);
        });
  });
}

// Greedy merging from the block totals of the finer partition: its tie
// sums and numbers of cells (exposures, degree-corrected), and of its
// counted cells the ties and non-ties, the number (or exposure) and the
// squares of the values.
// [[Rcpp::export(name = ".sparseMergeDownRoutine")]]
IntegerVector sparseMergeDown(
    const Rcpp::List& relations, SEXP counted, const bool& directed,
    const IntegerVector& clu, const NumericVector& unitWeights,
    const IntegerVector& setSizes, const IntegerVector& nCluFrom,
    const IntegerVector& nCluTo, const std::string& diagonal,
    const double& weightClusterSize, const bool& regularize, const double& eps,
    SEXP exposures = R_NilValue,
    const Rcpp::CharacterVector& tieModel = "bernoulli") {
  const std::vector<std::string> names =
      relationTieModels(tieModel, static_cast<arma::uword>(relations.size()));
  return withSparseRelationModels(names, [&](const auto& models) {
    SparseCall call;
    prepareCall(call, diagonal, "none", regularize, eps, relations, counted,
                directed, setSizes, nCluFrom, names, exposures);
    call.estimation.rule = callRule(models);
    checkClusterCounts(nCluTo, setSizes, true);
    checkSparsePartition(call.net, clu, nCluFrom);
    checkUnitWeights(call.net, unitWeights);
    checkMergeTarget(nCluFrom, nCluTo);
    const SparseNetwork& net = call.net;
    const Diagonale diagonale = call.estimation.diagonale;
    const std::size_t L = static_cast<std::size_t>(call.nClusters);
    const std::size_t R = net.nRelations;
    const std::size_t S = net.nSets;

    arma::cube IM(L, L, R, arma::fill::zeros);
    BlockSums blocks(IM, diagonale), pairs;
    sparseBlockSums(net, clu, diagonale, blocks);
    const BlockSums& countedSums =
        countedBlockSums(net, clu, diagonale, blocks, pairs);
    MergeTotals totals;
    totals.n = net.n;
    totals.nRelations = R;
    totals.blocks.resize(L * L * R);
    totals.diag.resize(L * R);
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t b = 0; b < L; ++b)
        for (std::size_t a = 0; a < L; ++a) {
          BlockTotals& t = totals.blocks[a + b * L + r * L * L];
          t.sum = blocks.sums.at(a, b, r);
          t.cells = blocks.counts.at(a, b, r);
          if (net.isCounted(call.cluSet[a], call.cluSet[b], r)) {
            t.ties = countedSums.sums.at(a, b, r);
            t.nonTies = countedSums.counts.at(a, b, r) - t.ties;
            t.weight = countedSums.counts.at(a, b, r);
            t.squares = countedSums.squares.at(a, b, r);
          }
        }
    arma::cube superblockMeans;
    sparseSuperblockMeans(net, diagonale, superblockMeans);
    totals.superblock.assign(superblockMeans.begin(), superblockMeans.end());
    totals.superblockDiag.assign(S * R, 0.0);
    return mergeFromTotals(models, totals, clu, unitWeights, setSizes, nCluFrom,
                           nCluTo, diagonale, weightClusterSize, regularize, eps);
  });
}
