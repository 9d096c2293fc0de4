#!/usr/bin/env bash
# The development demonstration, in a throwaway home folder:
#  1. the application: starts the engine stand-in on 127.0.0.1:8778 with a runtime folder that holds the engine's
#     configuration and session token, runs CorvaneII against it for a few seconds with the UI journal on, ends it
#     the way the system ends an application (SIGTERM), and prints what the stand-in received (the dashboard page
#     with the session's cookie and header, the status poll) and the journal: the menu bar, the main window and
#     the application's life; then the two navigation self-tests; then a barcode scan: the stand-in's dashboard asks
#     for one, the camera sheet reads a drawn frame through the frame-folder camera of test builds
#     (CORVANE_TEST_CAMERA_FRAMES), and the journal shows the sheet, the sound and the code handed to the page; then
#     a movie played from the Movies window twice, an MP4 directly and a Matroska file through a streaming script
#     that serves an ffmpeg-made HLS copy with bitmap subtitles beside it, whose track a scripted answer chooses;
#  2. the engine service tools: moves a library folder and a movie file to the Trash with TrashRunner, then runs an
#     equipment discovery with EquipmentScout, and shows what each tool printed;
#  3. the optical drive tools in a drive world (the stand-in for drives that test builds read from
#     CORVANE_DRIVE_WORLD; the application of part 1 runs in it too, with DriveCensus in its runtime folder): a census,
#     Traykey's status, a toggle each way with the capture agent's kickstart, and a refusal while the engine holds
#     its lock, with the alert Traykey shows;
#  4. the windows drawn: the application on the desktop backend on a private X server, against the stand-in, with
#     pictures of its windows saved in build/: the main window with the dashboard, the player of the streamed movie
#     with its subtitle picture under the control strip, the same player with its Subtitles menu open, the main
#     window with the camera sheet, and the first launch's setup window of a sealed copy of the bundle.
#
# Usage: scripts/demo.sh [bin-folder]   (default: build/bin; CVII_BIN may name it too)
set -euo pipefail
bin_arg="${1:-${CVII_BIN:-}}"
if [[ -n "$bin_arg" ]]; then
    bin=$(cd "$bin_arg" && pwd)
fi
cd "$(dirname "$0")/.."
bin="${bin:-$PWD/build/bin}"
# The programs below run on the headless UI kit (their journals are the demonstration), whatever display this
# session has.
export CORVANE_UI_BACKEND=headless

home=$(mktemp -d)
standin_pid=""
app_pid=""
xvfb_pid=""
cleanup() {
    for pid in $app_pid $standin_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$home"
}
trap cleanup EXIT

# Ends the application and the engine stand-in started last as the system would (SIGTERM) and waits for both (either
# may have ended already).
end_app_and_standin() {
    if [[ -n "$app_pid" ]]; then
        kill -TERM "$app_pid" 2>/dev/null || true
        wait "$app_pid" || true
        app_pid=""
    fi
    if [[ -n "$standin_pid" ]]; then
        kill -TERM "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" || true
        standin_pid=""
    fi
}

# Waits until the engine stand-in started last ($standin_pid) listens, as its output file $1 says; ends the
# demonstration when it could not start.
await_standin() {
    for _ in $(seq 100); do
        grep -q '^listening on 127.0.0.1:8778$' "$1" && return 0
        if ! kill -0 "$standin_pid" 2>/dev/null; then
            cat "$1"
            echo "The engine stand-in could not start (is port 8778 in use?)." >&2
            exit 1
        fi
        sleep 0.1
    done
}

# --- 1. The application against the engine stand-in ---------------------------------------------------------------
runtime="$home/Library/Application Support/Corvane II/Runtime"
mkdir -p "$runtime"
printf '{"installation": "fresh", "setup_required": false, "movies": "%s", "optical_drive_serial": "KLMN1234"}' \
    "$home/Media/Movies" > "$runtime/config.json"
