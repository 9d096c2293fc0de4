#!/usr/bin/env bash
# The player on the desktop against mpv's own program, side by side in one run on one private X server, on a 720p
# H.264 file made here (ffmpeg's testsrc2, 30 frames a second, 25 s, with its frame number in a strip along its
# top), both shown at the same size: a 960 x 540 picture in a 960 x 560 window (CorvaneII's player window; mpv is
# given --geometry=960x560). One witness on the X server times and counts what both draw: frame-watch.c, built here,
# follows the drawing into every top-level window with the DAMAGE extension and reads the frame number off what is
# drawn (it prints the picture's width too, so a run where the sizes differ shows it).
#
# 1. First frame drawn. CorvaneII on the desktop backend plays the file from the Movies window (the engine
#    stand-in's --play: the Movies page asks to play it when it loads); its time is from the play request reaching
#    the application (the "play-requested" time mark of a build with test seams, CORVANE_TIME_MARKS, the wall
#    clock's) to the witness seeing the movie's first frame in its window. mpv's is `mpv --no-config --vo=gpu
#    --gpu-sw=yes` playing the same file in a window: from just before its exec to the witness seeing its first
#    frame, so its start and loading count. Each is ended (SIGTERM) once the witness has seen its frame. The two
#    alternate (which goes first too), ten runs each, after one untimed run of each that fills the shader cache the
#    two share (Mesa's, kept on disk as it is for a person who has started the program before); goal: the median
#    of ours at most 1.3 times mpv's.
# 2. Frames dropped while playing the file for 20 s, in the same run, at the same size, counted two ways:
#    - libmpv's own counters, frame-drop-count, decoder-frame-drop-count and vo-delayed-frame-count. CorvaneII draws
#      through libmpv's render API and is asked to quit (SIGTERM) once the witness has watched 20 s; on the way out
#      its player marks the three counters. mpv's program plays the same file in a window (`--vo=gpu --gpu-sw=yes`);
#      the same three properties are read through its IPC socket once its playback-time reaches 20 s, and it is
#      ended (SIGTERM) once the witness has watched 20 s.
#    - The witness: for 20 s from the first frame it saw in each window, the frame numbers it saw; a number between
#      the first and the last that never appeared is a frame not shown (or replaced before the witness could read
#      it back: the witness is the same for both, so such a loss falls alike on each).
#    Goal: ours drops no more than mpv's, by either count.
#
# Usage: benchmarks/player/first-frame.sh [bin-folder]   (default: build/bin; a build with test seams, for the mark)
# The dev build is unoptimised; for figures nearer the shipped program's, configure a build of its own with the
# release's optimisation and the seams, e.g. `cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCORVANE_TEST_SEAMS=ON -DCVII_BENCHMARKS=OFF`, build its
# CorvaneII_bundle and cvii-engine-standin, and pass build/bench/bin.
# RUNS=N and PLAY_SECONDS=N change the number of runs and the seconds played, for a quick trial.
# Needs Xvfb, ffmpeg, mpv, python3, bc and the X11 and XDamage development files.
set -euo pipefail
# shellcheck source=benchmarks/support/desktop-run.sh
source "$(dirname "$0")/../support/desktop-run.sh"
# shellcheck source=benchmarks/player/pattern-movie.sh
source "$(dirname "$0")/pattern-movie.sh"
desktop_run_begin "${1:-}"
runs=${RUNS:-10}
play_seconds=${PLAY_SECONDS:-20}

pattern_movie_make

desktop_run_xvfb
desktop_run_standin --play "$movie"

marks="$work/marks"
mpv_size=(--geometry=960x560)
# Both programs keep Mesa's compiled shaders in one cache of the benchmark's own (GL keeps them on disk between runs of
# a program, in the user's cache folder, so a person's second start finds them): CorvaneII's home is fresh for each
# run, while mpv would find the user's cache warm.
export MESA_SHADER_CACHE_DIR="$work/mesa-shader-cache"

# The value of the time mark $1 in the marks file, empty when it is not there (yet).
mark() { awk -v name="$1" '$1 == name { print $2; exit }' "$marks" 2>/dev/null || true; }

# The witness's first frame: "<ns> <number> <width>", empty when it saw none.
watched_frame() { sed -n 's/^frame \([0-9]*\) \([0-9]*\) \([0-9]*\)$/\1 \2 \3/p' "$work/watch.out"; }

