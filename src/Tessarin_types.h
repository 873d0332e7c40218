// The floating-point rules every file of the core is compiled under, and how
// R arrays become the core's cubes: views that keep their storage alive.
//
// A double array is read in place, through R's read-only access to its
// values: R gives an array that differs from another object only in its
// attributes (a matrix given a third dimension, say) the other's storage,
// and asking for writable storage would make R copy it first. Any other
// coercible array (integer, logical, complex, raw) is first coerced by R
// into a new vector; the cube must keep that vector protected for as long
// as it is read, or the first garbage collection of the call frees the
// memory under it. The generated
// routine wrappers include this file, so every `const arma::cube&` argument
// of a routine is converted here, with the conversion messages of the array
// library and in their order: the coercion first, then the "dim" attribute.
#ifndef TESSARIN_TYPES_H
#define TESSARIN_TYPES_H

// The results of the core are defined by the order of its floating-point
// operations, each rounded to double: the tests compare them with a plain-R
// statement of the arithmetic by identical(), and a last bit decides the
// exact ties at which the pass draws random numbers. Nothing may fuse,
// reorder or simplify those operations, whatever flags R and the user's
// Makevars pass.
//
// A fused multiply-add rounds a * b + c once instead of twice. GCC fuses by
// default wherever the target has FMA (arm64; x86-64 under -mfma or
// -march=native), even across statements; clang fuses within an expression.
// GCC ignores the standard pragma and honours its optimize pragma, which
// overrides -ffp-contract=fast on the command line; clang honours the
// standard one except under -ffp-contract=fast (checked when the library is
// loaded, see arithmetic.cpp). This file comes first in every file compiled:
// tessarin.h includes it before anything else, and Rcpp puts it before its
// own headers in the generated RcppExports.cpp. So the inline code of Rcpp,
// Armadillo and the standard library is covered wherever it is compiled, and
// every function of a file has the same options (GCC does not inline across
// different ones).
// The messages stay on one line each.
// clang-format off
#if defined(__FAST_MATH__)
#error "Tessarin cannot be compiled with -ffast-math or -Ofast: they let the compiler reorder and simplify floating-point operations, and the package's results are defined by their exact order. Remove the flag from CXXFLAGS (for example in ~/.R/Makevars)."
#elif defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || \
    (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "Tessarin cannot be compiled with -funsafe-math-optimizations, -fassociative-math, -freciprocal-math or -ffinite-math-only: they let the compiler reorder floating-point operations, replace divisions or assume that no value is NaN, and the package's results are defined by the exact operations. Remove the flag from CXXFLAGS (for example in ~/.R/Makevars)."
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0 && __FLT_EVAL_METHOD__ != 1
#error "Tessarin needs double arithmetic rounded to double at every operation, and this compiler evaluates it in extended precision (x87). Compile with SSE2 arithmetic: -msse2 -mfpmath=sse."
#endif
// clang-format on
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#else
#pragma STDC FP_CONTRACT OFF
#endif

#include <RcppArmadillo.h>

#include <memory>
#include <string>

namespace tessarin {

// The values of an R vector as doubles, read only: a double vector where it
// is (without asking R for writable storage, which would copy one that
// shares its storage with another object), any other coercible type
// coerced into a new vector that this object keeps protected.
class ReadOnlyValues {
 public:
  explicit ReadOnlyValues(SEXP x)
      : object_(TYPEOF(x) == REALSXP ? x
                                     : static_cast<SEXP>(Rcpp::NumericVector(x))),
        values_(REAL_RO(object_)),
        size_(Rf_xlength(object_)) {}

  const double* begin() const { return values_; }
  R_xlen_t size() const { return size_; }
  SEXP sexp() const { return object_; }

 private:
  Rcpp::RObject object_;
  const double* values_;
  R_xlen_t size_;
};

// The coerced (or shared) values of an R array and its three dimensions.
class CubeView {
 public:
  // The cube is only ever handed out as const: the values it points to are
  // R's, read in place.
  explicit CubeView(SEXP x)
      : values_(x),
        dims_(checkedDims(values_)),
        slicesChecked_(checkSlices(dims_)),
        cube_(const_cast<double*>(values_.begin()),
              static_cast<arma::uword>(dims_[0]), static_cast<arma::uword>(dims_[1]),
              static_cast<arma::uword>(dims_[2]), false) {}

  const arma::cube& cube() const { return cube_; }

 private:
  static Rcpp::IntegerVector checkedDims(const ReadOnlyValues& values) {
    Rcpp::IntegerVector dims = Rcpp::RObject(values.sexp()).attr("dim");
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
      Rcpp::stop(
          "Invalid argument: a %i x %i x %i array has slices without "
          "any cell; at most %i such slices are accepted",
          dims[0], dims[1], dims[2], maxEmptySlices);
    }
    return true;
  }

  ReadOnlyValues values_;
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

// The cell weights an internal routine is given: an array, or NULL when
// every weight is 1, so that a fit without weights holds no array of ones.
struct WeightsArgument {
  const arma::cube* cube = nullptr;  // NULL: every weight 1
};

}  // namespace tessarin

namespace Rcpp {

// Converted where the other arrays are, in argument order, with their
// messages; NULL stays NULL.
template <>
class ConstReferenceInputParameter<tessarin::WeightsArgument> {
 public:
  typedef const tessarin::WeightsArgument& const_reference;

  explicit ConstReferenceInputParameter(SEXP x)
      : view_(Rf_isNull(x) ? nullptr : new tessarin::CubeView(x)) {
    if (view_) argument_.cube = &view_->cube();
  }

  inline operator const_reference() { return argument_; }

 private:
  std::unique_ptr<tessarin::CubeView> view_;
  tessarin::WeightsArgument argument_;
};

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
