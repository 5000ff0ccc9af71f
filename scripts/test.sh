#!/usr/bin/env bash
# Installs what is missing, checks the format, builds everything with warnings as errors and runs
# every test:
#   build-test/     the tests and the benchmarks (RelWithDebInfo)
#   build-release/  the Release build a user or packager makes; its Debian package is checked
#                   with lintian, unpacked into a scratch root and the installed program's batch
#                   is run
#   build-noqt/     the core and the headless window without Qt, and the tests that need no screen
#   build-fuzz/     the libFuzzer targets (clang), each run for a few seconds
#   build-windows/  the mingw-w64 cross build, its tests under Wine (scripts/test-windows.sh)
#   scripts/test.sh --sanitize  only the tests, under AddressSanitizer + UBSan, in build-asan/
# NORVEX_JOBS=N runs N builds' jobs and N tests at once (default: every core, nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
jobs=${NORVEX_JOBS:-$(nproc)}
case "$jobs" in '' | *[!0-9]* | 0) echo "NORVEX_JOBS must be a number of 1 or more"; exit 2 ;; esac
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/check-format.sh"

# configure FOLDER BUILD_TYPE [OPTIONS...]
configure() {
  local folder="$root/$1" type="$2"
  shift 2
  # A folder configured already (by hand, say, with another generator) keeps its generator.
  local generator=(-G Ninja)
  [ -f "$folder/CMakeCache.txt" ] && generator=()
  cmake -S "$root" -B "$folder" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" -DNORVEX_WERROR=ON \
    "$@" >/dev/null
  cmake --build "$folder"
}
# The Qt tests draw offscreen; the screenshot test starts its own X server.
run_tests() { (cd "$root/$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure \
  --timeout 300 -j "$jobs"); }

if [ "${1:-}" = "--sanitize" ]; then
  # Leaks inside system libraries (X keyboard map set-up, D-Bus) that our code cannot free.
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  configure build-asan RelWithDebInfo -DNORVEX_SANITIZE=ON -DNORVEX_BUILD_TESTS=ON \
    -DNORVEX_BUILD_BENCH=OFF
  run_tests build-asan
  exit 0
fi

configure build-test RelWithDebInfo -DNORVEX_BUILD_TESTS=ON -DNORVEX_BUILD_BENCH=ON
run_tests build-test

echo "== Release build and its Debian package"
# As a user builds it: neither the tests nor the benchmarks.
configure build-release Release -DNORVEX_BUILD_TESTS=OFF -DNORVEX_BUILD_BENCH=OFF
bash "$root/scripts/package-test.sh" "$root/build-release"

echo "== without Qt"
configure build-noqt RelWithDebInfo -DNORVEX_WITH_QT=OFF -DNORVEX_BUILD_TESTS=ON \
  -DNORVEX_BUILD_BENCH=OFF
if ldd "$root/build-noqt/norvex4" | grep -q 'libQt'; then
  echo "build-noqt/norvex4 links Qt"
  exit 1
fi
run_tests build-noqt

echo "== fuzz targets (clang, libFuzzer): built, and each run briefly over its seed corpus"
# Built here so that a change of the parser's or the rules' interfaces cannot leave them behind.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVEX_WERROR=ON -DNORVEX_FUZZ=ON -DNORVEX_SANITIZE=ON -DNORVEX_BUILD_TESTS=OFF \
  -DNORVEX_BUILD_BENCH=OFF -DNORVEX_WITH_QT=OFF >/dev/null
cmake --build "$root/build-fuzz" --target norvex_fuzz
for target in page_parser settings post_process charset send_keys xml_text xmltv_export \
  page_encoding cp932 browser_fetch command_line store_rows char_refs settings_forms \
  configure_round_trip kept_file page_days page_vs_generator chg_top xmltv_times; do
  # The corpus is only read: new inputs go to a scratch folder.
  scratch=$(mktemp -d)
  "$root/build-fuzz/${target}_fuzz" -max_total_time=5 -artifact_prefix="$root/build-fuzz/" \
    "$scratch" "$root/fuzz/corpus/$target" >/dev/null 2>"$root/build-fuzz/$target.log" ||
    { cat "$root/build-fuzz/$target.log"; exit 1; }
  rm -rf "$scratch"
done

echo "== Windows build (mingw-w64) and its tests under Wine"
bash "$root/scripts/test-windows.sh" "$root/build-test"
echo "scripts/test.sh: all passed in $((SECONDS - start)) s"
