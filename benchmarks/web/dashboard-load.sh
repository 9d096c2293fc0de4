#!/usr/bin/env bash
# The dashboard's load on the desktop: from exec to the dashboard page's load event (the engine stand-in's page,
# which asks the stand-in for "/loaded" then; the stand-in notes the time), for CorvaneII on the desktop backend and
# for a minimal WebKitGTK 6.0 program of this benchmark's own loading the same address, side by side in one run on
# one private X server: the two alternate, ten runs each, and the medians are compared (goal: CorvaneII at most
# 1.3 times the minimal program).
#
# Usage: benchmarks/web/dashboard-load.sh [bin-folder]   (default: build/bin; a build with test seams)
# Needs Xvfb and the WebKitGTK 6.0 development files. Where the web sandbox cannot start (as root without
# CAP_SYS_ADMIN), run it with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1: both programs then run without it.
set -euo pipefail
bin_arg="${1:-}"
if [[ -n "$bin_arg" ]]; then
    bin=$(cd "$bin_arg" && pwd)
fi
cd "$(dirname "$0")/../.."
bin="${bin:-$PWD/build/bin}"
runs=10

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2046 # pkg-config's flags are words
cc -O2 -o "$work/minimal-webkit" benchmarks/web/minimal-webkit.c $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")" GDK_BACKEND=x11 GTK_A11Y=none

home="$work/home"
runtime="$home/Library/Application Support/Corvane II/Runtime"
mkdir -p "$runtime"
echo '{"setup_required": false}' > "$runtime/config.json"
echo '{"version": "2"}' > "$runtime/engine-state.json"
echo '{"token": "benchmark"}' > "$runtime/local-session.json"
touch "$runtime/watcher.lock"

"$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --announce-load > "$work/standin.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening' "$work/standin.out" && break; sleep 0.05; done
grep -q '^listening' "$work/standin.out" || { cat "$work/standin.out"; echo "The stand-in could not start." >&2; exit 1; }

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

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

app=("$bin/Corvane II.app/Contents/MacOS/CorvaneII")
: > "$work/app.times"
: > "$work/minimal.times"
for run in $(seq "$runs"); do
    rm -rf "$home/.config" "$home/.cache" "$home/.local"
    HOME="$home" CORVANE_UI_BACKEND=desktop measure "${app[@]}" >> "$work/app.times"
    HOME="$home" measure "$work/minimal-webkit" "http://127.0.0.1:8778/" >> "$work/minimal.times"
    echo "run $run: CorvaneII $(tail -1 "$work/app.times") s, minimal $(tail -1 "$work/minimal.times") s"
done
app_median=$(median < "$work/app.times")
minimal_median=$(median < "$work/minimal.times")
ratio=$(echo "scale=2; $app_median / $minimal_median" | bc)
echo "Median from exec to the dashboard's load event: CorvaneII $app_median s, minimal WebKitGTK program" \
    "$minimal_median s: ${ratio}x (goal: at most 1.3x)."