# One drive world for every program of the demonstration: a capture drive with its tray closed, and a second drive
# holding a disc whose vendor string is not UTF-8.
world="$home/drive-world.json"
mkdir -p "$home/drive-dev"
touch "$home/drive-dev/sr0" "$home/drive-dev/sr1" "$home/drive-dev/sr1p1"
cat > "$world" <<JSON
{"dev": "$home/drive-dev", "log": "$home/drive-tray.log", "drives": [
  {"name": "sr0", "vendor": "HL-DT-ST", "product": "BD-RE BU40N", "firmware": "1.03",
   "serial": "HL-DT-ST KLMN1234", "connection": "USB", "media": "empty", "tray_open": false},
  {"name": "sr1", "vendor": {"hex": "4153ff"}, "product": "DVD-ROM DH16", "serial": "ZX99", "connection": "ATAPI",
   "media": "present"}]}
JSON
cp "$bin/DriveCensus" "$runtime/DriveCensus"
printf '{"token": "demo-%s"}' "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" > "$runtime/local-session.json"
journal="$home/ui-journal.jsonl"

echo "\$ cvii-engine-standin --port 8778 --runtime \"$runtime\" --post-ready --list-requests &"
"$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --post-ready --list-requests > "$home/standin.out" 2>&1 &
standin_pid=$!
await_standin "$home/standin.out"
cat "$home/standin.out"

# The application runs from its bundle beside the executables, whose resources hold the tray tool Traykey.
echo "\$ HOME=<home> CORVANE_UI_JOURNAL=<journal> \"Corvane II.app/Contents/MacOS/CorvaneII\" &   (runs 5 seconds, then SIGTERM)"
env -u XDG_CONFIG_HOME -u CORVANE_UI_ANSWERS HOME="$home" CORVANE_UI_JOURNAL="$journal" CORVANE_DRIVE_WORLD="$world" \
    "$bin/Corvane II.app/Contents/MacOS/CorvaneII" &
app_pid=$!
sleep 5
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
echo "CorvaneII ended with status $status."
kill -TERM "$standin_pid"
wait "$standin_pid" || true
standin_pid=""
echo "What the engine stand-in received: the dashboard page, loaded with the session cookie and the Bearer header,"
echo "and the status poll every 2 seconds (the launchctl runs that start the engine's agents fail quietly here):"
sed -n '2,$p' "$home/standin.out"
echo
echo "The UI journal, one line per visible event (menu bar, appearance, main window, activation, end)."
cat "$journal"
echo "Saved window frame: $(cat "$home/.config/corvane/corvanesuite.mac.json")"
echo
for check in --self-test-help-navigation --self-test-dashboard-navigation; do
    echo "\$ CorvaneII $check"
    HOME="$home" "$bin/CorvaneII" "$check"; echo " (status $?)"
done
echo

# The barcode camera: a camera "desk" whose one frame is a drawn EAN-13 code; the bundle's resources hold the
# confirmation sound.
frames="$home/camera-frames"
mkdir -p "$frames/desk"
"$bin/cvii-barcode-frame" 4006381333931 "$frames/desk/frame-1.png"
scan_journal="$home/scan-journal.jsonl"
request=0123456789abcdef0123456789abcdef
scan_message="{\"action\":\"scanBarcode\",\"request\":\"$request\"}"
echo "\$ cvii-engine-standin --port 8778 --runtime \"$runtime\" --post '$scan_message' &"
"$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --post "$scan_message" > "$home/standin-scan.out" 2>&1 &
standin_pid=$!
await_standin "$home/standin-scan.out"
echo "\$ HOME=<home> CORVANE_UI_JOURNAL=<journal> CORVANE_TEST_CAMERA_FRAMES=<frames> \"Corvane II.app/Contents/MacOS/CorvaneII\" &   (until the code is read)"
env -u XDG_CONFIG_HOME -u CORVANE_UI_ANSWERS HOME="$home" CORVANE_UI_JOURNAL="$scan_journal" \
    CORVANE_DRIVE_WORLD="$world" CORVANE_TEST_CAMERA_FRAMES="$frames" "$bin/Corvane II.app/Contents/MacOS/CorvaneII" &
app_pid=$!
for _ in $(seq 150); do
    grep -q cvii-barcode-scanned "$scan_journal" 2>/dev/null && break
    sleep 0.1
