#!/usr/bin/env bash
# The development demonstration: in a throwaway home folder, moves a library folder and a movie file to the Trash
# with TrashRunner, then runs an equipment discovery with EquipmentScout, and shows what each tool printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Media/Movies/Heat (1995)" "$home/engine"
printf 'movie' > "$home/Media/Movies/Heat (1995)/Heat.mkv"
printf 'movie' > "$home/Media/Movies/Alien.MKV"

echo "\$ TrashRunner --trash \"$home/Media/Movies/Heat (1995)\""
HOME="$home" "$bin/TrashRunner" --trash "$home/Media/Movies/Heat (1995)"; echo " (status $?)"
echo "\$ TrashRunner --trash-file \"$home/Media/Movies/Alien.MKV\""
HOME="$home" "$bin/TrashRunner" --trash-file "$home/Media/Movies/Alien.MKV"; echo " (status $?)"
echo "\$ TrashRunner --trash-file \"$home/Media\"   (too shallow? no: a folder in file mode is refused)"
HOME="$home" "$bin/TrashRunner" --trash-file "$home/Media" || echo "(status $?)"
echo "Trash now holds:"
(cd "$home/.local/share/Trash" && find . -mindepth 2 | sort)

# EquipmentScout looks for its script beside itself: install a copy with a stand-in discovery script.
cp "$bin/EquipmentScout" "$home/engine/EquipmentScout"
printf '{"python": "%s"}' "$(command -v python3)" > "$home/engine/scripting-runtime.json"
cat > "$home/engine/playback_discovery.py" <<'PY'
import json, sys
json.dump({"equipment": [], "media_server_count": 0, "message": "Demo scan found nothing.",
           "warnings": [], "settings_changed": False, "devices_controlled": False}, sys.stdout)
PY
echo "\$ EquipmentScout"
TMPDIR="$home" "$home/engine/EquipmentScout"; echo " (status $?)"
rm "$home/engine/playback_discovery.py"
echo "\$ EquipmentScout   (without its script: the fallback report)"
TMPDIR="$home" "$home/engine/EquipmentScout"; echo " (status $?)"
