// The check, when the library is loaded, that this build rounds a multiply and an
// add apart.
#include "tessarin.h"

namespace {

// (1 + 2^-27) (1 - 2^-27) is 1 - 2^-54, which rounds to 1, so adding -1
// gives 0; fused into one rounding, the multiply and the add give -2^-54.
// The operands are read from volatile storage so that the compiler cannot
// work the expression out while it compiles.
bool roundsMultiplyAndAddApart() {
  const double step = 1.0 / 134217728.0;  // 2^-27
  volatile double a = 1.0 + step;
  volatile double b = 1.0 - step;
  volatile double c = -1.0;
  const double x = a;
  const double y = b;
  const double z = c;
  return x * y + z == 0.0;
}

}  // namespace

// The pragmas of Tessarin_types.h keep GCC and clang from fusing, except clang
// under -ffp-contract=fast, which disregards them, and compilers that honour
// neither. Such a build would give other results from the same seed: it is
// refused when R loads it (and so when R CMD INSTALL tries it).
// [[Rcpp::init]]
void checkArithmetic(DllInfo* dll) {
  (void)dll;
  if (!roundsMultiplyAndAddApart()) {
    Rf_error(
        "Tessarin was compiled so that a multiply and an add are fused "
        "into one rounding (for example by clang with "
        "-ffp-contract=fast), and its results would not be the ones the "
        "package defines. Reinstall it without that flag.");
  }
}
