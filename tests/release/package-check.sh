#!/usr/bin/env bash
# The package step's completeness: scripts/package.sh --no-build on this build's bundles, sealed with the committed
# test key (which a build with test seams trusts), with the engine's first-launch resources left out, with a stand-in
# set short of one item, and with the whole stand-in set. An incomplete package exits 2, names exactly what is
# missing, gets no update archive or feed and is marked incomplete, and its packaged installer's --check-package
# gives 2 naming the same items; the complete one exits 0 with an archive and a feed, its installer's check passes, and the archive's
# signature and digest beside it pass openssl's and sha256sum's checks.
#
#   bash tests/release/package-check.sh SOURCE-FOLDER BUILD-FOLDER SCRATCH-FOLDER
set -euo pipefail
source=${1:?usage: $0 SOURCE BUILD SCRATCH}
binary=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAILED ($case_name): $*" >&2
    failures=$((failures + 1))
}
first_launch="Corvane II.app/Contents/Resources/First Launch"
engine_items=(Bootstrap/bootstrap_cli.py Bootstrap/install_fresh.py bootstrap-manifest.json aarch64-manifest.json
    x86_64-manifest.json Engines/aarch64/python/bin/python3.12 Engines/x86_64/python/bin/python3.12
    Payload/Runtime/Tools/ffmpeg Payload/Runtime/Tools/ffprobe)

# case name | what the engine folder lacks ("all" leaves the folder out; "" lacks nothing) | expected status
cases=(
    "no engine resources|all|2"
    "one engine item short|Payload/Runtime/Tools/ffprobe|2"
    "the whole stand-in set|none|0"
)
for row in "${cases[@]}"; do
    IFS='|' read -r case_name lacking expected <<<"$row"
    work=$scratch/case
    rm -rf "$work"
    mkdir -p "$work"
    engine=()
    missing=()
    if [ "$lacking" = all ]; then
        missing=("${engine_items[@]}")
    else
        bash "$source/scripts/engine-stand-in.sh" "$work/engine"
        engine=(--engine-resources "$work/engine")
        if [ "$lacking" != none ]; then
            rm "$work/engine/$lacking"
            missing=("$lacking")
        fi
    fi

    status=0
    bash "$source/scripts/package.sh" --no-build --build-folder "$binary" --output "$work/package" \
        --signing-key "$source/tests/fixtures/signing/test-key.pem" --ddrescue "$source/tests/fixtures/drive/ddrescue" \
        "${engine[@]}" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq "$expected" ] || fail "package.sh exited $status, expected $expected: $(cat "$work/err")"

    # Exactly the missing items are named, each once.
    named=$(sed -n 's/^package: Missing from the Beta Payload: //p' "$work/err")
    wanted=$(for item in "${missing[@]}"; do echo "$first_launch/$item"; done)
    [ "$named" = "$wanted" ] || fail "named as missing: [$named], expected [$wanted]"

    summary=$(cat "$work/package/package.json" 2>/dev/null || true)
    archives=$(find "$work/package" -maxdepth 1 -name '*.zip' | wc -l)
    installer="$work/package/Install Corvane II Beta.app/Contents/MacOS/Install Corvane II Beta"
    check=0
    checked=$("$installer" --check-package 2>&1) || check=$?
    if [ "$expected" -eq 0 ]; then
        [[ "$summary" == *'"complete":true'* ]] || fail "package.json: $summary"
        [ -f "$work/package/feed.json" ] && [ "$archives" -eq 1 ] || fail "no feed or archive"
        [ "$check" -eq 0 ] && [ "$checked" = "Beta installer payload verified. No installation or service started." ] ||
            fail "the installer's check gave $check: $checked"
        archive=$(find "$work/package" -maxdepth 1 -name '*.zip' -printf '%f\n' | head -n 1)
        openssl pkey -in "$source/tests/fixtures/signing/test-key.pem" -pubout -out "$work/maker.pem"
        [ "$(stat -c %s "$work/package/$archive.sig" 2>/dev/null)" = 64 ] &&
            openssl pkeyutl -verify -pubin -inkey "$work/maker.pem" -rawin -in "$work/package/$archive" \
                -sigfile "$work/package/$archive.sig" >/dev/null &&
            cmp -s "$work/maker.pem" "$work/package/signing-public-key.pem" ||
            fail "the archive's signature does not verify with the signing key's public half"
        (cd "$work/package" && sha256sum --quiet -c "$archive.sha256") || fail "the archive's digest file does not match"
    else
        [[ "$summary" == *'"complete":false'* ]] || fail "package.json: $summary"
        [ ! -e "$work/package/feed.json" ] && [ "$archives" -eq 0 ] || fail "a feed or an archive was written"
        grep -q '^package: INCOMPLETE' "$work/err" || fail "no INCOMPLETE line: $(cat "$work/err")"
        [ "$check" -eq 2 ] && [ "$checked" = "$(echo "$wanted" | sed 's/^/Missing from the Beta Payload: /')" ] ||
            fail "the installer's check gave $check: $checked"
    fi
done
[ "$failures" -eq 0 ]
