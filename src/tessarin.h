// Shared types of the blockmodel core and the functions its operations share.
#ifndef TESSARIN_H
#define TESSARIN_H

#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Tessarin_types.h"
#include "models/bernoulli.h"
#include "models/gaussian.h"
#include "models/poisson.h"
#include "models/relationModels.h"

using Rcpp::IntegerVector;
using Rcpp::NumericVector;

// How the diagonal cells (a unit's tie with itself) enter the model.
enum Diagonale { Same = 0, Ignore = 1, Seperate = 2 };

// How estimated densities are held to the user's bounds.
enum BorderType { None = 0, Inside = 1, Outside = 2 };

// Writes "Same", "Ignore" or "Seperate"; for messages, no operation prints.
std::ostream& operator<<(std::ostream& os, Diagonale diagonale);
Diagonale getDiagonale(const std::string& diagonal);
BorderType getBorderType(const std::string& borderType);

// The weights of the cells of an n x n x R network, as every dense routine
// reads them: an array at least that large, or none when every weight is 1
// (a fit given no weights, which then holds no n x n x R array of ones). A
// weight of 1.0 read from an array and the constant 1.0 give the same
// products and sums, so the results are those of an array of ones.
class CellWeights {
 public:
  explicit CellWeights(const arma::cube& weights) : cube_(&weights) {}
  // `weights` NULL: every weight 1, in cells of nRows rows.
  CellWeights(const arma::cube* weights, arma::uword nRows)
      : cube_(weights), ones_(weights == nullptr ? nRows : 0, 1.0) {}

  bool unit() const { return cube_ == nullptr; }
  // Whether every cell of an nRows x nCols x nSlices network has a weight.
  bool covers(arma::uword nRows, arma::uword nCols, arma::uword nSlices) const {
    if (unit()) return ones_.size() >= nRows;
    return cube_->n_rows >= nRows && cube_->n_cols >= nCols &&
           cube_->n_slices >= nSlices;
  }
  const arma::cube& array() const { return *cube_; }  // unless unit()

  // Checked as the array's element access is.
  double operator()(arma::uword i, arma::uword j, arma::uword r) const {
    return unit() ? 1.0 : (*cube_)(i, j, r);
  }
  // Unchecked: the caller has checked covers().
  double at(arma::uword i, arma::uword j, arma::uword r) const {
    return unit() ? 1.0 : cube_->at(i, j, r);
  }
  // The weights of column j of relation r, rows 0 to nRows - 1 (covers()
  // checked), where the array stores them, or a column of ones.
  const double* column(arma::uword j, arma::uword r) const {
    return unit() ? ones_.data() : cube_->slice_colptr(r, j);
  }

 private:
  const arma::cube* cube_;
  std::vector<double> ones_;
};

// The weights of an internal routine's call on M.
inline CellWeights cellWeightsOf(const tessarin::WeightsArgument& weights,
                                 const arma::cube& M) {
  return CellWeights(weights.cube, M.n_rows);
}

// A lower and an upper bound for every density; an absent bound is -Inf/+Inf.
template <typename T>
class Borders {
 public:
  T lower;
  T upper;

  Borders() {}
  Borders(std::uint64_t rows, std::uint64_t cols)
      : lower(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols)),
        upper(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols)) {
    fillUnbounded();
  }
  Borders(std::uint64_t rows, std::uint64_t cols, std::uint64_t slices)
      : lower(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols),
              static_cast<arma::uword>(slices)),
        upper(static_cast<arma::uword>(rows), static_cast<arma::uword>(cols),
              static_cast<arma::uword>(slices)) {
    fillUnbounded();
  }
  Borders(const T& lowerBound, const T& upperBound)
      : lower(lowerBound), upper(upperBound) {}

  // Unchecked: the bound assembly has already compared the shapes with K and R.
  double getLowerAt(std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return lower.at(static_cast<arma::uword>(i), static_cast<arma::uword>(j),
                    static_cast<arma::uword>(k));
  }
  double getUpperAt(std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return upper.at(static_cast<arma::uword>(i), static_cast<arma::uword>(j),
                    static_cast<arma::uword>(k));
  }

 private:
  void fillUnbounded() {
    lower.fill(R_NegInf);
    upper.fill(R_PosInf);
  }
};

typedef Borders<arma::Cube<double> > CubeBorders;
typedef Borders<arma::Mat<double> > MatBorders;

// Options and bounds.
void checkInputBorders(const Diagonale& diagonale,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);
void assembleBorders(Diagonale diagonale, BorderType borderType,
                     const Rcpp::Nullable<arma::cube>& bordersMatLower,
                     const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                     int nClusters, arma::uword nRelations, CubeBorders& bordersMat,
                     MatBorders& bordersSeperate);

// Set and cluster bookkeeping.
int totalClusters(const IntegerVector& nClu);
IntegerVector runningSums(const IntegerVector& counts);
IntegerVector cluSetFromCounts(const IntegerVector& nClu, int nClusters);
void cluSetFromPartition(const IntegerVector& clu, const IntegerVector& setBounds,
                         int nClusters, IntegerVector& cluSet,
                         IntegerVector& cluSizes);
IntegerVector countClusterSizes(const IntegerVector& clu, int nClusters);
IntegerVector countClustersPerSet(const IntegerVector& cluSet, int nSets);
void fillLogProportions(const IntegerVector& cluSizes, const IntegerVector& cluSet,
                        const IntegerVector& setSizes,
                        NumericVector& logProportions);
NumericVector computeLogProportions(const IntegerVector& cluSizes,
                                    const IntegerVector& cluSet,
                                    const IntegerVector& setSizes);
