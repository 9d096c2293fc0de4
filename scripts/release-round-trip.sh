#!/usr/bin/env bash
# The release's round trip, with the release programs only (no test seams, no build tree on the path), in a
# throwaway home inside the temporary folder:
#   bash scripts/release-round-trip.sh [KEY.pem]
#   1. packs build 1 with KEY.pem, or a throwaway key, (scripts/package.sh) into build/package, built with the update
#      origin CVII_UPDATE_ORIGIN, by default a loopback one (the update below is served from its own loopback feed);
#   2. the archive a person downloads verifies against the maker's public key with openssl and its SHA-256 file, and
#      an added byte fails that; every library the packaged programs need comes from the README's runtime packages
#      or their dependencies (scripts/check-runtime-packages.sh), and a command short of one is caught; the packaged
#      installer's --check-package passes the package, while a package packed without the engine's first-launch
#      resources fails both the package step and that check; the packaged installer's --self-test-install copies
#      the sealed application into the home, and the installed bundle verifies with the signature tool it ships;
#   3. the installed application's first-launch check verifies its bundle and finds its First Launch resources; its
#      first launch, in a test home (the engine stand-in's bootstrap playing the engine's), installs every runtime
#      program package.json lists, with its companion folders, into the runtime folder; from there the release
#      DriveCensus lists this machine's drives and the release RecoveryReader refuses the test stand-in ddrescue,
#      whose digest is not the one the release trusts (and carries the packed ddrescue's digest, not the stand-in's);
#   4. packs build 2 with the same key into build/package-next, its feed pointing at a loopback server, and the
#      packaged updater's isolated test installs it from there and records its success;
#   5. the release signature tool refuses a bundle sealed with the committed test key.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

scratch=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
step() { echo "-- round trip: $*"; }
# Runs a release program with nothing of this shell's environment but a plain PATH, the throwaway home and the
# temporary folder.
release() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 "$@"; }

