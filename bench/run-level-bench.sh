#!/usr/bin/env bash
# The bar's live sound levels: the program's own CPU while recording with and
# without them, in alternating rounds, on the private test desktop.
# Usage: bench/run-level-bench.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_level -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_level" "${2:-4}" "${3:-15}"
