/*
 * Plays a camera from a script: inputs succeed or fail by unique id, starts and stops are
 * recorded, and a pushed frame goes straight to the sink of the active input. Inputs write to the
 * backend's records and active pointer, even from their destructor, so the backend must outlive
 * them.
 */
#include "platform/camera/ScriptedCamera.h"

#include <cerrno>

namespace cvii::platform {

class ScriptedCameraBackend::Input final : public CameraInput {
public:
    Input(ScriptedCameraBackend& backend, std::string id)
        : backend_(backend)
        , id_(std::move(id))
    {
    }
    ~Input() override { stop(); }

    bool supports(CapturePreset preset) const override
    {
        const auto found = backend_.script.presets.find(id_);
        return found == backend_.script.presets.end() || found->second.count(preset) != 0;
    }
    Status start(CapturePreset preset, WorkerPool&, FrameSink sink) override
    {
        // Checked before anything is recorded, so a failing start leaves no entry and the active
        // input unchanged.
        if (backend_.script.failingOutputs.count(id_) != 0) {
            return Error{"Camera", 2, "The video output could not be added."};
        }
        backend_.starts.push_back({id_, preset});
        sink_ = std::move(sink);
        running_ = true;
        backend_.active_ = this;
        return {};
    }
    void stop() override
    {
        // The flag makes repeated stops, including the one from the destructor, record a single
        // entry.
        if (running_) {
            running_ = false;
            // If another input has started since, it stays active when this one stops.
            if (backend_.active_ == this) {
                backend_.active_ = nullptr;
            }
            backend_.stops.push_back(id_);
        }
    }
    void deliver(const GreyFrame* frame)
    {
        // A copy: the sink may stop this input while it runs.
        const FrameSink sink = sink_;
        sink(frame);
    }

private:
    FrameSink sink_;
    ScriptedCameraBackend& backend_;
    std::string id_;
    bool running_ = false;
};

void ScriptedCameraBackend::deliver(const GreyFrame* frame)
{
    if (active_ != nullptr) {
        active_->deliver(frame);
    }
}

Result<std::unique_ptr<CameraInput>> ScriptedCameraBackend::makeInput(const CameraDevice& device)
{
    if (script.failingInputs.count(device.uniqueId) != 0) {
        return posixError(EBUSY, "open " + device.uniqueId);
    }
    return std::unique_ptr<CameraInput>(std::make_unique<Input>(*this, device.uniqueId));
}

} // namespace cvii::platform
