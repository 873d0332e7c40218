// Option keywords and the assembly of the density bounds.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tessarin.h"

namespace {

// Only A to Z are folded: the keywords are ASCII, and other bytes must not match.
std::string foldCase(std::string keyword) {
  // The keyword arrives by value, so the caller's string keeps its case. Subtracting 'A' and
  // adding 'a' maps each capital to its small letter, so "Same" and "SAME" both become "same".
  for (std::string::size_type i = 0; i < keyword.size(); ++i) {
    if (keyword[i] >= 'A' && keyword[i] <= 'Z') keyword[i] = keyword[i] - 'A' + 'a';
  }
  return keyword;
}

// Gives the actual shape as text for the messages of checkBoundShape; the matrix overload below
// does the same with two dimensions.
std::string describeDims(const arma::cube& x) {
  return tfm::format("%u x %u x %u", x.n_rows, x.n_cols, x.n_slices);
}

std::string describeDims(const arma::mat& x) {
  return tfm::format("%u x %u", x.n_rows, x.n_cols);
}

// Bounds are read at (cluster, cluster, relation) without checks, so a bound
// array too small for K clusters and R relations is refused before any read.
void checkBoundShape(const arma::cube& bound, const char* name,
                     arma::uword nClusters, arma::uword nRelations) {
  // Larger arrays pass, since only too few rows, columns or slices would lead to a read past the
  // end. With 3 clusters and 2 relations, 4 x 3 x 2 is accepted and 3 x 3 x 1 is refused.
  if (bound.n_rows < nClusters || bound.n_cols < nClusters ||
      bound.n_slices < nRelations) {
    Rcpp::stop(
        "Invalid argument: %s has dimensions %s but needs at least "
        "%u x %u x %u (clusters x clusters x relations)",
        name, describeDims(bound), nClusters, nClusters, nRelations);
  }
}

// The bounds of the separate diagonal hold one value per cluster and relation, so here the
// columns, not the slices, are counted against the relations.
void checkBoundShape(const arma::mat& bound, const char* name, arma::uword nClusters,
                     arma::uword nRelations) {
  if (bound.n_rows < nClusters || bound.n_cols < nRelations) {
    Rcpp::stop(
        "Invalid argument: %s has dimensions %s but needs at least "
        "%u x %u (clusters x relations)",
        name, describeDims(bound), nClusters, nRelations);
  }
}

}  // namespace

// A value outside the three enumerators writes nothing and leaves the stream as it was.
std::ostream& operator<<(std::ostream& os, Diagonale diagonale) {
  switch (diagonale) {
    case Same:
      os << "Same";
      break;
    case Ignore:
      os << "Ignore";
      break;
    case Seperate:
      os << "Seperate";
      break;
    default:
      break;
  }
  return os;
}

// Matching is exact after folding, with no trimming or abbreviations. Rcpp::stop throws, so no
// return is needed after it.
Diagonale getDiagonale(const std::string& diagonal) {
  const std::string folded = foldCase(diagonal);
  if (folded == "same") return Same;
  if (folded == "ignore") return Ignore;
  if (folded == "seperate") return Seperate;
  Rcpp::stop("Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n");
}

BorderType getBorderType(const std::string& borderType) {
  const std::string folded = foldCase(borderType);
  if (folded == "none") return None;
  if (folded == "inside") return Inside;
  if (folded == "outside") return Outside;
  Rcpp::stop(
      "Unknown border type parameter\nOptions are: [ none, inside, outside ]\n");
}

// The two diagonal bounds are required only when the diagonal has densities of its own; otherwise
// they may be null, because assembleBorders does not read them.
void checkInputBorders(const Diagonale& diagonale,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
  if (bordersMatLower.isNull())
    Rcpp::stop("Invalid argument: bordersMatLower is null");
  if (bordersMatUpper.isNull())
    Rcpp::stop("Invalid argument: bordersMatUpper is null");
  if (diagonale == Seperate) {
    if (bordersSeperateLower.isNull())
      Rcpp::stop("Invalid argument: bordersSeperateLower is null");
    if (bordersSeperateUpper.isNull())
      Rcpp::stop("Invalid argument: bordersSeperateUpper is null");
  }
}

