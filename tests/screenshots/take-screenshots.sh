#!/usr/bin/env bash
# Retakes the screenshots of the windows' look into tests/screenshots/:
# the main window (normal, start button hovered, folder button pressed,
# minimise hovered, close pressed, combo box open), the message dialog as
# notice and question, the finished notice (and its open button hovered)
# and the watermark dialog (and its close button hovered).
#
#   tests/screenshots/take-screenshots.sh [BUILD_DIR]     (default: build)
#
# Runs the window-look test on the private test desktop; the test saves each
# window over a light checkered backdrop, so translucent parts show.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target test_windowlook -j2
OUT="$PWD/tests/screenshots"
VRN_SCREENSHOT_DIR="$OUT" VRN_SOURCE_DIR="$PWD" \
    tests/env/testenv.sh run "$BUILD_DIR/tests/test_windowlook"
ls "$OUT"/*.png

# All pictures at three times their size over a checkerboard, states stacked
# as the style sheets slice them (needs ImageMagick).
if command -v montage >/dev/null; then
    tmp=$(mktemp -d)
    for f in images/*.png; do
        convert -size "$(identify -format '%wx%h' "$f")" pattern:checkerboard "$f" -composite \
            -scale 300% "$tmp/$(basename "$f")"
    done
    montage -label '%t' "$tmp"/*.png -tile 9x -geometry +6+6 -background '#ddd' "$OUT/pictures.png"
    rm -rf "$tmp"
    echo "$OUT/pictures.png"
fi
