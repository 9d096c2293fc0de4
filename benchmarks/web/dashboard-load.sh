#!/usr/bin/env bash
# The dashboard's load on the desktop: from exec to the dashboard page's load event (the engine stand-in's page,
# which asks the stand-in for "/loaded" then; the stand-in notes the time), for CorvaneII on the desktop backend and
# for a minimal WebKitGTK 6.0 program of this benchmark's own loading the same address, side by side in one run on
# one private X server: the two alternate (which goes first too), ten runs each, each with a home emptied of what
# earlier runs left, and the medians are compared (goal: CorvaneII at most 1.3 times the minimal program).
#
# Usage: benchmarks/web/dashboard-load.sh [bin-folder]   (default: build/bin; a build with test seams)
# The dev build is unoptimised; for figures nearer the shipped program's, pass the bin folder of an optimised build
# with the seams (benchmarks/player/first-frame.sh says how to make one). RUNS=N changes the number of runs.
# Needs Xvfb and the WebKitGTK 6.0 development files. Where the web sandbox cannot start (as root without
# CAP_SYS_ADMIN), run it with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1: both programs then run without it.
set -euo pipefail
# shellcheck source=benchmarks/support/desktop-run.sh
source "$(dirname "$0")/../support/desktop-run.sh"
desktop_run_begin "${1:-}"
runs=${RUNS:-10}

# shellcheck disable=SC2046 # pkg-config's flags are words
cc -O2 -o "$work/minimal-webkit" benchmarks/web/minimal-webkit.c $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)

desktop_run_xvfb
desktop_run_home '{"setup_required": false}'
desktop_run_standin --announce-load

# Runs "$@" until the stand-in announces one more load; prints the seconds from exec to that load.
measure() {
    local before started pid loaded
    before=$(grep -c '^loaded ' "$work/standin.out" || true)
    started=$(date +%s%N)
    "$@" > "$work/program.out" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
        (($(grep -c '^loaded ' "$work/standin.out" || true) > before)) && break
        sleep 0.05
    done
    loaded=$(grep '^loaded ' "$work/standin.out" | sed -n "$((before + 1))p" | cut -d' ' -f2)
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ -n "$loaded" ]] || { cat "$work/program.out" >&2; echo "No load was announced." >&2; exit 1; }
    echo "scale=3; ($loaded - $started) / 1000000000" | bc
}

# One run of each, their outputs appended to the times files.
app_run() {
    desktop_run_reset_home
    HOME="$home" CORVANE_UI_BACKEND=desktop measure "$app" >> "$work/app.times"
}
minimal_run() {
    desktop_run_reset_home
    HOME="$home" measure "$work/minimal-webkit" "http://127.0.0.1:8778/" >> "$work/minimal.times"
}

desktop_run_compare "$runs" "from exec to the dashboard's load event" "minimal WebKitGTK program" 1.3
