#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is a throwaway gnome-keyring-daemon with an
# unlocked default keyring "login" (password "testpw"). HOME and the XDG folders point into a temporary folder
# that is removed afterwards, so the user's own keyrings are never seen or touched. Exits with the command's
# status (125 when the keyring could not be set up).
#
# The bus starts no services on demand: a call to a name nobody owns fails at once, instead of starting a second
# keyring daemon (or a password prompter) behind the test's back.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/cvii-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' HUP INT TERM
mkdir -m 0700 "$scratch/home" "$scratch/runtime"

cat > "$scratch/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export CVII_TEST_KEYRING="$scratch"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

status=0
# The daemon runs in the foreground as a child of the session's shell, which stops it and waits for it before the
# scratch folder goes (it writes its keyring files there until it ends). The command starts only once the login
# keyring answers as unlocked, waited for at most 10 seconds. On a loaded machine the daemon now and then ends
# before it answers; it is started again, three times at the most.
dbus-run-session --config-file="$scratch/session.conf" -- sh -c '
    unlocked() {
        dbus-send --session --print-reply --dest=org.freedesktop.secrets \
            /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
            string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q "boolean false"
    }
    status=125
    starts=0
    attempts=stop
    while [ "$attempts" = stop ] && [ "$starts" -lt 3 ]; do
        starts=$((starts + 1))
        printf %s testpw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
        daemon=$!
        attempts=0
        until unlocked; do
            attempts=$((attempts + 1))
            if [ "$attempts" -ge 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
                attempts=stop
                kill "$daemon" 2>/dev/null || true
                wait "$daemon" 2>/dev/null || true
                break
            fi
            sleep 0.05
        done
    done
    if [ "$attempts" = stop ]; then
        echo "with-keyring.sh: the test keyring did not come up" >&2
    fi
    if [ "$attempts" != stop ]; then
        status=0
        "$@" || status=$?
    fi
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    exit "$status"' keyring-session "$@" || status=$?
exit "$status"