void recountClusters(const IntegerVector& newCluSizes, const IntegerVector& cluSet,
                     const IntegerVector& setSizes, IntegerVector& cluSizes,
                     NumericVector& logProportions);
int belongsTo(const int& x, const IntegerVector& bounds);
// After a pass: the clusters firstCluster to endCluster - 1 left empty are
// refilled from the units firstUnit to endUnit - 1 (bookkeeping.cpp).
void repairEmptyClusters(IntegerVector& clu, NumericVector& unitCost,
                         IntegerVector& newCluSizes, int firstCluster,
                         int endCluster, int firstUnit, int endUnit);

// The same repair of one set's empty clusters, move for move, where the
// costs a pass gives are known only to within `radius` (the fast pass's
// bounds, the sparse pass's sums in another order): the worst-placed unit
// that can still move, the lowest-numbered among equal costs, refills the
// lowest-numbered empty cluster; a unit alone in its cluster is passed over
// from then on. A unit whose cost is pending needs its exact cost, summed in
// the plain pass's order by `exact(u)`, only when its upper end reaches the
// highest lower end of the set, so that costs equal but for rounding compare
// as the plain pass compares them.
template <class Exact>
void repairSetWithin(int* clu, double* unitCost, const std::vector<double>& radius,
                     std::vector<unsigned char>& pending, int* sizes,
                     int firstCluster, int endCluster, int firstUnit, int endUnit,
                     Exact exact) {
  std::vector<unsigned char> stuck(endUnit > firstUnit ? endUnit - firstUnit : 0, 0);
  for (;;) {
    int empty = -1;
    for (int c = firstCluster; c < endCluster; ++c) {
      if (sizes[c] == 0) {
        empty = c;
        break;
      }
    }
    if (empty < 0) return;

    bool any = false;
    double highestLow = -std::numeric_limits<double>::infinity();
    for (int u = firstUnit; u < endUnit; ++u) {
      if (stuck[u - firstUnit]) continue;
      any = true;
      const double low = pending[u] ? unitCost[u] - radius[u] : unitCost[u];
      if (low > highestLow) highestLow = low;
    }
    if (!any) return;
    int worst = -1;
    for (int u = firstUnit; u < endUnit; ++u) {
      if (stuck[u - firstUnit]) continue;
      if (pending[u]) {
        if (unitCost[u] + radius[u] < highestLow) continue;
        unitCost[u] = exact(u);
        pending[u] = 0;
      } else if (unitCost[u] < highestLow) {
        continue;
      }
      if (worst < 0 || unitCost[u] > unitCost[worst]) worst = u;
    }

    if (sizes[clu[worst]] <= 1) {
      unitCost[worst] = -1.0;
      stuck[worst - firstUnit] = 1;
      continue;
    }
    sizes[clu[worst]] -= 1;
    sizes[empty] += 1;
    clu[worst] = empty;
    unitCost[worst] = 0.0;
  }
}

// Layout checks that keep every later read inside its array.
void checkClusterCounts(const IntegerVector& nClu, const IntegerVector& setSizes,
                        bool oneCountPerSet);
void checkOptimisationLayout(const arma::cube& M, const IntegerVector& clu,
                             const CellWeights& weights,
                             const NumericVector& unitWeights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nClu);
void checkClusterTotal(int nClusters);

// How a tie model holds a block's mean: its eps clamp, and its shrinkage
// toward the superblock's mean under regularisation. The estimation is the
// same for every model but for these, so it takes them as values rather than
// becoming a template on the model.
// Relations of different models hold each its own rule: relation r's at r
// of relationClamps and relationShrinks, empty when one rule holds for all.
struct MeanRule {
  double (*clampByEps)(double h, double eps);
  double (*shrunk)(double first, double second, double cells);
  std::vector<double (*)(double, double)> relationClamps;
  std::vector<double (*)(double, double, double)> relationShrinks;
  template <class Model>
  static MeanRule of() {
    return MeanRule{&Model::clampByEps, &Model::shrunk, {}, {}};
  }
  template <class Model>
  static MeanRule of(const Uniform<Model>&) {
    return of<Model>();
  }
  static MeanRule of(const Mixed& models) {
    MeanRule rule{models.of(0).clampByEps, models.of(0).shrunk, {}, {}};
    for (const RelationModel& model : models.models) {
      rule.relationClamps.push_back(model.clampByEps);
      rule.relationShrinks.push_back(model.shrunk);
    }
    return rule;
  }
  double clampIn(arma::uword r, double h, double eps) const {
    return (relationClamps.empty() ? clampByEps : relationClamps[r])(h, eps);
  }
  double shrunkIn(arma::uword r, double first, double second, double cells) const {
    return (relationShrinks.empty() ? shrunk : relationShrinks[r])(first, second,
                                                                   cells);
  }
};

// Estimation of block densities.
void superblockMeansFun(const arma::cube& M, const IntegerVector& setSizes,
                        Diagonale diagonale, arma::cube& superblockMeans,
                        arma::mat& superblockDiagMeans,
                        const Exposures& exposures = Exposures());
// Off-diagonal means of a matrix and of each set's own superblock: part of the
// module's toolkit of densities; no operation calls them.
double meanMatrix(const arma::mat& x);
arma::mat relationsMeans(const arma::cube& M, const IntegerVector& setSizes);
void meansByBlocks(const arma::cube& M, arma::cube& IM, const IntegerVector& clu,
                   const IntegerVector& nClu, arma::mat& meansByCluDiag,
                   const arma::cube& superblockMeans,
                   const arma::mat& superblockDiagMeans, BorderType borderType,
                   const CubeBorders& bordersMat, const MatBorders& bordersSeperate,
                   Diagonale diagonale, bool regularize, double eps,
                   const MeanRule& rule, const Exposures& exposures = Exposures());

