#!/usr/bin/env bash
# Short fuzz run for CI against the installed package: a few thousand seeded
# calls of the routines and the exported R functions in child processes.
# Fails when any call crashes, hangs, changes its arguments or ends in
# anything but a value or an R error. Override with FUZZ_CALLS, FUZZ_SEED and
# FUZZ_WORKERS; a failure prints the command that replays the call.
set -euo pipefail
cd "$(dirname "$0")/../.."
calls="${FUZZ_CALLS:-4000}"
seed="${FUZZ_SEED:-20261222}"
workers="${FUZZ_WORKERS:-4}"
Rscript tests/fuzz/fuzz.R --calls "$calls" --seed "$seed" --workers "$workers" \
  --timeout 60 --memory 4096 | sed -n '1,/^distinct error messages/p;/^CALLS THAT/,$p;/^every call/p'
exit "${PIPESTATUS[0]}"
