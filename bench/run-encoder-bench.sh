#!/usr/bin/env bash
# Start and stop latency of a recording through the program's encoder wrapper
# against the same ffmpeg command run bare, on the private test desktop.
# Usage: bench/run-encoder-bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_encoder -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_encoder" "${2:-5}"
