#!/usr/bin/env bash
# Screenshots of every page and dialog of the window in English, simplified
# and traditional Chinese, light and dark, at the smallest and a large window
# size, for a person to look at. Writes them to build/screenshots/ (or the
# folder given), named <scene>-<language>-<theme>-<size>.png.
#
#   bash scripts/screenshots.sh [folder]
#
# The scenes are listed in tests/qml/screenshots/tst_screenshots.qml.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

korvanta_install_packages "${KORVANTA_BASE_PACKAGES[@]}" "${KORVANTA_TEST_PACKAGES[@]}"
korvanta_check_go

dir="$KORVANTA_ROOT/build/test"
korvanta_configure "$dir" "${KORVANTA_TEST_BUILD_ARGS[@]}"
cmake --build "$dir" --target korvanta_screenshots

out="$(realpath -m "${1:-$KORVANTA_ROOT/build/screenshots}")"
rm -rf "$out"
mkdir -p "$out"
echo "Writing screenshots to $out"
KORVANTA_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb QSG_RENDER_LOOP=basic \
    xvfb-run -a -s "-screen 0 1280x1000x24" \
    "$dir/tests/qml/korvanta_screenshots" -silent
echo "$(find "$out" -name '*.png' | wc -l) screenshots in $out"
