#!/usr/bin/env bash
# The processor time the player spends playing a movie on the desktop against mpv's own program playing it, side by
# side on one private X server, at the same size: the 720p H.264 file of first-frame.sh (ffmpeg's testsrc2, 30
# frames a second, 25 s, its frame number in a strip along its top) as a 960 x 540 picture in a 960 x 560 window.
# CorvaneII plays it from the Movies window (the engine stand-in's --play); mpv is
# `mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --geometry=960x560`, the same file in a window.
#
# The witness of first-frame.sh (frame-watch.c) sees each program's first frame of the movie appear in its window and
# watches it play for PLAY_SECONDS (20) more; the processor time counted is what the program's own process used in
# between (user and system time of all its threads, from /proc/PID/stat, read as the witness reports the first frame
# and again as it ends its count), so the start-up, the loading and the exit are left out alike. The X server's time
# over the same span is shown beside it (it puts each program's frames on the screen, and the witness's read backs
# cost it alike for both). What the witness saw is shown too: a program that drew fewer frames would use less.
# The two alternate (which goes first too), RUNS (5) runs each after one of each that is not counted (it fills the
# shader cache the two share); goal: the median of ours at most 1.2 times mpv's.
#
# Usage: benchmarks/player/playback-cpu.sh [bin-folder]   (default: build/bin; a build with test seams, for the
# stand-in's play request; for figures near the shipped program's use an optimised build, as first-frame.sh says)
# Needs Xvfb, ffmpeg, mpv, python3, bc and the X11 and XDamage development files.
set -euo pipefail
# shellcheck source=benchmarks/support/desktop-run.sh
source "$(dirname "$0")/../support/desktop-run.sh"
# shellcheck source=benchmarks/player/pattern-movie.sh
source "$(dirname "$0")/pattern-movie.sh"
desktop_run_begin "${1:-}"
runs=${RUNS:-5}
play_seconds=${PLAY_SECONDS:-20}

pattern_movie_make

desktop_run_xvfb
desktop_run_standin --play "$movie"
xvfb_pid=${desktop_run_pids[0]}
# One shader cache for both programs, as in first-frame.sh (CorvaneII's home is fresh for each run), warmed below.
export MESA_SHADER_CACHE_DIR="$work/mesa-shader-cache"
ticks=$(getconf CLK_TCK)

# The user and system clock ticks process $1 has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Waits until the witness writes a line matching $1 while it and the program $2 run; else prints both outputs and
# $3, and exits.
await_witness() {
    while ! grep -q "$1" "$work/watch.out"; do
        kill -0 "$2" 2>/dev/null && kill -0 "$watcher" 2>/dev/null || {
            cat "$work/watch.out" "$work/program.out" >&2
            echo "$3" >&2
            exit 1
        }
        sleep 0.01
    done
}

# Plays with the witness counting: $1 is the program's pid. Prints "<program s> <X server s> <witness's count>"
# once the witness is done, then ends the program.
measure() {
    local pid=$1 app_begin xvfb_begin app_end xvfb_end seen
    await_witness '^frame ' "$pid" "No frame of the movie was seen."
    app_begin=$(cpu_ticks "$pid")
    xvfb_begin=$(cpu_ticks "$xvfb_pid")
    await_witness '^seen ' "$pid" "The witness finished no count."
    app_end=$(cpu_ticks "$pid")
    xvfb_end=$(cpu_ticks "$xvfb_pid")
    read -r _ seen _ first _ last < <(grep '^seen ' "$work/watch.out")
    wait "$watcher" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    printf '%.2f %.2f %s/%s\n' "$(echo "($app_end - $app_begin) / $ticks" | bc -l)" \
        "$(echo "($xvfb_end - $xvfb_begin) / $ticks" | bc -l)" "$seen" "$((last - first + 1))"
}

app_run() {
    pattern_watch count "$play_seconds"
    desktop_run_reset_home
    HOME="$home" CORVANE_UI_BACKEND=desktop "$app" > "$work/program.out" 2>&1 &
    measure $! >> "$work/app.cpu"
}

mpv_run() {
    pattern_watch count "$play_seconds"
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --geometry=960x560 "$movie" > "$work/program.out" 2>&1 &
    measure $! >> "$work/mpv.cpu"
}

# One run of each, not counted, warms the shader cache the two share: GL's shaders compiled on first use would
# otherwise hold up the first run's drawing (and count in its time).
app_run
mpv_run
: > "$work/app.cpu"
: > "$work/mpv.cpu"
for run in $(seq "$runs"); do
    if ((run % 2)); then
        app_run
        mpv_run
    else
        mpv_run
        app_run
    fi
    read -r ours ours_x ours_seen < <(tail -1 "$work/app.cpu")
    read -r theirs theirs_x theirs_seen < <(tail -1 "$work/mpv.cpu")
    echo "run $run: CorvaneII $ours s (X server $ours_x s, frames seen $ours_seen)," \
        "mpv $theirs s (X server $theirs_x s, frames seen $theirs_seen); load $(cut -d' ' -f1 /proc/loadavg)"
done
app_median=$(cut -d' ' -f1 "$work/app.cpu" | median)
mpv_median=$(cut -d' ' -f1 "$work/mpv.cpu" | median)
echo "Processor seconds for $play_seconds s of 720p playing as a 960 x 540 picture, median of $runs:" \
    "CorvaneII $app_median s, mpv $mpv_median s: $(echo "scale=2; $app_median / $mpv_median" | bc)x (goal: at most 1.2x)."
