#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, every finding an error) on the production code: every source outside
# tests/ and benchmarks/ that the compile commands of a configured build folder name (default build/asan, which the
# test command makes), and through them the headers of this tree. One clang-tidy runs per core (TIDY_JOBS overrides
# that).
#
# The CI builds compile a target's sources in batches (unity build): their compile commands name the batch files,
# each including a few of the target's sources, so clang-tidy parses the large headers once per batch instead of
# once per source (most of its time). The sources inside a batch are then checked as included files: the header
# filter takes this tree's .cpp files too, and bugprone-suspicious-include (which a batch's includes of .cpp files
# would trip) is off for batch files only.
#
# Usage: tidy.sh [<build-folder>] [<file>...]   (files: only these, for a quick look while editing; they must be in
# the folder's compile commands, as in the dev build's)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/asan}
shift $(($# > 0 ? 1 : 0))
if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "$build/compile_commands.json is missing: configure that build first" >&2
    exit 2
fi

if [[ $# -gt 0 ]]; then
    files=("$@")
else
    # The production entries of the compile commands: a source of this tree outside tests/ and benchmarks/, or a
    # batch file of a target whose build folder is outside them.
    mapfile -t files < <(python3 - "$build" "$PWD" <<'PY'
import json, os, sys
build, tree = os.path.abspath(sys.argv[1]), sys.argv[2]
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
    base = build if path.startswith(build + "/") else tree
    relative = os.path.relpath(path, base)
    if not relative.startswith(("tests/", "benchmarks/", "..")):
        print(path)
PY
    )
fi

# One file per clang-tidy, as many at once as there are cores to run on; xargs fails when any of them finds
# something. The compile commands are GCC's: clang is told to pass over GCC's own warning options. The counts of
# suppressed warnings on standard error are noise.
status=0
tidy_one() {
    local build=$1 file=$2
    local extra=()
    if [[ "$file" == */Unity/unity_*.cxx ]]; then
        extra=(--checks=-bugprone-suspicious-include
            "--header-filter=/(common|platform|main|updater|installer|drive|tools)/.*\.(h|cpp)$")
    fi
    clang-tidy-19 -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "${extra[@]}" "$file"
}
export -f tidy_one
printf '%s\n' "${files[@]}" |
    xargs -P "${TIDY_JOBS:-$(nproc)}" -I{} bash -c 'tidy_one "$0" "$1"' "$build" {} 2> >(grep -v ' warnings\? generated\.$' >&2) ||
    status=$?
wait
if [[ "$status" -ne 0 ]]; then
    echo "clang-tidy found faults (see above); fix them, or say in .clang-tidy why a check is off" >&2
    exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
