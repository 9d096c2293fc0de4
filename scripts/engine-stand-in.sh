#!/usr/bin/env bash
# Writes a stand-in for the capture engine's first-launch resources, which this project does not build, into DIR,
# for scripts/package.sh --engine-resources DIR: every item the installer's package check requires of a First Launch
# folder except the ddrescue and the notices, which the package script adds itself.
#
#   bash scripts/engine-stand-in.sh DIR
#
# Both interpreters play the engine's tools: its bootstrap tool ("Bootstrap/bootstrap_cli.py --resources DIR --home
# HOME", the first launch) copies DIR's "Payload/Runtime" into HOME's runtime folder, "Library/Application
# Support/Corvane II/Runtime", as the engine's bootstrap installs its runtime; its upgrade tool in the apply mode
# ("--mode apply --home HOME --app APP") puts APP in place of HOME's "Applications/Corvane II.app"; every other run
# succeeds at once.
# The other items are placeholders that say what they stand for.
set -euo pipefail
dir=${1:?usage: $0 DIR}

mkdir -p "$dir/Bootstrap" "$dir/Payload/Runtime/Tools"
for arch in x86_64 aarch64; do
    mkdir -p "$dir/Engines/$arch/python/bin"
    cat >"$dir/Engines/$arch/python/bin/python3.12" <<'END'
#!/bin/sh
home="" app="" mode="" resources="" script=""
while [ "$#" -gt 0 ]; do
    case "$1" in
        --home) home=$2; shift ;;
        --app) app=$2; shift ;;
        --mode) mode=$2; shift ;;
        --resources) resources=$2; shift ;;
        *.py) script=$1 ;;
    esac
    shift
done
if [ "$mode" = apply ] && [ -n "$home" ] && [ -n "$app" ]; then
    target="$home/Applications/Corvane II.app"
    rm -rf "$target.new" && cp -R "$app" "$target.new" && rm -rf "$target" && mv "$target.new" "$target" || exit 1
fi
case "$script" in
*/bootstrap_cli.py)
    # The first launch: the payload's runtime files become the user's runtime folder.
    if [ -n "$home" ] && [ -n "$resources" ]; then
        runtime="$home/Library/Application Support/Corvane II/Runtime"
        mkdir -p "$runtime" && cp -R "$resources/Payload/Runtime/." "$runtime/" || exit 1
    fi
    ;;
esac
exit 0
END
    chmod 0755 "$dir/Engines/$arch/python/bin/python3.12"
    printf '{"architecture":"%s","stand_in":true}\n' "$arch" >"$dir/$arch-manifest.json"
done
printf '{"stand_in":true}\n' >"$dir/bootstrap-manifest.json"
for script in bootstrap_cli.py install_fresh.py upgrade_cli.py; do
    printf '# stand-in for the engine'"'"'s %s\n' "$script" >"$dir/Bootstrap/$script"
done
for tool in ffmpeg ffprobe; do
    printf '#!/bin/sh\n# stand-in for the engine'"'"'s %s\nexit 0\n' "$tool" >"$dir/Payload/Runtime/Tools/$tool"
    chmod 0755 "$dir/Payload/Runtime/Tools/$tool"
done