// The block densities of a partition from the sums and counts of its blocks
// (meansByBlocks accumulates them cell by cell; binary networks count them).
void prepareImage(arma::cube& IM, int nClusters, arma::uword nRelations);
struct BlockSums {
  arma::cube sums;
  arma::cube counts;
  arma::cube squares;  // sums of squared tie values (sparse engine)
  arma::mat diagSums;  // under Seperate only
  arma::mat diagCounts;
  BlockSums() {}
  BlockSums(const arma::cube& IM, Diagonale diagonale);
};
void densitiesFromSums(const BlockSums& blocks, const IntegerVector& nClu,
                       const arma::cube& superblockMeans,
                       const arma::mat& superblockDiagMeans, BorderType borderType,
                       const CubeBorders& bordersMat,
                       const MatBorders& bordersSeperate, Diagonale diagonale,
                       bool regularize, double eps, const MeanRule& rule,
                       arma::cube& IM, arma::mat& meansByCluDiag);

struct BitLayout;

// The model names of the sparse routines, which run every tie model: the
// three above, and "dcpoisson", the Poisson model whose cells carry the
// exposures of their two units (degree correction), run as Poisson over a
// network given its exposures. The dense routines run the models of
// withTieModel().
template <class Run>
auto withSparseTieModel(const std::string& name, Run run)
    -> decltype(run(Bernoulli())) {
  if (name == Bernoulli::name) return run(Bernoulli());
  if (name == Poisson::name || name == "dcpoisson") return run(Poisson());
  if (name == Gaussian::name) return run(Gaussian());
  Rcpp::stop(
      "Invalid argument: tieModel is \"%s\"; known tie models: \"bernoulli\", "
      "\"poisson\", \"gaussian\", \"dcpoisson\"",
      name.c_str());
}

// The one place where the name of a tie model, as the internal routines are
// given it, becomes its type: `run` is called with a value of that type.
// A new model is one more type in the list of withTieModel(); an engine that
// fits only some of the models names them in withTieModelOf<...>(), so that
// the others are refused by name and never instantiated there.
template <class Run>
auto pickTieModel(const std::string& name, const std::string& known, Run run)
    -> decltype(run(Bernoulli())) {
  Rcpp::stop("Invalid argument: tieModel is \"%s\"; known tie models: %s",
             name.c_str(), known.c_str());
}
template <class Model, class... Others, class Run>
auto pickTieModel(const std::string& name, const std::string& known, Run run)
    -> decltype(run(Bernoulli())) {
  if (name == Model::name) return run(Model());
  return pickTieModel<Others...>(name, known, run);
}
template <class... Models>
std::string tieModelNames() {
  std::string known;
  for (const char* name : {Models::name...}) {
    if (!known.empty()) known += ", ";
    known += std::string("\"") + name + "\"";
  }
  return known;
}
template <class... Models, class Run>
auto withTieModelOf(const std::string& name, Run run) -> decltype(run(Bernoulli())) {
  return pickTieModel<Models...>(name, tieModelNames<Models...>(), run);
}
template <class Run>
auto withTieModel(const std::string& name, Run run) -> decltype(run(Bernoulli())) {
  return withTieModelOf<Bernoulli, Poisson, Gaussian>(name, run);
}

// The model names of a routine's relations: `tieModel` names one model for
// all of them, or one per relation (nRelations names), none NA.
std::vector<std::string> relationTieModels(const Rcpp::CharacterVector& tieModel,
                                           arma::uword nRelations);

// The relations' models as the engines take them: `run` is called with
// Uniform<Model> when every relation has the model Model, and with a Mixed
// table otherwise. Models lists the models an engine fits; a name outside
// it is refused by name.
template <class... Models>
RelationModel relationModelNamed(const std::string& name) {
  for (const RelationModel& model : {RelationModel::of<Models>()...})
    if (name == model.name) return model;
  Rcpp::stop("Invalid argument: tieModel is \"%s\"; known tie models: %s",
             name.c_str(), tieModelNames<Models...>().c_str());
}
template <class... Models, class Run>
auto withRelationModelsOf(const std::vector<std::string>& names, Run run)
    -> decltype(run(Uniform<Bernoulli>())) {
  bool same = true;
  for (const std::string& name : names) same = same && name == names[0];
  if (same)
    return withTieModelOf<Models...>(
        names[0], [&](auto model) { return run(Uniform<decltype(model)>()); });
  Mixed mixed;
  for (const std::string& name : names)
    mixed.models.push_back(relationModelNamed<Models...>(name));
  return run(mixed);
}

// The relations' models of a dense routine: those of withRelationModelsOf()
// and "dcpoisson", the Poisson model whose cells carry the exposures of
// their two units. A call with a degree-corrected relation runs with a Mixed
// table that holds the exposures (an n x 2 x R array, out and in, finite
// and at least 0, 1 in every other relation; NULL exposes every cell 1);
// exposures without such a relation are refused.
Exposures readDenseExposures(SEXP exposures, const std::vector<std::string>& names,
                             arma::uword nRows, arma::uword nCols);
