#!/usr/bin/env bash
# The Windows build under Wine: cross-builds it (scripts/build-windows.sh, in build-windows/),
# runs its tests under wine64 on an X server (the core tests with the Win32 code page, the Win32
# layer, the window), then runs norvex4.exe AUTO without a display against the sample site,
# reaching the guide database through Wine's ODBC, which hands it to the host's unixODBC and the
# SQLite ODBC driver, into tables made WITHOUT ROWID (as Jet tables are). That run's guide
# database and log must equal those of the Linux build's run on the same pages.
#   scripts/test-windows.sh [LINUX_BUILD]   LINUX_BUILD (default build-test/) holds the Linux
#                                           norvex4, sample site server and guide-database tool
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(cd "${1:-$root/build-test}" && pwd)
started=$(date +%s)

NORVEX_WERROR=ON bash "$root/scripts/build-windows.sh" --no-pack
build="$root/build-windows"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all LANG=C.UTF-8
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# A session of this prefix left from a run just before (it lingers a few seconds) may have no
# display; the tests' windows must not join it.
"$wineserver" -w
# One Wine session on one X server: the prefix is made (Wine's slow first start) once, before the
# tests start in parallel, and Wine's desktop belongs to that display.
(cd "$build" && xvfb-run -a bash -c '"$1" cmd /c exit && ctest --output-on-failure --timeout 300 -j "$2"' \
  _ "$root/cmake/wine-run.sh" "$(nproc)")
# The next run has no display: the session of the tests must be over first.
"$wineserver" -w

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$linux_build/norvex_sample_site_server" >"$work/site.txt" &
server_pid=$!
for _ in $(seq 50); do grep -q 'http://' "$work/site.txt" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/.*\(http:[^ ]*\).*/\1/p' "$work/site.txt")
[ -n "$site" ] || { echo "test-windows: the sample site did not start" >&2; exit 1; }

for side in linux windows; do
  mkdir -p "$work/$side"
  "$linux_build/norvex_guidedb_tool" create "$work/$side/epgdata" >/dev/null
  # Two stations, in code page 932 with CR LF.
  printf 'site=%s\nmdb=epgdata/\n2000NHK総合,0101\n2000日テレ,0104\n' "$site" |
    sed 's/$/\r/' | iconv -f UTF-8 -t CP932 >"$work/$side/norvex.ini"
done
# The Windows side's tables have no row ids, as Jet tables have none: each keyed by its primary key.
sqlite3 "$work/windows/epgdata/mAgicTV5.mdb" "DROP TABLE station; DROP TABLE event;
CREATE TABLE station (station_code TEXT NOT NULL, station_name TEXT, start_date DATETIME NOT NULL,
  link_station_code TEXT, channel_number INTEGER NOT NULL DEFAULT 0,
  visible INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (station_code, start_date)) WITHOUT ROWID;
CREATE TABLE event (station_code TEXT NOT NULL, event_code TEXT NOT NULL PRIMARY KEY,
  event_code2 TEXT, start_date DATETIME NOT NULL, event_stime DATETIME, event_etime DATETIME,
  event_content TEXT, event_column TEXT, key_code TEXT, reserve_flag INTEGER NOT NULL DEFAULT 0,
  remark TEXT NOT NULL DEFAULT '') WITHOUT ROWID;"
(cd "$work/linux" && env -u DISPLAY -u WAYLAND_DISPLAY "$linux_build/norvex4" AUTO)
status=0
(cd "$work/windows" &&
  env -u DISPLAY NORVEX_ODBC_DRIVER=SQLite3 "$root/cmake/wine-run.sh" "$build/norvex4.exe" AUTO) ||
  status=$?
if [ "$status" -ne 0 ]; then
  echo "test-windows: norvex4.exe AUTO ended with status $status" >&2
  iconv -f CP932 -t UTF-8 "$work/windows/norvex3log.txt" >&2 || true
  exit 1
fi

