#!/usr/bin/env bash
# Builds the Debian package in a built folder, checks it with lintian, unpacks it into a scratch
# root and runs the installed program's unattended batch, without a display, against the sample
# guide site.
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
# Errors and warnings fail; the informational tags (hardening flags the build does not set) are
# shown only.
lint=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>&1 || lint=$?
grep -v '^running with root privileges' "$scratch/lintian.txt" || true
[ "$lint" -eq 0 ] || { echo "lintian: errors or warnings in $deb (status $lint)"; exit 1; }
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/norvex4 usr/bin/tv_grab_jp_norvex4 usr/bin/norvex_guidedb_tool \
  usr/share/applications/norvex4.desktop usr/share/doc/norvex4/README.md \
  usr/share/man/man1/norvex4.1.gz usr/share/man/man5/norvex.ini.5.gz; do
  [ -e "$scratch/root/$f" ] || { echo "the package lacks /$f"; exit 1; }
done
if grep -q '^NORVEX_WITH_QT:BOOL=ON' "$build/CMakeCache.txt"; then
  compgen -G "$scratch/root/usr/lib/*/norvex4/libnorvex4-window.so" >/dev/null ||
    { echo "the package lacks the window library libnorvex4-window.so"; exit 1; }
fi
desktop="$scratch/root/usr/share/applications/norvex4.desktop"
desktop-file-validate "$desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
compgen -G "$scratch/root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null ||
  { echo "the package lacks the desktop entry's icon $icon"; exit 1; }
# The package holds no scripts/ for its README to point at.
if grep -n 'scripts/' "$scratch/root/usr/share/doc/norvex4/README.md"; then
  echo "the installed README points at the source tree's scripts/"
  exit 1
fi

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

# The installed grabber: configured from a piped answer, then a grab of two days as XMLTV that
# the validator accepts, without a display.
grab="$scratch/grab"
mkdir -p "$grab"
printf '%s\n' "$site" | env -u DISPLAY -u WAYLAND_DISPLAY HOME="$grab" \
  "$scratch/root/usr/bin/tv_grab_jp_norvex4" --configure > "$grab/configure.out" 2>&1 ||
  { cat "$grab/configure.out"; exit 1; }
grab_status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$grab" "$scratch/root/usr/bin/tv_grab_jp_norvex4" \
  --days 2 --quiet --output "$grab/guide.xml" 2> "$grab/grab.err" || grab_status=$?
channels=$(grep -c '<channel ' "$grab/guide.xml" || true)
grabbed=$(grep -c '<programme ' "$grab/guide.xml" || true)
echo "installed tv_grab_jp_norvex4: exit status $grab_status, $channels channels, $grabbed programmes"
if [ "$grab_status" -ne 0 ] || [ "${grabbed:-0}" -le 0 ] || [ -s "$grab/grab.err" ]; then
  echo "the installed grabber failed; its log:"
  tail -n 30 "$grab/grab.err"
  exit 1
fi
XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_file "$grab/guide.xml" > /dev/null
for option in --help --version; do
  "$scratch/root/usr/bin/norvex4" "$option" > /dev/null ||
    { echo "installed norvex4 $option: not status 0"; exit 1; }
done
