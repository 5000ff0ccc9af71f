#!/usr/bin/env bash
# Installs what is missing, builds, and runs one unattended import as a scheduler would: the sample
# guide site on 127.0.0.1, a fresh guide database in demo/epgdata, norvex4 AUTO in demo/. Then it
# shows the log file and what the guide database holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target norvex4 norvex_sample_site_server norvex_guidedb_tool

demo="$root/demo"
mkdir -p "$demo"
rm -rf "$demo/epgdata" "$demo/norvex3log.txt"
"$root/build/norvex_guidedb_tool" create "$demo/epgdata"

# The sample guide site, on a free port of 127.0.0.1.
"$root/build/norvex_sample_site_server" --port 0 > "$demo/site.out" 2>&1 &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
site=""
for _ in $(seq 1 100); do
  site=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$demo/site.out" || true)
  [ -n "$site" ] && break
  sleep 0.1
done
[ -n "$site" ] || { echo "the sample guide site did not start:"; cat "$demo/site.out"; exit 1; }
echo "sample guide site: $site"

# norvex.ini is code page 932 with CR LF line ends. The stations are those of the sample site, in
# the order of its columns.
sed 's/$/\r/' > "$demo/norvex.ini.utf8" <<INI
; norvex4 demo settings	(a TAB starts a comment)
site=$site
mdb=$demo/epgdata/
2001NHK総合,0101
2002NHKEテレ,0102
2004日テレ,0104
2005テレ朝,0105
2006TBS,0106
2007テレ東,0107
3011CATV11,0211
3012コミュニティ,0212
titl=
chg 【字】,
top ［新］,
INI
iconv -f UTF-8 -t CP932 "$demo/norvex.ini.utf8" > "$demo/norvex.ini"
rm "$demo/norvex.ini.utf8"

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
