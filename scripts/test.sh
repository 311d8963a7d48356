#!/usr/bin/env bash
# Sets up, builds and runs every test: once normally (then checks the layout
# and the naming rule), once under AddressSanitizer + UndefinedBehaviorSanitizer (skip with
# VELMORA_SKIP_SANITIZE=1),
# and the broker, OPC UA client and service tests once more under
# ThreadSanitizer (skip with VELMORA_SKIP_TSAN=1). Needs no root once the
# packages are installed (see the README).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"

status=0
BUILD_DIR="$here/build" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON
(cd "$here/build" && ctest --output-on-failure -j2 --timeout 600) || status=1
# The layout of .clang-format and the naming rule of .clang-tidy, over every
# source of that build (about five minutes on two cores; skip with
# VELMORA_SKIP_STYLE=1).
if [[ "${VELMORA_SKIP_STYLE:-0}" != 1 ]]; then
  "$here/scripts/check_format.sh" || status=1
  "$here/scripts/check_names.sh" "$here/build" || status=1
fi

if [[ "${VELMORA_SKIP_SANITIZE:-0}" != 1 ]]; then
  BUILD_DIR="$here/build-sanitize" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
  (cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j2 --timeout 900) || status=1
fi

if [[ "${VELMORA_SKIP_TSAN:-0}" != 1 ]]; then
  # The thread-count test runs in the two passes above: the ThreadSanitizer
  # runtime adds and ends threads of its own, so counts taken under it vary.
  tsan_targets="broker_tests broker_tests_peers service_tests service_tests_peers supervision_tests opcua_tests"
  BUILD_DIR="$here/build-tsan" BUILD_TARGET="$tsan_targets" "$here/scripts/build.sh" \
    -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread
  (cd "$here/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp" \
     ctest --output-on-failure -j2 --timeout 900 \
       -R '^(broker_tests|broker_tests_peers|service_tests|service_tests_peers|supervision_tests)\.|^opcua_tests\.(ClientTest|LinkTest|SecureChannelTest)\.' \
       -E 'VelmoraServiceThreads') \
    || status=1
fi
exit $status
