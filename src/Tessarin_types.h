// The floating-point rules every file of the core is compiled under, and the array library.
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
#if defined(__FAST_MATH__)
#error "Tessarin cannot be compiled with -ffast-math or -Ofast: they let the compiler reorder and simplify floating-point operations, and the package's results are defined by their exact order. Remove the flag from CXXFLAGS (for example in ~/.R/Makevars)."
#elif defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || \
    (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "Tessarin cannot be compiled with -funsafe-math-optimizations, -fassociative-math, -freciprocal-math or -ffinite-math-only: they let the compiler reorder floating-point operations, replace divisions or assume that no value is NaN, and the package's results are defined by the exact operations. Remove the flag from CXXFLAGS (for example in ~/.R/Makevars)."
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0 && __FLT_EVAL_METHOD__ != 1
#error "Tessarin needs double arithmetic rounded to double at every operation, and this compiler evaluates it in extended precision (x87). Compile with SSE2 arithmetic: -msse2 -mfpmath=sse."
#endif
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#else
#pragma STDC FP_CONTRACT OFF
#endif

#include <RcppArmadillo.h>

#endif
