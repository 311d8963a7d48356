#!/usr/bin/env bash
# Checks that every C++ source and header of the tree is laid out as
# .clang-format says; prints the files that are not and exits 1.
# `clang-format -i <file>` lays a file out.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'opcua/*.cpp' 'opcua/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  printf '%s\n' "${bad[@]}"
  echo "check_format: the files above are not laid out as .clang-format says (clang-format -i <file>)" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files laid out as .clang-format says"
