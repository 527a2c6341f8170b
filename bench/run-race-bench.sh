#!/usr/bin/env bash
# The program against SimpleScreenRecorder and against its own ffmpeg
# command run bare: CPU per recorded second, peak memory, stop to complete
# file, beep-to-flash offset; same region, rate, bitrate and sound source.
# Usage: bench/run-race-bench.sh [BUILD_DIR] [RUNS] [SECONDS]
# BENCH_KEEP=DIR keeps the recordings there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
bash scripts/install-deps.sh --bench
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" --target bench_race stimulus VrnVCapture -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_race" "${2:-3}" "${3:-15}"
