#!/usr/bin/env bash
# How faithful a recording through the program is, against the same ffmpeg
# command run bare, on the private test desktop (moving picture, flash and
# beep, steady tones), for each sound source, idle and with one core busy.
# Usage: bench/run-fidelity-bench.sh [BUILD_DIR] [PAUSES] [SEGMENT_SECONDS] [MODES] [LOADS]
#   MODES: 0 system, 1 microphone, 2 both (default 0,1,2); LOADS: idle,busy
# BENCH_KEEP=DIR keeps the recordings there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
bash scripts/install-deps.sh --bench
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" --target bench_fidelity stimulus VrnVCapture -j2 >/dev/null
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_fidelity" "${2:-4}" "${3:-2.5}" "${4:-0,1,2}" \
    "${5:-idle,busy}"
