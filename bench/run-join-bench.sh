#!/usr/bin/env bash
# Joining five real 10 s recordings through the join dialog, against `cat`
# of the same bytes and a bare ffmpeg concat, on the private test desktop.
# Usage: bench/run-join-bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_join -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_join" "${2:-5}"
