#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, every finding an error) on the production code: every .cpp outside
# tests/ and benchmarks/, and through them the headers of this tree. It reads the compile commands of a configured
# build folder (default build/asan, which the test command makes) and runs one clang-tidy per core (TIDY_JOBS
# overrides that).
#
# Usage: tidy.sh [<build-folder>] [<file>...]   (files: only these, for a quick look while editing)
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
    mapfile -t files < <(git ls-files -- '*.cpp' ':!:tests/**' ':!:benchmarks/**')
fi

# One file per clang-tidy, as many at once as there are cores to run on; xargs fails when any of them finds
# something. The compile commands are GCC's: clang is told to pass over GCC's own warning options. The counts of
# suppressed warnings on standard error are noise.
status=0
printf '%s\n' "${files[@]}" |
    xargs -P "${TIDY_JOBS:-$(nproc)}" -n 1 clang-tidy-19 -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2> >(grep -v ' warnings\? generated\.$' >&2) ||
    status=$?
wait
if [[ "$status" -ne 0 ]]; then
    echo "clang-tidy found faults (see above); fix them, or say in .clang-tidy why a check is off" >&2
    exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
