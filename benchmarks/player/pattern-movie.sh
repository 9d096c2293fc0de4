# shellcheck shell=bash
# What the player benchmarks on the desktop share (first-frame.sh, playback-cpu.sh), sourced after
# desktop_run_begin: the movie both programs play and the witness that reads it.
#
#   pattern_movie_make    # the home (desktop_run_home) with a Movies library holding $movie: a 720p H.264 file of
#                         # ffmpeg's testsrc2, 30 frames a second, 25 s, its frame number in a strip along its top;
#                         # and $work/frame-watch, the witness (frame-watch.c), built
#   pattern_watch ARG...  # starts the witness with the arguments given, its output in $work/watch.out and its pid
#                         # in $watcher, and waits until it watches

pattern_movie_make() {
    library="$work/home/Media/Movies"
    desktop_run_home "$(printf '{"setup_required": false, "movies": "%s"}' "$library")"
    mkdir -p "$library"
    movie="$library/Test Pattern (2024).mp4"
    # The strip: 20 cells 64 pixels wide and 48 high; white, black, the frame number's 16 bits from the lowest (white
    # for 1), white, black.
    local cell='floor(X*20/W)' strip
    strip="if(lt($cell\\,2)\\,255*eq($cell\\,0)\\,if(gt($cell\\,17)\\,255*eq($cell\\,18)\\,"
    strip+="255*bitand(floor(N/pow(2\\,$cell-2))\\,1)))"
    ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 \
        -f lavfi -i "color=black:size=1280x48:rate=30,format=gray,geq=lum='$strip'" \
        -filter_complex '[0:v][1:v]overlay=0:0:shortest=1' -t 25 -c:v libx264 -preset veryfast -g 60 \
        -pix_fmt yuv420p "$movie"
    # shellcheck disable=SC2046 # pkg-config's flags are words
    cc -O2 -o "$work/frame-watch" benchmarks/player/frame-watch.c $(pkg-config --cflags --libs x11 xdamage)
}

pattern_watch() {
    rm -f "$work/watch.out" # the last witness's "watching" must not pass for this one's
    "$work/frame-watch" "$@" > "$work/watch.out" 2>&1 &
    watcher=$!
    for _ in $(seq 1000); do grep -q '^watching' "$work/watch.out" 2>/dev/null && break; sleep 0.01; done
    grep -q '^watching' "$work/watch.out" || { cat "$work/watch.out" >&2; echo "frame-watch did not start." >&2; exit 1; }
}