template <class Run>
auto withDenseRelationModels(const std::vector<std::string>& names, SEXP exposures,
                             const arma::cube& M, Run run)
    -> decltype(run(Uniform<Bernoulli>())) {
  bool corrected = false;
  for (const std::string& name : names) corrected = corrected || name == "dcpoisson";
  if (!corrected) {
    if (!Rf_isNull(exposures))
      Rcpp::stop(
          "Invalid argument: exposures are given, but tieModel \"%s\" has none; "
          "only \"dcpoisson\" reads them",
          names[0].c_str());
    return withRelationModelsOf<Bernoulli, Poisson, Gaussian>(names, run);
  }
  Mixed mixed;
  for (const std::string& name : names)
    mixed.models.push_back(relationModelNamed<Bernoulli, Poisson, Gaussian>(
        name == "dcpoisson" ? std::string(Poisson::name) : name));
  mixed.exposures = readDenseExposures(exposures, names, M.n_rows, M.n_cols);
  return run(mixed);
}

// The relations' models of a sparse routine (names as withSparseTieModel()
// reads them) as the engines take them: Uniform<Model> when every relation
// has one model, a Mixed table otherwise. "dcpoisson" is the Poisson model,
// its exposures the network's.
template <class Run>
auto withSparseRelationModels(const std::vector<std::string>& names, Run run)
    -> decltype(run(Uniform<Bernoulli>())) {
  std::vector<std::string> models;
  for (const std::string& name : names)
    models.push_back(withSparseTieModel(
        name, [](auto model) { return std::string(decltype(model)::name); }));
  return withRelationModelsOf<Bernoulli, Poisson, Gaussian>(models, run);
}

// The one model of a routine's relations: `tieModel` names one model, or one
// per relation (nRelations names). Relations of different models are
// refused: each engine (`engine`, as a message names it) fits one model for
// all relations.
std::string oneTieModel(const Rcpp::CharacterVector& tieModel,
                        arma::uword nRelations, const char* engine = "dense");

// A tie value as R prints it in a message: NA, NaN, Inf, -Inf or the number.
std::string valueText(double x);

// A value of M that the model cannot read stops the call, naming the model
// and the first such cell (1-based, in the order of the array). The dense
// routines have never checked Bernoulli ties, and keep not checking them.
// In a call whose relations differ every relation is checked by its own
// model, the Bernoulli ones too: no routine of such calls ever skipped them.
[[noreturn]] void stopOutOfDomain(const char* name, const char* domain,
                                  const arma::cube& M, arma::uword e);
inline void checkTieDomain(Bernoulli, const arma::cube&) {}
template <class Model>
void checkTieDomain(Model, const arma::cube& M) {
  const double* x = M.memptr();
  for (arma::uword e = 0; e < M.n_elem; ++e) {
    if (Model::inDomain(x[e])) continue;
    stopOutOfDomain(Model::name, Model::domainText, M, e);
  }
}
template <class Model>
void checkTieDomain(const Uniform<Model>&, const arma::cube& M) {
  checkTieDomain(Model(), M);
}
inline void checkTieDomain(const Mixed& models, const arma::cube& M) {
  const double* x = M.memptr();
  const arma::uword plane = M.n_rows * M.n_cols;
  for (arma::uword e = 0; e < M.n_elem; ++e) {
    const RelationModel& model = models.of(e / plane);
    if (model.inDomain(x[e])) continue;
    stopOutOfDomain(model.name, model.domainText, M, e);
  }
}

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
  MeanRule rule = MeanRule::of<Bernoulli>();
  Exposures exposures;  // degree correction (dense engine); empty otherwise
};

Estimation parseOptions(const std::string& diagonal, const std::string& borderType,
                        bool regularize, double eps);
// The options of a call together with what its relations' models add: the
// mean rule of the estimation and, for degree correction, the exposures.
template <class Models>
Estimation optionsFor(const Models& models, const std::string& diagonal,
                      const std::string& borderType, bool regularize, double eps) {
  Estimation estimation = parseOptions(diagonal, borderType, regularize, eps);
  estimation.rule = MeanRule::of(models);
  estimation.exposures = exposuresOf(models);
  return estimation;
}
void prepareEstimation(const arma::cube& M, const IntegerVector& setSizes,
                       int nClusters,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                       Estimation& estimation, const BitLayout* bits = nullptr);
void estimateDensities(const arma::cube& M, const Estimation& estimation,
                       const IntegerVector& clu, const IntegerVector& nClu,
                       arma::cube& IM, arma::mat& meansByCluDiag);

// Criterion and optimisation, plain: every element access checked, every sum
// in the order that defines the results (criterion.cpp, reassignment.cpp).

// `models` is the relations' models: Uniform<Model> or Mixed.
template <class Models>
double criterialFunction(const Models& models, const arma::cube& M,
                         const IntegerVector& clu, const CellWeights& weights,
                         const NumericVector& unitWeights, const arma::cube& IM,
                         const arma::mat& meansByCluDiag, Diagonale diagonale,
                         const NumericVector& logProportions,
                         double weightClusterSize);
template <class Models>
void setGroups(const Models& models, const arma::cube& M, IntegerVector& clu,
               const CellWeights& weights, const NumericVector& unitWeights,
               const arma::cube& IM, const IntegerVector& nClu,
               const IntegerVector& setSizes, const arma::mat& meansByCluDiag,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions);
// The same pass, returning the number of random draws it made: a pass that
// moves no unit and draws nothing is repeated exactly by the next, which
// lets the driver stop there.
template <class Models>
int setGroupsCountingDraws(const Models& models, const arma::cube& M,
                           IntegerVector& clu, const CellWeights& weights,
                           const NumericVector& unitWeights, const arma::cube& IM,
                           const IntegerVector& nClu, const IntegerVector& setSizes,
                           const arma::mat& meansByCluDiag, Diagonale diagonale,
                           double weightClusterSize, const IntegerVector& cluSet,
                           IntegerVector& cluSizes, NumericVector& logProportions);

