#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing norvex4 need.
# Skips apt entirely when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake clang-format ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  # Qt's own translations: the message boxes' buttons in the user's language.
  qt6-translations-l10n
  libcurl4-openssl-dev libsqlite3-dev sqlite3
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-ipafont-gothic xvfb xauth xdg-utils openbox dpkg-dev file desktop-file-utils lintian
  xmltv-util
  clang libclang-rt-14-dev
  # The fuzz targets read the XML they write back with libxml2.
  libxml2-dev
  libxdo-dev libxtst-dev libx11-dev
  # The ODBC guide database through unixODBC and the SQLite ODBC driver; the Windows build
  # (mingw-w64 for 64 and 32 bits, GoogleTest's sources) and Wine to run its tests.
  unixodbc-dev libsqliteodbc g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
  wine64
)
# The browser that the browser-fetch test drives; where it cannot be had, that test says so and
# is skipped.
optional=(firefox-esr)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
for p in "${optional[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: $p"
  { $sudo_cmd apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "$p"; } ||
    echo "install-deps: $p cannot be installed here; the tests that need it are skipped"
done
# Wine's 32-bit side, for the 32-bit Windows build, comes from the i386 architecture.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: wine32:i386"
  { $sudo_cmd dpkg --add-architecture i386 && $sudo_cmd apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends \
      wine32:i386; } ||
    echo "install-deps: wine32 cannot be installed here; the 32-bit build is not run under Wine"
fi
