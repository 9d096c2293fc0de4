#!/usr/bin/env bash
# The size gate for production code (everything but tests/ and benchmarks/): a .cpp file over 1,000 lines fails;
# one over 600 lines needs its line in scripts/large-files.txt ("<path> <reason>"), and a line there whose file is
# gone or no longer over 600 lines fails too, so the list says what is true. Tests are neither counted nor limited.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=1000
listed_above=600
list=scripts/large-files.txt

declare -A reasons=()
while read -r path reason; do
    [[ -z "$path" || "$path" == \#* ]] && continue
    if [[ -z "$reason" ]]; then
        echo "$list: $path has no reason" >&2
        exit 1
    fi
    reasons[$path]=$reason
done <"$list"

bad=0
declare -A seen=()
while read -r lines path; do
    [[ "$path" == total ]] && continue
    ((lines > listed_above)) && seen[$path]=1
    if ((lines > limit)); then
        echo "$path: $lines lines, over the limit of $limit; split it" >&2
        bad=1
    elif ((lines > listed_above)); then
        if [[ ! -v "reasons[$path]" ]]; then
            echo "$path: $lines lines; over $listed_above lines it needs a line with its reason in $list" >&2
            bad=1
        fi
    fi
done < <(git ls-files -z -- '*.cpp' ':!:tests/**' ':!:benchmarks/**' | xargs -0 wc -l)

for path in "${!reasons[@]}"; do
    if [[ ! -v "seen[$path]" ]]; then
        echo "$list: $path is not (or no longer) a production .cpp over $listed_above lines; drop its line" >&2
        bad=1
    fi
done
exit "$bad"
