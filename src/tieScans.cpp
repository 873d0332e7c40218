// Scans of the tie and weight arrays for the R layer, read where they are:
// the number of counted cells (weight > 0) of every pair of groups of units
// (the sets, or the clusters of a partition), the
// counted nonzero ties as (row, column, relation, value) lists for the
// units' tie profiles, the first pair of cells that breaks the symmetry of
// a relation, and the number of nonzero cells of an input. Done in R, each would
// make temporaries the size of the arrays, and R keeps such garbage until its next
// collection; here nothing of that size is allocated, and the arrays are read only
// (ReadOnlyValues), so that R copies none of them. Counts are whole numbers, exact
// in any order.
#include <algorithm>
#include <cmath>
#include <memory>

#include "tessarin.h"

namespace {

// The n x n x R dimensions of an array, read from its attribute alone.
arma::uword checkCellArray(SEXP x, const char* what, arma::uword* nRel) {
  const Rcpp::RObject a(x);
  if (!a.hasAttribute("dim"))
    Rcpp::stop("Invalid argument: %s must be an n x n x R array", what);
  const IntegerVector d = a.attr("dim");
  if (d.size() != 3 || d[0] != d[1] || d[0] < 1 || d[2] < 1)
    Rcpp::stop("Invalid argument: %s must be an n x n x R array", what);
  *nRel = static_cast<arma::uword>(d[2]);
  return static_cast<arma::uword>(d[0]);
}
arma::uword checkCellArray(const tessarin::ReadOnlyValues& values, const char* what,
                           arma::uword* nRel) {
  return checkCellArray(values.sexp(), what, nRel);
}

// The weights W of the cells of the n x n x R tie array M, NULL when every
// weight is 1; `view` holds the array read in place.
CellWeights weightsOfCells(SEXP M, SEXP W, std::unique_ptr<tessarin::CubeView>& view,
                           arma::uword* n, arma::uword* R) {
  *n = checkCellArray(M, "M", R);
  if (Rf_isNull(W)) return CellWeights(nullptr, *n);
  arma::uword weightRel = 0;
  if (checkCellArray(W, "weights", &weightRel) != *n || weightRel != *R)
    Rcpp::stop("Invalid argument: M and weights must have the same dimensions");
  view.reset(new tessarin::CubeView(W));
  return CellWeights(view->cube());
}

// One group of 0 to nGroups - 1 for each of the n units.
void checkGroups(const IntegerVector& groups, arma::uword n, int nGroups) {
  if (static_cast<arma::uword>(groups.size()) != n || nGroups < 1)
    Rcpp::stop("Invalid argument: groups must give one group of 0 to %i per unit",
               nGroups - 1);
  for (R_xlen_t i = 0; i < groups.size(); ++i)
    if (groups[i] == NA_INTEGER || groups[i] < 0 || groups[i] >= nGroups)
      Rcpp::stop("Invalid argument: groups[%i] is not a group of 0 to %i",
                 static_cast<int>(i + 1), nGroups - 1);
}

}  // namespace

// The counted cells of every pair of groups of units and relation
// (G x G x R; the diagonal left out unless `diagonalSame`), and of every
// group's diagonal (G x R), by the weights W of the cells of the tie array
// M (of which only the dimensions are read; W NULL: every weight 1).
// `groups` holds each unit's group, 0-based: the sets of the units, or the
// clusters of a partition. With `eitherDirection` a cell counts when it or
// its mirror has weight (an undirected network keeps the weight of a pair
// in one of its two cells).
// [[Rcpp::export(name = ".countedCellsRoutine")]]
Rcpp::List countedCellsRoutine(SEXP M, SEXP W, const IntegerVector& groups,
                               int nGroups, bool diagonalSame,
                               bool eitherDirection) {
  std::unique_ptr<tessarin::CubeView> view;
  arma::uword n = 0, R = 0;
  const CellWeights weights = weightsOfCells(M, W, view, &n, &R);
  checkGroups(groups, n, nGroups);
  const std::size_t G = static_cast<std::size_t>(nGroups);
  NumericVector offDiag(G * G * R);
  NumericVector diag(G * R);
  std::vector<double> byGroup(G);
  for (arma::uword r = 0; r < R; ++r) {
    for (arma::uword j = 0; j < n; ++j) {
      const double* column = weights.column(j, r);
      // Counts per group of rows, then added to the pairs of this column's group.
      std::fill(byGroup.begin(), byGroup.end(), 0.0);
      for (arma::uword i = 0; i < n; ++i) {
        const bool counted =
            column[i] > 0 || (eitherDirection && weights.column(i, r)[j] > 0);
        if (counted && (i != j || diagonalSame)) byGroup[groups[i]] += 1;
      }
      const std::size_t b = static_cast<std::size_t>(groups[j]);
      for (std::size_t a = 0; a < G; ++a) offDiag[(r * G + b) * G + a] += byGroup[a];
      if (column[j] > 0) diag[r * G + b] += 1;
    }
  }
  offDiag.attr("dim") = IntegerVector::create(G, G, R);
  diag.attr("dim") = IntegerVector::create(G, R);
  return Rcpp::List::create(Rcpp::Named("offDiag") = offDiag,
                            Rcpp::Named("diag") = diag);
}

