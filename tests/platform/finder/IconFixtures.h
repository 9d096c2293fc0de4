// Pictures and Finder read-backs for the set-icon tests, made with cairo and plain byte work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/finder/WorkspaceIcon.h"

namespace cvii::icon_fixtures {

// A width x height image of one colour, given as non-premultiplied 0xAARRGGBB.
platform::finder::IconImage solidImage(int width, int height, std::uint32_t colour);

// Writes `image` to `path` as a PNG.
void writePng(const std::filesystem::path& path, const platform::finder::IconImage& image);

// A PNG whose header announces width x height, followed by a data chunk that is no valid image data: enough for a
// header read, never for a decode.
std::string pngHeaderOnly(int width, int height);

// The width and height a PNG's header announces; nullopt when `png` is no PNG.
std::optional<std::pair<int, int>> pngSize(const std::string& png);

// The non-premultiplied 0xAARRGGBB pixel at (x, y) of a PNG in memory; nullopt when cairo cannot read it.
std::optional<std::uint32_t> pngPixel(const std::string& png, int x, int y);

// The custom-icon flag of the item at `path`: nullopt when it has no Finder information.
std::optional<bool> customIconFlag(const std::filesystem::path& path);

// A fresh folder on a mounted file system without "user." attributes (ramfs, FAT, or tmpfs before Linux 6.6), which
// the caller removes; an empty path when none is at hand.
std::filesystem::path folderWithoutUserAttributes();

} // namespace cvii::icon_fixtures