done
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
echo "CorvaneII ended with status $status."
kill -TERM "$standin_pid"
wait "$standin_pid" || true
standin_pid=""
echo "The camera's journal lines: the sheet, the confirmation sound, the sheet's end, and the code sent to the page:"
grep -E '"event":"(sheet|sound)"|cvii-barcode-scanned' "$scan_journal"
echo "Learned framing (camera-framing.json, mode $(stat -c %a "$runtime/camera-framing.json")):"
cat "$runtime/camera-framing.json"
echo
echo
# --- 1b. Movies play -----------------------------------------------------------------------------------------------
# A poster clicked in the Movies window (the stand-in's pages ask for the window, then for the movie): an MP4 plays
# directly, a Matroska file through a streaming script that serves an HLS copy made by ffmpeg on the loopback, with
# bitmap subtitles beside it: the scripted answer chooses their track, and the journal shows the subtitle menu and
# the picture drawn over the video.
movies="$home/Media/Movies/Demo (2024)"
mkdir -p "$movies" "$runtime/stream"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 3 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest "$movies/Demo.mp4"
ffmpeg -loglevel error -i "$movies/Demo.mp4" -c copy "$movies/Demo.mkv"
ffmpeg -loglevel error -i "$movies/Demo.mkv" -c copy -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod \
    "$runtime/stream/movie.m3u8"
# Beside the HLS copy, the bitmap subtitles the streaming process extracts: a track list with one available track
# (and one that is not), the track's progress index, its finished cues (one over the whole movie) and the cue's
# picture, named by its SHA-256.
ffmpeg -loglevel error -f lavfi -i color=c=white:s=600x80 -frames:v 1 "$home/subtitle.png"
picture="$(sha256sum "$home/subtitle.png" | cut -c1-64).png"
mkdir -p "$runtime/stream/pgs-3"
cp "$home/subtitle.png" "$runtime/stream/pgs-3/$picture"
printf '%s\n' '{"tracks":[{"index":1,"title":"Commentary","language":"fra","forced":false,"available":false},{"index":3,"language":"eng","forced":false,"available":true}]}' \
    > "$runtime/stream/pgs.json"
printf '{"start":0,"end":270000,"width":1920,"height":1080,"rectangles":[{"x":660,"y":900,"width":600,"height":80,"force":false,"image":"%s"}]}\n' \
    "$picture" > "$runtime/stream/pgs-3/intervals.ndjson"
printf '{"state":"complete","closedBytes":%d}\n' "$(stat -c %s "$runtime/stream/pgs-3/intervals.ndjson")" \
    > "$runtime/stream/pgs-3/index.json"
# The subtitle pop-up of the streamed movie asks which track to show.
printf '%s\n' '[{"movieSubtitles":["English"]}]' > "$home/answers.json"
cp tests/support/engine/library_playback_hls.py "$runtime/library_playback.py"
for film in Demo.mp4 Demo.mkv; do
    "$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --play "$movies/$film" > "$home/standin.out" 2>&1 &
    standin_pid=$!
    await_standin "$home/standin.out"
    echo "\$ cvii-engine-standin --play \"<Movies>/Demo (2024)/$film\" &; CorvaneII &   (runs 8 seconds, then SIGTERM)"
    answers=()
    if [[ "$film" == Demo.mkv ]]; then
        answers=(CORVANE_UI_ANSWERS="$home/answers.json")
    fi
    env -u XDG_CONFIG_HOME -u CORVANE_UI_ANSWERS HOME="$home" CORVANE_UI_JOURNAL="$home/play-$film.jsonl" \
        "${answers[@]}" CORVANE_DRIVE_WORLD="$world" "$bin/CorvaneII" &
    app_pid=$!
    sleep 8
    end_app_and_standin
    echo "The player's journal lines and its window (the movie plays to its end, the window closes and the Movies"
    echo "window comes back to its gallery):"
    grep -E '"event":"player"|Corvane II"|view-gallery' "$home/play-$film.jsonl" | grep -v '"title":"Corvane II"' || true
    echo
done

