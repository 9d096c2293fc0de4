#!/usr/bin/env bash
# The player's start against mpv's own program, each pair run side by side (alternating), median of ten, on a
# 1080p H.264 file and on its HLS copy served from a loopback server:
#   bench_player --first-frame MEDIA                 vs  mpv --no-config --vo=null --ao=null --frames=1 MEDIA
#   bench_player --first-frame MEDIA --start 60      vs  the same with --hr-seek=yes --start=60
# Wall time of the whole process, start to exit. Both do the same work: open the media, decode the one frame where
# they land (bench_player waits for it, as mpv's --frames=1 decodes and shows one on its null output) and exit. The
# goal: each ratio (ours over mpv's) at most 1.3.
#
# Usage: benchmarks/player/compare.sh [bin-folder]   (default: build/bin; needs ffmpeg, mpv and python3)
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d)
server=""
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=24 -t 90 -c:v libx264 -preset veryfast -g 48 \
    -pix_fmt yuv420p "$work/movie.mp4"
mkdir "$work/hls"
ffmpeg -loglevel error -i "$work/movie.mp4" -c copy -f hls -hls_time 4 -hls_list_size 0 -hls_playlist_type vod \
    "$work/hls/movie.m3u8"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/hls" "$port" > /dev/null 2>&1 &
server=$!
sleep 0.5

# Milliseconds of one run of the command.
run_ms() {
    local begin end
    begin=$(date +%s%N)
    "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s%N)
    echo $(((end - begin) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '%-8s %-7s %9s %9s %6s\n' media start ours_ms mpv_ms ratio
for media in "$work/movie.mp4" "http://127.0.0.1:$port/movie.m3u8"; do
    for start in 0 60; do
        ours=()
        theirs=()
        for round in $(seq 10); do
            seek=()
            mpv_seek=()
            if [[ $start != 0 ]]; then
                seek=(--start "$start")
                mpv_seek=(--hr-seek=yes "--start=$start")
            fi
            mine() { run_ms "$bin/bench_player" --first-frame "$media" "${seek[@]}"; }
            mpvs() { run_ms mpv --no-config --vo=null --ao=null --frames=1 "${mpv_seek[@]}" "$media"; }
            if ((round % 2)); then
                ours+=("$(mine)")
                theirs+=("$(mpvs)")
            else
                theirs+=("$(mpvs)")
                ours+=("$(mine)")
            fi
        done
        a=$(printf '%s\n' "${ours[@]}" | median)
        b=$(printf '%s\n' "${theirs[@]}" | median)
        kind=file
        [[ $media == http* ]] && kind=hls
        printf '%-8s %-7s %9s %9s %6.2f\n' "$kind" "$start" "$a" "$b" "$(echo "$a / $b" | bc -l)"
    done
done
