#!/usr/bin/env bash
# CorvaneII's start on the desktop: from exec to its main window mapped, for CorvaneII on the desktop backend (a
# throwaway home whose engine is set up and running: the engine stand-in) and for a minimal GTK 4 program of this
# benchmark's own that maps one window of the same size (minimal-gtk.c), side by side in one run on one private X
# server. The mapped moment is the X server's own, alike for both: map-watch.c, started before each run, notes the
# wall clock when the server tells it that a top-level window with the program's title was mapped ("Corvane II" for
# CorvaneII's main window). The two alternate (which goes first too), ten runs each, each with a home emptied of
# what earlier runs left, and the medians are compared (goal: CorvaneII at most 2 times the minimal program).
#
# Usage: benchmarks/desktop/startup.sh [bin-folder]   (default: build/bin)
# The dev build is unoptimised; for figures nearer the shipped program's, pass the bin folder of an optimised build
# (benchmarks/player/first-frame.sh says how to make one). RUNS=N changes the number of runs.
# Needs Xvfb, bc and the GTK 4 and X11 development files.
set -euo pipefail
# shellcheck source=benchmarks/support/desktop-run.sh
source "$(dirname "$0")/../support/desktop-run.sh"
desktop_run_begin "${1:-}"
runs=${RUNS:-10}

# shellcheck disable=SC2046 # pkg-config's flags are words
cc -O2 -o "$work/minimal-gtk" benchmarks/desktop/minimal-gtk.c $(pkg-config --cflags --libs gtk4)
# shellcheck disable=SC2046
cc -O2 -o "$work/map-watch" benchmarks/desktop/map-watch.c $(pkg-config --cflags --libs x11)

desktop_run_xvfb
desktop_run_home '{"setup_required": false}'
# shellcheck disable=SC2119 # the stand-in without options
desktop_run_standin

main_title="Corvane II"
minimal_title="Minimal GTK 4 window"

# measure TITLE PROGRAM [ARGUMENT]...: runs the program until a window titled TITLE is mapped (or the program ends);
# prints the seconds from exec to that map.
measure() {
    local title=$1 watcher started pid mapped=""
    shift
    desktop_run_reset_home
    "$work/map-watch" "$title" > "$work/watch.out" 2>&1 &
    watcher=$!
    for _ in $(seq 1000); do grep -q '^watching' "$work/watch.out" && break; sleep 0.01; done
    grep -q '^watching' "$work/watch.out" || {
        kill -TERM "$watcher" 2>/dev/null || true
        cat "$work/watch.out" >&2
        echo "map-watch did not start." >&2
        exit 1
    }
    started=$(date +%s%N)
    "$@" > "$work/program.out" 2>&1 &
    pid=$!
    wait -n "$watcher" "$pid" || true # the first to end: the watcher once it saw the map, or a program that failed
    kill -TERM "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    mapped=$(sed -n 's/^mapped \([0-9]*\)$/\1/p' "$work/watch.out")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ -n "$mapped" ]] || { cat "$work/program.out" >&2; echo "No window titled \"$title\" was mapped." >&2; exit 1; }
    echo "scale=3; ($mapped - $started) / 1000000000" | bc
}

app_run() {
    HOME="$home" CORVANE_UI_BACKEND=desktop measure "$main_title" "$app" >> "$work/app.times"
}
minimal_run() {
    HOME="$home" measure "$minimal_title" "$work/minimal-gtk" "$minimal_title" >> "$work/minimal.times"
}

desktop_run_compare "$runs" "from exec to the main window mapped" "minimal GTK 4 program" 2