// The logarithms of every density and of its complement, taken once per
// pass. They are the very values the cell terms would compute cell by cell,
// so sums built from them are the sums of the plain code.
struct LogTables {
  std::size_t nClusters = 0;
  std::size_t slice = 0;
  std::vector<double> logMu;
  std::vector<double> log1mMu;
  std::vector<unsigned char> usable;  // both logarithms finite
  std::vector<double> diagLogMu;      // per (cluster, relation) at j + r K
  std::vector<double> diagLog1mMu;
  std::vector<unsigned char> diagUsable;
};
void buildLogTables(const arma::cube& IM, const arma::mat& meansByCluDiag,
                    Diagonale diagonale, std::size_t nClusters,
                    std::size_t nRelations, LogTables& tables);

// The cells of M and weights arranged once per optimisation for the
// reassignment pass and the criterion: unit i's row as (tie, weight) pairs,
// unit after unit and relation within unit, in the order the sums read them;
// its column is read in place from M and weights, where it is contiguous.
struct CellLayout {
  std::size_t n = 0;
  std::size_t nRelations = 0;
  std::vector<double>
      rowCells;  // pair (M(i,k,r), weights(i,k,r)) at 2 * ((i n + k) R + r)
  const double* ties = nullptr;
  CellWeights cellWeights = CellWeights(nullptr, 0);
  // A unit is regular when every cell its cost counts has a finite positive
  // weight and a tie value in [0, 1]: then every cell term has one sign and
  // its candidates can be ranked from totals by cluster.
  std::vector<unsigned char> regular;
};

CellLayout buildCellLayout(const arma::cube& M, const CellWeights& weights,
                           Diagonale diagonale);
// Whether the fast pass and criterion may run unchecked (over the dense or
// the bit layout): shapes and cluster ids, checked once per search.
bool fastPathHolds(const arma::cube& M, const IntegerVector& clu,
                   const CellWeights& weights, const NumericVector& unitWeights,
                   const IntegerVector& nClu, const IntegerVector& setSizes,
                   const IntegerVector& cluSet, const NumericVector& logProportions);
// What a reassignment pass carries besides the network and the densities,
// bundled so that a new term of the model adds a field, not a parameter to
// every pass: the layout of sets and clusters (fixed for a search), the
// cluster-size term (unit weights and its weight), and the cluster sizes and
// log proportions, which the pass keeps in step with the partition.
struct SetLayout {
  const IntegerVector& setSizes;
  const IntegerVector& nClu;
  const IntegerVector& cluSet;
};
struct SizeTerm {
  const NumericVector& unitWeights;
  double weight;
};
struct ClusterCounts {
  IntegerVector& cluSizes;
  NumericVector& logProportions;
};
// setGroups and criterialFunction with the same sums, faster (fastPass.cpp).
// The pass returns the number of random draws it made.
int setGroupsFast(IntegerVector& clu, const arma::cube& IM,
                  const arma::mat& meansByCluDiag, Diagonale diagonale,
                  const SetLayout& sets, const SizeTerm& sizeTerm,
                  ClusterCounts& counts, const CellLayout& layout);
double criterialFunctionFast(const arma::cube& M, const IntegerVector& clu,
                             const CellWeights& weights,
                             const NumericVector& unitWeights, const arma::cube& IM,
                             const arma::mat& meansByCluDiag, Diagonale diagonale,
                             const NumericVector& logProportions,
                             double weightClusterSize, const CellLayout& layout);

// Networks whose ties are all 0 or 1 and whose cell weights are all 0 or 1
// (binary networks, two-mode networks, absent cells), packed a bit per cell.
// Every sum over such cells adds whole numbers or tabled terms, so the block
// sums and the per-unit totals come from counts of bits, and each cell term
// is the one the plain code forms from the same 0 and 1 (bitLayout.cpp).
struct BitLayout {
  bool built = false;
  std::size_t n = 0;
  std::size_t nRelations = 0;
  std::size_t words = 0;  // 64-bit words of a row or a column
  // A row or column of unit i in relation r starts at (r n + i) words.
  std::vector<std::uint64_t> rowTies;         // M(i, k, r) = 1
  std::vector<std::uint64_t> rowCounted;      // weights(i, k, r) = 1
  std::vector<std::uint64_t> rowCountedTies;  // both
  std::vector<std::uint64_t> colCounted;      // weights(k, i, r) = 1
  std::vector<std::uint64_t> colCountedTies;  // and M(k, i, r) = 1
  const std::uint64_t* row(const std::vector<std::uint64_t>& bits, std::size_t r,
                           std::size_t i) const {
    return bits.data() + (r * n + i) * words;
  }
};

// Bits set in a word. Without a flag for the processor's instruction the
// builtin is a library call; this is inline and as fast where it counts.
inline std::size_t countBits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

// Not built (built = false) unless every cell of M is 0 or 1 and every cell
// of weights within the shape of M is 0 or 1.
BitLayout buildBitLayout(const arma::cube& M, const CellWeights& weights);
// Superblock densities of a 0/1 network whose set sizes have been checked
// (they cover the units exactly), counted from its bits.
void superblockMeansFromBits(const BitLayout& bits, const IntegerVector& setSizes,
                             Diagonale diagonale, arma::cube& superblockMeans,
                             arma::mat& superblockDiagMeans);
void meansByBlocksFromBits(const BitLayout& bits, arma::cube& IM,
                           const IntegerVector& clu, const IntegerVector& nClu,
                           arma::mat& meansByCluDiag,
                           const arma::cube& superblockMeans,
                           const arma::mat& superblockDiagMeans,
                           BorderType borderType, const CubeBorders& bordersMat,
                           const MatBorders& bordersSeperate, Diagonale diagonale,
                           bool regularize, double eps);
