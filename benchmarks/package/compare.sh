#!/usr/bin/env bash
# The package step (seal the updater, the application and the installer; pack the update archive; digest it; write
# the feed) should cost about what packing the same tree by hand costs. Goal: scripts/package.sh --no-build on a
# built release within 1.5 times `zip -r` plus `sha256sum` of the same installer tree, the median of 3 rounds each,
# taken in turn.
#
#   bash benchmarks/package/compare.sh KEY.pem [release build folder]
#
# KEY.pem is the key the release build trusts (the one it was packed with); the build folder defaults to
# build/release and must hold the built bundles. Prints both medians, their ratio and whether the goal is met; exits
# 1 when it is not.
set -euo pipefail
cd "$(dirname "$0")/../.."
key=${1:?usage: $0 KEY.pem [release build folder]}
binary=${2:-build/release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The whole application: the engine's first-launch resources too (a stand-in set), so that the package is complete.
bash scripts/engine-stand-in.sh "$scratch/engine"

median() { sort -n | sed -n 2p; }
now() { date +%s.%N; }
packed=() by_hand=()
for _ in 1 2 3; do
    start=$(now)
    bash scripts/package.sh --no-build --signing-key "$key" --build-folder "$binary" --output "$scratch/package" \
        --engine-resources "$scratch/engine" >/dev/null
    packed+=("$(echo "$(now) - $start" | bc)")

    # The same tree by hand: the installer with the application in its payload, zipped and digested.
    rm -rf "$scratch/tree" && mkdir -p "$scratch/tree"
    cp -R "$scratch/package/Install Corvane II Beta.app" "$scratch/tree/"
    start=$(now)
    (cd "$scratch/tree" && zip -qrX tree.zip "Install Corvane II Beta.app" && sha256sum tree.zip >/dev/null)
    by_hand+=("$(echo "$(now) - $start" | bc)")
done
package_median=$(printf '%s\n' "${packed[@]}" | median)
hand_median=$(printf '%s\n' "${by_hand[@]}" | median)
ratio=$(echo "scale=2; $package_median / $hand_median" | bc)
printf 'package step (seal, archive, feed)   median of 3: %7.3f s\n' "$package_median"
printf 'zip -r + sha256sum                    median of 3: %7.3f s\n' "$hand_median"
printf 'ratio %s (goal: at most 1.5)\n' "$ratio"
[ "$(echo "$ratio <= 1.5" | bc)" -eq 1 ]