void assembleBorders(Diagonale diagonale, BorderType borderType,
                     const Rcpp::Nullable<arma::cube>& bordersMatLower,
                     const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                     const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                     int nClusters, arma::uword nRelations, CubeBorders& bordersMat,
                     MatBorders& bordersSeperate) {
  const arma::uword k = static_cast<arma::uword>(nClusters);
  // Both results are reset first, so that bounds left from an earlier use of the same objects
  // cannot survive. Unless the diagonal is Seperate, bordersSeperate stays in this default state.
  bordersMat = CubeBorders();
  bordersSeperate = MatBorders();
  // Without a border type the bounds are built from the dimensions alone. The arrays passed by the
  // caller are neither checked nor converted, so they may be null here.
  if (borderType == None) {
    if (diagonale == Seperate) bordersSeperate = MatBorders(k, nRelations);
    bordersMat = CubeBorders(k, k, nRelations);
    return;
  }
  // The null checks must come before the get() and conversion calls below, so that a missing bound
  // is reported by its argument name.
  checkInputBorders(diagonale, bordersMatLower, bordersMatUpper,
                    bordersSeperateLower, bordersSeperateUpper);
  if (diagonale == Seperate) {
    arma::mat lower = Rcpp::as<arma::mat>(bordersSeperateLower.get());
    arma::mat upper = Rcpp::as<arma::mat>(bordersSeperateUpper.get());
    // Shapes are checked after conversion, when the dimensions are known, and before the bounds
    // are stored for the unchecked reads.
    checkBoundShape(lower, "bordersSeperateLower", k, nRelations);
    checkBoundShape(upper, "bordersSeperateUpper", k, nRelations);
    bordersSeperate = MatBorders(lower, upper);
  }
  // Owned copies: a coerced bound must not be read after R may free it.
  arma::cube lower = tessarin::ownedCube(bordersMatLower.get());
  arma::cube upper = tessarin::ownedCube(bordersMatUpper.get());
  checkBoundShape(lower, "bordersMatLower", k, nRelations);
  checkBoundShape(upper, "bordersMatUpper", k, nRelations);
  bordersMat = CubeBorders(lower, upper);
}

