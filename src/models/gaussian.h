// The Gaussian tie model: a tie value is any finite real number, one mean per
// block, and one variance per relation. The core works with unit variance:
// the R layer divides each relation by its scale before the call and
// multiplies the means back after it, so that relations on different scales
// weigh alike and the criterion is half the weighted sum of squared
// standardised residuals. The block's mean is the weighted mean of its cells,
// as a density is; no value of a mean is degenerate, so eps does not apply.
#ifndef TESSARIN_MODELS_GAUSSIAN_H
#define TESSARIN_MODELS_GAUSSIAN_H

#include <cmath>
#include <limits>

#include "../Tessarin_types.h"

struct Gaussian {
  static constexpr const char* name = "gaussian";

  static constexpr bool rankedFromTotals = false;
  static constexpr bool countsBits = false;

  // What inDomain() accepts, as a message says it.
  static constexpr const char* domainText = "finite values";
  static bool inDomain(double x) { return std::isfinite(x); }

  // Means are not floored.
  static double clampByEps(double h, double /*eps*/) { return h; }
  static double shrunk(double first, double second, double cells) {
    return (first + second) / (cells + 1);
  }

  static bool interior(double mu) { return std::isfinite(mu); }

  // Half the squared residual of one cell of value x and weight w under
  // mean mu (log(2 pi) and the variance are the R layer's).
  static double cellTerm(double x, double w, double mu) {
    const double d = x - mu;
    return d * d * 0.5 * w;
  }

  // The same for a block whose counted cells have weights summing to
  // `weight`, weighted values to `sum` and weighted squares to `sumSquares`.
  static double blockCost(double sum, double sumSquares, double weight, double mu) {
    return (sumSquares - 2 * mu * sum + mu * mu * weight) * 0.5;
  }

  // A pass prices N cells with values summing to T and squares to Q as
  // N cellCoef + T tieCoef + Q squareCoef; Q is the same in every candidate
  // of a unit, so it matters only where costs of different units meet.
  static void passCoefficients(double mu, double& cellCoef, double& tieCoef) {
    cellCoef = mu * mu * 0.5;
    tieCoef = -mu;
  }
  static constexpr double squareCoef = 0.5;

  // A mean that is not finite comes only from values that overflow.
  static double degenerateTerm(double, double, double) {
    return std::numeric_limits<double>::quiet_NaN();
  }
};

#endif
