#!/usr/bin/env bash
# The Windows build under Wine: cross-builds and packs it (scripts/build-windows.sh: 64-bit in
# build-windows/, 32-bit in build-windows32/), runs the 64-bit tests under wine64 on an X server
# (the core tests with the Win32 code page, the Win32 layer, the window), then runs norvex4.exe
# AUTO of each bitness without a display against the sample site, the 32-bit one in a 32-bit
# prefix. Wine's ODBC hands the guide database to the host's unixODBC of the program's bitness
# and its SQLite ODBC driver (Debian's libodbc2 and libsqliteodbc, amd64 and i386: both register
# "SQLite3" in /etc/odbcinst.ini under a bare file name, which each bitness's unixODBC finds in
# its own library folder), into tables made WITHOUT ROWID (as Jet tables are). Each run's guide
# database and log must equal those of the Linux build's run on the same pages. Then the zip as
# a user has it: unpacked where its README.txt says, norvex.ini.sample copied to norvex.ini, and
# README.txt's own scheduler line run. Last, both bitnesses without an Access driver, the 32-bit
# one also with only the Access Database Engine's driver registered.
#   scripts/test-windows.sh [LINUX_BUILD]   LINUX_BUILD (default build-test/) holds the Linux
#                                           norvex4, sample site server and guide-database tool
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(cd "${1:-$root/build-test}" && pwd)
started=$(date +%s)

NORVEX_WERROR=ON bash "$root/scripts/build-windows.sh"
build="$root/build-windows"
build32="$root/build-windows32"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all LANG=C.UTF-8
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wine64=("$root/cmake/wine-run.sh")
prefix32="$build32/wineprefix"
wine32=(env WINEPREFIX="$prefix32" WINEARCH=win32 /usr/lib/wine/wine)
missing32=""
[ -x /usr/lib/wine/wine ] || missing32+=" wine32:i386"
[ -e /usr/lib/i386-linux-gnu/libodbc.so.2 ] || missing32+=" libodbc2:i386"
[ -e /usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so ] || missing32+=" libsqliteodbc:i386"
if [ -n "$missing32" ]; then
  echo "test-windows: the 32-bit norvex4.exe cannot reach a database under Wine without" \
    "$missing32 (scripts/install-deps.sh installs them)" >&2
  exit 1
fi
# A session of this prefix left from a run just before (it lingers a few seconds) may have no
# display; the tests' windows must not join it.
"$wineserver" -w
# One Wine session on one X server: the prefix is made (Wine's slow first start) once, before the
# tests start in parallel, and Wine's desktop belongs to that display.
(cd "$build" && xvfb-run -a bash -c '"$1" cmd /c exit && ctest --output-on-failure --timeout 300 -j "$2"' \
  _ "${wine64[0]}" "$(nproc)")
# The next run has no display: the session of the tests must be over first.
"$wineserver" -w
# The 32-bit prefix is made (Wine's slow first start) before the runs in it.
"${wine32[@]}" cmd /c exit >/dev/null 2>&1
WINEPREFIX="$prefix32" "$wineserver" -w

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

for side in linux windows windows32; do
  mkdir -p "$work/$side"
  "$linux_build/norvex_guidedb_tool" create "$work/$side/epgdata" >/dev/null
  # Two stations, in code page 932 with CR LF.
  printf 'site=%s\nmdb=epgdata/\n2000NHK総合,0101\n2000日テレ,0104\n' "$site" |
    sed 's/$/\r/' | iconv -f UTF-8 -t CP932 >"$work/$side/norvex.ini"
done
# The Windows sides' tables have no row ids, as Jet tables have none: each keyed by its primary
# key.
for side in windows windows32; do
  sqlite3 "$work/$side/epgdata/mAgicTV5.mdb" "DROP TABLE station; DROP TABLE event;
CREATE TABLE station (station_code TEXT NOT NULL, station_name TEXT, start_date DATETIME NOT NULL,
  link_station_code TEXT, channel_number INTEGER NOT NULL DEFAULT 0,
  visible INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (station_code, start_date)) WITHOUT ROWID;
