#!/usr/bin/env bash
# Builds the Debian package in a built folder, unpacks it into a scratch root and runs the
# installed program's unattended batch, without a display, against the sample guide site.
#   scripts/package-test.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
scratch="$build/package-test"
rm -rf "$scratch" "$build"/norvex4_*.deb
mkdir -p "$scratch/root" "$scratch/run"
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || (cd "$build" && cpack -G DEB)
deb=$(ls "$build"/norvex4_*.deb)
dpkg-deb --info "$deb" | grep -E '^ (Version|Depends):'
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/norvex4 usr/bin/norvex_guidedb_tool usr/share/applications/norvex4.desktop \
  usr/share/doc/norvex4/README.md; do
  [ -e "$scratch/root/$f" ] || { echo "the package lacks /$f"; exit 1; }
done
desktop-file-validate "$scratch/root/usr/share/applications/norvex4.desktop"

run="$scratch/run"
"$scratch/root/usr/bin/norvex_guidedb_tool" create "$run/epgdata" >/dev/null
. "$root/scripts/sample-site.sh"
start_sample_site "$build/norvex_sample_site_server" "$run/site.out"
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
write_sample_settings "$run" "$site"

status=0
(cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$scratch/root/usr/bin/norvex4" AUTO) || status=$?
# Without a display and without AUTO there is nothing to show: status 2.
bare=0
(cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$scratch/root/usr/bin/norvex4" 2>/dev/null) || bare=$?
[ "$bare" -eq 2 ] || { echo "norvex4 without a display and AUTO: status $bare, not 2"; exit 1; }
"$scratch/root/usr/bin/norvex_guidedb_tool" show "$run/epgdata" > "$run/guide.txt"
stations=$(sed -n 's/^stations: //p' "$run/guide.txt")
programmes=$(sed -n 's/^programmes: //p' "$run/guide.txt")
echo "installed norvex4 AUTO: exit status $status, $stations stations, $programmes programmes"
if [ "$status" -ne 0 ] || [ "${stations:-0}" -le 0 ] || [ "${programmes:-0}" -le 0 ]; then
  echo "the installed program's batch failed; its log:"
  iconv -f CP932 -t UTF-8 "$run/norvex3log.txt" | tail -n 30 || true
  exit 1
fi
