#!/usr/bin/env bash
# A whole recording through the program (real input) against bare ffmpeg:
# CPU share, start latency and coverage, with the sound playing and idle.
# Usage: bench/run-recording-bench.sh [BUILD_DIR] [SECONDS_PLAYING] [SECONDS_IDLE]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_recording VrnVCapture -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_recording" "${2:-30}" "${3:-10}"