# --- 2. The engine service tools -------------------------------------------------------------------------------------
mkdir -p "$home/Media/Movies/Heat (1995)" "$home/engine"
printf 'movie' > "$home/Media/Movies/Heat (1995)/Heat.mkv"
printf 'movie' > "$home/Media/Movies/Alien.MKV"

echo "\$ TrashRunner --trash \"$home/Media/Movies/Heat (1995)\""
HOME="$home" "$bin/TrashRunner" --trash "$home/Media/Movies/Heat (1995)"; echo " (status $?)"
echo "\$ TrashRunner --trash-file \"$home/Media/Movies/Alien.MKV\""
HOME="$home" "$bin/TrashRunner" --trash-file "$home/Media/Movies/Alien.MKV"; echo " (status $?)"
echo "\$ TrashRunner --trash-file \"$home/Media\"   (a folder in file mode is refused)"
HOME="$home" "$bin/TrashRunner" --trash-file "$home/Media" || echo "(status $?)"
echo "Trash now holds:"
(cd "$home/.local/share/Trash" && find . -mindepth 2 | sort)

# EquipmentScout looks for its script beside itself: install a copy with a stand-in discovery script.
cp "$bin/EquipmentScout" "$home/engine/EquipmentScout"
printf '{"python": "%s"}' "$(command -v python3)" > "$home/engine/scripting-runtime.json"
cat > "$home/engine/playback_discovery.py" <<'PY'
import json, sys
json.dump({"equipment": [], "media_server_count": 0, "message": "Demo scan found nothing.",
           "warnings": [], "settings_changed": False, "devices_controlled": False}, sys.stdout)
PY
echo "\$ EquipmentScout"
TMPDIR="$home" "$home/engine/EquipmentScout"; echo " (status $?)"
rm "$home/engine/playback_discovery.py"
echo "\$ EquipmentScout   (without its script: the fallback report)"
TMPDIR="$home" "$home/engine/EquipmentScout"; echo " (status $?)"

# folder_livery draws a tier icon (here only as a preview PNG), poster_stamp sets a picture as a movie file's icon,
# icon_livery answers whether a theme is known.
printf '{"video_tier": 3, "badge": "ATMOS"}' > "$home/appearance.json"
echo "\$ folder_livery appearance.json --preview preview.png"
"$bin/folder_livery" "$home/appearance.json" --preview "$home/preview.png"; echo " (status $?, $(stat -c %s "$home/preview.png") bytes of PNG)"
printf 'movie' > "$home/Media/Movies/Ronin.mkv"
echo "\$ poster_stamp preview.png \"$home/Media/Movies/Ronin.mkv\""
"$bin/poster_stamp" "$home/preview.png" "$home/Media/Movies/Ronin.mkv"; echo " (status $?)"
echo "\$ poster_stamp preview.png preview.png   (the same file twice is refused)"
"$bin/poster_stamp" "$home/preview.png" "$home/preview.png" || echo "(status $?)"
echo "\$ icon_livery --validate ocean-wash"
"$bin/icon_livery" --validate ocean-wash; echo " (status $?)"

# --- 3. The optical drive tools --------------------------------------------------------------------------------------
echo
echo "\$ CORVANE_DRIVE_WORLD=<world> DriveCensus"
CORVANE_DRIVE_WORLD="$world" "$bin/DriveCensus"; echo "(status $?)"
# Traykey finds the runtime folder in HOME, locks the engine's watcher.lock and kickstarts through a logging
# stand-in for launchctl (CORVANE_TEST_ROOT redirects the program table in test builds).
touch "$runtime/watcher.lock"
mkdir -p "$home/system/bin"
printf '#!/bin/sh\necho "launchctl $*" >> "%s"\n' "$home/launchctl.log" > "$home/system/bin/launchctl"
chmod +x "$home/system/bin/launchctl"
traykey() {
    env -u CORVANE_UI_ANSWERS HOME="$home" CORVANE_DRIVE_WORLD="$world" CORVANE_TEST_ROOT="$home/system" \
        CORVANE_UI_JOURNAL="$home/traykey-journal.jsonl" "$bin/Traykey" "$@"
}
echo "\$ Traykey --status"
traykey --status; echo "(status $?)"
echo "\$ Traykey   (a toggle: the tray opens)"
traykey; echo "(status $?)"
echo "\$ Traykey   (a toggle: the tray closes and the capture agent is kickstarted)"
traykey; echo "(status $?)"
echo "Tray commands the drive world received:"
cat "$home/drive-tray.log"
cat "$home/launchctl.log"
echo "tray-button-state.json: $(tr -d '\n' < "$runtime/tray-button-state.json")"
echo "\$ Traykey --open   (while the engine holds its lock, as util-linux flock)"
flock "$runtime/watcher.lock" sleep 3 &
flock_pid=$!
sleep 0.3
traykey --open || echo "(status $?)"
wait "$flock_pid" || true
echo "The alert Traykey showed, from its UI journal:"
cat "$home/traykey-journal.jsonl"

