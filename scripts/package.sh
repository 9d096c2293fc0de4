#!/usr/bin/env bash
# Builds the release and writes the package a person installs and the update server serves, to build/package/:
#   Install Corvane II Beta.app            the installer, sealed, with "Beta Payload": its manifest and the sealed
#                                          Corvane II.app (the sealed Update CVII.app and Traykey in its resources,
#                                          the First Launch resources whose Payload/Runtime holds the project's
#                                          runtime programs, DriveCensus, RecoveryReader and the eight engine
#                                          service tools, with folder_livery's appearance-assets and icon_livery's
#                                          theme-icons, and Tools/ddrescue, whose digest the build fixed)
#   Corvane-II-1.0.0-beta.1-<build>-mac.zip  the update archive of that installer, the file a person downloads
#   <archive>.sha256                       its SHA-256, as sha256sum -c reads it
#   <archive>.sig                          its raw 64-byte Ed25519 signature by the signing key, which
#                                          openssl pkeyutl -verify -pubin -inkey signing-public-key.pem -rawin
#                                          -in <archive> -sigfile <archive>.sig accepts
#   signing-public-key.pem                 the signing key's public half, for the maker to publish
#   feed.json                              the update feed naming the archive by address, size and SHA-256
#   package.json                           what was packed: version, build, key, ddrescue digest, runtime programs,
#                                          local or not, complete
#
#   bash scripts/package.sh --signing-key KEY.pem --update-origin URL [--ddrescue PATH] [--feed-origin URL]
#                           [--build-number N] [--engine-resources DIR] [--build-folder DIR] [--output DIR] [--no-build]
#
# Without --signing-key a throwaway key is made (and said so), and the package is marked as a local build. The
# ddrescue defaults to Debian's /usr/bin/ddrescue (package gddrescue). The update server's origin the release is built
# with (CVII_UPDATE_ORIGIN, https://<host>[:<port>]) comes from --update-origin, else from the environment's
# CVII_UPDATE_ORIGIN; the build refuses to configure without one. The feed's download address lies behind the feed
# origin, by default that update server; another one (a loopback test server) changes only the feed, not the build. --build-number sets the build's CVII_BUILD_NUMBER. The capture
# engine's own first-launch resources (its interpreters, bootstrap and upgrade tools, manifests), which this project
# does not build, are merged from --engine-resources into the First Launch folder (scripts/engine-stand-in.sh writes
# a stand-in set). The packaged installer's own package check ("--check-package") then decides whether the package is
# complete: without the engine's resources it is not; the script passes on the check's line for each missing item,
# writes no update archive and no feed, marks package.json "complete": false and exits with 2. --no-build packs what the build folder
# holds as it is (the package step alone, as benchmarks/package/compare.sh times it).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

key="" ddrescue=/usr/bin/ddrescue origin="" update_origin=${CVII_UPDATE_ORIGIN:-} build_number="" engine="" binary=build/release output=build/package
build=true
while [ "$#" -gt 0 ]; do
    case "$1" in
        --signing-key) key=$2; shift 2 ;;
        --ddrescue) ddrescue=$2; shift 2 ;;
        --feed-origin) origin=$2; shift 2 ;;
        --update-origin) update_origin=$2; shift 2 ;;
        --build-number) build_number=$2; shift 2 ;;
        --engine-resources) engine=$2; shift 2 ;;
        --build-folder) binary=$2; shift 2 ;;
        --output) output=$2; shift 2 ;;
        --no-build) build=false; shift ;;
        *) echo "usage: $0 --signing-key KEY.pem --update-origin URL --engine-resources DIR [--ddrescue PATH]" \
                "[--feed-origin URL] [...]" >&2
           exit 2 ;;
    esac
done

# The project's programs that the engine's first launch installs into the runtime folder, from the First Launch
# payload's "Payload/Runtime", and what lies beside them there: folder_livery's "appearance-assets" and icon_livery's
# "theme-icons"; EquipmentScout finds the engine's discovery script and interpreter settings in the same folder.
runtime_programs=(DriveCensus RecoveryReader EquipmentScout TrashRunner poster_vault PosterShrinker TitleGlean
    poster_stamp icon_livery folder_livery)
runtime_companions=(appearance-assets theme-icons)

local_build=false
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$key" ]; then
    key=$scratch/throwaway-key.pem
    bash scripts/release-key.sh --new "$key" >/dev/null
    local_build=true
    echo "package: no --signing-key given: sealing with a throwaway key; this package is a local build." >&2
fi
[ -f "$ddrescue" ] || { echo "package: no ddrescue at $ddrescue (install gddrescue or pass --ddrescue)." >&2; exit 1; }
[ -z "$engine" ] || [ -d "$engine" ] || { echo "package: no engine resources folder at $engine." >&2; exit 1; }
public_key=$(bash scripts/release-key.sh "$key")
ddrescue_sha256=$(sha256sum "$ddrescue" | cut -d' ' -f1)

# The release build trusts exactly this key and this ddrescue, and asks this update server.
configure=(-DCVII_SIGNING_PUBLIC_KEY="$public_key" -DCVII_DDRESCUE_SHA256="$ddrescue_sha256"
    -DCVII_UPDATE_ORIGIN="$update_origin")
if [ "$build" = true ] && [ -z "$update_origin" ]; then
    echo "package: the release needs its update server's origin: --update-origin URL or CVII_UPDATE_ORIGIN." >&2
    exit 1
