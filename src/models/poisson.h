// The Poisson tie model: a tie value is a count (any value of at least 0 is
// read, so that rates and scaled counts fit too), one rate per block. The
// block's rate is the weighted mean of its cells, as a density is, so the
// estimation, the bounds and the regularisation are those of the densities;
// eps is the floor that keeps a rate off 0, where the logarithm of a cell
// with a count would be infinite.
//
// The criterion drops each cell's log(x!), which no partition changes; the
// log-likelihood adds it back (R layer).
#ifndef TESSARIN_MODELS_POISSON_H
#define TESSARIN_MODELS_POISSON_H

#include <cmath>
#include <limits>

#include "../Tessarin_types.h"

struct Poisson {
  static constexpr const char* name = "poisson";

  // The fast pass and the bit layout rest on 0/1 ties and the two logarithms
  // of a density; neither holds for counts.
  static constexpr bool rankedFromTotals = false;
  static constexpr bool countsBits = false;

  // What inDomain() accepts, as a message says it.
  static constexpr const char* domainText = "finite values of at least 0";
  static bool inDomain(double x) { return x >= 0 && x < R_PosInf; }

  // A rate kept at least eps; there is no upper end.
  static double clampByEps(double h, double eps) { return h < eps ? eps : h; }
  static double shrunk(double first, double second, double cells) {
    return (first + second) / (cells + 1);
  }

  // A rate whose logarithm is finite.
  static bool interior(double mu) { return mu > 0 && mu < R_PosInf; }

  // Minus the log-likelihood of one cell of value x and weight w under rate
  // mu, without log(x!).
  static double cellTerm(double x, double w, double mu) {
    return (mu - x * std::log(mu)) * w;
  }

  // The same for a block whose counted cells have weights summing to
  // `weight` and weighted values to `sum` (squares unused).
  static double blockCost(double sum, double /*sumSquares*/, double weight,
                          double mu) {
    return weight * mu - sum * std::log(mu);
  }

  // A pass prices N cells with values summing to T as N cellCoef + T tieCoef.
  static void passCoefficients(double mu, double& cellCoef, double& tieCoef) {
    cellCoef = mu;
    tieCoef = -std::log(mu);
  }
  // Squares of values do not enter the Poisson cost.
  static constexpr double squareCoef = 0.0;

  // A block of rate 0 (only with eps = 0): cell by cell, 0 log 0 for a cell
  // of count 0 makes the term not a number; cells with counts alone make it
  // infinite.
  static double degenerateTerm(double mu, double zeroCells, double /*positive*/) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (mu == 0) return zeroCells > 0 ? nan : R_PosInf;
    return nan;
  }
};

#endif