# --- 4. The dashboard, the player and the camera sheet drawn ---------------------------------------------------------
# The application on the desktop backend on a private X server, against the stand-in, with the pictures of its windows
# as it ends (CORVANE_TEST_SNAPSHOTS) saved in build/: the main window with the dashboard loaded
# ($CVII_DEMO_SCREENSHOT, default build/demo-dashboard.png); the player window of the streamed movie of 1b, a frame
# of it with the chosen bitmap subtitle track's picture over it (white, near the bottom), under the control strip
# (build/demo-player.png), and the same window with its Subtitles menu open (build/demo-player-subtitles.png); and
# the main window with the camera sheet, the frame-folder camera's frame with the guide over it
# (build/demo-camera.png); and the "Setting up Corvane II" window of a first launch, its spinner and texts
# (build/demo-setup.png). Where WebKit's web sandbox cannot
# start, the pictures show the application's alert instead; run the demonstration with
# WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 there to see the pages.
echo
screenshot="${CVII_DEMO_SCREENSHOT:-$PWD/build/demo-dashboard.png}"
pictures_dir="$(dirname "$screenshot")"
if ! command -v Xvfb > /dev/null; then
    echo "No Xvfb here: the drawn dashboard is left out."
    exit 0
fi
# shellcheck source=scripts/private-xvfb.sh
source scripts/private-xvfb.sh
private_xvfb "$home/display" || exit 1
xvfb_pid=$private_xvfb_pid

# Runs CorvaneII on the desktop backend (pictures in $home/pictures-$1, journal in $home/drawn-$1.jsonl) until the
# file $2 holds a line matching $3 (at most 30 s), then $4 seconds more for the frames that follow, then $drawn_step
# when set, and ends it as the system does; the rest of the arguments are more of its environment (HOME among them
# replaces the demonstration's). $drawn_bundle names the bundle it runs from (default: the built one).
drawn_run() {
    local name=$1 watched=$2 ready=$3 after=$4
    shift 4
    mkdir -p "$home/pictures-$name"
    env -u CORVANE_UI_ANSWERS HOME="$home" DISPLAY=":$(head -1 "$home/display")" GDK_BACKEND=x11 GTK_A11Y=none \
        CORVANE_UI_BACKEND=desktop CORVANE_TEST_SNAPSHOTS="$home/pictures-$name" \
        CORVANE_UI_JOURNAL="$home/drawn-$name.jsonl" CORVANE_DRIVE_WORLD="$world" "$@" \
        "${drawn_bundle:-$bin/Corvane II.app}/Contents/MacOS/CorvaneII" 2> /dev/null &
    app_pid=$!
    for _ in $(seq 300); do
        grep -q -- "$ready" "$watched" 2>/dev/null && break
        sleep 0.1
    done
    sleep "$after"
    "${drawn_step:-true}"
    end_app_and_standin
}

