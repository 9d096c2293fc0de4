#!/usr/bin/env bash
# RecoveryReader's "read-window" should read a stream as fast as a plain uncached read does. Goal: the median of 5
# runs of a 1 GiB "read-window" (through the built tool, an engine socket in front of it) within 1.25 times the
# median of 5 runs of `dd if=FILE bs=64K iflag=direct status=none | sha256sum`, on the same file of a read-only ext4
# loop mount declared "udf" in a drive world, the page cache dropped before every run, the two taken in turn.
#
#   sudo bash benchmarks/RecoveryReader/read-window.sh [bin-folder]      (default: build/bin of this checkout)
#
# Needs root (loop mount, block node, dropping caches) and a build with test seams (the drive world). Prints both
# medians, their ratio and whether the goal is met; exits 1 when it is not or a run failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/bin}")
tool="$bin/RecoveryReader"
[ -x "$tool" ] || { echo "no $tool: build the dev preset first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: loop mount, block node and cache drops need it" >&2; exit 1; }

work=$(mktemp -d /tmp/rr-bench.XXXXXX)
mounted=""
cleanup() {
    if [ -n "$mounted" ]; then umount "$work/mnt" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== making a 1 GiB clip on a read-only ext4 loop mount"
mkdir -p "$work/tree/BDMV/STREAM" "$work/mnt" "$work/dev"
head -c 1073741824 /dev/urandom > "$work/tree/BDMV/STREAM/00001.m2ts"
mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=0,lazy_journal_init=0 -d "$work/tree" "$work/disc.img" 1100M
rm -rf "$work/tree"
mount -o loop,ro "$work/disc.img" "$work/mnt"
mounted=yes
loop=$(findmnt -n -o SOURCE "$work/mnt")
mknod "$work/dev/sr0" b "$((16#$(stat -c %t "$loop")))" "$((16#$(stat -c %T "$loop")))"
cat > "$work/world.json" <<JSON
{"dev":"$work/dev","log":"$work/tray.log","drives":[{"name":"sr0","serial":"BENCH KLMN1234","media":"present","mount":"$work/mnt","fs_type":"udf"}]}
JSON
runtime="$work/home/Library/Application Support/Corvane II/Runtime"
mkdir -p "$runtime/recovery-access"
echo '{"optical_drive_serial":"KLMN1234"}' > "$runtime/config.json"
ln -s "$runtime/recovery-access" "$work/a"
clip="$work/mnt/BDMV/STREAM/00001.m2ts"

# The engine's side of one read-window: listen, start the tool, send the request, read to the end; prints the
# final reply's state and digest.
engine() {
    HOME="$work/home" CORVANE_DRIVE_WORLD="$work/world.json" python3 - "$tool" "$work/a/e.sock" "$work/dev/sr0" <<'PY'
import json, os, socket, subprocess, sys
tool, path, device = sys.argv[1:]
if os.path.exists(path):
    os.unlink(path)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(1)
child = subprocess.Popen([tool, path])
connection, _ = listener.accept()
connection.sendall(json.dumps({"operation": "read-window", "stream": "00001.m2ts", "offset": 0,
                               "size": 1073741824, "max_seconds": 600, "device": device}).encode())
received = b""
while True:
    part = connection.recv(65536)
    if not part:
        break
    received += part
child.wait()
last = json.loads(received.decode().strip().split("\n")[-1])
print(last.get("state"), last.get("sha256"))
PY
}

now() { date +%s.%N; }
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.6f", end - start }'; }
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }

tool_times=()
dd_times=()
expected=""
for run in 1 2 3 4 5; do
    drop
    start=$(now)
    answer=$(engine)
    tool_times+=("$(since "$start")")
    drop
    start=$(now)
    digest=$(dd if="$clip" bs=64K iflag=direct status=none | sha256sum | cut -d' ' -f1)
    dd_times+=("$(since "$start")")
    expected=$digest
    if [ "$answer" != "read $digest" ]; then
        echo "run $run: the tool answered \"$answer\", dd's digest is $digest" >&2
        exit 1
    fi
    printf 'run %d: read-window %.3f s, dd %.3f s\n' "$run" "${tool_times[-1]}" "${dd_times[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
tool_median=$(median "${tool_times[@]}")
dd_median=$(median "${dd_times[@]}")
ratio=$(awk -v a="$tool_median" -v b="$dd_median" 'BEGIN { printf "%.6f", a / b }')
printf 'median read-window %.3f s, median dd %.3f s, ratio %.3f (goal: at most 1.25); digest %s\n' \
    "$tool_median" "$dd_median" "$ratio" "$expected"
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.25) }'; then
    echo "goal met"
else
    echo "goal NOT met"
    exit 1
fi
