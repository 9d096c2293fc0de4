#!/usr/bin/env bash
# The player on the desktop against mpv's own program, side by side in one run on one private X server, on a 720p
# H.264 file made here (ffmpeg's testsrc2, 30 frames a second, 25 s):
#
# 1. First frame drawn. CorvaneII on the desktop backend plays the file from the Movies window (the engine
#    stand-in's --play: the Movies page asks to play it when it loads); its time is from the play request reaching
#    the application to the end of the paint that first puts a frame of the movie on the player window (the
#    "play-requested" and "video-frame-drawn" time marks of a build with test seams, CORVANE_TIME_MARKS). mpv's is
#    `mpv --no-config --vo=gpu --gpu-sw=yes --frames=1` drawing the same file into a window: from exec to its own
#    "first video frame after restart shown" message (its clock starts after exec, so the figure leaves out its
#    loading; its whole run to exit is printed beside it). The two alternate, ten runs each; goal: the median of
#    ours at most 1.3 times mpv's.
# 2. Frames dropped while playing the file for 20 s. CorvaneII draws through libmpv's render API for 20 s after its
#    first frame and is then asked to quit (SIGTERM); on the way out its player marks libmpv's counters
#    frame-drop-count, decoder-frame-drop-count and vo-delayed-frame-count. mpv's program plays the same file in a
#    window (`--vo=gpu --gpu-sw=yes`); its same three properties are read through its IPC socket once its
#    playback-time reaches 20 s. Goal: ours drops no more than mpv's.
#
# Usage: benchmarks/player/first-frame.sh [bin-folder]   (default: build/bin; a build with test seams)
# The dev build is unoptimised; for figures nearer the shipped program's, configure a build of its own with the
# release's optimisation and the seams, e.g. `cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCORVANE_TEST_SEAMS=ON -DCVII_BENCHMARKS=OFF`, build its
# CorvaneII_bundle and cvii-engine-standin, and pass build/bench/bin.
# RUNS=N and PLAY_SECONDS=N change the number of runs and the seconds played, for a quick trial.
# Needs Xvfb, ffmpeg, mpv, python3 and bc.
set -euo pipefail
# shellcheck source=benchmarks/support/desktop-run.sh
source "$(dirname "$0")/../support/desktop-run.sh"
desktop_run_begin "${1:-}"
runs=${RUNS:-10}
play_seconds=${PLAY_SECONDS:-20}

library="$work/home/Media/Movies"
desktop_run_home "$(printf '{"setup_required": false, "movies": "%s"}' "$library")"
mkdir -p "$library"
movie="$library/Test Pattern (2024).mp4"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -t 25 -c:v libx264 -preset veryfast -g 60 \
    -pix_fmt yuv420p "$movie"

desktop_run_xvfb
desktop_run_standin --play "$movie"

marks="$work/marks"

# The value of the time mark $1 in the marks file, empty when it is not there (yet).
mark() { awk -v name="$1" '$1 == name { print $2; exit }' "$marks" 2>/dev/null || true; }

# Starts CorvaneII with fresh marks and waits (up to 60 s) for its first video frame; the app's pid in $app_pid.
start_app() {
    desktop_run_reset_home
    rm -f "$marks"
    HOME="$home" CORVANE_UI_BACKEND=desktop CORVANE_TIME_MARKS="$marks" "$app" > "$work/app.out" 2>&1 &
    app_pid=$!
    for _ in $(seq 1200); do
        [[ -n "$(mark video-frame-drawn)" ]] && return 0
        sleep 0.05
    done
    echo "CorvaneII drew no frame of the movie; its output:" >&2
    cat "$work/app.out" >&2
    return 1
}

stop_app() {
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
}

# Seconds from the play request to CorvaneII's first frame drawn.
app_first_frame() {
    start_app || { stop_app; exit 1; }
    stop_app
    printf '%.3f\n' "$(echo "scale=3; ($(mark video-frame-drawn) - $(mark play-requested)) / 1000000000" | bc)"
}

