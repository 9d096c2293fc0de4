#!/usr/bin/env bash
# Prints the value of the release setting CVII_SIGNING_PUBLIC_KEY for an Ed25519 key file (the private key or its
# public half, PEM): the 64 hex digits of the raw 32-byte public key.
#   bash scripts/signing-key-hex.sh KEY.pem
set -euo pipefail
if [ "$#" -ne 1 ]; then
    echo "usage: $0 KEY.pem" >&2
    exit 2
fi
if ! der=$(openssl pkey -in "$1" -pubout -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \n') || [ -z "$der" ]; then
    der=$(openssl pkey -pubin -in "$1" -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \n') || der=""
fi
# An Ed25519 public key in DER is the 12-byte algorithm header 302a300506032b6570032100 and the 32 key bytes.
if [[ ! "$der" =~ ^302a300506032b6570032100([0-9a-f]{64})$ ]]; then
    echo "$1 is not an Ed25519 key." >&2
    exit 1
fi
echo "${BASH_REMATCH[1]}"
