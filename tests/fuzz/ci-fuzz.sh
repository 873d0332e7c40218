#!/usr/bin/env bash
# Short fuzz run for CI against the installed package: first a check that the
# driver catches a crash, a hang, a changed argument, a value of the wrong
# shape and two engines that disagree (calls that do so on purpose), then a
# few thousand seeded calls of the routines and the exported R functions in
# child processes, some of them one input through both engines. Fails when any of
# those calls crashes, hangs, changes its arguments or ends in anything but a
# value or an R error. Override with FUZZ_CALLS, FUZZ_SEED and FUZZ_WORKERS;
# a failure prints the command that replays the call.
set -euo pipefail
cd "$(dirname "$0")/../.."
calls="${FUZZ_CALLS:-4000}"
seed="${FUZZ_SEED:-20261222}"
workers="${FUZZ_WORKERS:-4}"

selftest=$(TESSARIN_FUZZ_SELFTEST=only Rscript tests/fuzz/fuzz.R --calls 10 --seed 1 \
  --workers 4 --batch 2 --timeout 5 2>&1 || true)
for kind in crash hang input-changed bad-value engine-disagreement; do
  if ! grep -q "^  $kind call" <<<"$selftest"; then
    echo "fuzz driver self-test: a '$kind' call was not reported"
    echo "$selftest"
    exit 1
  fi
done
echo "fuzz driver self-test: crash, hang, input-changed, bad-value and engine-disagreement all reported"

Rscript tests/fuzz/fuzz.R --calls "$calls" --seed "$seed" --workers "$workers" \
  --timeout 60 --memory 4096 | sed -n '1,/^distinct error messages/p;/^CALLS THAT/,$p;/^every call/p'
exit "${PIPESTATUS[0]}"
