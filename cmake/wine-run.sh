#!/usr/bin/env bash
# Runs a Windows program under Wine: the test runner's emulator of the Windows build.
# The prefix defaults to wineprefix/ in the working folder's build tree; it is made (wineboot)
# once, under a lock, by the first program that needs it.
set -euo pipefail
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "wine-run: no wine64 (install Debian's wine64)" >&2; exit 127; }
# Without one given, the prefix lies beside the program (the build folder).
if [ -z "${WINEPREFIX:-}" ]; then WINEPREFIX="$(cd "$(dirname "$1")" && pwd)/wineprefix"; fi
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.norvex-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    touch "$WINEPREFIX/.norvex-ready"
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
