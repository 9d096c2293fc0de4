// Learned framing: where a camera at one frame size sees the barcode, kept as the newest samples in
// "camera-framing.json" in the runtime folder and turned into a smoothed guide rectangle. No image is stored.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "platform/camera/GreyFrame.h"

namespace cvii::camera {

using platform::NormalizedRect;

// One learned read: the barcode's bounds (normalised, lower-left origin) and the wall-clock seconds since 1970.
struct PackagingFramingSample {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double time = 0;

    static PackagingFramingSample from(const NormalizedRect& rect, double time);
    NormalizedRect rect() const { return {x, y, width, height}; }
    // All finite, inside the frame (up to 0.001 over), at least 0.008 wide and high.
    bool valid() const;

    friend bool operator==(const PackagingFramingSample&, const PackagingFramingSample&) = default;
};

using FramingTable = std::map<std::string, std::vector<PackagingFramingSample>>;

namespace PackagingFramingCalibration {

inline constexpr std::size_t kMaxFileBytes = 65536;
inline constexpr std::size_t kMaxSamplesPerKey = 12;
inline constexpr std::size_t kMaxKeys = 8;

// SHA-256 in lowercase hex of "<camera>|<width>x<height>".
std::string key(std::string_view camera, int width, int height);
// True for exactly 64 characters of 0-9 and a-f.
bool isKey(std::string_view text);

// The table in `file`; anything wrong (missing, a link or other non-regular file, over 65,536 bytes, not the
// format) reads as an empty table. Foreign members and invalid samples are dropped, 12 samples a key kept.
FramingTable load(const std::filesystem::path& file);
// The same from the file's bytes.
FramingTable decode(std::string_view bytes);

// The smoothed guide of the newest (up to 8) valid samples, or none without any.
std::optional<NormalizedRect> guide(const std::vector<PackagingFramingSample>& samples);

// Adds `sample` under `key`, rewrites the file cleaned (mode 0600 from the start) and answers the key's new guide.
// Errors: domain "CameraFraming" 1 for an invalid sample or key (nothing read or written); otherwise the write's.
Result<std::optional<NormalizedRect>> record(
    const PackagingFramingSample& sample, const std::string& key, const std::filesystem::path& file);
// Forgets `key` and rewrites the file (created holding {} when it was missing).
Status reset(const std::string& key, const std::filesystem::path& file);

} // namespace PackagingFramingCalibration

} // namespace cvii::camera
