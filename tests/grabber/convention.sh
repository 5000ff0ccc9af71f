#!/usr/bin/env bash
# The grabber against the XMLTV capabilities convention's own checkers (Debian's xmltv-util):
# tv_validate_grabber runs it against the sample guide site on 127.0.0.1 with a settings file
# that --configure wrote from piped answers, and tv_find_grabbers lists it once it is installed
# into a prefix on PATH.
#   tests/grabber/convention.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
grabber="$build/tv_grab_jp_norvex4"
scratch=$(mktemp -d)
trap 'kill "${site_pid:-}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for tool in tv_validate_grabber tv_find_grabbers; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (xmltv-util)"; exit 1; }
done

. "$root/scripts/sample-site.sh"
start_sample_site "$build/norvex_sample_site_server" "$scratch/site.out"

# The site is the one answer; the input then ends and every station is taken.
printf '%s\n' "$site" | "$grabber" --configure --config-file "$scratch/grab.conf" \
  > "$scratch/configure.out" 2>&1 || { cat "$scratch/configure.out"; exit 1; }

# With standard input closed, a second --configure keeps the site and takes every station.
"$grabber" --configure --config-file "$scratch/grab.conf" < /dev/null > "$scratch/again.out" 2>&1 ||
  { cat "$scratch/again.out"; exit 1; }
grep -q "^site=$site" "$scratch/grab.conf" || { echo "--configure lost the site"; exit 1; }

# The packaged DTD, so that nothing is fetched from the internet.
if ! XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_grabber --config-file "$scratch/grab.conf" \
  "$grabber" > "$scratch/validate.out" 2>&1; then
  echo "tv_validate_grabber refused the grabber:"
  grep -v '^\(+++++\|______\|genre-\|http\|[0-9]\)' "$scratch/validate.out" | tail -n 40
  exit 1
fi
grep -q 'Grabber validated ok' "$scratch/validate.out" || { tail -n 20 "$scratch/validate.out"; exit 1; }
echo "tv_validate_grabber: Grabber validated ok"

# An unknown option is refused with the usage hint.
if "$grabber" --no-such-option > /dev/null 2> "$scratch/unknown.err"; then
  echo "an unknown option was accepted"
  exit 1
fi
grep -q -- '--no-such-option' "$scratch/unknown.err"
grep -q '^usage: tv_grab_jp_norvex4' "$scratch/unknown.err"

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
found=$(PATH="$scratch/prefix/bin:$PATH" tv_find_grabbers baseline manualconfig)
if ! grep -qx "$scratch/prefix/bin/tv_grab_jp_norvex4|Japan (norvex4: .*)" <<<"$found"; then
  echo "tv_find_grabbers does not list the installed grabber:"
  echo "$found"
  exit 1
fi
echo "tv_find_grabbers: lists $scratch/prefix/bin/tv_grab_jp_norvex4"
