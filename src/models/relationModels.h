// The tie models of a call's relations, as the engines see them: a value
// `models` whose of(r) is the model of relation r, with the functions of the
// model policies (bernoulli.h, poisson.h, gaussian.h).
//
// A call whose relations share one model runs with Uniform<Model>: of(r) is
// the model's own type, whose functions are static and inline, so that code
// written as models.of(r).cellTerm(...) is the code of Model::cellTerm(...)
// and gives its results bit for bit. A call whose relations differ runs with
// Mixed: of(r) is a table of the functions of relation r's model, read at
// run time. Mixed calls take the paths of the valued models (block totals),
// never the Bernoulli fast pass or bit layout, which rest on every relation
// being 0/1.
#ifndef TESSARIN_MODELS_RELATION_MODELS_H
#define TESSARIN_MODELS_RELATION_MODELS_H

#include <string>
#include <type_traits>
#include <vector>

#include "../Tessarin_types.h"
#include "bernoulli.h"

// The term of a block of merged totals (greedy merging): Bernoulli's from
// its weighted ties and non-ties, the other models' from the summed weights,
// values and squares, and nothing from a block without counted cells.
template <class Model>
double mergedTotalsCost(double ties, double /*nonTies*/, double squares,
                        double weight, double mu) {
  if (weight == 0) return 0;
  return Model::blockCost(ties, squares, weight, mu);
}
template <>
inline double mergedTotalsCost<Bernoulli>(double ties, double nonTies,
                                          double /*squares*/, double /*weight*/,
                                          double mu) {
  return Bernoulli::mergeCost(ties, nonTies, mu);
}

// One relation's model as a table of its policy's functions.
struct RelationModel {
  const char* name;
  const char* domainText;
  bool (*inDomain)(double x);
  double (*clampByEps)(double h, double eps);
  double (*shrunk)(double first, double second, double cells);
  bool (*interior)(double mu);
  double (*cellTerm)(double x, double w, double mu);
  double (*blockCost)(double sum, double sumSquares, double weight, double mu);
  void (*passCoefficients)(double mu, double& cellCoef, double& tieCoef);
  double squareCoef;
  double (*degenerateTerm)(double mu, double zeroCells, double otherCells);
  double (*mergedCost)(double ties, double nonTies, double squares, double weight,
                       double mu);

  template <class Model>
  static RelationModel of() {
    return RelationModel{
        Model::name,        Model::domainText,      &Model::inDomain,
        &Model::clampByEps, &Model::shrunk,         &Model::interior,
        &Model::cellTerm,   &Model::blockCost,      &Model::passCoefficients,
        Model::squareCoef,  &Model::degenerateTerm, &mergedTotalsCost<Model>};
  }
};

// Every relation of the call has the model Model.
template <class Model>
struct Uniform {
  static constexpr bool mixed = false;
  static constexpr bool rankedFromTotals = Model::rankedFromTotals;
  static constexpr bool countsBits = Model::countsBits;
  Model of(arma::uword /*r*/) const { return Model(); }
};

// Degree correction on the dense engine: the cell (i, j) of relation r is
// exposed e_i^out e_j^in, and counts that much in place of one cell in a
// block's number of cells and, times its weight, in its counted weight, so
// that the block's rate is sum x / sum e_i e_j. Empty (every cell exposed 1)
// in a call without a degree-corrected relation; in a call with one the
// other relations' exposures are all 1.
struct Exposures {
  std::size_t n = 0;
  std::vector<double> out;  // e_u^out of relation r at r n + u
  std::vector<double> in;
  std::vector<unsigned char> corrected;  // relation r is degree-corrected
  bool given() const { return !out.empty(); }
  bool correctedIn(arma::uword r) const { return given() && corrected[r] != 0; }
  double cell(std::size_t i, std::size_t j, std::size_t r) const {
    return given() ? out[r * n + i] * in[r * n + j] : 1.0;
  }
};

// Relations of different models: models[r] is relation r's. A call with a
// degree-corrected relation runs here too (as the Poisson model with the
// exposures), so that the paths of one model keep their sums.
struct Mixed {
  static constexpr bool mixed = true;
  static constexpr bool rankedFromTotals = false;
  static constexpr bool countsBits = false;
  std::vector<RelationModel> models;
  Exposures exposures;
  const RelationModel& of(arma::uword r) const { return models[r]; }
};

// The exposure of cell (i, j) of relation r: 1 for a call of one model.
template <class Model>
double cellExposure(const Uniform<Model>&, std::size_t /*i*/, std::size_t /*j*/,
                    std::size_t /*r*/) {
  return 1.0;
}
inline double cellExposure(const Mixed& models, std::size_t i, std::size_t j,
                           std::size_t r) {
  return models.exposures.cell(i, j, r);
}
template <class Model>
bool correctedIn(const Uniform<Model>&, arma::uword /*r*/) {
  return false;
}
inline bool correctedIn(const Mixed& models, arma::uword r) {
  return models.exposures.correctedIn(r);
}
template <class Model>
Exposures exposuresOf(const Uniform<Model>&) {
  return Exposures();
}
inline Exposures exposuresOf(const Mixed& models) { return models.exposures; }

// The weight of relation r's summed squares of values in a cost, read as a
// value: a static constexpr member named through an object would need its
// definition under C++14.
template <class Model>
double squareCoefOf(const Uniform<Model>&, arma::uword /*r*/) {
  return Model::squareCoef;
}
inline double squareCoefOf(const Mixed& models, arma::uword r) {
  return models.of(r).squareCoef;
}

// Whether a models value is Uniform<Model>.
template <class Models, class Model>
struct isUniformOf : std::false_type {};
template <class Model>
struct isUniformOf<Uniform<Model>, Model> : std::true_type {};

#endif
