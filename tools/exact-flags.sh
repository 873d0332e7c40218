#!/usr/bin/env bash
# Builds the package again under compiler settings that let a compiler fuse a
# multiply and an add into one instruction (GCC and clang at -O3 with FMA),
# each build into a private library, and runs the exactness tests against
# every build: the criterion, the block densities, the reassignment pass and
# the search compared with the plain-R reference by identical(), the state of
# R's generator included, and the golden fits (test-golden-fits.R). A build also fails when its shared library holds a
# fused multiply-add instruction at all. Last, builds with -ffast-math,
# -funsafe-math-optimizations and clang's -ffp-contract=fast must be refused,
# each with its reason (EXACT_FLAGS_REFUSALS=0 leaves them out).
#
# Run by .ci/run after the main suite, and by hand with `make exact-flags`.
# EXACT_FLAGS_VARIANTS picks builds (default "gcc clang"), EXACT_FLAGS_DIR the
# scratch directory (default /tmp/tessarin-exact-flags). The clang build is
# skipped, with a message, only when clang++ is missing and cannot be
# installed from Debian.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${EXACT_FLAGS_DIR:-/tmp/tessarin-exact-flags}
variants=${EXACT_FLAGS_VARIANTS:-gcc clang}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
exactTests="test-reference-criterion.R test-reference-means.R
            test-reference-search.R test-reference-search-shortcuts.R
            test-reference-models.R test-reference-mixed.R test-sparse-mixed.R
            test-bit-layout.R test-r-edge-values.R
            test-golden-fits.R"

# FMA is part of the base instruction set on arm64, where GCC fuses at -O2
# already; on x86-64 it takes -mfma, and the tests need a processor that has it.
arch=$(uname -m)
fmaFlag=""
canRun=yes
case "$arch" in
  x86_64|amd64)
    fmaFlag="-mfma"
    grep -qw fma /proc/cpuinfo 2>/dev/null || canRun=no
    ;;
esac
# Fused multiply-adds in the disassembly: vfmadd231sd and kin on x86-64,
# fmadd, fmsub, fnmadd, fnmsub, fmla and fmls on arm64.
fmaPattern='[[:space:]](v?fn?m(add|sub)[0-9]*[sp][sd]|fn?m(add|sub)|fml[as])[[:space:]]'

ensureClang() {
  command -v clang++ >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "exact-flags: installing clang from Debian"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq clang >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq clang >/dev/null 2>&1; } ||
      true
  fi
  command -v clang++ >/dev/null 2>&1
}

# The default compiler of this R with its standard flag, as in `R CMD config CXX`
# ("g++ -std=gnu++14" on R 4.2), with clang++ in place of the compiler.
clangCommand() {
  local default
  default=$(R CMD config CXX)
  case "$default" in
    *" "*) echo "clang++ ${default#* }" ;;
    *) echo "clang++" ;;
  esac
}

writeMakevars() {
  local variant=$1 file=$2
  local flags="-O3 $fmaFlag"
  {
    echo "# Written by tools/exact-flags.sh for the $variant build."
    if [ "$variant" = clang ]; then
      echo "CXX = $(clangCommand)"
      for v in CXX11 CXX14 CXX17 CXX20; do echo "$v = clang++"; done
    fi
    for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS; do
      echo "$v = $flags"
    done
  } > "$file"
}

rm -rf "$root"
mkdir -p "$root/tests"
for f in tests/testthat/helper-*.R; do cp "$f" "$root/tests/"; done
for f in $exactTests; do cp "tests/testthat/$f" "$root/tests/"; done
cp -r tests/testthat/golden "$root/tests/"

# The working tree as it is, without the objects of an earlier build.
src="$root/source"
mkdir -p "$src"
tar -C . --exclude=./.git --exclude=./out --exclude='*.o' --exclude='*.so' \
  --exclude='*.Rcheck' --exclude='*.tar.gz' -cf - . | tar -C "$src" -xf -

