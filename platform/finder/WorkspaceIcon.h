// The workspace's set-icon operation, as it is kept on Linux:
//
//  - a folder (or a bundle) gets its icon as a 512 x 512 PNG in the file "Icon\r" inside it (written to a
//    temporary file and renamed over the name, so a link planted as "Icon\r" is replaced, never written through),
//    a small record of the image in that file's resource-fork attribute, and the custom-icon flag in the folder's
//    Finder information;
//  - a regular file gets the record in its own resource-fork attribute and the flag in its own Finder
//    information; its contents are never touched.
//
// The icon itself never goes into an attribute (ext4 keeps only about 4 KB of them per file). Setting and
// removing are all or nothing: on failure the item is left as it was. While a folder's icon changes, its scratch
// files (".Icon.tmp-<UUID>") lie in the folder: SIGTERM and SIGINT are held back until they are gone, and those a
// killed run left behind are removed the next time the folder's icon is set or removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace cvii::platform::finder {

// An image in memory: 32-bit premultiplied ARGB in native byte order (cairo's CAIRO_FORMAT_ARGB32), `stride`
// bytes per row.
struct IconImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;
};

// The largest side, in pixels, of a picture loadIconImage() decodes.
inline constexpr int kMaxIconImageSide = 20000;

// Decodes the picture file at `path` (PNG, JPEG, WebP, TIFF, GIF; whatever the image library reads). The
// dimensions are read from the header first: a picture wider or taller than `maxSide`, or an interlaced one beyond
// the decoding budget (common/PictureBudget.h), is refused before it is decoded. Errors: domain "Image", code 1
// unreadable, damaged, cut short or not a picture, code 2 too large.
Result<IconImage> loadIconImage(const std::filesystem::path& path, int maxSide = kMaxIconImageSide);

// The same, scaled down while it is decoded (JPEG and WebP shrink on load) so that neither side exceeds `fitSide`;
// never enlarged. The header check against `maxSide` comes first, as above.
Result<IconImage> loadIconImageToFit(const std::filesystem::path& path, int fitSide, int maxSide = kMaxIconImageSide);

// The side of the square icon setIcon() keeps.
inline constexpr int kIconSide = 512;

// The 512 x 512 PNG that setIcon() keeps for `image`. Errors: domain "Image", code 1 when `image` holds no usable
// pixels (a side of 0 or above 32,767, a stride or buffer too small), code 3 when the PNG could not be made.
Result<std::string> iconPng(const IconImage& image);

// The record setIcon() puts in the resource-fork attribute for the icon `png`: a header line, the format, the size
// and the PNG's SHA-256, so that a reader can tell which image was set.
std::string iconRecord(std::string_view png);

// Why setIcon() refused an item, domain "Finder".
inline constexpr int kNotFileOrFolder = 1; // the item is neither a folder nor a regular file
inline constexpr int kIconNameTaken = 2; // a folder named "Icon\r" stands where the folder's icon file goes
inline constexpr int kForeignResourceFork = 3; // the file's resource fork holds another program's data

// Sets `image` as the icon of the item at `path` (links followed); nullptr removes its custom icon. The image is
// scaled to fit 512 x 512, centred, keeping its aspect. On failure nothing is changed; the error says why: domain
// "Finder" (the codes above), "POSIX" (a failing call's errno, ENOTSUP for a file system without "user."
// attributes), or "Image" (from iconPng()). For a folder, SIGTERM and SIGINT are blocked in the calling thread while
// its scratch files exist (a request that comes meanwhile takes effect when the call puts the old mask back).
Status setIcon(const IconImage* image, const std::filesystem::path& path);

// An item's custom icon as the Finder reads it back (links followed): whether the custom-icon flag of its Finder
// information is set (the information holding at least 10 bytes), and the size in bytes of the resource fork that
// holds the icon's record (that of the file "Icon\r" inside a folder, the item's own for a file), 0 when there is
// none. An item that cannot be read has no custom icon.
struct IconState {
    bool customIcon = false;
    std::size_t recordBytes = 0;

    friend bool operator==(const IconState&, const IconState&) = default;
};
IconState iconState(const std::filesystem::path& path);

// Tells the workspace that the item at `path` changed so that views of it refresh. On Linux file managers learn
// of attribute and file changes through inotify already, so this sends nothing more; it is kept so that callers
// say where a change happened.
void noteFileSystemChanged(const std::filesystem::path& path);

} // namespace cvii::platform::finder
