#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what clang-format makes of it, or when clang-format
# is not there to tell.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it); format not checked"
  exit 1
fi
# The files are those git tracks; without git (or outside a checkout) nothing would be checked.
if ! files=$(git -C "$root" ls-files '*.cpp' '*.h' 2>&1) || [ -z "$files" ]; then
  echo "check-format: cannot list the source files with git: ${files:-no files}"
  exit 1
fi
bad=()
while IFS= read -r f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done <<<"$files"
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted (run clang-format -i on them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