CREATE TABLE event (station_code TEXT NOT NULL, event_code TEXT NOT NULL PRIMARY KEY,
  event_code2 TEXT, start_date DATETIME NOT NULL, event_stime DATETIME, event_etime DATETIME,
  event_content TEXT, event_column TEXT, key_code TEXT, reserve_flag INTEGER NOT NULL DEFAULT 0,
  remark TEXT NOT NULL DEFAULT '') WITHOUT ROWID;"
done
(cd "$work/linux" && env -u DISPLAY -u WAYLAND_DISPLAY "$linux_build/norvex4" AUTO)

mask() { sed -E 's#[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}#<now>#g' "$1"; }
show() { "$linux_build/norvex_guidedb_tool" show "$1/epgdata" | tail -n +2; }
programmes() { show "$1" | sed -n 's/^programmes: //p'; }
# norvex4.exe AUTO (EXE) in FOLDER under RUNNER (a Wine and its prefix) ends with 0, and the same
# pages give the same rows and the same log bytes (code page 932, CR LF), times aside, as the
# Linux build's run.
same_as_linux() { # NAME FOLDER EXE RUNNER...
  local name=$1 folder=$2 status=0
  (cd "$folder" && env -u DISPLAY NORVEX_ODBC_DRIVER=SQLite3 "${@:4}" "$3" AUTO) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "test-windows: the $name norvex4.exe AUTO ended with status $status" >&2
    iconv -f CP932 -t UTF-8 "$folder/norvex3log.txt" >&2 || true
    exit 1
  fi
  if ! diff <(mask "$work/linux/norvex3log.txt") <(mask "$folder/norvex3log.txt") >"$work/log.diff"; then
    echo "test-windows: the $name Windows build logged otherwise than the Linux build:" >&2
    head -40 "$work/log.diff" >&2
    exit 1
  fi
  if ! diff <(show "$work/linux") <(show "$folder") >"$work/db.diff"; then
    echo "test-windows: the $name Windows build wrote other rows than the Linux build:" >&2
    head -40 "$work/db.diff" >&2
    exit 1
  fi
  grep -q $'^End .*\r$' "$folder/norvex3log.txt" || {
    echo "test-windows: the $name build's log does not end with its End line" >&2
    exit 1
  }
}
same_as_linux 64-bit "$work/windows" "$build/norvex4.exe" "${wine64[@]}"
same_as_linux 32-bit "$work/windows32" "$build32/norvex4.exe" "${wine32[@]}"
events=$(programmes "$work/windows")
[ "${events:-0}" -gt 0 ] || { echo "test-windows: no programmes were written" >&2; exit 1; }

# Without a guide database: a clear reason in the log, no download and a failing exit status.
mkdir -p "$work/missing/epgdata"
cp "$work/windows/norvex.ini" "$work/missing/"
status=0
(cd "$work/missing" &&
  env -u DISPLAY NORVEX_ODBC_DRIVER=SQLite3 "${wine64[@]}" "$build/norvex4.exe" AUTO) ||
  status=$?
if [ "$status" -ne 1 ] ||
  ! iconv -f CP932 -t UTF-8 "$work/missing/norvex3log.txt" | grep -q 'mAgicTV5.mdb がありません' ||
  iconv -f CP932 -t UTF-8 "$work/missing/norvex3log.txt" | grep -q '^+++++'; then
  echo "test-windows: without a guide database: status $status and no reason in the log" >&2
  exit 1
fi

