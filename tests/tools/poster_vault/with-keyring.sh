#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is a throwaway gnome-keyring-daemon with an
# unlocked default keyring "login" (password "testpw"). HOME and the XDG folders point into a temporary folder
# that is removed afterwards, so the user's own keyrings are never seen or touched. Exits with the command's
# status.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/cvii-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' HUP INT TERM
mkdir -m 0700 "$scratch/home" "$scratch/runtime"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export CVII_TEST_KEYRING="$scratch"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

status=0
# The daemon forks and returns once it owns the bus name and has unlocked the keyring. It is stopped, and waited
# for, before the scratch folder goes: it writes its keyring files there until it ends.
dbus-run-session -- sh -c '
    printf %s testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 125
    daemon=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
        sed -n "s/^ *uint32 //p")
    status=0
    "$@" || status=$?
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        timeout 10 tail --pid="$daemon" -s 0.05 -f /dev/null || true
    fi
    exit "$status"' keyring-session "$@" || status=$?
exit "$status"
