#!/usr/bin/env bash
# Installs the Debian 12 packages that norvex4 needs, and skips apt entirely when everything is
# already there:
#   scripts/install-deps.sh --demo   building and running the programs and the demo only
#   scripts/install-deps.sh          that and everything the tests use (scripts/test.sh)
# As root it runs apt-get itself, otherwise through sudo; without either it says what to run.
set -euo pipefail
# What building the programs needs (the README's list); the demo needs nothing more.
build=(
  build-essential cmake ninja-build pkg-config qt6-base-dev libxcb1-dev
  libcurl4-openssl-dev libsqlite3-dev libcpp-httplib-dev libxdo-dev libxtst-dev libx11-dev file
)
tests=(
  git clang-format libgl-dev
  # Qt's own translations: the message boxes' buttons in the user's language.
  qt6-translations-l10n
  sqlite3 libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-ipafont-gothic xvfb xauth xdg-utils openbox dpkg-dev desktop-file-utils lintian
  xmltv-util
  # The test that reads the grabber's guide back through Kodi: a Python script, which brings up
  # the loopback of Kodi's own network namespace with ip.
  python3 iproute2
  clang libclang-rt-14-dev
  # The fuzz targets read the XML they write back with libxml2.
  libxml2-dev
  # The ODBC guide database through unixODBC and the SQLite ODBC driver; the Windows build
  # (mingw-w64 for 64 and 32 bits, GoogleTest's sources) and Wine to run its tests.
  unixodbc-dev libsqliteodbc g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
  wine64
)
# The browser that the browser-fetch test drives, and Kodi with its IPTV Simple client that the
# grabber's guide is read back through; where one cannot be had, its test says so and is skipped.
optional=(firefox-esr kodi kodi-pvr-iptvsimple)
# Wine's 32-bit side and the 32-bit ODBC driver manager and SQLite driver, for the 32-bit Windows
# build's run: they come from the i386 architecture.
i386=(wine32:i386 libodbc2:i386 libsqliteodbc:i386)

demo=false
[ "${1:-}" = "--demo" ] && demo=true
packages=("${build[@]}")
$demo || packages+=("${tests[@]}")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# apt-get as root; sudo would drop DEBIAN_FRONTEND from the environment, so it goes through env.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive "$@"
  else
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  fi
}
apt_install() { as_root apt-get install -y -q --no-install-recommends "$@"; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  echo "install-deps: these packages are missing and there is neither root nor sudo to install" \
    "them; as root, run: apt-get install ${missing[*]}"
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -q
  apt_install "${missing[@]}"
fi
$demo && exit 0

for p in "${optional[@]}"; do
  installed "$p" && continue
  echo "installing: $p"
  { as_root apt-get update -q && apt_install "$p"; } ||
    echo "install-deps: $p cannot be installed here; the tests that need it are skipped"
done
missing=()
for p in "${i386[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  { as_root dpkg --add-architecture i386 && as_root apt-get update -q &&
    apt_install "${missing[@]}"; } ||
    echo "install-deps: ${missing[*]} cannot be installed here; the 32-bit build is not run under Wine"
fi
