#!/usr/bin/env bash
# Runs a program on a fresh X server (Xvfb, 96 dots per inch) with the openbox window manager,
# as on a desktop: the window gets a real frame, placed by the manager.
#   tests/screen/under_window_manager.sh PROGRAM [ARGS...]
set -euo pipefail
for tool in xvfb-run openbox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# Under LeakSanitizer (scripts/test.sh --sanitize) a library's own leak is not reported.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# From a server number of its own: runs of xvfb-run -a that start together from one number race
# for the first free one.
exec xvfb-run -a -n $((1000 + $$ % 30000)) -s "-screen 0 1280x1024x24 -dpi 96" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  status=0
  "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  exit "$status"' screen "$@"
