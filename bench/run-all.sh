#!/usr/bin/env bash
# Every benchmark of bench/README.md, one after the other, each printing its
# table and ratios; the peers are installed first into bench/libs/peers.
set -euo pipefail
cd "$(dirname "$0")/.."
Rscript bench/install-peers.R
for script in bench/search.R bench/real.R bench/pass-time.R bench/memory.R bench/memory-peers.R bench/valued.R; do
  [ -f "$script" ] || continue
  echo "== $script"
  Rscript "$script"
done
