#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh             the normal build in build/
#   scripts/test.sh --sanitize  the same tests under AddressSanitizer + UBSan in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-asan"
  extra=(-DNORVEX_SANITIZE=ON -DNORVEX_BUILD_BENCH=OFF)
fi
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/check-format.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$build"
cd "$build"
# The Qt tests draw offscreen; nothing here needs a display.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j "$(nproc)"
# The Windows build (mingw-w64) and its tests under Wine, against this build's tools.
if [ "${1:-}" != "--sanitize" ]; then bash "$root/scripts/test-windows.sh" "$build"; fi
