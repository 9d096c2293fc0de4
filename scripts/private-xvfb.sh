# shellcheck shell=bash
# A private X server for the scripts that draw on one (scripts/demo.sh, the desktop benchmarks). Sourced, never run:
#
#   source scripts/private-xvfb.sh
#   private_xvfb "$work/display" || exit 1   # the display number in the file; the server's pid in $private_xvfb_pid
#
# The server has one 1920x1080x24 screen, no TCP listener and does not reset when its last client leaves (a client
# connecting while it resets would be turned away). Its number is drawn at random from 100 to 899 and reserved with
# the lock the desktop tests take (tests/support/XvfbDisplay.cpp says why): Xvfb choosing its own number looks only
# at the network namespace's abstract sockets, while the socket file /tmp/.X11-unix/X<n>, through which the web
# engine's sandbox reaches the server, is shared with every other namespace. The server inherits the lock and holds
# it while it lives.
private_xvfb_pid=""
private_xvfb() {
    local file=$1 number lock
    for _ in $(seq 40); do
        number=$((100 + RANDOM % 800))
        exec {lock}> "/tmp/.cvii-xvfb-$number.lock" || continue
        if ! flock -n "$lock" || [[ -e "/tmp/.X11-unix/X$number" || -e "/tmp/.X$number-lock" ]]; then
            exec {lock}>&-
            continue
        fi
        : > "$file"
        Xvfb ":$number" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3> "$file" 2> /dev/null &
        private_xvfb_pid=$!
        exec {lock}>&-
        for _ in $(seq 200); do
            [[ -s "$file" ]] && return 0
            kill -0 "$private_xvfb_pid" 2> /dev/null || break
            sleep 0.05
        done
        kill -TERM "$private_xvfb_pid" 2> /dev/null || true
        wait "$private_xvfb_pid" 2> /dev/null || true
    done
    echo "Xvfb did not start." >&2
    return 1
}
