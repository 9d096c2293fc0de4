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
# The sanitizer presets set intercept_tls_get_addr=0: GCC 12's runtime takes a thread-local block that happens to
# start 16 bytes into a page for an old glibc's block with a header in front of it, reads a made-up range from that
# "header", and the leak checker's tracer then dies at exit scanning it ("Tracer caught signal 11"). Which block lands
# there depends on the heap's layout, so it struck a passed test now and then, most often the GL and desktop
# programs. Blocks of that kind are heap blocks reached from the thread's own TLS, which the checker scans anyway.
cmake --workflow --preset ci || status=1
echo "== desktop tests (ASan + UBSan, private X servers)"
ctest --preset asan-desktop || status=1
bash scripts/check-leftovers.sh build/asan || status=1
exit "$status"
