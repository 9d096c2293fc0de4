// A camera backend for tests: the test sets the access answer and the cameras, decides which inputs open and
// which presets they take, and pushes frames itself (as if they were delivered on the camera queue).
#pragma once

#include <map>
#include <optional>
#include <set>

#include "platform/camera/CameraCapture.h"

namespace cvii::platform {

class ScriptedCameraBackend final : public CameraBackend {
public:
    struct Script {
        CameraAccess access = CameraAccess::Authorized;
        std::vector<CameraDevice> devices;
        std::set<std::string> failingInputs; // unique ids whose input cannot be made
        std::set<std::string> failingOutputs; // unique ids whose start fails
        std::map<std::string, std::set<CapturePreset>> presets; // per id; absent: all presets
    };
    Script script;

    // What happened, for inspection.
    struct Started {
        std::string uniqueId;
        CapturePreset preset;
    };
    std::vector<Started> starts;
    std::vector<std::string> stops;
    int accessRequests = 0;
    std::function<void(bool)> pendingAccessAnswer;

    CameraAccess accessStatus() override { return script.access; }
    void requestAccess(std::function<void(bool granted)> answer) override
    {
        ++accessRequests;
        pendingAccessAnswer = std::move(answer);
    }
    std::vector<CameraDevice> devices() override { return script.devices; }
    Result<std::unique_ptr<CameraInput>> makeInput(const CameraDevice& device) override;

    // Whether an input runs (the last one started and not stopped).
    bool running() const { return active_ != nullptr; }
    // Delivers a frame to the running input's sink, on the calling thread (the test plays the camera queue).
    void deliver(const GreyFrame* frame);

private:
    class Input;
    Input* active_ = nullptr;
};

} // namespace cvii::platform
