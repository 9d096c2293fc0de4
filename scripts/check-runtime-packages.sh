#!/usr/bin/env bash
# Checks the README's runtime-packages command against a package folder: every shared library that an ELF program or
# library in the folder needs (readelf -d, NEEDED) must resolve on this machine (the loader's cache) to a file that
# a Debian package provides (dpkg -S), and that package must be one the command installs or one they depend on
# (apt-cache depends --recurse, through Depends and Pre-Depends). Names each library that fails, with why.
#   bash scripts/check-runtime-packages.sh PACKAGE-FOLDER [README]
set -euo pipefail
folder=${1:?usage: $0 PACKAGE-FOLDER [README]}
readme=${2:-$(dirname "$0")/../README.md}

# The command's packages: the indented block after the README's line on the runtime packages, its continuation lines
# joined, every word after "apt-get install" that is no option.
listed=$(awk '/^What the packaged programs need at run time/ { found = 1; next }
    found && /^    / { printf "%s ", $0; block = 1; next }
    found && block { exit }' "$readme" |
    tr -d '\\' | sed -n 's/.*apt-get install//p' | tr -s ' ' '\n' | grep -v '^-' | grep . || true)
if [ -z "$listed" ]; then
    echo "no runtime-packages command found in $readme" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one package name per word
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $listed | grep -v '^ ' | sed 's/:.*//' | sort -u)

needed=$(find "$folder" -type f -print0 | while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
        readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
    fi
done | sort -u)
[ -n "$needed" ] || { echo "no ELF file in $folder needs a library" >&2; exit 1; }

cache=$(ldconfig -p)
bad=0
for library in $needed; do
    path=$(awk -v name="$library" '$1 == name && /x86-64/ && !found { print $NF; found = 1 }' <<<"$cache")
    if [ -z "$path" ]; then
        echo "$library: not found on this machine" >&2
        bad=1
        continue
    fi
    package=""
    for candidate in "$path" "$(realpath "$path")" "/usr$path" "${path#/usr}"; do
        package=$(dpkg -S "$candidate" 2>/dev/null | sed -n '1s/[:,].*//p') || package=""
        [ -z "$package" ] || break
    done
    if [ -z "$package" ]; then
        echo "$library ($path): no Debian package provides it" >&2
        bad=1
    elif ! grep -qxF "$package" <<<"$closure"; then
        echo "$library: from $package, which the README's runtime-packages command does not install" >&2
        bad=1
    fi
done
[ "$bad" -eq 0 ] && echo "runtime packages: the README's command provides all $(wc -w <<<"$needed") libraries"