// The sums of every column of relation r (1-based) by group of rows (G x n),
// each summed row by row from 0 as R's rowsum() sums a matrix, with the
// diagonal cell read as 0 when `zeroDiagonal`: the R layer's superblock
// sums without a copy of the relation.
// [[Rcpp::export(name = ".groupColumnSumsRoutine")]]
NumericVector groupColumnSumsRoutine(SEXP M, const IntegerVector& groups,
                                     int nGroups, int r, bool zeroDiagonal) {
  const tessarin::ReadOnlyValues ties(M);
  arma::uword R = 0;
  const arma::uword n = checkCellArray(ties, "M", &R);
  if (r < 1 || static_cast<arma::uword>(r) > R)
    Rcpp::stop("Invalid argument: relation %i of %i", r, static_cast<int>(R));
  checkGroups(groups, n, nGroups);
  const std::size_t G = static_cast<std::size_t>(nGroups);
  NumericVector sums(G * n);
  const double* slice = ties.begin() + static_cast<R_xlen_t>(r - 1) * n * n;
  for (arma::uword j = 0; j < n; ++j) {
    const double* column = slice + j * n;
    double* out = sums.begin() + j * G;
    for (arma::uword i = 0; i < n; ++i)
      out[groups[i]] += (zeroDiagonal && i == j) ? 0.0 : column[i];
  }
  sums.attr("dim") = IntegerVector::create(G, n);
  return sums;
}

// The counted nonzero ties, 1-based, in the order of the arrays' storage
// (W NULL: every weight 1).
// [[Rcpp::export(name = ".countedTiesRoutine")]]
Rcpp::List countedTiesRoutine(SEXP M, SEXP W) {
  const tessarin::ReadOnlyValues ties(M);
  std::unique_ptr<tessarin::CubeView> view;
  arma::uword n = 0, R = 0;
  const CellWeights weights = weightsOfCells(ties.sexp(), W, view, &n, &R);
  const double* m = ties.begin();
  // Every cell in storage order, c = i + j n + r n n; `visit` sees the
  // counted ones.
  auto eachCounted = [&](auto visit) {
    R_xlen_t c = 0;
    for (arma::uword r = 0; r < R; ++r) {
      for (arma::uword j = 0; j < n; ++j) {
        const double* w = weights.column(j, r);
        for (arma::uword i = 0; i < n; ++i, ++c) {
          const double x = m[c];
          if (x != 0 && !std::isnan(x) && w[i] > 0) visit(c, i, j, r);
        }
      }
    }
  };
  R_xlen_t count = 0;
  eachCounted([&](R_xlen_t, arma::uword, arma::uword, arma::uword) { ++count; });
  IntegerVector row(count), col(count), relation(count);
  NumericVector value(count);
  R_xlen_t k = 0;
  eachCounted([&](R_xlen_t c, arma::uword i, arma::uword j, arma::uword r) {
    row[k] = static_cast<int>(i) + 1;
    col[k] = static_cast<int>(j) + 1;
    relation[k] = static_cast<int>(r) + 1;
    value[k] = m[c];
    ++k;
  });
  return Rcpp::List::create(Rcpp::Named("i") = row, Rcpp::Named("j") = col,
                            Rcpp::Named("relation") = relation,
                            Rcpp::Named("x") = value);
}

// The first cell (i, j), in the array's storage order, of relation `r`
// (1-based) whose value differs from that of (j, i), as 1-based c(i, j); an
// empty vector when the relation is symmetric. Two missing values (NA or
// NaN) count as equal, a missing and a present value as different.
// [[Rcpp::export(name = ".firstAsymmetryRoutine")]]
IntegerVector firstAsymmetryRoutine(SEXP x, int r) {
  const tessarin::ReadOnlyValues values(x);
  arma::uword R = 0;
  const arma::uword n = checkCellArray(values, "the array", &R);
  if (r < 1 || static_cast<arma::uword>(r) > R)
    Rcpp::stop("Invalid argument: relation %i of %i", r, static_cast<int>(R));
  const double* a = values.begin() + static_cast<R_xlen_t>(r - 1) * n * n;
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = 0; i < n; ++i) {
      const double u = a[j * n + i];
      const double v = a[i * n + j];
      const bool same = (std::isnan(u) && std::isnan(v)) ||
                        (!std::isnan(u) && !std::isnan(v) && u == v);
      if (!same)
        return IntegerVector::create(static_cast<int>(i) + 1,
                                     static_cast<int>(j) + 1);
    }
  }
  return IntegerVector(0);
}

// The number of cells of a double, integer or logical vector or array that
// are neither 0 nor missing (NA, NaN), as sum(x != 0, na.rm = TRUE) counts
// them, read where they are: that sum makes a logical temporary of the
// size of x, which R keeps until its next collection.
// [[Rcpp::export(name = ".nonzeroCountRoutine")]]
double nonzeroCountRoutine(SEXP x) {
  const R_xlen_t cells = Rf_xlength(x);
  double count = 0;
  switch (TYPEOF(x)) {
    case REALSXP: {
      const double* v = REAL_RO(x);
      for (R_xlen_t c = 0; c < cells; ++c)
        if (v[c] != 0 && !std::isnan(v[c])) count += 1;
      break;
    }
    case INTSXP:
    case LGLSXP: {
      const int* v = TYPEOF(x) == INTSXP ? INTEGER_RO(x) : LOGICAL_RO(x);
      for (R_xlen_t c = 0; c < cells; ++c)
        if (v[c] != 0 && v[c] != NA_INTEGER) count += 1;
      break;
    }
    default:
      Rcpp::stop("Invalid argument: x must be a double, integer or logical vector");
  }
  return count;
}
