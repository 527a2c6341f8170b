#!/usr/bin/env bash
# The program's memory idle and while recording, before and after, against
# the bare encoder command. Before is the build of EARLIER (a git revision)
# when given, otherwise this build with Qt's GL integration forced on.
# Usage: bench/run-memory-bench.sh [BUILD_DIR] [ROUNDS] [SECONDS] [EARLIER]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target bench_memory VrnVCapture -j2 >/dev/null
earlier=()
if [ -n "${4:-}" ]; then
    tree=$(mktemp -d /tmp/vrn-memory-earlier.XXXXXX)
    trap 'git worktree remove --force "$tree/src" >/dev/null 2>&1; rm -rf "$tree"' EXIT
    git worktree add --detach "$tree/src" "$4" >/dev/null 2>&1
    cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" >/dev/null
    cmake --build "$tree/build" --target VrnVCapture -j2 >/dev/null
    earlier=("$tree/build/VrnVCapture")
fi
tests/env/testenv.sh run "$BUILD_DIR/bench/bench_memory" "${2:-3}" "${3:-10}" "${earlier[@]}"
