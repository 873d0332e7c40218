// Helpers of the informed starts: the squared distances of the rows of an
// embedding to one of its rows, as the spread centres of the k-means starts
// draw them. In R they cost two temporaries the size of the embedding per
// centre drawn (the difference and its square) before rowSums() reads them.
#include <vector>

#include "tessarin.h"

namespace {

// Each row's sum of the squared differences column by column from 0:
// rowSums() accumulates every row in R's long double in that order and
// rounds it to double once, and a build of R without long double sums in
// double. Acc is the accumulator's type. R adds column after column into a
// vector of sums; a row at a time keeps the sum in a register, with the
// same additions in the same order (three times faster on an embedding of
// 755 x 24).
template <typename Acc>
void rowDistances(const double* x, std::size_t n, std::size_t d, std::size_t i,
                  double* out) {
  std::vector<double> centre(d);
  for (std::size_t c = 0; c < d; ++c) centre[c] = x[c * n + i];
  for (std::size_t r = 0; r < n; ++r) {
    const double* row = x + r;
    Acc sum(0);
    for (std::size_t c = 0; c < d; ++c) {
      // The difference and its square are doubles, rounded as R rounds
      // (x - centre)^2, before they reach the wider accumulator.
      const double diff = row[c * n] - centre[c];
      const double square = diff * diff;
      sum += square;
    }
    out[r] = static_cast<double>(sum);
  }
}

}  // namespace

// The squared Euclidean distance of every row of the double matrix x to its
// row i (1-based): the doubles of rowSums((x - rep(x[i, ], each = n))^2),
// with `extended` saying whether R's rowSums() accumulates in long double.
// [[Rcpp::export(name = ".rowDistancesRoutine")]]
NumericVector rowDistancesRoutine(SEXP x, int i, bool extended) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x))
    Rcpp::stop("Invalid argument: x must be a double matrix");
  const std::size_t n = static_cast<std::size_t>(Rf_nrows(x));
  const std::size_t d = static_cast<std::size_t>(Rf_ncols(x));
  if (i < 1 || static_cast<std::size_t>(i) > n)
    Rcpp::stop("Invalid argument: row %i of %i", i, static_cast<int>(n));
  NumericVector out(n);
  const std::size_t row = static_cast<std::size_t>(i - 1);
  if (extended) {
    rowDistances<long double>(REAL(x), n, d, row, out.begin());
  } else {
    rowDistances<double>(REAL(x), n, d, row, out.begin());
  }
  return out;
}