# Seconds from exec to mpv's first frame shown, then its whole run's seconds.
mpv_first_frame() {
    local started ended shown
    started=$(date +%s%N)
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --frames=1 --msg-level=all=warn,cplayer=v --msg-time \
        "$movie" > "$work/mpv.out" 2>&1 || { cat "$work/mpv.out" >&2; exit 1; }
    ended=$(date +%s%N)
    shown=$(sed -n 's/^\[ *\([0-9.]*\)\] \[cplayer\] first video frame after restart shown.*/\1/p' "$work/mpv.out")
    [[ -n "$shown" ]] || { cat "$work/mpv.out" >&2; echo "mpv showed no frame." >&2; exit 1; }
    printf '%s %.3f\n' "$shown" "$(echo "scale=3; ($ended - $started) / 1000000000" | bc)"
}

: > "$work/app.times"
: > "$work/mpv.times"
: > "$work/mpv.whole"
for run in $(seq "$runs"); do
    if ((run % 2)); then
        app_first_frame >> "$work/app.times"
        mpv_first_frame > "$work/mpv.one"
        read -r shown whole < "$work/mpv.one"
    else
        mpv_first_frame > "$work/mpv.one"
        read -r shown whole < "$work/mpv.one"
        app_first_frame >> "$work/app.times"
    fi
    echo "$shown" >> "$work/mpv.times"
    echo "$whole" >> "$work/mpv.whole"
    echo "run $run: CorvaneII $(tail -1 "$work/app.times") s, mpv $shown s (its whole run $whole s)"
done
app_median=$(median < "$work/app.times")
mpv_median=$(median < "$work/mpv.times")
echo "First frame drawn, median of $runs: CorvaneII $app_median s, mpv $mpv_median s" \
    "(its whole run $(median < "$work/mpv.whole") s): $(echo "scale=2; $app_median / $mpv_median" | bc)x" \
    "(goal: at most 1.3x)."

# Part 2: frames dropped in 20 s of playing.
start_app || { stop_app; exit 1; }
sleep "$play_seconds"
stop_app
ours=()
for name in frame-drop-count decoder-frame-drop-count vo-delayed-frame-count; do
    value=$(mark "$name")
    ours+=("$name ${value:-unread}")
done

socket="$work/mpv.socket"
mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --input-ipc-server="$socket" "$movie" > "$work/mpv.out" 2>&1 &
mpv_pid=$!
desktop_run_track "$mpv_pid"
theirs=$(python3 - "$socket" "$play_seconds" <<'EOF'
import json, socket, sys, time

path, seconds = sys.argv[1], float(sys.argv[2])
for _ in range(200):
    try:
        client = socket.socket(socket.AF_UNIX)
        client.connect(path)
        break
    except OSError:
        time.sleep(0.05)
else:
    sys.exit("mpv's IPC socket never opened")
reader = client.makefile("r")

def get(name):
    client.sendall((json.dumps({"command": ["get_property", name], "request_id": 1}) + "\n").encode())
    for line in reader:
        reply = json.loads(line)
        if reply.get("request_id") == 1:
            return reply.get("data")
    sys.exit("mpv closed its IPC socket")

deadline = time.monotonic() + seconds + 60
while (get("playback-time") or 0) < seconds:
    if time.monotonic() > deadline:
        sys.exit("mpv did not play for long enough")
    time.sleep(0.1)
print(" ".join(f"{name} {get(name)}" for name in
               ("frame-drop-count", "decoder-frame-drop-count", "vo-delayed-frame-count")))
client.sendall(b'{"command": ["quit"]}\n')
EOF
)
wait "$mpv_pid" || true
echo "Frames dropped in $play_seconds s of 720p H.264 playing in a window:"
echo "  CorvaneII (libmpv's render API): ${ours[*]}"
echo "  mpv --vo=gpu --gpu-sw=yes:        $theirs"
echo "(goal: CorvaneII's frame-drop-count no more than mpv's)."
