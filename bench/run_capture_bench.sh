#!/usr/bin/env bash
# Opening the selection overlay and one mouse move over it, on 1920x1080 and
# 3840x2160 test desktops. Usage: bench/run_capture_bench.sh [BUILD_DIR] [OPENS] [MOVES]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_capture -j2 >/dev/null
for screen in 1920x1080x24 3840x2160x24; do
    TESTENV_SCREEN=$screen TESTENV_NO_LOOPBACK=1 \
        tests/env/testenv.sh run "$BUILD_DIR/bench/bench_capture" "${2:-5}" "${3:-200}"
done
