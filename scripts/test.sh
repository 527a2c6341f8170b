#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private
# desktop (Xvfb + openbox) and sound server (PulseAudio) that it starts and stops.
# The Wayland capture tests (label "wayland") start a headless Wayland desktop
# of their own each (tests/env/waylandenv.sh); the sound tests of label
# "pipewire" run again under a PipeWire sound server (pipewire, WirePlumber,
# pipewire-pulse) that each of them starts and stops; the packages come with --test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
# Warnings are errors here, as in CI.
bash scripts/build.sh -DVRN_WERROR=ON
BUILD_DIR=${BUILD_DIR:-build}
exec tests/env/testenv.sh run ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