# The player of the running application with its Subtitles menu open, as a person opens it: the pop-up found in the
# widget report of a fresh picture (SIGUSR2), clicked with xdotool, and the screen around the player window saved as
# $subtitles_picture.
subtitles_menu_picture() {
    local pictures="$home/pictures-player" x_display=":$(head -1 "$home/display")" count report window shown x="" y
    local geometry
    window=""
    for shown in $(DISPLAY=$x_display xdotool search --onlyvisible --pid "$app_pid" || true); do
        [[ "$(DISPLAY=$x_display xdotool getwindowname "$shown")" == Demo* ]] && window=$shown
    done
    if [[ -z "$window" ]]; then
        echo "No player window was shown."
        return 0
    fi
    # The pointer over the movie brings the control strip back; a fresh picture's report says where the pop-up is.
    for _ in $(seq 10); do
        DISPLAY=$x_display xdotool windowraise "$window" mousemove --sync --window "$window" 300 200 \
            mousemove_relative --sync 20 20
        count=$(find "$pictures" -name '*.png' | wc -l)
        kill -USR2 "$app_pid" || return 0
        for _ in $(seq 100); do
            [[ $(find "$pictures" -name '*.png' | wc -l) -gt $count ]] && break
            sleep 0.1
        done
        report=$(find "$pictures" -name '*Demo*.widgets.json' | sort | tail -1)
        read -r x y < <(jq -r '.surface as $s | .widgets[] | select(.kind == "popup" and .text == "Subtitles")
            | "\(.x + (.width / 2 | floor) + $s[0]) \(.y + (.height / 2 | floor) + $s[1])"' "$report" | head -1) || true
        [[ -n "$x" ]] && break
    done
    if [[ -z "$x" ]]; then
        echo "No Subtitles pop-up was drawn (pop-ups: $(jq -c '[.widgets[] | select(.kind == "popup")]' "$report"))."
        return 0
    fi
    DISPLAY=$x_display xdotool mousemove --sync --window "$window" "$x" "$y" click 1
    sleep 1 # the menu's first frames
    geometry=$(DISPLAY=$x_display xdotool getwindowgeometry --shell "$window" | tr '\n' ' ')
    eval "$geometry"
    # The menu may reach past the window's edges: 300 pixels more above and below.
    local top=$((Y > 300 ? Y - 300 : 0))
    DISPLAY=$x_display import -window root -crop "${WIDTH}x$((HEIGHT + 600))+${X}+${top}" +repage "$subtitles_picture"
    echo "The player window with its Subtitles menu open: $subtitles_picture"
}

# Copies the first end picture of $1 whose name matches $2 to $3 and says so with $4; says when there is none. With
# $5 "shown", the picture taken when the window was first drawn after being shown instead.
save_picture() {
    local drawn prefix="end-"
    [[ "${5:-}" == shown ]] && prefix="[0-9]"
    drawn=$(find "$home/pictures-$1" -name "$prefix*$2.png" | sort | head -1)
    if [[ -n "$drawn" ]]; then
        mkdir -p "$(dirname "$3")"
        cp "$drawn" "$3"
        echo "$4: $3"
    else
        echo "No picture was taken for: $4."
    fi
}

"$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --announce-load > "$home/standin-drawn.out" 2>&1 &
standin_pid=$!
await_standin "$home/standin-drawn.out"
echo "\$ CORVANE_UI_BACKEND=desktop DISPLAY=<private Xvfb> \"Corvane II.app/Contents/MacOS/CorvaneII\" &   (until the dashboard has loaded)"
# After the load, the loaded page's first frames: a few seconds on a software renderer.
drawn_run dashboard "$home/standin-drawn.out" '^loaded ' 4
save_picture dashboard '-Corvane II' "$screenshot" "The main window with the drawn dashboard"

# The streamed movie of 1b (with the same scripted answer), until its chosen bitmap subtitle is drawn and a moment more.
# Its HLS copy is made anew 20 s long: the 3-second one would end, and its window close, before the application's
# last picture is taken.
rm -f "$runtime/stream/movie"*
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 20 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest -f hls -hls_time 1 -hls_list_size 0 \
    -hls_playlist_type vod "$runtime/stream/movie.m3u8"
"$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --play "$movies/Demo.mkv" > "$home/standin-drawn.out" 2>&1 &
standin_pid=$!
await_standin "$home/standin-drawn.out"
echo "\$ cvii-engine-standin --play \"<Movies>/Demo (2024)/Demo.mkv\" &; CORVANE_UI_BACKEND=desktop CorvaneII &   (until it has played a while)"
# (An answers file is used once across processes, as its .used note says: this run gets a fresh copy.)
cp "$home/answers.json" "$home/answers-drawn.json"
subtitles_picture="$pictures_dir/demo-player-subtitles.png"
drawn_step=subtitles_menu_picture drawn_run player "$home/drawn-player.jsonl" '"canvas":"bitmap","pictures":\[{' 0.5 \
    CORVANE_UI_ANSWERS="$home/answers-drawn.json"
save_picture player '-Demo*' "$pictures_dir/demo-player.png" "The player window, a frame of the movie"

# The camera sheet of a scan request, on a camera whose one frame holds no barcode (ffmpeg's test picture, in grey):
# the sheet stays, searching, with the frame and the guide drawn.
mkdir -p "$home/camera-picture/desk"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x480 -frames:v 1 "$home/camera-picture/desk/frame-1.png"
"$bin/cvii-engine-standin" --port 8778 --runtime "$runtime" --post "$scan_message" > "$home/standin-drawn.out" 2>&1 &
standin_pid=$!
await_standin "$home/standin-drawn.out"
echo "\$ cvii-engine-standin --post '$scan_message' &; CORVANE_UI_BACKEND=desktop CORVANE_TEST_CAMERA_FRAMES=<frames> CorvaneII &   (until the sheet shows)"
drawn_run camera "$home/drawn-camera.jsonl" '"event":"sheet","action":"begun"' 2 \
    CORVANE_TEST_CAMERA_FRAMES="$home/camera-picture"
save_picture camera '-Corvane II' "$pictures_dir/demo-camera.png" "The camera sheet, the camera's frame with the guide"

# The first launch of a copy of the bundle whose resources hold the first-launch payload, in a home of its own that
# has no runtime folder yet: the setup window shows while the bootstrap tool runs (a stand-in that works a few seconds
# and fails), then the failure alert, which the scripted answer quits, ends the run by itself (status 1).
setup_home="$home/setup-home"
setup_bundle="$home/setup/Corvane II.app"
first_launch="$setup_bundle/Contents/Resources/First Launch"
mkdir -p "$setup_home" "$home/setup"
cp -a "$bin/Corvane II.app" "$setup_bundle"
mkdir -p "$first_launch/Engines/x86_64/python/bin" "$first_launch/Bootstrap"
printf '#!/bin/sh\nsleep 4\nexit 1\n' > "$first_launch/Engines/x86_64/python/bin/python3.12"
chmod +x "$first_launch/Engines/x86_64/python/bin/python3.12"
: > "$first_launch/Bootstrap/bootstrap_cli.py"
"$bin/codesign" --sign tests/fixtures/signing/test-key.pem --identifier corvanesuite.mac "$setup_bundle"
printf '%s\n' '[{"alert":"Quit"}]' > "$home/answers-setup.json"
# Waits (at most 60 s, then ends it as the system does) for the setup run to end by itself, and says how it ended.
await_setup_end() {
    local status=0
    for _ in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM "$app_pid" 2>/dev/null && echo "The setup run did not end by itself."
    wait "$app_pid" || status=$?
    app_pid=""
    echo "CorvaneII ended with status $status."
}
echo "\$ HOME=<fresh home> CORVANE_UI_BACKEND=desktop \"<sealed copy>/Corvane II.app/Contents/MacOS/CorvaneII\"   (until the bootstrap tool fails)"
drawn_bundle="$setup_bundle" drawn_step=await_setup_end drawn_run setup "$home/drawn-setup.jsonl" \
    '"title":"Setting up Corvane II"' 0 HOME="$setup_home" CORVANE_UI_ANSWERS="$home/answers-setup.json"
save_picture setup '-Setting up Corvane II' "$pictures_dir/demo-setup.png" \
    "The first launch's setup window, its spinner and texts" shown
kill -TERM "$xvfb_pid"
wait "$xvfb_pid" || true
xvfb_pid=""
