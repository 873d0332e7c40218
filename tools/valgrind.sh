#!/usr/bin/env bash
# valgrind memcheck over the test files (each in its own process, several at
# a time) and a sample of fuzz calls, against the installed package. Fails on
# an invalid read or write, a use of uninitialised values, or a block
# definitely lost in a stack through Tessarin. VALGRIND_FUZZ_CALLS (default
# 1500), VALGRIND_JOBS (6) and VALGRIND_DIR (/tmp/tessarin-valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VALGRIND_DIR:-/tmp/tessarin-valgrind}
jobs=${VALGRIND_JOBS:-6}
rm -rf "$dir" && mkdir -p "$dir"

memcheck() {
  echo "valgrind --tool=memcheck --leak-check=full --log-file=$dir/$1.%p.log"
}

for file in tests/testthat/test-*.R; do
  name=$(basename "$file" .R)
  R -d "$(memcheck "$name")" --vanilla -e \
    "testthat::test_file('$file', package = 'Tessarin', load_package = 'installed')" \
    > "$dir/$name.out" 2>&1 &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
wait
# The huge claims of the fuzzer cannot be turned into allocation failures
# under valgrind; TESSARIN_FUZZ_SMALL=1 replaces them by other mutations.
TESSARIN_FUZZ_SMALL=1 R -d "$(memcheck fuzz)" --vanilla -f tests/fuzz/child.R \
  --args "$PWD/tests/fuzz" 7 1 "${VALGRIND_FUZZ_CALLS:-1500}" "$dir/fuzz-progress.tsv" \
  > "$dir/fuzz.out" 2>&1
bad=$(grep -lE "Invalid (read|write)|uninitialised" "$dir"/*.log || true)
lost=$(grep -l "definitely lost" "$dir"/*.log | xargs -r grep -l "Tessarin.so" || true)
echo "valgrind logs in $dir"
if [ -n "$bad$lost" ]; then
  echo "valgrind findings in: $bad $lost"
  exit 1
fi
echo "valgrind: no invalid access, no uninitialised use, nothing lost through Tessarin"
