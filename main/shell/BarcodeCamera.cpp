/*
 * Puts the packaging camera on the main window and carries scripts back to the dashboard page. A
 * request goes to handoff_, which calls back into this object: presentCamera to open a sheet,
 * runPageScript to answer the page. The first sheet makes the camera parts and later sheets reuse
 * them; each camera works on references into those parts, so they must outlive its work, and the
 * destructor takes things down in that order.
 */
#include "main/shell/BarcodeCamera.h"

#include <utility>

#include "cvii/BuildSettings.h"
#include "main/camera/PackagingCamera.h"
#include "main/camera/PackagingCameraSheet.h"
#include "main/camera/PrintedNumberRecognition.h"
#include "platform/camera/BarcodeReader.h"
#include "platform/camera/SystemCamera.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiSound.h"
#include "platform/ui/UiWindow.h"

namespace cvii::shell {

namespace {

constexpr const char* kFramingFile = "camera-framing.json";
constexpr const char* kShutterResource = "BarcodeCapture.wav";

} // namespace

BarcodeCamera::Parts BarcodeCamera::systemParts()
{
    Parts parts;
    parts.backend = platform::systemCameraBackend();
    parts.cameraQueue = std::make_unique<platform::ThreadWorkerPool>(1);
    parts.bars = platform::makeZbarBarcodeReader();
    parts.digits = std::make_unique<camera::TextPrintedNumberReader>(CVII_TESSDATA_FOLDER);
    parts.settingsUrl = build::kCameraSettingsURL;
    return parts;
}

BarcodeCamera::BarcodeCamera(Host& host, std::function<Parts()> makeParts)
    : host_(host)
    , makeParts_(std::move(makeParts))
    , handoff_(*this)
{
}

BarcodeCamera::~BarcodeCamera()
{
    // An open sheet closes now, while the main window and the kit are still there, and its capture stops; the camera
    // queue then finishes what it holds before the readers it uses go.
    if (const auto& open = handoff_.barcodeCamera()) {
        // The callback is empty because no new sheet follows this one.
        open->dismissForReplacement([] {});
    }
    if (parts_) {
        // Left to itself, Parts would destroy its members in reverse order, digits and bars before
        // cameraQueue, and queued work could still be using them.
        parts_->cameraQueue.reset();
    }
}

void BarcodeCamera::presentBarcodeCamera(const std::string& request, const std::optional<camera::Palette>& palette)
{
    handoff_.presentBarcodeCamera(request, palette);
}

// Returns nullptr when there is no main window, before any parts are made. The sheet is built
// first because the camera takes it, and is then presented with that camera.
std::shared_ptr<camera::ScanSheetSession> BarcodeCamera::presentCamera(
    const std::optional<camera::Palette>& palette, camera::ScanCompletion completion)
{
    platform::Window* window = host_.mainWindow();
    if (window == nullptr) {
        return nullptr;
    }
    if (!parts_) {
        parts_ = makeParts_();
    }
    platform::UiKit& kit = host_.kit();
    auto sheet = std::make_shared<camera::PackagingCameraSheet>(
        kit,
        camera::PackagingCameraSheet::Feedback{
            .shutter = [this] { return shutter(); },
            .openUrl =
                [this](const std::string& url) {
                    host_.openUrl(url);
                }});
    auto camera = camera::PackagingCamera::make(
        camera::PackagingCameraServices{
            .mainQueue = kit.mainQueue(),
            .cameraQueue = *parts_->cameraQueue,
            .clock = kit.clock(),
            .backend = *parts_->backend,
            .bars = *parts_->bars,
            .digits = *parts_->digits,
            .defaults = &kit.defaults(),
            .calibrationFile = host_.runtimeFolder() / kFramingFile,
            .settingsUrl = parts_->settingsUrl},
        sheet);
    sheet->present(*window, camera, palette, std::move(completion));
    return camera;
}

void BarcodeCamera::runPageScript(const std::string& script)
{
    host_.evaluateDashboardScript(script);
}

platform::Sound* BarcodeCamera::shutter()
{
    if (!shutter_) {
        const auto folder = host_.resourcesFolder();
        // A missing folder or failed load is stored as an empty inner value, so the next call does
        // not try again and the answer stays nullptr.
        shutter_.emplace(folder.empty() ? std::nullopt : platform::Sound::load(host_.kit(), folder / kShutterResource));
    }
    return *shutter_ ? &**shutter_ : nullptr;
}

} // namespace cvii::shell
