#!/usr/bin/env bash
# The release's round trip, with the release programs only (no test seams, no build tree on the path), in a
# throwaway home inside the temporary folder:
#   bash scripts/release-round-trip.sh [KEY.pem]
#   1. packs build 1 with KEY.pem, or a throwaway key, (scripts/package.sh) into build/package, built with the update
#      origin CVII_UPDATE_ORIGIN, by default a loopback one (the update below is served from its own loopback feed);
#   2. the archive a person downloads verifies against the maker's public key with openssl and its SHA-256 file, and
#      an added byte fails that; the packaged installer's --check-package passes it, while a package packed without the engine's first-launch
#      resources fails both the package step and that check; the packaged installer's --self-test-install copies
#      the sealed application into the home, and the installed bundle verifies with the signature tool it ships;
#   3. the installed application's first-launch check verifies its bundle and finds its First Launch resources;
#   4. packs build 2 with the same key into build/package-next, its feed pointing at a loopback server, and the
#      packaged updater's isolated test installs it from there and records its success;
#   5. the release signature tool refuses a bundle sealed with the committed test key, and the release build trusts
#      the packed ddrescue's digest, not the test stand-in's.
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

step "the release signature tool refuses the test key; the release trusts the packed ddrescue only"
cp -R "$application" "$scratch/test-sealed.app"
rm -rf "$scratch/test-sealed.app/Contents/_CodeSignature"
release "$application/Contents/Helpers/codesign" --sign "$source/tests/fixtures/signing/test-key.pem" \
    --identifier corvanesuite.mac "$scratch/test-sealed.app"
if release "$application/Contents/Helpers/codesign" --verify --deep --strict "$scratch/test-sealed.app"; then
    echo "the release signature tool accepted a bundle sealed with the test key" >&2
    exit 1
fi
standin=$(sha256sum tests/fixtures/drive/ddrescue | cut -d' ' -f1)
packed=$(sha256sum "$application/Contents/Resources/First Launch/Payload/Runtime/Tools/ddrescue" | cut -d' ' -f1)
grep -q "kDdrescueSha256 = \"$packed\"" build/release/generated/cvii/BuildSettings.h
! grep -q "$standin" build/release/generated/cvii/BuildSettings.h
step "passed"
