#!/usr/bin/env bash
# Checks the naming rule of .clang-tidy (camelBack functions and variables,
# members of classes ending in an underscore) over every translation unit of
# a configured build: scripts/check_names.sh [build-dir] [source ...].
# Without sources, all of the build's own sources are checked (headers with
# the sources that include them). Prints each offending name and exits 1.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "check_names: no compile_commands.json in $build (build first)" >&2
  exit 2
fi
if (($#)); then
  sources=("$@")
else
  mapfile -t sources < <(python3 - "$build/compile_commands.json" "$here" <<'PY'
import json, sys, os
here = os.path.realpath(sys.argv[2])
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(here + "/") and "/generated/" not in path:
        print(path)
PY
  )
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'clang-tidy -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option "$2" >"$3/$(echo "$2" | md5sum | cut -c1-16)" 2>&1 || true' \
  _ "$build" {} "$out"
if grep -h -E 'error:|warning:' "$out"/* | sort -u | grep . ; then
  echo "check_names: the names above break the naming rule in .clang-tidy" >&2
  exit 1
fi
echo "check_names: ${#sources[@]} sources follow the naming rule"
