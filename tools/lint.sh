#!/usr/bin/env bash
# lintr over the R code (settings in .lintr) and clang-format over the C++
# (settings in .clang-format; the generated RcppExports.cpp is left out).
# Fails on any finding; `tools/lint.sh --fix` reformats the C++ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=$(ls src/*.cpp src/*.h src/models/*.h | grep -v RcppExports.cpp)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i $cxx
  exit 0
fi
command -v clang-format >/dev/null 2>&1 || {
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get install -y -qq clang-format >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq clang-format >/dev/null 2>&1; }
  fi
}
status=0
Rscript tools/lint.R || status=1
if clang-format --dry-run --Werror $cxx; then
  echo "clang-format: no findings"
else
  echo "clang-format: findings above; run 'make format'"
  status=1
fi
exit $status
