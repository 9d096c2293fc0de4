#!/usr/bin/env bash
# Usage: scripts/rerun-tracer-crashes.sh BUILD-FOLDER TEST-PRESET
# After a failed ctest run in BUILD-FOLDER: when every failed test failed only because LeakSanitizer's own tracer
# crashed at its exit ("Tracer caught signal", then "LeakSanitizer has encountered a fatal error", after the test's
# own "[  PASSED  ]"), those tests run once more with TEST-PRESET and this ends with that run's status. The tracer is
# the leak checker's stop-the-world helper, and it now and then dies while it suspends the process's threads at exit
# (GCC 12's runtime, seen with the GL tests' driver threads); that says nothing about our code, while the rerun still
# checks the test and its leaks. Any other failure ends this with 1 at once, rerunning nothing.
set -euo pipefail
build=$1
preset=$2
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
log="$build/Testing/Temporary/LastTest.log"
[[ -s "$failed_list" && -f "$log" ]] || exit 1

names=()
while IFS=: read -r _ name; do
    # The test's output: from its "Testing:" line to its end time.
    output=$(awk -v name="$name" '
        $0 ~ "Testing: " && $NF == name { inside = 1 }
        inside { print }
        inside && index($0, "\"" name "\" end time") { exit }' "$log")
    if ! grep -q 'Tracer caught signal' <<< "$output" ||
        ! grep -q 'LeakSanitizer has encountered a fatal error' <<< "$output" ||
        ! grep -q '^\[  PASSED  \]' <<< "$output"; then
        exit 1
    fi
    names+=("$name")
done < "$failed_list"

pattern=$(printf '%s|' "${names[@]}")
echo "== LeakSanitizer's tracer crashed at the end of: ${names[*]}; running them once more"
ctest --preset "$preset" -R "^(${pattern%|})\$"