# Waits for the witness to end (or the program $1 before it, which then failed), then ends the program.
finish_watch() {
    local pid=$1
    while kill -0 "$watcher" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    kill -TERM "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Starts CorvaneII with fresh marks; its pid in $app_pid.
start_app() {
    desktop_run_reset_home
    rm -f "$marks"
    HOME="$home" CORVANE_UI_BACKEND=desktop CORVANE_TIME_MARKS="$marks" "$app" > "$work/app.out" 2>&1 &
    app_pid=$!
}

# Seconds from the play request to the witness seeing CorvaneII's first frame, then the picture's width.
app_first_frame() {
    local seen at width
    pattern_watch first
    start_app
    finish_watch "$app_pid"
    seen=$(watched_frame)
    [[ -n "$seen" && -n "$(mark play-requested)" ]] || {
        cat "$work/app.out" "$work/watch.out" >&2
        echo "CorvaneII showed no frame of the movie (or marked no play request: a build without test seams?)." >&2
        exit 1
    }
    read -r at _ width <<< "$seen"
    printf '%.3f %s\n' "$(echo "scale=3; ($at - $(mark play-requested)) / 1000000000" | bc)" "$width"
}

# Seconds from exec to the witness seeing mpv's first frame, then the picture's width. mpv plays on until the
# witness has seen the frame, as CorvaneII does (with --frames=1 its window could be gone before the read back).
mpv_first_frame() {
    local started seen at width
    pattern_watch first
    started=$(date +%s%N)
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null "${mpv_size[@]}" "$movie" > "$work/mpv.out" 2>&1 &
    finish_watch $!
    seen=$(watched_frame)
    [[ -n "$seen" ]] || { cat "$work/mpv.out" "$work/watch.out" >&2; echo "mpv showed no frame." >&2; exit 1; }
    read -r at _ width <<< "$seen"
    printf '%.3f %s\n' "$(echo "scale=3; ($at - $started) / 1000000000" | bc)" "$width"
}

# One run of each, untimed, warms the shader cache for both.
app_first_frame > /dev/null
mpv_first_frame > /dev/null
: > "$work/app.times"
: > "$work/mpv.times"
for run in $(seq "$runs"); do
    if ((run % 2)); then
        app_first_frame > "$work/app.one"
        mpv_first_frame > "$work/mpv.one"
    else
        mpv_first_frame > "$work/mpv.one"
        app_first_frame > "$work/app.one"
    fi
    read -r ours our_width < "$work/app.one"
    read -r shown their_width < "$work/mpv.one"
    echo "$ours" >> "$work/app.times"
    echo "$shown" >> "$work/mpv.times"
    echo "run $run: CorvaneII $ours s (picture ${our_width} wide), mpv $shown s (${their_width} wide)"
done
app_median=$(median < "$work/app.times")
mpv_median=$(median < "$work/mpv.times")
echo "First frame seen by the witness, median of $runs: CorvaneII $app_median s from the play request, mpv" \
    "$mpv_median s from exec:" \
    "$(echo "scale=2; $app_median / $mpv_median" | bc)x (goal: at most 1.3x)."

# Part 2: frames dropped in 20 s of playing.
# What the witness saw of the counting it finished: "<seen> of <numbered> frames shown (<missing> never seen: <their
# numbers>) from frame <first>"; $1 is the output of the program it watched, shown when the witness did not finish.
witness_count() {
    local seen first last
    read -r _ seen _ first _ last < <(grep '^seen ' "$work/watch.out") || true
    [[ -n "${seen:-}" ]] || {
        cat "$work/watch.out" "$1" >&2
        echo "The witness finished no count (the program's output above)." >&2
        exit 1
    }
    echo "$seen of $((last - first + 1)) frames shown ($((last - first + 1 - seen)) never seen:" \
        "$(sed -n 's/^missing *//p' "$work/watch.out")) from frame $first"
}

pattern_watch count "$play_seconds"
start_app
finish_watch "$app_pid"
ours_seen=$(witness_count "$work/app.out")
ours=()
for name in frame-drop-count decoder-frame-drop-count vo-delayed-frame-count; do
    value=$(mark "$name")
    ours+=("$name ${value:-unread}")
done

socket="$work/mpv.socket"
pattern_watch count "$play_seconds"
mpv --no-config --vo=gpu --gpu-sw=yes --ao=null "${mpv_size[@]}" --input-ipc-server="$socket" "$movie" \
    > "$work/mpv.out" 2>&1 &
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
EOF
)
finish_watch "$mpv_pid" # the witness's count may end after mpv's playback-time has passed the seconds
theirs_seen=$(witness_count "$work/mpv.out")
echo "Frames dropped in $play_seconds s of 720p H.264 playing as a 960 x 540 picture in a window:"
echo "  CorvaneII (libmpv's render API): ${ours[*]}; the witness: $ours_seen"
echo "  mpv --vo=gpu --gpu-sw=yes:        $theirs; the witness: $theirs_seen"
echo "(goal: CorvaneII drops no more than mpv, by libmpv's frame-drop-count and by the frames the witness never saw)."
