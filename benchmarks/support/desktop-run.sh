# shellcheck shell=bash
# The start-up shared by the benchmarks that run CorvaneII on the desktop backend against the engine stand-in
# (benchmarks/desktop/startup.sh, benchmarks/player/first-frame.sh, benchmarks/web/dashboard-load.sh). Sourced by
# them, never run on its own:
#
#   source "$(dirname "$0")/../support/desktop-run.sh"
#   desktop_run_begin "${1:-}"          # bin (absolute), the repository as the current folder, work, the cleanup
#   desktop_run_home '{"setup_required": false}'   # home and runtime: a throwaway HOME the application accepts
#   desktop_run_xvfb                    # a private X server; DISPLAY, GDK_BACKEND and GTK_A11Y exported
#   desktop_run_standin [OPTION]...     # the engine stand-in on 127.0.0.1:8778, its output in $work/standin.out
#   desktop_run_reset_home              # before each run of the application: no settings or caches of earlier runs
#   desktop_run_track PID               # a process of the benchmark's own that the cleanup ends
#   median < FILE                       # the median of the numbers in FILE, one a line
#
# $app is the application's program in $bin. The cleanup (on exit) ends the tracked processes (SIGTERM, then waits
# for them) and removes $work. The stand-in takes the engine's own port, so two such benchmarks (or a test of the
# engine's port) cannot run at the same time.

# Resolves the bin folder ($1, or build/bin of the repository when empty), makes the repository the current folder,
# and makes the work folder that the cleanup removes.
desktop_run_begin() {
    local repository
    repository=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    if [[ -n "${1:-}" ]]; then
        bin=$(cd "$1" && pwd)
    else
        bin="$repository/build/bin"
    fi
    cd "$repository" || exit 1
    app="$bin/Corvane II.app/Contents/MacOS/CorvaneII"
    [[ -x "$app" && -x "$bin/cvii-engine-standin" ]] || {
        echo "No CorvaneII bundle and engine stand-in in $bin: build CorvaneII_bundle and cvii-engine-standin." >&2
        exit 1
    }
    work=$(mktemp -d)
    desktop_run_pids=()
    trap desktop_run_cleanup EXIT
}

desktop_run_cleanup() {
    local pid
    for pid in "${desktop_run_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

desktop_run_track() {
    desktop_run_pids+=("$1")
}

# A home in the work folder with the runtime folder of an engine that is installed, set up and running: $1 is the
# content of its config.json. Sets home and runtime.
desktop_run_home() {
    home="$work/home"
    runtime="$home/Library/Application Support/Corvane II/Runtime"
    mkdir -p "$runtime"
    printf '%s\n' "$1" > "$runtime/config.json"
    echo '{"version": "2"}' > "$runtime/engine-state.json"
    echo '{"token": "benchmark"}' > "$runtime/local-session.json"
    touch "$runtime/watcher.lock"
}

# Removes what a run of the application (or of a yardstick program) leaves in the home besides the runtime folder.
desktop_run_reset_home() {
    rm -rf "$home/.config" "$home/.cache" "$home/.local"
}

# Starts a private X server (scripts/private-xvfb.sh) and exports its DISPLAY, with GTK on X11 and without the
# accessibility bus.
desktop_run_xvfb() {
    # shellcheck source=scripts/private-xvfb.sh
    source scripts/private-xvfb.sh
    private_xvfb "$work/display" || exit 1
    desktop_run_track "$private_xvfb_pid"
    DISPLAY=":$(head -1 "$work/display")"
    export DISPLAY GDK_BACKEND=x11 GTK_A11Y=none
}

# Starts the engine stand-in on the engine's port with the runtime folder's token and the options given, and waits
# (up to 5 s) until it answers.
desktop_run_standin() {
    "$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" "$@" > "$work/standin.out" 2>&1 &
    desktop_run_track $!
    for _ in $(seq 100); do grep -q '^listening' "$work/standin.out" && break; sleep 0.05; done
    grep -q '^listening' "$work/standin.out" || {
        cat "$work/standin.out" >&2
        echo "The stand-in could not start (is the port 8778 taken?)." >&2
        exit 1
    }
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# desktop_run_compare <runs> <measured> <reference name> <goal>: runs the caller's app_run and minimal_run in turn,
# which go first alternating, each appending its time to $work/app.times or $work/minimal.times; prints each run and
# the two medians with their ratio against the goal (a factor).
desktop_run_compare() {
    local runs=$1 measured=$2 reference=$3 goal=$4 run app_median minimal_median
    : > "$work/app.times"
    : > "$work/minimal.times"
    for run in $(seq "$runs"); do
        if ((run % 2)); then
            app_run
            minimal_run
        else
            minimal_run
            app_run
        fi
        echo "run $run: CorvaneII $(tail -1 "$work/app.times") s, minimal $(tail -1 "$work/minimal.times") s"
    done
    app_median=$(median < "$work/app.times")
    minimal_median=$(median < "$work/minimal.times")
    echo "Median $measured: CorvaneII $app_median s, $reference $minimal_median s:" \
        "$(echo "scale=2; $app_median / $minimal_median" | bc)x (goal: at most ${goal}x)."
}
