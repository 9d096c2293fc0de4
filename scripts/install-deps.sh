#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libssl-dev uuid-dev zlib1g-dev
    clang-format-19 clang-tidy-19
    python3
    libsecret-1-dev gnome-keyring dbus-daemon dbus-bin libvips-dev libvips-tools imagemagick
    libzbar-dev zbar-tools libtesseract-dev libleptonica-dev libpng-dev libjpeg-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-jpn tesseract-ocr-chi-sim tesseract-ocr-chi-tra tesseract-ocr-tha tesseract-ocr-rus tesseract-ocr-ukr tesseract-ocr-kor tesseract-ocr-ara libcairo2-dev libpango1.0-dev libfontconfig-dev fonts-dejavu-core
    libplist-dev libcurl4-openssl-dev libjavascriptcoregtk-6.0-dev libicu-dev
    libmpv-dev libavformat-dev libavcodec-dev libavutil-dev ffmpeg
    mpv bc # the player benchmark's yardstick (benchmarks/player/compare.sh) only
    libxdamage-dev # the player benchmark's frame witness (benchmarks/player/frame-watch.c) only
    libudev-dev libmount-dev libglib2.0-dev util-linux
    libgtk-4-dev libepoxy-dev xvfb xdotool # the desktop backend and its tests under a private X server
    gdb # where a desktop test's program does not end when asked, its threads are printed (tests/support/DesktopProgram.cpp)
    adwaita-icon-theme # the icons the desktop draws for the kit's symbol images (platform/desktop/DesktopSymbols.cpp)
    gddrescue zip # the ddrescue a release ships (its digest is a release setting); the update archive's packer
    libwebkitgtk-6.0-dev # the desktop web engine
)

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