std::string valueText(double x) {
  // R's NA is itself a NaN, so it has to be tested first; with the two tests swapped, NA would be
  // reported as NaN.
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (x == R_PosInf) return "Inf";
  if (x == R_NegInf) return "-Inf";
  char text[32];
  // Fifteen significant digits print 0.1 as 0.1 rather than with its binary rounding tail. The
  // longest result, with sign, point and a three-digit exponent, fits well within 32 characters.
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

void stopOutOfDomain(const char* name, const char* domain, const arma::cube& M,
                     arma::uword e) {
  // e is a zero-based offset into the column-major storage of M and must lie inside it. In a 3 x 4
  // x 2 cube, e = 17 gives plane 12, r = 1 and rest = 5, hence row 5 % 3 + 1 = 3 and column 5 / 3
  // + 1 = 2, reported as M[3, 2, 2] in R's one-based indices.
  const arma::uword plane = M.n_rows * M.n_cols;
  const arma::uword r = e / plane, rest = e % plane;
  Rcpp::stop("Invalid argument: tieModel \"%s\" needs %s; M[%u, %u, %u] is %s", name,
             domain, static_cast<unsigned>(rest % M.n_rows + 1),
             static_cast<unsigned>(rest / M.n_rows + 1),
             static_cast<unsigned>(r + 1), valueText(M.memptr()[e]).c_str());
}

std::vector<std::string> relationTieModels(const Rcpp::CharacterVector& tieModel,
                                           arma::uword nRelations) {
  const R_xlen_t given = tieModel.size();
  // An empty vector is refused even when there are no relations, because names[0] is read below.
  if (given == 0 || (given != 1 && given != static_cast<R_xlen_t>(nRelations)))
    Rcpp::stop("Invalid argument: tieModel names %i models for %i relations",
               static_cast<int>(given), static_cast<int>(nRelations));
  std::vector<std::string> names;
  for (R_xlen_t r = 0; r < given; ++r) {
    // NA is caught before the conversion, which would otherwise turn it into the ordinary text
    // "NA".
    if (Rcpp::CharacterVector::is_na(tieModel[r]))
      Rcpp::stop("Invalid argument: tieModel is NA for relation %i",
                 static_cast<int>(r + 1));
    names.push_back(Rcpp::as<std::string>(tieModel[r]));
  }
  // A single name is repeated for all relations: "poisson" with 3 relations gives three entries. A
  // full list keeps its length, and the lower limit of 1 keeps the given name when there are no
  // relations.
  names.resize(std::max<std::size_t>(nRelations, 1), names[0]);
  return names;
}

std::string oneTieModel(const Rcpp::CharacterVector& tieModel,
                        arma::uword nRelations, const char* engine) {
  const R_xlen_t given = tieModel.size();
  if (given != 1 && given != static_cast<R_xlen_t>(nRelations))
    Rcpp::stop("Invalid argument: tieModel names %i models for %i relations",
               static_cast<int>(given), static_cast<int>(nRelations));
  for (R_xlen_t r = 0; r < given; ++r)
    if (Rcpp::CharacterVector::is_na(tieModel[r]))
      Rcpp::stop("Invalid argument: tieModel is NA for relation %i",
                 static_cast<int>(r + 1));
  const std::string first = Rcpp::as<std::string>(tieModel[0]);
  // Names are compared with the first one exactly, case included, and the first relation that
  // differs is the one reported. A single name skips the loop.
  for (R_xlen_t r = 1; r < given; ++r) {
    const std::string other = Rcpp::as<std::string>(tieModel[r]);
    if (other != first)
      Rcpp::stop(
          "Invalid argument: tieModel is \"%s\" for relation 1 and \"%s\" for "
          "relation %i; the %s engine fits one tie model for all relations",
          first.c_str(), other.c_str(), static_cast<int>(r + 1), engine);
  }
  return first;
}

Exposures readDenseExposures(SEXP exposures, const std::vector<std::string>& names,
                             arma::uword nRows, arma::uword nCols) {
  Exposures read;
  // An empty result makes given() false, so that each cell counts with exposure 1.
  if (Rf_isNull(exposures)) return read;
  // Each unit has both an out and an in exposure, so rows and columns must be the same n units.
  if (nRows != nCols)
    Rcpp::stop("Invalid argument: exposures need a square network; M is %u x %u",
               nRows, nCols);
  const std::size_t n = nRows;
  const std::size_t R = names.size();
  SEXP dimAttr = Rf_getAttrib(exposures, R_DimSymbol);
  const IntegerVector dims =
      Rf_isNull(dimAttr) ? IntegerVector() : IntegerVector(dimAttr);
  // A plain vector has no dim attribute and fails on the size, which is tested before the elements
  // are read. Integer arrays are refused too, because REAL() below needs double storage.
  if (TYPEOF(exposures) != REALSXP || dims.size() != 3 ||
      dims[0] != static_cast<int>(n) || dims[1] != 2 ||
      dims[2] != static_cast<int>(R))
    Rcpp::stop(
        "Invalid argument: exposures must be a numeric array of %i x 2 x %i "
        "(units x out and in x relations)",
        static_cast<int>(n), static_cast<int>(R));
  const double* e = REAL(exposures);
  read.n = n;
  read.out.resize(n * R);
  read.in.resize(n * R);
  read.corrected.resize(R);
  for (std::size_t r = 0; r < R; ++r) {
    // Only this exact name marks a relation as corrected.
    read.corrected[r] = names[r] == "dcpoisson";
    for (std::size_t u = 0; u < n; ++u) {
      // The array is column-major with n out values, then n in values, per relation. For n = 3, u
      // = 1 and r = 1, out is e[7] and in is e[10], and both are stored at index 4 of their
      // vectors.
      const double out = e[u + 2 * n * r];
      const double in = e[u + n + 2 * n * r];
      // Comparisons with NaN are false, so NA and NaN fail here as well as infinities and negative
      // values; zero is accepted.
      const bool finite = out >= 0 && out < R_PosInf && in >= 0 && in < R_PosInf;
      // Once exposures are given, Exposures::cell multiplies them for uncorrected relations too,
      // so anything but exactly 1 there would change their cell counts.
      if (!finite || (!read.corrected[r] && (out != 1 || in != 1)))
        Rcpp::stop(
            "Invalid argument: exposures of unit %i in relation %i are %g and %g; "
            "they must be finite and at least 0, and 1 in a relation that is not "
            "degree-corrected",
            static_cast<int>(u + 1), static_cast<int>(r + 1), out, in);
      read.out[r * n + u] = out;
      read.in[r * n + u] = in;
    }
  }
  return read;
}
