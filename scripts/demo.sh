#!/usr/bin/env bash
# Installs what is missing, builds, and runs one unattended import as a scheduler would: the sample
# guide site on 127.0.0.1, a fresh guide database in demo/epgdata, norvex4 AUTO in demo/. Then it
# shows the log file and what the guide database holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --demo
# build/ is the user's build folder, as a plain "cmake -S . -B build" makes it: one configured
# already keeps its generator and build type. scripts/test.sh builds in folders of its own.
if [ -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" -DNORVEX_WERROR=OFF >/dev/null
else
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVEX_WERROR=OFF \
    >/dev/null
fi
cmake --build "$root/build" --target norvex4 norvex_sample_site_server norvex_guidedb_tool

demo="$root/demo"
mkdir -p "$demo"
rm -rf "$demo/epgdata" "$demo/norvex3log.txt"
"$root/build/norvex_guidedb_tool" create "$demo/epgdata"

. "$root/scripts/sample-site.sh"
start_sample_site "$root/build/norvex_sample_site_server" "$demo/site.out"
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
echo "sample guide site: $site"
write_sample_settings "$demo" "$site"

# Unattended, as from a scheduler: no window even when a display is there.
status=0
(cd "$demo" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/build/norvex4" AUTO) || status=$?

echo
echo "=== demo/norvex3log.txt (exit status $status) ==="
iconv -f CP932 -t UTF-8 "$demo/norvex3log.txt" | tr -d '\r' > "$demo/norvex3log.utf8.txt"
head -n 60 "$demo/norvex3log.utf8.txt"
lines=$(wc -l < "$demo/norvex3log.utf8.txt")
if [ "$lines" -gt 60 ]; then echo "... ($lines lines in all: demo/norvex3log.utf8.txt)"; fi
echo
echo "=== guide database demo/epgdata/mAgicTV5.mdb ==="
"$root/build/norvex_guidedb_tool" show "$demo/epgdata" > "$demo/guide.txt"
grep -m1 '^stations:' "$demo/guide.txt" || true
sed -n '/^programmes:/,$p' "$demo/guide.txt" > "$demo/guide-programmes.txt"
head -n 60 "$demo/guide-programmes.txt"
echo "(all of it: build/norvex_guidedb_tool show demo/epgdata)"
exit "$status"
