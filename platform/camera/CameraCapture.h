// Cameras and their capture: access, discovery, a device input started at a preset that delivers grey frames on
// the camera's serial queue. Backends: V4L2 (none exists on the test machines), and a scripted one for tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/camera/GreyFrame.h"
#include "platform/core/WorkerPool.h"

namespace cvii::platform {

enum class CameraAccess {
    Authorized,
    NotDetermined, // the user has not been asked yet
    Restricted,
    Denied,
    Other,
};

struct CameraDevice {
    std::string uniqueId;
    std::string localizedName;
    bool continuity = false; // a phone used as a camera

    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

enum class CapturePreset {
    Uhd3840x2160,
    Hd1920x1080,
    High, // the device's largest size
};

// Called on the camera queue for each delivered frame; null when a delivery carried no image.
using FrameSink = std::function<void(const GreyFrame* frame)>;

// One opened camera. Used only on the camera queue.
class CameraInput {
public:
    virtual ~CameraInput() = default;
    virtual bool supports(CapturePreset preset) const = 0;
    // Starts delivering frames to `sink` on `queue` at `preset`; a frame due while the queue is still busy with
    // the previous one is dropped. Errors, domain "Camera": 2 when the output cannot be set up.
    virtual Status start(CapturePreset preset, WorkerPool& queue, FrameSink sink) = 0;
    // Stops delivering; frames already posted to the queue may still arrive. Safe to call when stopped.
    virtual void stop() = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // Main thread.
    virtual CameraAccess accessStatus() = 0;
    // Asks the user; `answer` may come on any thread. Main thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    // The cameras in the system's order. Main thread.
    virtual std::vector<CameraDevice> devices() = 0;
    // Opens `device` for capture. Camera queue. Errors: the platform's.
    virtual Result<std::unique_ptr<CameraInput>> makeInput(const CameraDevice& device) = 0;
};

} // namespace cvii::platform
