#!/usr/bin/env bash
# A longer fuzz campaign: every harness of tests/fuzz for N minutes (default 10), keeping
# what it learns in build-fuzz/corpus for the next run. Prints executions, coverage gained
# and findings per harness; the inputs of findings are left in build-fuzz/findings.
# Usage: bench/fuzz.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_SEED=${FUZZ_SEED:-0} exec "$root/scripts/fuzz" $(( ${1:-10} * 60 ))
