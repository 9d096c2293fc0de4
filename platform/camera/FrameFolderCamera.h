// A camera backend made of folders of PNG frames, for tests and the demonstration (builds with test seams only
// choose it, through CORVANE_TEST_CAMERA_FRAMES). Access is authorised. Each subfolder of the root whose name does
// not begin with "." is a camera, listed in ascending byte order of names: unique id "frames:" + name, name = the
// folder's name, a name ending ".continuity" is a phone camera. Its frames are its files ending ".png" in ascending
// byte order, decoded to grey when the input is made (none readable: the input cannot be made), and delivered 30
// times a second in order and round again, each at its own size whatever the preset; a frame due while the camera
// queue is still busy is dropped.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/camera/CameraCapture.h"

namespace cvii::platform {

class FrameFolderCameraBackend final : public CameraBackend {
public:
    explicit FrameFolderCameraBackend(std::filesystem::path root);

    CameraAccess accessStatus() override { return CameraAccess::Authorized; }
    void requestAccess(std::function<void(bool granted)> answer) override { answer(true); }
    std::vector<CameraDevice> devices() override;
    Result<std::unique_ptr<CameraInput>> makeInput(const CameraDevice& device) override;

    // The frames of one camera folder, decoded (unreadable files are skipped).
    static std::vector<GreyFrame> loadFrames(const std::filesystem::path& folder);

private:
    std::filesystem::path root_;
};

// Decodes a PNG (8-bit grey, grey and alpha, RGB or RGBA; alpha ignored) of at most 16,384 pixels a side to grey.
// Errors, domain "Camera": 3 for a file that is not such a PNG; the read's own errors.
Result<GreyFrame> decodePngFrame(const std::filesystem::path& file);

} // namespace cvii::platform
