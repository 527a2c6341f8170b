#!/usr/bin/env bash
# CPU of the program plus ffmpeg per recorded second, whole 1280x720 screen at
# 29.97 fps with the system sound, on the X11 test desktop and on the Wayland
# one (portal, PipeWire, raw frames through a FIFO), the same moving window on
# both; RUNS rounds alternating the two, then the medians and their ratio.
# Usage: bench/run-wayland-bench.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(cd "${1:-build}" && pwd)
SECONDS_EACH=${2:-15}
RUNS=${3:-3}
cmake --build "$BUILD_DIR" --target bench_wayland wayland_stimulus -j2 >/dev/null
out=$(mktemp -d /tmp/vrn-wayland-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

# One recording on the desktop the environment gives, beside the moving window.
cat >"$out/one.sh" <<'INNER'
#!/usr/bin/env bash
set -u
"$STIMULUS" &
stim=$!
sleep 1
"$BENCH" "$SECONDS_EACH" "$FOLDER"
rc=$?
kill "$stim" 2>/dev/null
wait "$stim" 2>/dev/null
exit $rc
INNER
export STIMULUS="$BUILD_DIR/tests/wayland_stimulus" BENCH="$BUILD_DIR/bench/bench_wayland"
export SECONDS_EACH
for i in $(seq 1 "$RUNS"); do
    FOLDER="$out/x11-$i" TESTENV_SCREEN=1280x720x24 \
        tests/env/testenv.sh run bash "$out/one.sh" | tee -a "$out/lines"
    FOLDER="$out/wl-$i" TESTENV_SCREEN=1280x720x24 WAYLANDENV_MODE=1280x720@30Hz \
        tests/env/testenv.sh run bash tests/env/waylandenv.sh run bash "$out/one.sh" |
        tee -a "$out/lines"
done
# The median of a source's fifth column.
median() {
    grep "^$1 " "$out/lines" | awk '{ print $5 }' | sort -g |
        awk '{ a[NR] = $1 } END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}
x=$(median x11)
w=$(median wayland)
awk -v x="$x" -v w="$w" -v n="$RUNS" 'BEGIN {
    printf "CPU s per recorded s (median of %d): X11 %.3f, Wayland %.3f, Wayland/X11 %.2f\n", n, x, w, (x > 0 ? w / x : 0)
}'
