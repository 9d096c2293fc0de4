/*
 * Runs one barcode scan from the permission check to the code handed to the requester. begin leads
 * through access and device discovery to changeCamera, which has a session configured on the
 * camera queue. Each delivered frame passes through the frame loop, and its results return to the
 * main thread. A result with a read starts a short wait, after which finish shows the
 * confirmation, has the framing recorded if bounds were known, and closes the sheet through
 * closingStep. Choosing a camera raises the generation, which cuts off results and timers of the
 * earlier choice.
 */
#include "main/camera/PackagingCamera.h"

#include <chrono>
#include <utility>

#include "common/Json.h"
#include "main/camera/PrintedBarcode.h"

namespace cvii::camera {

using namespace std::chrono_literals;
using platform::CameraAccess;
using platform::CapturePreset;

std::shared_ptr<PackagingCamera> PackagingCamera::make(PackagingCameraServices services, PackagingCameraHost& host)
{
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared pointer before begin, because the posted steps call shared_from_this.
    return std::shared_ptr<PackagingCamera>(new PackagingCamera(std::move(services), host));
}

std::shared_ptr<PackagingCamera> PackagingCamera::make(
    PackagingCameraServices services, std::shared_ptr<PackagingCameraHost> host)
{
    // The reference is taken before the pointer is moved, and it stays valid because moving a
    // shared pointer does not move the host. hostOwner_ is declared before the preview hand-off,
    // so the host is destroyed after it.
    PackagingCameraHost& view = *host;
    auto camera = std::shared_ptr<PackagingCamera>(new PackagingCamera(std::move(services), view));
    camera->hostOwner_ = std::move(host);
    return camera;
}

// The preview callback holds a plain this, as shared_from_this does not work during construction.
// services_ must be the first member initialised: the others are built from it, and the parameter
// has been moved from by then.
PackagingCamera::PackagingCamera(PackagingCameraServices services, PackagingCameraHost& host)
    : services_(std::move(services))
    , host_(host)
    , previewFrames_(
          services_.mainQueue,
          services_.clock,
          [this](const GreyFrame& frame) {
              // Posted work of the hand-off goes with the camera, so the camera is still here when this runs.
              if (!finished_) {
                  host_.showPreviewFrame(frame);
              }
          })
    , loop_(services_.bars, services_.digits, services_.calibrationFile)
{
}

double PackagingCamera::uptime() const
{
    return std::chrono::duration<double>(services_.clock.steadyNow().time_since_epoch()).count();
}

void PackagingCamera::begin(Completion completion)
{
    callback_ = std::move(completion);
    requestCameraAccess();
}

void PackagingCamera::requestCameraAccess()
{
    switch (services_.backend.accessStatus()) {
    case CameraAccess::Authorized:
        loadCameras();
        return;
    case CameraAccess::NotDetermined:
        // The answer is passed on to the main queue, where the host and the main-thread fields may
        // be used. The captured pointer keeps the camera alive while the user decides, so the scan
        // may have ended by then.
        services_.backend.requestAccess([self = shared_from_this()](bool granted) {
            self->services_.mainQueue.post([self, granted] {
                if (self->finished_) {
                    return;
                }
                if (granted) {
                    self->loadCameras();
                } else {
                    self->unavailable(CameraTexts::kRefused, true, false);
                }
            });
        });
        return;
    case CameraAccess::Restricted:
        unavailable(CameraTexts::kRestricted, false, false);
        return;
    case CameraAccess::Denied:
        unavailable(CameraTexts::kDenied, true, false);
        return;
    case CameraAccess::Other:
        break;
    }
    unavailable(CameraTexts::kOtherStatus, false, false);
}

void PackagingCamera::unavailable(const std::string& message, bool settings, bool keepPicker)
{
    if (finished_) {
        return;
    }
    host_.setNote(message, false);
    // The settings button is asked for only where the user can change the answer, after a refusal
    // or denial. The picker stays after a failed camera so that another can be chosen, and the
    // sheet is then 240 high instead of 200.
    host_.setLayout(SheetLayout{false, keepPicker, settings, true, 600, keepPicker ? 240 : 200}, false);
}

void PackagingCamera::loadCameras()
{
    if (finished_) {
        return;
    }
    devices_ = services_.backend.devices();
    std::vector<std::string> names;
    for (const auto& device : devices_) {
        names.push_back(device.localizedName);
    }
    std::optional<std::size_t> selected;
    std::optional<std::string> saved;
    if (services_.defaults != nullptr) {
        if (const auto value = services_.defaults->value(kCameraDefaultsKey); value && value->is_string()) {
            saved = value->get<std::string>();
        }
    }
    // The selection falls through three choices: the remembered camera, the first that is not a
    // continuity device, then the first of all. With a continuity device at 0, another camera at 1
    // and nothing remembered, index 1 is selected; with the continuity device alone, index 0.
    for (std::size_t i = 0; saved && i < devices_.size() && !selected; ++i) {
        if (devices_[i].uniqueId == *saved) {
            selected = i;
        }
    }
    for (std::size_t i = 0; i < devices_.size() && !selected; ++i) {
        if (!devices_[i].continuity) {
            selected = i;
        }
    }
    if (!selected && !devices_.empty()) {
        selected = 0;
    }
    // The items must be set before changeCamera runs, because it asks the host for the selected
    // index.
    host_.setCameraItems(names, selected);
    if (devices_.empty()) {
        unavailable(CameraTexts::kNoCamera, false, false);
        return;
    }
    host_.setLayout(SheetLayout{true, true, false, false, 600, 460}, true);
    host_.setNote(CameraTexts::kCamerasFound, false);
    changeCamera();
}

void PackagingCamera::changeCamera()
{
    const auto index = host_.selectedCamera();
    if (!index || *index >= devices_.size()) {
        return;
    }
    // A copy, since devices_ belongs to the main thread and may be replaced before the camera
    // queue gets to this step.
    const platform::CameraDevice device = devices_[*index];
    host_.setGuideState(GuideState::Searching, false);
    // A read from the previous camera may still be in its wait. Clearing the flag lets results of
    // the new camera through, and the new generation disarms the old timer: a timer holding 3 does
    // nothing once the counter is 4.
    pendingCapture_ = false;
    pendingFramingSample_.reset();
    const int generation = ++cameraGeneration_;
    if (services_.defaults != nullptr) {
        // Remembering is a convenience: a store that cannot be written changes nothing of the scan.
        (void)services_.defaults->set(kCameraDefaultsKey, device.uniqueId);
    }
    const bool picker = !devices_.empty();
    services_.cameraQueue.post([self = shared_from_this(), device, generation, picker] {
        self->configureOnQueue(device, generation, picker);
    });
}

void PackagingCamera::configureOnQueue(const platform::CameraDevice& device, int generation, bool picker)
{
    // The loop learns the new camera and generation before the new input starts, so no frame of
    // that input is handled under the old generation. The previous session is stopped before
    // another input is made.
    loop_.cameraChanged(device.uniqueId, generation);
    stopSessionOnQueue();
    // The references captured here are used only while this method runs; the posted step takes its
    // own copies.
    auto fail = [&] {
        // Only the current configuration speaks: a failure of an earlier choice must not hide a running preview.
        services_.mainQueue.post([self = shared_from_this(), generation, picker] {
            if (generation != self->cameraGeneration_) {
                return;
            }
            self->unavailable(CameraTexts::kCameraFailed, false, picker);
        });
    };
    auto input = services_.backend.makeInput(device);
    if (!input) {
        fail();
        return;
    }
    // Takes the largest supported preset in the order listed. High is also the starting value, so
    // it is used when none of the three is reported as supported.
    CapturePreset preset = CapturePreset::High;
    for (const CapturePreset wanted : {CapturePreset::Uhd3840x2160, CapturePreset::Hd1920x1080, CapturePreset::High}) {
        if ((*input)->supports(wanted)) {
            preset = wanted;
            break;
        }
    }
    // The camera owns the input, and a strong pointer in the input's frame callback would keep
    // both alive in a cycle. Once the camera is gone, a late frame finds no owner and is dropped.
    std::weak_ptr<PackagingCamera> weak = weak_from_this();
    const Status started = (*input)->start(preset, services_.cameraQueue, [weak](const GreyFrame* frame) {
        if (const auto self = weak.lock()) {
            self->captureOutput(frame);
        }
    });
    if (!started) {
        fail();
        return;
    }
    // Stored only after a successful start. On the failure paths the local input is released and
    // input_ stays empty.
    input_ = std::move(*input);
    // The running configuration brings back the camera layout, should an earlier failure have taken it away.
    services_.mainQueue.post([self = shared_from_this(), generation] {
        if (self->finished_ || generation != self->cameraGeneration_) {
            return;
        }
        self->host_.setLayout(SheetLayout{true, true, false, false, 600, 460}, true);
    });
}

// Does nothing when no input is held, so the different ways a scan can end may each post it.
void PackagingCamera::stopSessionOnQueue()
{
    if (input_) {
        input_->stop();
        input_.reset();
    }
}

void PackagingCamera::openCameraSettings()
{
    if (!services_.settingsUrl.empty()) {
        host_.openUrl(services_.settingsUrl);
    }
}

void PackagingCamera::retryAccess()
{
    // Starts again from the access status, so a changed permission or a newly connected camera is
    // picked up.
    requestCameraAccess();
}

void PackagingCamera::resetLearnedFraming()
{
    // The calibration key and file are reached through loop_, which belongs to the camera queue,
    // so the reset runs there. The default guide is restored whatever the reset returns.
    services_.cameraQueue.post([self = shared_from_this()] {
        (void)PackagingFramingCalibration::reset(self->loop_.calibrationKey(), self->loop_.calibrationFile());
        self->loop_.setGuideRegion(PackagingBarcodeDetection::guideRegion);
        self->services_.mainQueue.post([self] {
            self->host_.setGuideRegion(PackagingBarcodeDetection::guideRegion);
            self->host_.setNote(CameraTexts::kFramingReset, false);
        });
    });
}

// A null or empty frame skips the preview but still reaches the loop. The loop is given
// steady-clock time, so changes to the wall clock do not disturb its timing.
void PackagingCamera::captureOutput(const GreyFrame* frame)
{
    if (frame != nullptr && !frame->empty()) {
        previewFrames_.offer(*frame);
    }
    FrameOutcome outcome = loop_.deliver(frame, uptime());
    if (outcome.guideRegion) {
        services_.mainQueue.post(
            [self = shared_from_this(), generation = outcome.generation, region = *outcome.guideRegion] {
                if (self->finished_ || generation != self->cameraGeneration_) {
                    return;
                }
                self->host_.setGuideRegion(region);
            });
    }
    if (outcome.result) {
        services_.mainQueue.post(
            [self = shared_from_this(), result = std::move(*outcome.result)] { self->applyFrameResult(result); });
    }
}

void PackagingCamera::applyFrameResult(const FrameResult& result)
{
    // After a read, pendingCapture_ holds back the results that follow, so one capture starts one
    // timer and its sample is not overwritten.
    if (finished_ || pendingCapture_ || result.generation != cameraGeneration_) {
        return;
    }
    host_.setGuideState(result.recent ? GuideState::Acquiring : GuideState::Searching, false);
    if (result.ambiguous) {
        host_.setNote(CameraTexts::kDisagree, false);
    }
    if (!result.read) {
        return;
    }
    pendingCapture_ = true;
    if (result.read->bounds) {
        // The sample carries wall-clock time, unlike the steady time given to the loop.
        const double wallSeconds = std::chrono::duration<double>(services_.clock.wallNow().time_since_epoch()).count();
        pendingFramingSample_ = PackagingFramingSample::from(*result.read->bounds, wallSeconds);
    } else {
        pendingFramingSample_.reset();
    }
    // The key comes from the result rather than from the loop, which belongs to the other queue.
    // finish uses it only when a sample is present.
    pendingFramingKey_ = result.key;
    // The capture is completed 450 ms later. A cancel in that time sets finished_ and another
    // camera changes the generation, and either makes the timer do nothing.
    services_.mainQueue.addTimer(
        450ms,
        platform::TimerRepeat::Once,
        platform::kCommonModes,
        [self = shared_from_this(), generation = result.generation, code = result.read->code] {
            if (!self->finished_ && generation == self->cameraGeneration_) {
                self->finish(code);
            }
        });
}

// Ends the scan once. finished_ is set first, so a second call returns at once: a cancel during
// the confirmation second does not stop the code from being delivered.
void PackagingCamera::finish(std::optional<std::string> code)
{
    if (finished_) {
        return;
    }
    finished_ = true;
    previewFrames_.stop();
    const bool valid = code && PackagingBarcodeDetection::validCode(*code);
    // A cancel and an invalid code take the same short way: no confirmation, no recorded framing,
    // and an empty result straight away.
    if (!valid) {
        // A value that is no code never reaches the requester.
        services_.cameraQueue.post([self = shared_from_this()] { self->stopSessionOnQueue(); });
        closingStep(std::nullopt);
        return;
    }
    if (pendingFramingSample_) {
        // All framing-file work runs on the camera queue; the learned guide comes back to the main thread.
        services_.cameraQueue.post(
            [self = shared_from_this(), sample = *pendingFramingSample_, key = pendingFramingKey_] {
                auto guide = PackagingFramingCalibration::record(sample, key, self->loop_.calibrationFile());
                // Two levels are checked: the outer one is empty when recording failed, the inner
                // one when there is no learned guide to apply. The current guide stays in both
                // cases.
                if (!guide || !*guide) {
                    return;
                }
                self->loop_.setGuideRegion(**guide);
                self->services_.mainQueue.post([self, region = **guide] { self->host_.setGuideRegion(region); });
            });
    }
    host_.setGuideState(GuideState::Confirmed, false);
    host_.playCaptured();
    host_.setTitle(CameraTexts::kCapturedTitle);
    host_.setNote("Barcode captured \u00b7 " + *code + ". Looking up the release\u2026", true);
    services_.cameraQueue.post([self = shared_from_this()] { self->stopSessionOnQueue(); });
    // The confirmation stays up for one second before the requester gets the code, so delivery
    // comes at least 1.45 seconds after the read, counting the 450 ms wait.
    services_.mainQueue.addTimer(
        1s, platform::TimerRepeat::Once, platform::kCommonModes, [self = shared_from_this(), code] {
            self->closingStep(code);
        });
}

void PackagingCamera::closingStep(std::optional<std::string> code)
{
    host_.closeSheet();
    // The completion is moved out and the field cleared before the call, so it runs at most once
    // even if the requester calls back into this camera. It is empty after dismissForReplacement,
    // hence the check.
    Completion callback = std::move(callback_);
    callback_ = nullptr;
    if (callback) {
        callback(std::move(code));
    }
}

// Does not look at finished_, so the completion also runs when the scan had already ended. It is
// posted only after the stop on the camera queue, so a following scan does not begin while this
// session still holds its device.
void PackagingCamera::dismissForReplacement(std::function<void()> completion)
{
    finished_ = true;
    callback_ = nullptr;
    host_.closeSheet();
    services_.cameraQueue.post([self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->stopSessionOnQueue();
        self->services_.mainQueue.post(std::move(completion));
    });
}

} // namespace cvii::camera