mkdir -p "$scratch/home" "$scratch/tmp"
# The origin the release build of CI (.ci/run) is made with, so that packing does not build it again.
update_origin=${CVII_UPDATE_ORIGIN:-https://127.0.0.1:8443}
if [ "$#" -ge 1 ]; then
    cp "$1" "$scratch/key.pem"
else
    bash scripts/release-key.sh --new "$scratch/key.pem" >/dev/null
fi

# The capture engine's first-launch resources are not this project's: a stand-in set takes their place, whose
# interpreters play the engine's upgrade tool.
engine=$scratch/engine
bash scripts/engine-stand-in.sh "$engine"

step "packing build 1"
bash scripts/package.sh --signing-key "$scratch/key.pem" --update-origin "$update_origin" --build-number 1 \
    --engine-resources "$engine" --output build/package
package=$source/build/package
installer="$package/Install Corvane II Beta.app/Contents/MacOS/Install Corvane II Beta"

step "the downloaded archive's signature and digest, as a person checks them"
openssl pkey -in "$scratch/key.pem" -pubout -out "$scratch/maker-public-key.pem"
cmp "$scratch/maker-public-key.pem" "$package/signing-public-key.pem"
archive=$(cd "$package" && ls Corvane-II-*-mac.zip)
[ "$(stat -c %s "$package/$archive.sig")" -eq 64 ]
openssl pkeyutl -verify -pubin -inkey "$scratch/maker-public-key.pem" -rawin -in "$package/$archive" \
    -sigfile "$package/$archive.sig"
(cd "$package" && sha256sum -c "$archive.sha256")
cp "$package/$archive" "$scratch/changed.zip"
printf 'x' >>"$scratch/changed.zip"
if openssl pkeyutl -verify -pubin -inkey "$scratch/maker-public-key.pem" -rawin -in "$scratch/changed.zip" \
    -sigfile "$package/$archive.sig" >/dev/null 2>&1; then
    echo "openssl accepted the signature for a changed archive" >&2
    exit 1
fi

step "the README's runtime packages provide every library the packaged programs need"
bash scripts/check-runtime-packages.sh "$package"
# A command short of one package is caught, with the library it leaves out named.
sed 's/ libwebkitgtk-6.0-4 / /' README.md >"$scratch/README-short.md"
if bash scripts/check-runtime-packages.sh "$package" "$scratch/README-short.md" 2>"$scratch/short.err"; then
    echo "the runtime-packages check passed a command without libwebkitgtk-6.0-4" >&2
    exit 1
fi
grep -q '^libwebkitgtk-6.0.so.4: from libwebkitgtk-6.0-4,' "$scratch/short.err"

step "the packaged installer's package check"
release "$installer" --check-package

step "a package without the engine's resources is refused, by the package step and by the installer's check"
status=0
bash scripts/package.sh --no-build --signing-key "$scratch/key.pem" --output "$scratch/incomplete" \
    2>"$scratch/incomplete.err" || status=$?
[ "$status" -eq 2 ] || { echo "the package step gave $status for an incomplete package" >&2; exit 1; }
grep -qF "First Launch/Bootstrap/bootstrap_cli.py" "$scratch/incomplete.err"
grep -qF '"complete":false' "$scratch/incomplete/package.json"
[ ! -e "$scratch/incomplete/feed.json" ]
status=0
release "$scratch/incomplete/Install Corvane II Beta.app/Contents/MacOS/Install Corvane II Beta" --check-package ||
    status=$?
[ "$status" -eq 2 ] || { echo "the installer's check gave $status for an incomplete package" >&2; exit 1; }

step "the packaged installer's disposable install"
test_home=$scratch/tmp/install-home
mkdir -p "$test_home"
release "$installer" --self-test-install "$test_home"
application="$test_home/Applications/Corvane II.app"
release "$application/Contents/Helpers/codesign" --verify --deep --strict "$application"

step "the installed application's first-launch check"
release "$application/Contents/MacOS/CorvaneII" --self-test-bootstrap

step "the installed application's first launch lays out the runtime folder"
# Short: the engine's socket in its runtime folder must stay within a socket address's length.
launch_home=$scratch/tmp/h
mkdir -p "$launch_home"
release "$application/Contents/MacOS/CorvaneII" --self-test-bootstrap-initialize "$launch_home"
runtime="$launch_home/Library/Application Support/Corvane II/Runtime"
packed_runtime="$application/Contents/Resources/First Launch/Payload/Runtime"
summary_programs=$(python3 -c 'import json, sys; print(" ".join(json.load(open(sys.argv[1]))["runtime_programs"]))' \
    "$package/package.json")
for program in $summary_programs; do
    [ -x "$runtime/$program" ] || { echo "the first launch installed no $program in the runtime folder" >&2; exit 1; }
    cmp "$runtime/$program" "build/release/bin/$program"
done
for companion in appearance-assets theme-icons; do
    diff -r "$runtime/$companion" "build/release/bin/$companion"
done
cmp "$runtime/Tools/ddrescue" "$packed_runtime/Tools/ddrescue"

step "the installed DriveCensus lists this machine's optical drives"
release_in() { env -i PATH=/usr/bin:/bin HOME="$launch_home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 "$@"; }
release_in "$runtime/DriveCensus" >"$scratch/census.json"
python3 - "$scratch/census.json" <<'END'
import json, sys
rows = json.load(open(sys.argv[1]))
assert isinstance(rows, list), rows
for row in rows:
    assert {"connection", "firmware", "media_state", "product", "serial", "tray_open", "vendor"} <= set(row), row
print(f"{len(rows)} optical drive(s)")
END

step "the installed RecoveryReader refuses the test stand-in ddrescue"
# The stand-in's digest is not the one the release trusts: with a capture drive holding a disc (the first that
# DriveCensus names with its device) the rescue is refused; without one the reader answers that the drive is
# unavailable. Either way the stand-in never runs.
[ "$(sha256sum tests/fixtures/drive/ddrescue | cut -d' ' -f1)" != "$(sha256sum "$runtime/Tools/ddrescue" | cut -d' ' -f1)" ]
staging=$scratch/tmp/staging
mkdir -p "$staging/job-1/read-recovery"
python3 - "$runtime" "$scratch/census.json" "$source/tests/fixtures/drive/ddrescue" "$staging" "$launch_home" \
    "$scratch/tmp" <<'END'
import json, os, socket, subprocess, sys
runtime, census, standin, staging, home, temporary = sys.argv[1:]
drive = next((row for row in json.load(open(census)) if row.get("device") and row["serial"]), None)
with open(os.path.join(runtime, "config.json"), "w") as config:
    json.dump({"optical_drive_serial": drive["serial"] if drive else "no-drive-here", "staging": staging}, config)
access = os.path.join(runtime, "recovery-access")
os.makedirs(access, exist_ok=True)
path = os.path.join(access, "e.sock")
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(1)
listener.settimeout(120)
environment = {"PATH": "/usr/bin:/bin", "HOME": home, "TMPDIR": temporary, "LANG": "C.UTF-8"}
reader = subprocess.Popen([os.path.join(runtime, "RecoveryReader"), path], env=environment)
try:
    connection, _ = listener.accept()
    connection.settimeout(120)
    folder = os.path.join(staging, "job-1", "read-recovery")
    request = {"operation": "rescue", "device": drive["device"] if drive else "/dev/sr0", "tool": standin,
               "output": folder + "/disc.iso", "map": folder + "/disc.map", "size": 1048576}
    connection.sendall(json.dumps(request).encode())
    reply = b""
    while chunk := connection.recv(65536):
        reply += chunk
finally:
    status = reader.wait(timeout=120)
assert status == 0, status
if drive:
    assert reply == b'{"state":"error","returncode":1}\n', reply
else:
    answer = json.loads(reply)
    assert answer["errno"] != 0 and answer["read_only"] is True, answer
assert os.listdir(folder) == [], os.listdir(folder)
print("refused:", reply.decode().strip())
END
for program in "$runtime/RecoveryReader" "$packed_runtime/RecoveryReader"; do
    grep -qaF "$(sha256sum "$runtime/Tools/ddrescue" | cut -d' ' -f1)" "$program"
    if grep -qaF "$(sha256sum tests/fixtures/drive/ddrescue | cut -d' ' -f1)" "$program"; then
        echo "$program trusts the test stand-in ddrescue" >&2
        exit 1
    fi
done

step "the packaged updater's isolated update to build 2"
python3 scripts/feed-server.py "$source/build/package-next" "$scratch/port" &
server=$!
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
origin="http://127.0.0.1:$(cat "$scratch/port")"
bash scripts/package.sh --signing-key "$scratch/key.pem" --update-origin "$update_origin" --build-number 2 \
    --feed-origin "$origin" --engine-resources "$engine" --output build/package-next
update_home=$scratch/tmp/update-home
mkdir -p "$update_home/Applications"
cp -R "$application" "$update_home/Applications/"
work="$update_home/Library/Application Support/Corvane II/Updates.noindex/$(cat /proc/sys/kernel/random/uuid | tr a-f A-F)"
mkdir -p "$work"
updater="$update_home/Applications/Corvane II.app/Contents/Resources/Update CVII.app/Contents/MacOS/Update CVII"
release "$updater" --self-test-update "$update_home" "$work" consumer 2 "$origin" none "$scratch/update-result.json"
python3 - "$scratch/update-result.json" <<'END'
import json, sys
result = json.load(open(sys.argv[1]))
assert result["build"] == 2 and result["real_home_untouched"] is True and result["reopen_requested"], result
END

step "the release signature tool refuses the test key"
cp -R "$application" "$scratch/test-sealed.app"
rm -rf "$scratch/test-sealed.app/Contents/_CodeSignature"
release "$application/Contents/Helpers/codesign" --sign "$source/tests/fixtures/signing/test-key.pem" \
    --identifier corvanesuite.mac "$scratch/test-sealed.app"
if release "$application/Contents/Helpers/codesign" --verify --deep --strict "$scratch/test-sealed.app"; then
    echo "the release signature tool accepted a bundle sealed with the test key" >&2
    exit 1
fi
step "passed"
