#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer into
# a private library and runs the test suite and a fuzz campaign against it
# (some of whose calls pass coerced arrays under gctorture). Any sanitizer
# report fails the run. ASAN_FUZZ_CALLS (default 20000), ASAN_FUZZ_SEED (21),
# ASAN_FUZZ_WORKERS (4) and ASAN_DIR (/tmp/tessarin-asan) change the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ASAN_DIR:-/tmp/tessarin-asan}
rm -rf "$dir" && mkdir -p "$dir/lib" "$dir/src"
cat > "$dir/Makevars" <<'MAKEVARS'
CXXFLAGS = -g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer
CXX11FLAGS = $(CXXFLAGS)
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
LDFLAGS = -fsanitize=address,undefined
MAKEVARS
git archive HEAD | tar -x -C "$dir/src"
# The sanitizer runtime must come first in the process; R does not free
# everything at exit, so leak reports are noise there. A huge claim must fail
# as an allocation, not abort.
export LD_PRELOAD
LD_PRELOAD=$(gcc -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=3000
export UBSAN_OPTIONS=print_stacktrace=1
R_MAKEVARS_USER="$dir/Makevars" R CMD INSTALL --preclean -l "$dir/lib" "$dir/src" \
  > "$dir/install.log" 2>&1
export R_LIBS="$dir/lib"
Rscript tools/run-tests.R tests/testthat > "$dir/suite.out" 2> "$dir/suite.err" || true
tail -n 1 "$dir/suite.out"
Rscript tests/fuzz/fuzz.R --calls "${ASAN_FUZZ_CALLS:-20000}" --seed "${ASAN_FUZZ_SEED:-21}" \
  --workers "${ASAN_FUZZ_WORKERS:-4}" --memory 0 --out "$dir/fuzz" | head -n 3 || true
reports=$(cat "$dir/suite.err" "$dir"/fuzz/stderr-* 2>/dev/null |
  grep -cE "runtime error|ERROR: AddressSanitizer" || true)
echo "sanitizer reports: $reports"
[ "$reports" = 0 ]
