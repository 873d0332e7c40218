// The Bernoulli tie model: every expression of its likelihood and of its
// density rule, as each code path forms it. A path that sums these terms
// defines the results by its order of operations, so every function here
// keeps the order of the path it came from; the callers choose which.
#ifndef TESSARIN_MODELS_BERNOULLI_H
#define TESSARIN_MODELS_BERNOULLI_H

#include <cmath>
#include <limits>

#include "../Tessarin_types.h"

struct Bernoulli {
  // The name the internal routines are given.
  static constexpr const char* name = "bernoulli";

  // What the accelerations of the dense engine rest on. The fast pass ranks
  // candidates from each unit's weighted tie and non-tie totals by cluster,
  // which holds because every cell term is the same two logarithms weighted
  // by x and 1 - x, and has one sign where x lies in [0, 1] and the density
  // in (0, 1). The bit layout needs, besides, ties that are 0 or 1, whose
  // sums are whole numbers in any order.
  static constexpr bool rankedFromTotals = true;
  static constexpr bool countsBits = true;

  // Tie values the model reads: probabilities.
  // What inDomain() accepts, as a message says it.
  static constexpr const char* domainText = "values in [0, 1]";
  static bool inDomain(double x) { return x >= 0 && x <= 1; }

  // A density kept eps away from 0 and 1.
  static double clampByEps(double h, double eps) {
    if (h < eps) return eps;
    if (h > 1 - eps) return 1 - eps;
    return h;
  }
  // A density regularised toward its superblock's: the block's sum and the
  // prior added in the caller's order, over the cells and one more.
  static double shrunk(double first, double second, double cells) {
    return (first + second) / (cells + 1);
  }

  // A density whose logarithms and those of its complement are finite.
  static bool interior(double mu) { return mu > 0 && mu < 1; }

  // The term of one cell of value x and weight w under density mu.
  static double cellTerm(double x, double w, double mu) {
    double a = x * std::log(mu);
    double b = (1 - x) * std::log(1 - mu);
    return (a + b) * (-w);
  }
  // The same term from the logarithms of mu and 1 - mu, taken once.
  static double tabledTerm(double x, double w, double logMu, double log1mMu) {
    const double a = x * logMu;
    const double b = (1 - x) * log1mMu;
    return (a + b) * (-w);
  }
  // The logarithms a table holds for a density, and whether both are finite
  // and not positive, so that every term built from them has one sign.
  static void tableLogs(double mu, double& logMu, double& log1mMu,
                        unsigned char& usable) {
    logMu = std::log(mu);
    log1mMu = std::log(1 - mu);
    usable =
        std::isfinite(logMu) && std::isfinite(log1mMu) && logMu <= 0 && log1mMu <= 0;
  }

  // The log-likelihood of a block of `cells` cells of weight 1 whose ties
  // sum to `ties`, from tabled logarithms (the bit layout subtracts it).
  static double tabledBlockLogLik(double logMu, double log1mMu, double ties,
                                  double cells) {
    return logMu * ties + log1mMu * (cells - ties);
  }
  // The criterion's term of such a block under density mu (sparse engine).
  static double blockTerm(double ties, double cells, double mu) {
    return -(ties * std::log(mu) + (cells - ties) * std::log(1 - mu));
  }
  // The block term as every model names it (the sparse criterion's): the
  // tie sum over the cells; squares do not enter a Bernoulli term.
  static double blockCost(double sum, double /*sumSquares*/, double weight,
                          double mu) {
    return blockTerm(sum, weight, mu);
  }
  // The term of a block of merged totals: its weighted ties and non-ties.
  // `log` gives std::log's double of its argument (the merge keeps the
  // logarithms it has taken).
  template <class Log>
  static double mergeCost(double ties, double nonTies, double mu, Log&& log) {
    if (ties == 0 && nonTies == 0) return 0;
    double c = 0;
    if (ties != 0) c -= ties * log(mu);
    if (nonTies != 0) c -= nonTies * log(1 - mu);
    return c;
  }
  static double mergeCost(double ties, double nonTies, double mu) {
    return mergeCost(ties, nonTies, mu, [](double x) { return std::log(x); });
  }
  // The sparse pass prices N cells with ties summing to T as
  // N cellCoef + T tieCoef.
  static void passCoefficients(double mu, double& cellCoef, double& tieCoef) {
    cellCoef = -std::log(1 - mu);
    tieCoef = std::log(1 - mu) - std::log(mu);
  }
  // Squares of tie values do not enter a Bernoulli cost.
  static constexpr double squareCoef = 0.0;
  // The term of a block whose density is not interior, from its cells of
  // value 0 and 1: cell by cell, infinite (a value the density cannot have)
  // or not a number (0 log 0).
  static double degenerateTerm(double mu, double zeroCells, double oneCells) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (mu == 0) return zeroCells > 0 ? nan : R_PosInf;
    if (mu == 1) return oneCells > 0 ? nan : R_PosInf;
    return nan;
  }
};

#endif