double criterialFunctionFromBits(const BitLayout& bits, const IntegerVector& clu,
                                 const NumericVector& unitWeights,
                                 const arma::cube& IM,
                                 const arma::mat& meansByCluDiag,
                                 Diagonale diagonale,
                                 const NumericVector& logProportions,
                                 double weightClusterSize);
// The criterion to within a radius, from block counts: exact = false and the
// exact value lies in value -+ radius; or the exact value when no radius can
// be given (a density of 0, 1 or NaN met by a counted cell, negative terms).
struct BoundedValue {
  double value;
  double radius;
  bool exact;
};
BoundedValue criterionBoundsFromBits(const BitLayout& bits, const IntegerVector& clu,
                                     const NumericVector& unitWeights,
                                     const arma::cube& IM,
                                     const arma::mat& meansByCluDiag,
                                     Diagonale diagonale,
                                     const NumericVector& logProportions,
                                     double weightClusterSize);
int setGroupsBits(IntegerVector& clu, const arma::cube& IM,
                  const arma::mat& meansByCluDiag, Diagonale diagonale,
                  const SetLayout& sets, const SizeTerm& sizeTerm,
                  ClusterCounts& counts, const BitLayout& bits);
// The time a batch of searches may take, from the start of the call: a
// search that finds it passed after a pass ends there with the best
// partition so far, so that a call overruns it by at most one pass (and the
// criterion that follows it). Without a limit no clock is read, and the
// searches are those of a call that knows of none.
class PassDeadline {
 public:
  PassDeadline() = default;
  explicit PassDeadline(double seconds);
  bool passed() const { return limited_ && std::chrono::steady_clock::now() >= at_; }

 private:
  bool limited_ = false;
  std::chrono::steady_clock::time_point at_;
};
// The deadline of a call from its `timeLimit` argument: NULL for none, or
// one number of seconds, at least 0 (Inf: none).
PassDeadline passDeadline(SEXP timeLimit);
// The optimisation driver (driver.cpp): passes from `clu` until
// maxNoImprove + 1 passes in a row bring no strict improvement.
// bestCf is exact, or with exactAtEnd = false may be known to within radius.
struct SearchOutcome {
  double bestCf;
  double radius;
  IntegerVector bestClu;
  arma::cube IM;
  int passes = 0;  // reassignment passes run, for the benchmarks' time per pass
  const char* path = "plain";  // plain, fast pass, bit layout or sparse
  bool timedOut = false;       // ended at the PassDeadline, not by the rule
};
template <class Models>
SearchOutcome optimisePartition(const Models& models, const arma::cube& M,
                                const IntegerVector& clu, const CellWeights& weights,
                                const NumericVector& unitWeights,
                                const IntegerVector& setSizes,
                                const IntegerVector& nClu, double weightClusterSize,
                                int maxNoImprove, const Estimation& estimation,
                                const IntegerVector& cluSet, IntegerVector cluSizes,
                                NumericVector logProportions, const BitLayout& bits,
                                bool exactAtEnd = true,
                                const PassDeadline& deadline = PassDeadline());

// R's generator reads its state from .Random.seed: a search's stream is set
// there and loaded; the state on entry is put back at the end.
class StreamSwitch {
 public:
  StreamSwitch() : symbol_(Rf_install(".Random.seed")) {
    PutRNGstate();
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, symbol_);
    hadSeed_ = seed != R_UnboundValue;
    if (hadSeed_) saved_ = Rcpp::IntegerVector(seed);
  }
  ~StreamSwitch() {
    if (hadSeed_) {
      Rf_defineVar(symbol_, saved_, R_GlobalEnv);
    } else {
      R_removeVarFromFrame(symbol_, R_GlobalEnv);
    }
    GetRNGstate();
  }
  void use(const Rcpp::IntegerVector& seed) {
    Rf_defineVar(symbol_, Rcpp::clone(seed), R_GlobalEnv);
    GetRNGstate();
  }

 private:
  SEXP symbol_;
  bool hadSeed_ = false;
  Rcpp::IntegerVector saved_;
};

// R's check for an interrupt, run between passes (driver.cpp).
void checkInterrupt();

// Many searches in one call, whichever engine runs them: search `s` from
// starts[s] under the L'Ecuyer stream streams[s], so that a batch gives
// what one call per start would. `search` maps a start to its outcome.
void checkStreamCount(R_xlen_t nStarts, const Rcpp::List& streams);
template <class Search>
Rcpp::List searchEachStart(const std::vector<IntegerVector>& starts, int nUnits,
                           const Rcpp::List& streams, Search search) {
  const R_xlen_t nStarts = static_cast<R_xlen_t>(starts.size());
  NumericVector bestCf(nStarts);
  NumericVector radius(nStarts);
  IntegerVector passes(nStarts);
  Rcpp::IntegerMatrix bestClu(nUnits, nStarts);
  Rcpp::CharacterVector path(nStarts);
  Rcpp::LogicalVector timedOut(nStarts);
  StreamSwitch stream;
  for (R_xlen_t s = 0; s < nStarts; ++s) {
    stream.use(Rcpp::as<IntegerVector>(streams[s]));
    const SearchOutcome outcome = search(starts[s]);
    PutRNGstate();
    bestCf[s] = outcome.bestCf;
    radius[s] = outcome.radius;
    passes[s] = outcome.passes;
    bestClu.column(s) = outcome.bestClu;
    path[s] = outcome.path;
    timedOut[s] = outcome.timedOut;
  }
  return Rcpp::List::create(
      Rcpp::Named("bestCf") = bestCf, Rcpp::Named("radius") = radius,
      Rcpp::Named("bestClu") = bestClu, Rcpp::Named("passes") = passes,
      Rcpp::Named("searchPath") = path, Rcpp::Named("timedOut") = timedOut);
}

