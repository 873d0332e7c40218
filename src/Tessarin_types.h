// How R arrays become the core's cubes: views that keep their storage alive.
//
// A double array is read in place. Any other coercible array (integer,
// logical, complex, raw) is first coerced by R into a new vector; the cube
// must keep that vector protected for as long as it is read, or the first
// garbage collection of the call frees the memory under it. The generated
// routine wrappers include this file, so every `const arma::cube&` argument
// of a routine is converted here, with the conversion messages of the array
// library and in their order: the coercion first, then the "dim" attribute.
#ifndef TESSARIN_TYPES_H
#define TESSARIN_TYPES_H

#include <RcppArmadillo.h>

#include <string>

namespace tessarin {

// The coerced (or shared) values of an R array and its three dimensions.
class CubeView {
 public:
  explicit CubeView(SEXP x)
      : values_(x),
        dims_(checkedDims(values_)),
        slicesChecked_(checkSlices(dims_)),
        cube_(values_.begin(), static_cast<arma::uword>(dims_[0]),
              static_cast<arma::uword>(dims_[1]),
              static_cast<arma::uword>(dims_[2]), false) {}

  const arma::cube& cube() const { return cube_; }

 private:
  static Rcpp::IntegerVector checkedDims(const Rcpp::NumericVector& values) {
    Rcpp::IntegerVector dims = values.attr("dim");
    if (dims.size() != 3) {
      std::string msg =
          "Error converting object to arma::Cube<T>:\n"
          "Input array must have exactly 3 dimensions.\n";
      Rcpp::stop(msg);
    }
    return dims;
  }

  // The array library keeps a pointer per slice. Slices of cells cost at
  // least that much in R already; slices without a single cell cost R
  // nothing, so their number alone could ask for gigabytes here.
  static bool checkSlices(const Rcpp::IntegerVector& dims) {
    const int maxEmptySlices = 65536;
    const double cellsPerSlice = static_cast<double>(dims[0]) * dims[1];
    if (cellsPerSlice == 0 && dims[2] > maxEmptySlices) {
      Rcpp::stop("Invalid argument: a %i x %i x %i array has slices without "
                 "any cell; at most %i such slices are accepted",
                 dims[0], dims[1], dims[2], maxEmptySlices);
    }
    return true;
  }

  Rcpp::NumericVector values_;
  Rcpp::IntegerVector dims_;
  bool slicesChecked_;
  arma::cube cube_;
};

// An owned copy of an R array, for values that outlive their conversion
// (the density bounds).
inline arma::cube ownedCube(SEXP x) {
  const CubeView view(x);
  return arma::cube(view.cube());
}

}  // namespace tessarin

namespace Rcpp {

template <>
class ConstReferenceInputParameter<arma::Cube<double> > {
 public:
  typedef const arma::Cube<double>& const_reference;

  explicit ConstReferenceInputParameter(SEXP x) : view_(x) {}

  inline operator const_reference() { return view_.cube(); }

 private:
  tessarin::CubeView view_;
};

}  // namespace Rcpp

#endif
