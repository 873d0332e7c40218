#!/usr/bin/env bash
# R CMD check on the built tarball, as CRAN would run it without the network;
# exits non-zero on an ERROR or a WARNING (or when check does not finish).
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf out && mkdir -p out
(cd out && R CMD build .. && \
  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false \
  R CMD check --no-manual Tessarin_*.tar.gz) 2>&1 | tee out/check.log
status=$(grep -E '^Status:' out/check.log | tail -n 1 || true)
echo "R CMD check: ${status:-no status line}"
if [ -z "$status" ] || echo "$status" | grep -qE 'ERROR|WARNING'; then
  echo "R CMD check reported an ERROR or WARNING (or did not finish)"
  exit 1
fi
