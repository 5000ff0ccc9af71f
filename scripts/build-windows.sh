#!/usr/bin/env bash
# Cross-builds norvex4 for 64-bit Windows with mingw-w64 into build-windows/ and packs
# norvex4.exe and norvex_guidedb_tool.exe into build-windows/norvex4-windows-x86_64.zip. The programs
# carry their C and C++ runtimes (linked statically); the build fails if they need a DLL that
# Windows does not have.
#   scripts/build-windows.sh            build and pack
#   scripts/build-windows.sh --no-pack  build only (the tests use it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
prefix=x86_64-w64-mingw32
command -v $prefix-g++-posix >/dev/null || {
  echo "build-windows: no $prefix-g++-posix (scripts/install-deps.sh installs it)" >&2
  exit 1
}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build"

# What every Windows since 7 has; anything else would have to ship beside the programs.
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|SHELL32|WINHTTP|ODBC32|ODBCCP32|msvcrt|WS2_32|ADVAPI32|ole32)\.dll$'
for exe in norvex4.exe norvex_guidedb_tool.exe; do
  while read -r dll; do
    if ! [[ "$dll" =~ $allowed ]]; then
      echo "build-windows: $exe needs $dll, which Windows does not have" >&2
      exit 1
    fi
  done < <($prefix-objdump -p "$build/$exe" | sed -n 's/^\s*DLL Name: //p')
done
[ "${1:-}" = "--no-pack" ] && exit 0

stage="$build/package/norvex4"
rm -rf "$build/package"
mkdir -p "$stage"
for exe in norvex4.exe norvex_guidedb_tool.exe; do
  $prefix-strip -o "$stage/$exe" "$build/$exe"
done
sed 's/$/\r/' >"$stage/README.txt" <<'TEXT'
norvex4 for Windows (64-bit)

norvex4.exe            the importer (norvex4.exe AUTO for an unattended run)
norvex_guidedb_tool.exe  create DIR / show DIR: an empty guide database, or what one holds

The guide database mAgicTV5.mdb is opened through ODBC with the 64-bit Access driver
"Microsoft Access Driver (*.mdb, *.accdb)" (Microsoft Access Database Engine 2010 or later,
64-bit). NORVEX_ODBC_DRIVER names another driver; NORVEX_DB_PASSWORD holds the database
password. Put norvex.ini (code page 932, CR LF) in the working folder, as on Linux.
TEXT
zip="$build/norvex4-windows-x86_64.zip"
rm -f "$zip"
(cd "$build/package" && cmake -E tar cf "$zip" --format=zip norvex4)
echo "packed $zip"
