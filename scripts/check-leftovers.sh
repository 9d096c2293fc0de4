#!/usr/bin/env bash
# After a test run: fails when a process the tests started is still alive. A test waits for every process it
# starts (or its process group), so once ctest has ended nothing may run from the build's test sandboxes
# (<build>/test-sandboxes, where tests/support/Sandbox makes its folders) or from its executables (<build>/bin).
# A process counts when its executable, its working folder or an argument of its command line points there. The
# leftovers are listed, then killed so that they do not outlive the run, and the check still fails.
#
# Usage: check-leftovers.sh <build-folder>
# Run it only when nothing else uses that build folder's programs: a program started by hand from <build>/bin at
# the same time would be counted (and ended) too.
set -euo pipefail

if [[ $# -ne 1 || ! -d "$1" ]]; then
    echo "usage: $0 <build-folder>" >&2
    exit 2
fi

exec python3 - "$(cd "$1" && pwd -P)" <<'EOF'
import os
import signal
import sys
import time

build = sys.argv[1]
places = (os.path.join(build, "test-sandboxes") + "/", os.path.join(build, "bin") + "/")
spared = {os.getpid(), os.getppid()}


def points_in(text):
    return any(place in text for place in places)


def leftovers():
    """(pid, executable, working folder, command line) of every process of ours that points into the places."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in spared:
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue  # gone meanwhile
        fields = []
        for link in ("exe", "cwd"):
            try:
                fields.append(os.readlink(f"/proc/{name}/{link}"))
            except OSError:
                fields.append("")  # gone, a zombie, or not ours to read
        command = " ".join(a.decode(errors="replace") for a in arguments if a)
        # A folder removed after the process entered it reads "<path> (deleted)"; the prefix still matches.
        if any((f + "/").startswith(places) for f in fields) or points_in(command):
            found.append((int(name), fields[0], fields[1], command))
    return found


def show(processes):
    for pid, exe, cwd, command in processes:
        print(f"  {pid}  exe={exe or '?'}  cwd={cwd or '?'}  {command}", file=sys.stderr)


# A process a test ended a moment ago may still be on its way out: look again for up to two seconds before calling
# anything a leftover.
deadline = time.monotonic() + 2
found = leftovers()
while found and time.monotonic() < deadline:
    time.sleep(0.1)
    found = leftovers()
if not found:
    print("No test process left behind.")
    sys.exit(0)

print("Processes the tests left behind:", file=sys.stderr)
show(found)
# End them, and whatever they start meanwhile (a script that keeps forking), for a few rounds.
for _ in range(10):
    if not found:
        break
    for pid, *_ in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    time.sleep(0.1)
    found = leftovers()
if found:
    print("Still alive after being killed:", file=sys.stderr)
    show(found)
print("A test left processes behind; a test waits for every process it starts.", file=sys.stderr)
sys.exit(1)
EOF
