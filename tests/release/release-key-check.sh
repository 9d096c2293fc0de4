#!/usr/bin/env bash
# The release key script: --new makes an owner-only Ed25519 key and prints the digits of its public key, which reading
# the key file (or its public half) prints again; it never replaces an existing file or link; a file that is no
# Ed25519 key and a wrong command line are refused.
#
#   bash tests/release/release-key-check.sh SOURCE-FOLDER SCRATCH-FOLDER
set -euo pipefail
source=${1:?usage: $0 SOURCE SCRATCH}
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
key() { bash "$source/scripts/release-key.sh" "$@"; }
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

digits=$(key --new "$scratch/new.pem") || fail "--new failed"
[[ "$digits" =~ ^[0-9a-f]{64}$ ]] || fail "--new printed [$digits]"
[ "$(stat -c %a "$scratch/new.pem")" = 600 ] || fail "the new key is not owner-only"
[ "$(key "$scratch/new.pem")" = "$digits" ] || fail "the key file reads as other digits"
openssl pkey -in "$scratch/new.pem" -pubout -out "$scratch/new-public.pem"
[ "$(key "$scratch/new-public.pem")" = "$digits" ] || fail "the public half reads as other digits"
[ "$(key "$source/tests/fixtures/signing/test-key.pem")" != "$digits" ] || fail "two keys share digits"

# what is in the way | how it is made
cases=(
    "a key|cp $scratch/new.pem"
    "a plain file|printf 'notes\n' >"
    "a dangling link|ln -s $scratch/nowhere"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name make <<<"$row"
    target=$scratch/taken-${name// /-}
    eval "$make \"$target\""
    before=$(ls -l "$target"; cat "$target" 2>/dev/null || true)
    status=0
    key --new "$target" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "--new over $name gave $status"
    [ "$(ls -l "$target"; cat "$target" 2>/dev/null || true)" = "$before" ] || fail "--new changed $name"
done
[ -z "$(find "$scratch" -name '.release-key.*')" ] || fail "a partly made key was left behind"

# arguments | expected status
refusals=(
    "$scratch/taken-a-plain-file|1"
    "$scratch/missing.pem|1"
    "|2"
    "--new|2"
    "--new $scratch/a.pem $scratch/b.pem|2"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r arguments expected <<<"$row"
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    key $arguments >/dev/null 2>&1 || status=$?
    [ "$status" -eq "$expected" ] || fail "[$arguments] gave $status, expected $expected"
done
[ ! -e "$scratch/a.pem" ] || fail "a wrong command line made a key"
[ "$failures" -eq 0 ]
