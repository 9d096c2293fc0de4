#!/usr/bin/env bash
# Installs the packages, builds the sanitizer preset (ASan + UBSan, test seams on), runs every test, then fails if a
# test left a process behind (scripts/check-leftovers.sh: the leftovers are listed and ended). The desktop backend's
# tests (label desktop) run last, each starting a private X server of its own (tests/support/XvfbDisplay.h).
set -euo pipefail
cd "$(dirname "$0")/.."
# The programs the tests start keep the headless UI kit, whatever display this session has (ctest sets it for every
# test as well).
export CORVANE_UI_BACKEND=headless
# CVII_DEPENDENCIES_INSTALLED=1: a caller that installed them already (CI) spares the second look.
if [ "${CVII_DEPENDENCIES_INSTALLED:-}" != 1 ]; then
    bash scripts/install-deps.sh
fi
status=0
# A failed test list of an earlier run must not be taken for this one's (scripts/rerun-tracer-crashes.sh reads it).
rm -f build/asan/Testing/Temporary/LastTestsFailed.log
cmake --workflow --preset ci || bash scripts/rerun-tracer-crashes.sh build/asan asan || status=1
echo "== desktop tests (ASan + UBSan, private X servers)"
rm -f build/asan/Testing/Temporary/LastTestsFailed.log
ctest --preset asan-desktop || bash scripts/rerun-tracer-crashes.sh build/asan asan-desktop || status=1
bash scripts/check-leftovers.sh build/asan || status=1
exit "$status"