fi
[ -n "$build_number" ] && configure+=(-DCVII_BUILD_NUMBER="$build_number")
if [ "$build" = true ]; then
    if [ "$binary" = build/release ]; then
        CVII_SIGNING_PUBLIC_KEY="" CVII_DDRESCUE_SHA256="" CVII_UPDATE_ORIGIN="" CVII_RELEASE_SETTINGS="" \
            cmake --preset release "${configure[@]}" >/dev/null
    else
        cmake -S "$source" -B "$binary" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TEST_SEAMS=OFF \
            -DCVII_WERROR=ON "${configure[@]}" >/dev/null
    fi
    cmake --build "$binary" -j "${CVII_JOBS:-2}" --target CorvaneII_bundle update_cvii install_corvane_beta codesign \
        "${runtime_programs[@]}"
fi

setting() { sed -n "s/^$1:[A-Z]*=//p" "$binary/CMakeCache.txt"; }
team=$(setting CVII_TEAM_IDENTIFIER)
[ -n "$origin" ] || origin=$(setting CVII_UPDATE_ORIGIN)
origin=${origin%/}
build_number=$(setting CVII_BUILD_NUMBER)
version=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$binary/generated/cvii/BuildVersion.h")
codesign=$binary/bin/codesign

installer="$output/Install Corvane II Beta.app"
payload="$installer/Contents/Resources/Beta Payload"
application="$payload/Corvane II.app"
rm -rf "$output"
mkdir -p "$output"
cp -R "$binary/bin/Install Corvane II Beta.app" "$installer"
cp -R "$binary/bin/Corvane II.app" "$application"

# The First Launch resources: the project's runtime programs with their companion folders and the ddrescue the build
# trusts, as the engine's first launch installs them, and ddrescue's notice. Sealing the application seals them.
first_launch="$application/Contents/Resources/First Launch"
runtime="$first_launch/Payload/Runtime"
mkdir -p "$runtime/Tools" "$first_launch/Third Party Notices"
for program in "${runtime_programs[@]}"; do
    install -m 0755 "$binary/bin/$program" "$runtime/$program"
done
for companion in "${runtime_companions[@]}"; do
    cp -R "$binary/bin/$companion" "$runtime/$companion"
done
install -m 0755 "$ddrescue" "$runtime/Tools/ddrescue"
printf 'ddrescue is free software under the GNU General Public License version 3 or later.\n' \
    >"$first_launch/Third Party Notices/README.txt"
if [ -n "$engine" ]; then
    cp -R "$engine/." "$first_launch/"
fi

# Seal from the inside out: the updater inside the application, the application, then the installer around them.
seal() { "$codesign" --sign "$key" --identifier "$2" --team "$team" "$1"; }
seal "$application/Contents/Resources/Update CVII.app" corvanesuite.mac.updater
seal "$application" corvanesuite.mac
seal "$installer" corvanesuite.beta-installer
"$codesign" --verify --deep --strict "$installer"

# The installer's package check on what was packed decides, and names each item it misses (installer/Installer.cpp
# holds the list).
write_summary() {
    cat >"$output/package.json" <<END
{"build":"$build_number","complete":$1,"ddrescue_sha256":"$ddrescue_sha256","local_build":$local_build,"runtime_programs":[$(printf '"%s",' "${runtime_programs[@]}" | sed 's/,$//')],"signing_public_key":"$public_key","version":"$version"}
END
}
check=0
"$installer/Contents/MacOS/Install Corvane II Beta" --check-package >/dev/null 2>"$scratch/check.err" || check=$?
if [ "$check" -ne 0 ]; then
    write_summary false
    if [ "$check" -eq 1 ]; then
        echo "package: the installer's package check refuses the seal of $output; no update archive or feed written." >&2
        exit 1
    elif [ "$check" -ne 2 ]; then
        echo "package: the installer's package check did not run (status $check); no update archive or feed written." >&2
        exit 1
    fi
    {
        echo "package: INCOMPLETE: the installer's package check refuses $output; no update archive or feed written."
        sed 's/^/package: /' "$scratch/check.err"
        [ -n "$engine" ] ||
            echo "package: the capture engine's first-launch resources come with --engine-resources DIR."
    } >&2
    exit 2
fi

# The update archive of the sealed installer and the feed naming it.
archive_name="Corvane-II-1.0.0-beta.1-$build_number-mac.zip"
(cd "$output" && zip -qrX "$archive_name" "Install Corvane II Beta.app")
bytes=$(stat -c %s "$output/$archive_name")
sha256=$(sha256sum "$output/$archive_name" | cut -d' ' -f1)
# What a person checks before running anything from the archive: no program inside a package can vouch for it.
(cd "$output" && sha256sum "$archive_name" >"$archive_name.sha256")
openssl pkey -in "$key" -pubout -out "$output/signing-public-key.pem"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$output/$archive_name" -out "$output/$archive_name.sig"
openssl pkeyutl -verify -pubin -inkey "$output/signing-public-key.pem" -rawin -in "$output/$archive_name" \
    -sigfile "$output/$archive_name.sig" >/dev/null
cat >"$output/feed.json" <<END
{"automatic_update":{"bytes":$bytes,"download_url":"$origin/downloads/$archive_name","kind":"installer","schema":1,"sha256":"$sha256"},"build":$build_number,"channel":"consumer-beta","minimum_macos":"13.0","notarized":true,"platform":"macos","schema":1,"version":"$version"}
END
write_summary true
echo "package: $output (version $version, build $build_number$([ "$local_build" = true ] && echo ', local build'))"
