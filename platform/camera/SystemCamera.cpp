/*
 * Chooses the camera backend when called: frame folders if the test variable yields a path,
 * otherwise V4L2.
 */
#include "platform/camera/SystemCamera.h"

#include <cstdlib>

#include "platform/camera/FrameFolderCamera.h"
#include "platform/camera/V4l2Camera.h"

namespace cvii::platform {

std::optional<std::filesystem::path> cameraFramesFromEnvironment()
{
#ifdef CORVANE_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the program runs.
    const char* value = std::getenv("CORVANE_TEST_CAMERA_FRAMES");
    if (value != nullptr && value[0] != '\0') {
        return std::filesystem::path(value);
    }
#endif
    // Without the test seams this is the whole function, so the environment variable has no effect
    // in such a build.
    return std::nullopt;
}

std::unique_ptr<CameraBackend> systemCameraBackend()
{
    if (auto frames = cameraFramesFromEnvironment()) {
        return std::make_unique<FrameFolderCameraBackend>(std::move(*frames));
    }
    return std::make_unique<V4l2CameraBackend>();
}

} // namespace cvii::platform
