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

// Relations of different models: models[r] is relation r's.
struct Mixed {
  static constexpr bool mixed = true;
  static constexpr bool rankedFromTotals = false;
  static constexpr bool countsBits = false;
  std::vector<RelationModel> models;
  const RelationModel& of(arma::uword r) const { return models[r]; }
};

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
