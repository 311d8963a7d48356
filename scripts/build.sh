#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); only the targets named in
# $BUILD_TARGET (separated by spaces) when set. Extra arguments go to CMake.
# Compiles through ccache when it is installed (VELMORA_CCACHE=0 turns that
# off); its paths are taken relative to the checkout, so clones in other
# folders share the cache.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
launcher=()
if [[ "${VELMORA_CCACHE:-1}" != 0 ]] && command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
targets=()
for t in ${BUILD_TARGET:-}; do targets+=(--target "$t"); done
cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" "${targets[@]}"
