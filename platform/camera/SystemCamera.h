// The camera backend a program uses: V4L2, or in builds with test seams the frame-folder cameras of the folder
// that CORVANE_TEST_CAMERA_FRAMES names.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/camera/CameraCapture.h"

namespace cvii::platform {

// CORVANE_TEST_CAMERA_FRAMES when this build has the test seams and the variable is set and not empty.
std::optional<std::filesystem::path> cameraFramesFromEnvironment();

std::unique_ptr<CameraBackend> systemCameraBackend();

} // namespace cvii::platform