# The same pages give the same rows and the same log bytes (code page 932, CR LF), times aside.
mask() { sed -E 's#[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}#<now>#g' "$1"; }
show() { "$linux_build/norvex_guidedb_tool" show "$1/epgdata" | tail -n +2; }
if ! diff <(mask "$work/linux/norvex3log.txt") <(mask "$work/windows/norvex3log.txt") >"$work/log.diff"; then
  echo "test-windows: the Windows build logged otherwise than the Linux build:" >&2
  head -40 "$work/log.diff" >&2
  exit 1
fi
if ! diff <(show "$work/linux") <(show "$work/windows") >"$work/db.diff"; then
  echo "test-windows: the Windows build wrote other rows than the Linux build:" >&2
  head -40 "$work/db.diff" >&2
  exit 1
fi
events=$(show "$work/windows" | sed -n 's/^programmes: //p')
[ "${events:-0}" -gt 0 ] || { echo "test-windows: no programmes were written" >&2; exit 1; }
grep -q $'^End .*\r$' "$work/windows/norvex3log.txt" || {
  echo "test-windows: the log does not end with its End line" >&2
  exit 1
}
# Without a guide database: a clear reason in the log, no download and a failing exit status.
mkdir -p "$work/missing/epgdata"
cp "$work/windows/norvex.ini" "$work/missing/"
status=0
(cd "$work/missing" &&
  env -u DISPLAY NORVEX_ODBC_DRIVER=SQLite3 "$root/cmake/wine-run.sh" "$build/norvex4.exe" AUTO) ||
  status=$?
if [ "$status" -ne 1 ] ||
  ! iconv -f CP932 -t UTF-8 "$work/missing/norvex3log.txt" | grep -q 'mAgicTV5.mdb: no such file' ||
  iconv -f CP932 -t UTF-8 "$work/missing/norvex3log.txt" | grep -q '^+++++'; then
  echo "test-windows: without a guide database: status $status and no reason in the log" >&2
  exit 1
fi
# Without the Access driver (none exists under Wine): a Japanese line naming the driver, no
# download, and status 1; the 64-bit build, then the 32-bit one where Wine's 32-bit side is
# installed (its ODBC may lack even the driver manager: the line then says so).
no_driver() { # BUILD_EXE FOLDER
  mkdir -p "$2/epgdata"
  cp "$work/windows/norvex.ini" "$2/"
  local status=0
  (cd "$2" && env -u DISPLAY -u NORVEX_ODBC_DRIVER "$3" "$1" AUTO) || status=$?
  local log
  log=$(iconv -f CP932 -t UTF-8 "$2/norvex3log.txt" 2>/dev/null || true)
  if [ "$status" -ne 1 ] || ! grep -q '一括 D/L を行いません: .*ODBC .*ありません' <<<"$log" ||
    grep -q '^+++++' <<<"$log"; then
    echo "test-windows: $1 without the Access driver: status $status, log:" >&2
    echo "$log" >&2
    exit 1
  fi
}
no_driver "$build/norvex4.exe" "$work/nodriver64" "$root/cmake/wine-run.sh"
grep -q 'Microsoft Access Driver (\*.mdb, \*.accdb)' <(iconv -f CP932 -t UTF-8 "$work/nodriver64/norvex3log.txt") || {
  echo "test-windows: the missing driver is not named" >&2
  exit 1
}
wine32=/usr/lib/wine/wine
if [ -x "$wine32" ] && [ -f "$root/build-windows32/norvex4.exe" ]; then
  WINEPREFIX="$root/build-windows32/wineprefix" WINEARCH=win32 no_driver \
    "$root/build-windows32/norvex4.exe" "$work/nodriver32" "$wine32"
  echo "test-windows: the 32-bit norvex4.exe ran under Wine's 32-bit side (no ODBC driver there)"
else
  echo "test-windows: no 32-bit Wine (wine32); the 32-bit norvex4.exe was built, not run"
fi
echo "test-windows: norvex4.exe AUTO under Wine wrote $events programmes and the same log as" \
  "the Linux build ($(($(date +%s) - started)) s in all)"
