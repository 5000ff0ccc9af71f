#!/usr/bin/env bash
# Cross-builds norvex4 for Windows with mingw-w64: 64-bit into build-windows/ (with the tests), and
# 32-bit (i686; the programs only) into build-windows32/. Packs build-windows/norvex4-windows.zip:
# one folder norvex4/ (README.txt tells to unpack it into C:\, and its scheduler line runs the
# program in C:\norvex4) holding the 32-bit programs (Windows' own Jet driver "Microsoft Access
# Driver (*.mdb)", or the 32-bit Access Database Engine's), the 64-bit ones in x64/ (the 64-bit
# Access Database Engine's), a Japanese README.txt and a norvex.ini.sample (code page 932, CR LF).
# The programs carry their C and C++ runtimes (linked statically), their manifest, icon and
# version; the build fails if they need a DLL that Windows does not have or lack one of those
# resources.
#   scripts/build-windows.sh            build and pack (the tests unpack the zip)
#   scripts/build-windows.sh --no-pack  build only
# NORVEX_WERROR=ON in the environment treats warnings in our own code as errors (the test script).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
build32="$root/build-windows32"
for prefix in x86_64-w64-mingw32 i686-w64-mingw32; do
  command -v $prefix-g++-posix >/dev/null || {
    echo "build-windows: no $prefix-g++-posix (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DNORVEX_BUILD_TESTS=ON \
  -DNORVEX_BUILD_BENCH=OFF -DNORVEX_WERROR="${NORVEX_WERROR:-OFF}" >/dev/null
cmake --build "$build"
cmake -S "$root" -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DNORVEX_BUILD_TESTS=OFF \
  -DNORVEX_BUILD_BENCH=OFF -DNORVEX_WERROR="${NORVEX_WERROR:-OFF}" >/dev/null
cmake --build "$build32" --target norvex4 norvex_guidedb_tool

# What every Windows since 7 has; anything else would have to ship beside the programs.
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|SHELL32|WINHTTP|ODBC32|ODBCCP32|msvcrt|WS2_32|ADVAPI32|ole32)\.dll$'
shopt -s nocasematch  # the 32-bit import libraries name some DLLs in capitals
for dir_prefix in "$build x86_64-w64-mingw32" "$build32 i686-w64-mingw32"; do
  read -r dir prefix <<<"$dir_prefix"
  for exe in norvex4.exe norvex_guidedb_tool.exe; do
    while read -r dll; do
      if ! [[ "$dll" =~ $allowed ]]; then
        echo "build-windows: $dir/$exe needs $dll, which Windows does not have" >&2
        exit 1
      fi
    done < <($prefix-objdump -p "$dir/$exe" | sed -n 's/^\s*DLL Name: //p')
    # Its icon (types 3 and 14), version (16) and manifest (24).
    types=" $($prefix-objdump -p "$dir/$exe" |
      sed -n 's/^[0-9a-f]*   Entry: ID: 0x0000\([0-9a-f]*\),.*/\1/p' | tr '\n' ' ')"
    for type in 03 0e 10 18; do
      if [[ "$types" != *" $type "* ]]; then
        echo "build-windows: $dir/$exe lacks its resources of type 0x$type (icon, version, manifest)" >&2
        exit 1
      fi
    done
  done
done
shopt -u nocasematch
[ "${1:-}" = "--no-pack" ] && exit 0

stage="$build/package/norvex4"
rm -rf "$build/package"
mkdir -p "$stage/x64"
for exe in norvex4.exe norvex_guidedb_tool.exe; do
  i686-w64-mingw32-strip -o "$stage/$exe" "$build32/$exe"
  x86_64-w64-mingw32-strip -o "$stage/x64/$exe" "$build/$exe"
done
# Code page 932 with CR LF, as Notepad of a Japanese Windows reads them.
cp932() { sed 's/$/\r/' | iconv -f UTF-8 -t CP932; }
cp932 >"$stage/README.txt" <"$root/dist/windows/README.txt"
cp932 >"$stage/norvex.ini.sample" <"$root/dist/windows/norvex.ini.sample"
zip="$build/norvex4-windows.zip"
rm -f "$zip"
(cd "$build/package" && cmake -E tar cf "$zip" --format=zip norvex4)
echo "packed $zip"
