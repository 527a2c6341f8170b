#!/usr/bin/env bash
# Each command to the running program (--start, --pause, --stop) timed from
# its start to its end, against a bare start that prints the version.
# Usage: bench/run-remote-bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_remote VrnVCapture -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_remote" "${2:-10}"