// The totals of one block in one relation, for greedy merging: the sum and
// number of all its cells (its density is their mean) and, of its counted
// cells, the weighted ties (sum of w x) and non-ties (sum of w (1 - x)), the
// Bernoulli model's share of the criterion, and the summed weights and
// weighted squares (sum of w x x), which with the ties give the share of
// the models priced from totals.
struct BlockTotals {
  double sum = 0;
  double cells = 0;
  double ties = 0;
  double nonTies = 0;
  double weight = 0;
  double squares = 0;
  void add(const BlockTotals& o) {
    sum += o.sum;
    cells += o.cells;
    ties += o.ties;
    nonTies += o.nonTies;
    weight += o.weight;
    squares += o.squares;
  }
};

// What greedy merging starts from, however the network is held: the totals
// of every block of the finer partition (a + b L + r L L) and of its
// diagonal cells (a + r L), and the superblock densities (s + t S + r S S
// and s + r S). mergeDown.cpp merges from them.
struct MergeTotals {
  std::size_t n = 0;
  std::size_t nRelations = 0;
  std::vector<BlockTotals> blocks;
  std::vector<BlockTotals> diag;
  std::vector<double> superblock;
  std::vector<double> superblockDiag;
};
// Every set merged down, never up: nCluTo[s] at most nCluFrom[s].
void checkMergeTarget(const IntegerVector& nCluFrom, const IntegerVector& nCluTo);
// `models` is Uniform<Model> or, relations of different models, Mixed.
template <class Models>
IntegerVector mergeFromTotals(const Models& models, const MergeTotals& totals,
                              const IntegerVector& clu,
                              const NumericVector& unitWeights,
                              const IntegerVector& setSizes,
                              const IntegerVector& nCluFrom,
                              const IntegerVector& nCluTo, Diagonale diagonale,
                              double weightClusterSize, bool regularize, double eps);

// Sparse networks: the same model over ties held as compressed sparse
// columns, never as cells. Every cell of a superblock has weight 1 or every
// cell weight 0 (the counted superblocks), and a cell absent from the
// columns is a tie of value 0. A pass reads each unit's ties from its
// adjacency lists and the cells without a tie from the cluster sizes, so it
// costs O(ties + n K^2 R); the criterion and the densities come from the
// tie sums of the blocks and their sizes (sparseNetwork.cpp,
// sparseEstimation.cpp, sparsePass.cpp; the search is driver.cpp's).

// One direction of a relation: the ties of unit u are index[start[u]] to
// index[start[u + 1] - 1], with values value[...] (all 1 when value is null).
struct Adjacency {
  const int* start = nullptr;
  const int* index = nullptr;
  const double* value = nullptr;
  double valueAt(int e) const { return value == nullptr ? 1.0 : value[e]; }
};

// One relation: the slots p, i and x of a dgCMatrix, read in place (column
// j holds the ties k -> j), and the same ties by row (row i holds i -> k),
// which a symmetric relation does not need.
struct SparseRelation {
  IntegerVector colStart;
  IntegerVector rowIndex;
  NumericVector colValues;
  std::vector<int> rowStart;
  std::vector<int> colIndex;
  std::vector<double> rowValues;  // empty when every tie is 1
  bool symmetric = false;
  bool binary = false;
  Adjacency in() const;   // the ties into each unit
  Adjacency out() const;  // the ties out of each unit
};

struct SparseNetwork {
  std::size_t n = 0;
  std::size_t nRelations = 0;
  std::size_t nSets = 0;
  std::vector<SparseRelation> relations;
  std::vector<unsigned char> counted;  // superblock (s, t, r) at s + t S + r S S
  std::vector<int> unitSet;
  std::vector<int> setStart;  // first unit of each set, then n
  // Undirected: each pair of units counts once, in its cell above the
  // diagonal (row unit before column unit), as the dense weights of an
  // undirected network have it; the densities still read every cell.
  bool pairsOnce = false;
  // Degree correction: the exposure of unit u's row and column cells in
  // relation r at r n + u, the cell (i, j) exposed e_i^out e_j^in in place
  // of one cell; empty for the models without it, whose cells count one.
  std::vector<double> exposureOut;
  std::vector<double> exposureIn;
  bool exposed() const { return !exposureOut.empty(); }
  double outExposure(std::size_t u, std::size_t r) const {
    return exposureOut[r * n + u];
  }
  double inExposure(std::size_t u, std::size_t r) const {
    return exposureIn[r * n + u];
  }
  bool isCounted(std::size_t s, std::size_t t, std::size_t r) const {
    return counted[s + t * nSets + r * nSets * nSets] != 0;
  }
  std::size_t setSize(std::size_t s) const { return setStart[s + 1] - setStart[s]; }
};

// The relations (a list of n x n dgCMatrix objects) and the counted
// superblocks (an S x S x R array of 0 and 1), checked: every index inside
// the matrix, columns in increasing row order, tie values in the domain of
// each relation's tie model (Bernoulli: [0, 1]), every relation symmetric
// unless directed. A degree-corrected relation ("dcpoisson") needs the
// exposures, an n x 2 x R array (out, in) of finite values of at least 0,
// the same two in an undirected network; a call without one refuses them,
// and in a call with one the other relations' cells count one each (their
// exposures all 1).
SparseNetwork readSparseNetwork(const Rcpp::List& relations, SEXP counted,
                                const IntegerVector& setSizes, bool directed,
                                const std::vector<std::string>& tieModels,
                                SEXP exposures = R_NilValue);