# The zip as a user has it: unpacked where README.txt says, into C:\ of the 32-bit prefix (the
# programs at its top are 32-bit), norvex.ini.sample copied to norvex.ini with the sample site
# and a database folder, and README.txt's own scheduler line run as it stands, from elsewhere.
drive_c="$prefix32/drive_c"
unix_path() { local p=${1#[Cc]:}; echo "$drive_c${p//\\//}"; }
readme_fail() { echo "test-windows: the zip's README.txt: $*" >&2; exit 1; }
rm -rf "$work/unpacked" && mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$build/norvex4-windows.zip")
readme=$(iconv -f CP932 -t UTF-8 "$work/unpacked/norvex4/README.txt" | tr -d '\r') ||
  readme_fail "not code page 932"
target=$(sed -n 's/.*展開先を \([^ ]*\) にします.*/\1/p' <<<"$readme" | head -1)
line=$(sed -n 's/^ *schtasks .* \/TR "\(.*\)"$/\1/p' <<<"$readme" | head -1)
folder=$(sed -n 's/.*cd \/d \([^ ]*\) .*/\1/p' <<<"$line")
[ -n "$target" ] && [ -n "$line" ] ||
  readme_fail "no unpack folder (展開先を ... にします) or no schtasks /TR \"...\" line"
[[ "$folder" =~ ^[Cc]:\\[^\\]+ ]] || readme_fail "the scheduler line $line names no folder on C:"
rm -rf "$(unix_path "$folder")"
mkdir -p "$(unix_path "$target")"
(cd "$(unix_path "$target")" && cmake -E tar xf "$build/norvex4-windows.zip")
installed=$(unix_path "$folder")
[ -f "$installed/norvex4.exe" ] ||
  readme_fail "unpacked into $target, the zip puts no norvex4.exe in $folder, where \"$line\" runs it"
{
  cat "$installed/norvex.ini.sample"
  printf 'site=%s\r\nmdb=epgdata/\r\n' "$site"
} >"$installed/norvex.ini"
"$linux_build/norvex_guidedb_tool" create "$installed/epgdata" >/dev/null
read -ra words <<<"$line"
status=0
(cd "$work" && env -u DISPLAY NORVEX_ODBC_DRIVER=SQLite3 "${wine32[@]}" "${words[@]}") || status=$?
log=$(iconv -f CP932 -t UTF-8 "$installed/norvex3log.txt" 2>/dev/null || true)
readme_programmes=$(programmes "$installed")
# The sample's own lines must read without a word about any of them.
if [ "$status" -ne 0 ] || ! grep -q '^End ' <<<"$log" || grep -q '^norvex\.ini [0-9]*行目' <<<"$log" ||
  [ "${readme_programmes:-0}" -le 0 ]; then
  echo "test-windows: README.txt's line $line, run in the unpacked zip: status $status, log:" >&2
  echo "$log" >&2
  exit 1
fi

# Without an Access driver (none exists under Wine): a Japanese line naming the driver looked
# for, no download, and status 1. The 32-bit program asks the driver manager: with neither
# Access driver it names Windows' own, with only the Access Database Engine's (a stand-in that
# cannot be loaded, in a driver list of its own) that one.
no_driver() { # FOLDER DRIVER EXE RUNNER...
  mkdir -p "$1/epgdata"
  cp "$work/windows/norvex.ini" "$1/"
  local status=0
  (cd "$1" && env -u DISPLAY -u NORVEX_ODBC_DRIVER "${@:4}" "$3" AUTO) || status=$?
  local log
  log=$(iconv -f CP932 -t UTF-8 "$1/norvex3log.txt" 2>/dev/null || true)
  if [ "$status" -ne 1 ] || ! grep -qF "一括 D/L を行いません: " <<<"$log" ||
    ! grep -qF "ODBC ドライバ \"$2\" がありません" <<<"$log" || grep -q '^+++++' <<<"$log"; then
    echo "test-windows: $3 without the Access driver (\"$2\" to be named): status $status, log:" >&2
    echo "$log" >&2
    exit 1
  fi
}
no_driver "$work/nodriver64" "Microsoft Access Driver (*.mdb, *.accdb)" "$build/norvex4.exe" \
  "${wine64[@]}"
no_driver "$work/nodriver32" "Microsoft Access Driver (*.mdb)" "$build32/norvex4.exe" "${wine32[@]}"
mkdir "$work/ace-only"
printf '[Microsoft Access Driver (*.mdb, *.accdb)]\nDriver=%s/libace.so\n' "$work/ace-only" \
  >"$work/ace-only/odbcinst.ini"
: >"$work/ace-only/odbc.ini"
no_driver "$work/ace32" "Microsoft Access Driver (*.mdb, *.accdb)" "$build32/norvex4.exe" \
  env ODBCSYSINI="$work/ace-only" "${wine32[@]}"

echo "test-windows: norvex4.exe AUTO under Wine wrote $events programmes and the same log as" \
  "the Linux build, 64-bit and 32-bit; README.txt's scheduler line in the unpacked zip wrote" \
  "$readme_programmes ($(($(date +%s) - started)) s in all)"
