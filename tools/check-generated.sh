#!/usr/bin/env bash
# Regenerates RcppExports (from the export attributes) and man/ and NAMESPACE
# (from the roxygen comments, with the installed package) and fails when that
# changes any file: the committed generated files must be current.
set -euo pipefail
cd "$(dirname "$0")/.."
Rscript -e 'Rcpp::compileAttributes(); roxygen2::roxygenise(load_code = roxygen2::load_installed)' >/dev/null
if ! git diff --exit-code --stat -- R/RcppExports.R src/RcppExports.cpp man NAMESPACE; then
  echo "generated files are stale: run 'make document' and commit the result"
  exit 1
fi
untracked=$(git ls-files --others --exclude-standard -- man)
if [ -n "$untracked" ]; then
  echo "generated help pages not committed: $untracked"
  exit 1
fi
echo "generated files are current"
