#!/usr/bin/env bash
# Checks the include arrows of docs/architecture.md: a platform facility includes only itself, common/ and the
# facilities below it; common/ includes none of them; no deliverable includes another deliverable's code. Inside
# main/, a room includes itself and the rooms below it: the entry uses the shell, the shell never the entry, and the
# feature rooms (setup, player, camera) use neither; main.cpp, the composition root, may use every room.
set -euo pipefail
cd "$(dirname "$0")/.."

# The arrows themselves are read from the block under "## The arrows" in docs/architecture.md, so the map and this
# check cannot disagree: a facility's line "name → a, b (why)" allows a and b (common/ is allowed everywhere; "(...)"
# alone allows nothing), and the rooms' chain "main/a → main/b → main/c, main/d" lets each room use every room after
# it.
declare -A allowed=()
declare -A main_allowed=()
read_arrows() {
    local line name targets
    while IFS= read -r line; do
        if [[ "$line" == main/* ]]; then
            read_room_chain "${line%%(*}"
            continue
        fi
        [[ "$line" == *"→"* ]] || continue
        name=$(sed -E 's/[[:space:]]*→.*//; s#/\*$##' <<<"$line")
        targets=$(sed -E 's/^[^→]*→//; s/\(.*//; s/,/ /g; s/\bcommon\b//g' <<<"$line")
        allowed[$name]=$(xargs <<<"$targets")
    done < <(awk '/^## The arrows/ { section = 1 } section && /^```/ { if (inside) exit; inside = 1; next } inside' \
        docs/architecture.md)
    if [[ ${#allowed[@]} -eq 0 || ${#main_allowed[@]} -eq 0 ]]; then
        echo "check-layers: no arrows block found in docs/architecture.md" >&2
        exit 2
    fi
}
# "main/entry → main/shell → main/setup, main/player, main/camera": each room may use the rooms after it.
read_room_chain() {
    local -a steps
    local i j rooms
    IFS='→' read -ra steps <<<"$(sed 's/→/→/g' <<<"$1")"
    for ((i = 0; i < ${#steps[@]}; i++)); do
        rooms=""
        for ((j = i + 1; j < ${#steps[@]}; j++)); do
            rooms+=" $(sed -E 's#main/##g; s/,/ /g' <<<"${steps[j]}")"
        done
        for room in $(sed -E 's#main/##g; s/,/ /g' <<<"${steps[i]}"); do
            main_allowed[$room]=$(xargs <<<"$rooms")
        done
    done
}
read_arrows

# The room of a path below main/ (its first folder there), or nothing for a file at main/'s top.
main_room() {
    local rest=${1#main/}
    if [[ "$rest" == */* ]]; then
        echo "${rest%%/*}"
    fi
}

bad=0
while IFS=: read -r file _ include; do
    target=${include#*\"}
    target=${target%\"*}
    case "$file" in
        platform/*)
            facility=${file#platform/}
            facility=${facility%%/*}
            case "$target" in
                common/* | cvii/*) continue ;;
                platform/*)
                    used=${target#platform/}
                    used=${used%%/*}
                    [[ "$used" == "$facility" ]] && continue
                    if [[ -v "allowed[$facility]" ]] && [[ " ${allowed[$facility]} " == *" $used "* ]]; then
                        continue
                    fi
                    ;;
            esac
            ;;
        main/* | tools/* | updater/* | installer/* | drive/*)
            case "$file" in
                tools/* | drive/*) deliverable=$(cut -d/ -f1-2 <<<"$file") ;;
                *) deliverable=${file%%/*} ;;
            esac
            case "$target" in
                common/* | platform/* | cvii/*) continue ;;
                main/*)
                    [[ "$deliverable" == main ]] || { echo "$file includes $target" >&2; bad=1; continue; }
                    room=$(main_room "$file")
                    used=$(main_room "$target")
                    [[ -z "$room" || "$used" == "$room" ]] && continue
                    if [[ -v "main_allowed[$room]" ]] && [[ -n "$used" ]] &&
                        [[ " ${main_allowed[$room]} " == *" $used "* ]]; then
                        continue
                    fi
                    ;;
                "$deliverable"/*) continue ;;
                main/* | tools/* | updater/* | installer/* | drive/*) ;;
                *) continue ;;
            esac
            ;;
        common/*)
            case "$target" in
                platform/* | main/* | tools/* | updater/* | installer/* | drive/*) ;;
                *) continue ;;
            esac
            ;;
        *) continue ;;
    esac
    echo "$file includes $target" >&2
    bad=1
done < <(git grep -nE '^#include "' -- '*.h' '*.cpp')

# A facility's internal/ headers are its own: no other folder includes them, and its public headers do not either
# (what they include, its users include).
while IFS=: read -r file _ include; do
    target=${include#*\"}
    target=${target%\"*}
    owner=$(cut -d/ -f1-2 <<<"$target")
    case "$file" in
        tests/*) continue ;;
        "$owner"/internal/* | "$owner"/*.cpp) continue ;;
    esac
    echo "$file includes $target, another module's or from a public header" >&2
    bad=1
done < <(git grep -nE '^#include "platform/[a-z]+/internal/' -- '*.h' '*.cpp')

# GTK stays behind a fence: its headers (GTK, GDK, GSK, WebKitGTK) are included only by platform/desktop's .cpp
# files and internal/ headers, and by tests; epoxy's GL only by .cpp files and internal/ headers. No public header
# and no other module includes them, so nothing outside platform/desktop compiles GTK.
while IFS=: read -r file _ include; do
    case "$file" in
        tests/*) continue ;;
        platform/desktop/*.cpp | platform/desktop/internal/*) continue ;;
    esac
    if [[ "$include" == *"<epoxy/"* ]] && [[ "$file" == *.cpp || "$file" == */internal/* ]]; then
        continue
    fi
    echo "$file includes ${include#\#include }, which stays inside platform/desktop's code" >&2
    bad=1
done < <(git grep -nE '^#include <(gtk|gdk|gsk|webkit|epoxy)/' -- '*.h' '*.cpp')

if [[ "$bad" -ne 0 ]]; then
    echo "An include runs against the arrows or the fences of docs/architecture.md." >&2
    exit 1
fi
