// The camera backend on Video4Linux2: capture device nodes under /dev, name = the card, unique id = the udev
// by-id link name (else "v4l2:" + bus info), presets from the listed frame sizes ("High" = the largest), YUYV's Y
// plane or MJPEG decoded to grey, continuous focus and automatic exposure where offered (V4l2Controls.h), mmap
// streaming. Access is denied when every node refuses to open (EACCES, EPERM); Linux has no "not determined",
// "restricted" or phone cameras.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/camera/CameraCapture.h"

namespace cvii::platform {

struct FrameSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The size a preset asks for among the listed ones: 3840 × 2160 and 1920 × 1080 only when listed, High the
// largest by area (the first of equals). None when the list lacks it.
std::optional<FrameSize> sizeForPreset(CapturePreset preset, const std::vector<FrameSize>& sizes);

// "<by-id link name>" when a link in the by-id folder points at the node, else "v4l2:" + bus info.
std::string v4l2UniqueId(const std::optional<std::string>& byIdLink, const std::string& busInfo);

// The by-id links of `folder` (normally /dev/v4l/by-id), by the device node each resolves to.
std::map<std::filesystem::path, std::string> byIdLinks(const std::filesystem::path& folder);

// The Y plane of a YUYV frame with `bytesPerLine` bytes a row. Errors, domain "Camera" 3: too few bytes.
Result<GreyFrame> greyFromYuyv(std::span<const std::uint8_t> data, int width, int height, int bytesPerLine);
// An MJPEG (JPEG) frame decoded to grey. Errors, domain "Camera" 3: not a decodable JPEG, or larger than 16,384
// pixels a side.
Result<GreyFrame> greyFromJpeg(std::span<const std::uint8_t> data);

class V4l2CameraBackend final : public CameraBackend {
public:
    // `devFolder` holds the video nodes (normally /dev), `byIdFolder` the udev links (normally /dev/v4l/by-id).
    V4l2CameraBackend(std::filesystem::path devFolder = "/dev", std::filesystem::path byIdFolder = "/dev/v4l/by-id");

    CameraAccess accessStatus() override;
    void requestAccess(std::function<void(bool granted)> answer) override;
    std::vector<CameraDevice> devices() override;
    Result<std::unique_ptr<CameraInput>> makeInput(const CameraDevice& device) override;

private:
    struct Node {
        std::filesystem::path path;
        CameraDevice device;
    };
    std::vector<Node> scan(bool* everyNodeRefused);

    std::filesystem::path devFolder_;
    std::filesystem::path byIdFolder_;
};

} // namespace cvii::platform