failed=""
summaries=()
for variant in $variants; do
  case "$variant" in
    gcc) ;;
    clang)
      if ! ensureClang; then
        echo "exact-flags: SKIPPED the clang build: clang++ is not installed and could not be installed"
        summaries+=("$variant: skipped, no clang++")
        continue
      fi
      ;;
    *) echo "exact-flags: unknown build '$variant' (known: gcc clang)"; exit 2 ;;
  esac

  lib="$root/lib-$variant"
  makevars="$root/Makevars-$variant"
  log="$root/install-$variant.log"
  mkdir -p "$lib"
  writeMakevars "$variant" "$makevars"
  echo "== exact-flags: $variant build, Makevars:"
  sed 's/^/   /' "$makevars"
  if ! R_MAKEVARS_USER="$makevars" MAKEFLAGS="-j$jobs" \
      R CMD INSTALL --no-multiarch --preclean -l "$lib" "$src" > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "exact-flags: $variant: the package did not install (log: $log)"
    failed="$failed $variant"
    summaries+=("$variant: did not install")
    continue
  fi
  # One line by grep itself: head leaving early would end grep by SIGPIPE,
  # which pipefail turns into a failed run.
  grep -m 1 -E '^(g\+\+|clang\+\+)' "$log" | sed 's/^/   compiled as: /'

  so="$lib/Tessarin/libs/Tessarin.so"
  if [ "$variant" = clang ] && ! readelf -p .comment "$so" 2>/dev/null | grep clang >/dev/null; then
    echo "exact-flags: $variant: $so was not compiled by clang"
    failed="$failed $variant"
    summaries+=("$variant: not compiled by clang")
    continue
  fi
  fused=$(objdump -d --no-show-raw-insn "$so" | grep -cE "$fmaPattern" || true)
  echo "   fused multiply-add instructions in Tessarin.so: $fused"

  if [ "$canRun" != yes ]; then
    echo "exact-flags: SKIPPED the tests of the $variant build: this processor has no FMA"
    summaries+=("$variant: built, tests skipped (no FMA here), $fused fused multiply-adds")
    [ "$fused" -eq 0 ] || failed="$failed $variant"
    continue
  fi

  libs="$lib${R_LIBS:+:$R_LIBS}"
  loaded=$(R_LIBS="$libs" Rscript -e 'cat(normalizePath(find.package("Tessarin")))')
  if [ "$loaded" != "$(cd "$lib/Tessarin" && pwd -P)" ]; then
    echo "exact-flags: $variant: the tests would load $loaded, not the private build"
    failed="$failed $variant"
    summaries+=("$variant: wrong library")
    continue
  fi
  testLog="$root/tests-$variant.log"
  status=0
  # Every failure counted, not only the first ten.
  R_LIBS="$libs" TESTTHAT_MAX_FAILS=Inf Rscript tools/run-tests.R "$root/tests" 2>&1 |
    tee "$testLog" || status=$?
  result=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$testLog" | tail -n 1 || true)
  [ -n "$result" ] || result="no summary line"
  if [ "$status" -ne 0 ] || [ "$fused" -ne 0 ]; then failed="$failed $variant"; fi
  summaries+=("$variant: $result, $fused fused multiply-adds")
done

# Builds that must be refused, each with its reason: flags that let the
# compiler reorder or simplify stop the compilation, and a clang build under
# -ffp-contract=fast (which disregards the pragma) is refused when R loads it.
refuse() {
  local name=$1 expected=$2 makevars="$root/Makevars-$1" log="$root/install-$1.log"
  shift 2
  printf '%s\n' "$@" > "$makevars"
  mkdir -p "$root/lib-$name"
  if R_MAKEVARS_USER="$makevars" MAKEFLAGS="-j$jobs" \
      R CMD INSTALL --no-multiarch --preclean -l "$root/lib-$name" "$src" > "$log" 2>&1; then
    echo "exact-flags: the $name build installed, but it must be refused"
    failed="$failed $name"
    summaries+=("$name: installed, not refused")
  elif grep -qF "$expected" "$log"; then
    summaries+=("$name: refused (\"$expected\")")
  else
    tail -n 20 "$log"
    echo "exact-flags: the $name build failed without the expected reason (log: $log)"
    failed="$failed $name"
    summaries+=("$name: failed for another reason")
  fi
}
if [ "${EXACT_FLAGS_REFUSALS:-1}" = 1 ]; then
  echo "== exact-flags: builds that must be refused"
  refuse fast-math "cannot be compiled with -ffast-math" \
    "CXXFLAGS = -O2 -ffast-math" "CXX11FLAGS = -O2 -ffast-math" \
    "CXX14FLAGS = -O2 -ffast-math" "CXX17FLAGS = -O2 -ffast-math"
  refuse unsafe-math "cannot be compiled with -funsafe-math-optimizations" \
    "CXXFLAGS = -O2 -funsafe-math-optimizations" \
    "CXX11FLAGS = -O2 -funsafe-math-optimizations" \
    "CXX14FLAGS = -O2 -funsafe-math-optimizations" \
    "CXX17FLAGS = -O2 -funsafe-math-optimizations"
  if [ "$canRun" = yes ] && ensureClang; then
    refuse clang-contract-fast "a multiply and an add are fused" \
      "CXX = $(clangCommand)" "CXX11 = clang++" "CXX14 = clang++" "CXX17 = clang++" \
      "CXXFLAGS = -O3 $fmaFlag -ffp-contract=fast" \
      "CXX11FLAGS = -O3 $fmaFlag -ffp-contract=fast" \
      "CXX14FLAGS = -O3 $fmaFlag -ffp-contract=fast" \
      "CXX17FLAGS = -O3 $fmaFlag -ffp-contract=fast"
  else
    summaries+=("clang-contract-fast: skipped (no clang++ or no FMA here)")
  fi
fi

echo "== exact-flags ($arch, -O3 $fmaFlag):"
for s in "${summaries[@]}"; do echo "   $s"; done
if [ -n "$failed" ]; then
  echo "exact-flags: FAILED:$failed"
  exit 1
fi
echo "exact-flags: every build gave the reference results"
