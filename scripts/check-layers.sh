#!/usr/bin/env bash
# Checks the include arrows of docs/architecture.md: a platform facility includes only itself, common/ and the
# facilities below it; common/ includes none of them; no deliverable includes another deliverable's code.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [core]=""
    [system]=""
    [testing]="core"
    [ui]="core system tools"
    [http]="core"
    [web]="http ui core"
    [player]="core"
    [glib]=""
    [glibloop]="core"
    [finder]="glib"
    [drive]=""
    [camera]="core"
    [text]=""
    [graphics]=""
    [apps]=""
    [tools]=""
)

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
if [[ "$bad" -ne 0 ]]; then
    echo "An include runs against the arrows of docs/architecture.md." >&2
    exit 1
fi
