#!/usr/bin/env bash
# Installs the packages, builds the sanitizer preset (ASan + UBSan, test seams on) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset ci
