#!/usr/bin/env bash
# The maker's Ed25519 signing key: makes a key file, or reads one, and prints the value of the release setting
# CVII_SIGNING_PUBLIC_KEY for it: the 64 hex digits of the raw 32-byte public key.
#   bash scripts/release-key.sh --new KEY.pem    makes a new private key in KEY.pem (readable by its owner only; an
#                                                existing file is never replaced) and prints its public key's digits
#   bash scripts/release-key.sh KEY.pem          prints the digits of an existing key file (the private key or its
#                                                public half, PEM)
set -euo pipefail
usage() {
    echo "usage: $0 [--new] KEY.pem" >&2
    exit 2
}
if [ "$#" -eq 2 ] && [ "$1" = --new ]; then
    key=$2
    if [ -e "$key" ] || [ -L "$key" ]; then
        echo "$key exists already; a signing key is never replaced." >&2
        exit 1
    fi
    # Made aside and moved into place, so that an interrupted run leaves no half-written key under the name.
    part=$(mktemp "$(dirname "$key")/.release-key.XXXXXX")
    trap 'rm -f "$part"' EXIT
    chmod 600 "$part"
    if ! openssl genpkey -algorithm ed25519 -out "$part" 2>/dev/null; then
        echo "openssl could not make an Ed25519 key." >&2
        exit 1
    fi
    if ! mv -n "$part" "$key" || [ -e "$part" ]; then
        echo "$key appeared while the key was made; it is left as it is." >&2
        exit 1
    fi
    trap - EXIT
elif [ "$#" -eq 1 ] && [ "$1" != --new ]; then
    key=$1
else
    usage
fi
if ! der=$(openssl pkey -in "$key" -pubout -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \n') || [ -z "$der" ]; then
    der=$(openssl pkey -pubin -in "$key" -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \n') || der=""
fi
# An Ed25519 public key in DER is the 12-byte algorithm header 302a300506032b6570032100 and the 32 key bytes.
if [[ ! "$der" =~ ^302a300506032b6570032100([0-9a-f]{64})$ ]]; then
    echo "$key is not an Ed25519 key." >&2
    exit 1
fi
echo "${BASH_REMATCH[1]}"