// The diagonal treatments of the sparse path: ignored or ordinary cells.
void checkSparseDiagonal(Diagonale diagonale);
// Every unit of clu in a cluster of its own set.
void checkSparsePartition(const SparseNetwork& net, const IntegerVector& clu,
                          const IntegerVector& nClu);

// The cluster labels that a walk over ties reads, one at the unit at the
// other end of each tie. Those units lie anywhere among the n, so every
// read may miss the cache unless all the labels fit it: at 10^6 units the
// int labels (4 MB) no longer fit a core's L2 cache, one byte a unit
// (1 MB) does. The copy in `Label` is kept in step through set(); the int
// labels are read in place, where the caller moves them.
template <class Label>
class LabelCopy {
 public:
  explicit LabelCopy(const IntegerVector& clu) : labels_(clu.begin(), clu.end()) {}
  int operator[](std::size_t u) const { return labels_[u]; }
  void set(std::size_t u, int cluster) { labels_[u] = static_cast<Label>(cluster); }

 private:
  std::vector<Label> labels_;
};
class OwnLabels {
 public:
  explicit OwnLabels(const IntegerVector& clu) : labels_(clu.begin()) {}
  int operator[](std::size_t u) const { return labels_[u]; }
  void set(std::size_t /*u*/, int /*cluster*/) {}

 private:
  const int* labels_;
};
// `run` given the labels of `clu` (clusters 0 to K - 1) in the narrowest of
// one byte, two bytes and int that holds them; chosen once, so that no tie
// pays for the choice.
template <class Run>
decltype(auto) withTieLabels(const IntegerVector& clu, std::size_t K, Run&& run) {
  if (K <= 1u + std::numeric_limits<std::uint8_t>::max()) {
    LabelCopy<std::uint8_t> labels(clu);
    return run(labels);
  }
  if (K <= 1u + std::numeric_limits<std::uint16_t>::max()) {
    LabelCopy<std::uint16_t> labels(clu);
    return run(labels);
  }
  OwnLabels labels(clu);
  return run(labels);
}

// Tie sums of the blocks of a partition and their numbers of cells, from
// the columns and the cluster sizes; the superblock densities; the block
// densities as the dense estimator forms them from the same sums.
void sparseBlockSums(const SparseNetwork& net, const IntegerVector& clu,
                     Diagonale diagonale, BlockSums& blocks);
// The tie sums and cells of the blocks that the criterion counts: the block
// sums themselves, or for an undirected network those of the cells above
// the diagonal (filled into `pairs`).
const BlockSums& countedBlockSums(const SparseNetwork& net, const IntegerVector& clu,
                                  Diagonale diagonale, const BlockSums& blocks,
                                  BlockSums& pairs);
void sparseSuperblockMeans(const SparseNetwork& net, Diagonale diagonale,
                           arma::cube& superblockMeans);
void prepareSparseEstimation(const SparseNetwork& net, int nClusters,
                             const Rcpp::Nullable<arma::cube>& bordersMatLower,
                             const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                             Estimation& estimation);
// `relationRules`, when not empty, holds the mean rule of each relation in
// place of the estimation's one rule (relations of different models).
void sparseDensities(const SparseNetwork& net, const Estimation& estimation,
                     const IntegerVector& clu, const IntegerVector& nClu,
                     arma::cube& IM, BlockSums& blocks,
                     const std::vector<MeanRule>& relationRules = {});
// The mean rules of the relations: none where one model's rule holds for
// all of them, one per relation otherwise.
template <class Model>
std::vector<MeanRule> relationRules(const Uniform<Model>&) {
  return {};
}
inline std::vector<MeanRule> relationRules(const Mixed& models) {
  std::vector<MeanRule> rules;
  for (const RelationModel& model : models.models)
    rules.push_back(MeanRule{model.clampByEps, model.shrunk});
  return rules;
}
// The criterion from the counted block sums: minus the log-likelihood of
// the counted blocks plus the cluster-size terms of the units. `models` is
// Uniform<Model> or, relations of different models, Mixed (so too below).
template <class Models>
double sparseCriterion(const Models& models, const SparseNetwork& net,
                       const IntegerVector& clu, const NumericVector& unitWeights,
                       const arma::cube& IM, const BlockSums& counted,
                       const IntegerVector& cluSet,
                       const NumericVector& logProportions, double weightClusterSize,
                       Diagonale diagonale);
// One reassignment pass; returns the number of random draws it made.
template <class Models>
int sparsePass(const Models& models, const SparseNetwork& net, IntegerVector& clu,
               const NumericVector& unitWeights, const arma::cube& IM,
               const IntegerVector& nClu, const IntegerVector& setSizes,
               Diagonale diagonale, double weightClusterSize,
               const IntegerVector& cluSet, IntegerVector& cluSizes,
               NumericVector& logProportions);
// The same driver as optimisePartition() over a sparse network, from the
// cluster sizes of `clu`; every criterion exact.
template <class Models>
SearchOutcome optimiseSparse(const Models& models, const SparseNetwork& net,
                             const IntegerVector& clu,
                             const NumericVector& unitWeights,
                             const IntegerVector& setSizes,
                             const IntegerVector& nClu, double weightClusterSize,
                             int maxNoImprove, const Estimation& estimation,
                             const IntegerVector& cluSet,
                             const PassDeadline& deadline = PassDeadline());

#endif
