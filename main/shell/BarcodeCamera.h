// The shell's barcode camera: the dashboard's scan requests handed to camera sheets on the main window, and the
// confirmed codes handed back to the page as "cvii-barcode-scanned" (camera::BarcodeScanHandoff). It owns what the
// sheets share: the camera backend, the serial camera queue (one thread) with its barcode reader
// and its text recognizer (made at the first frame that needs one), all made when the first sheet opens, and the
// confirmation sound, loaded once from the resource "BarcodeCapture.wav". Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/camera/BarcodeScanHandoff.h"
#include "main/camera/FrameLoop.h"
#include "main/shell/CollaboratorHost.h"
#include "platform/camera/BarcodeReader.h"
#include "platform/camera/CameraCapture.h"
#include "platform/core/WorkerPool.h"
#include "platform/ui/UiSound.h"

namespace cvii::platform {
class UiKit;
class Window;
} // namespace cvii::platform

namespace cvii::shell {

class BarcodeCamera final : public camera::BarcodeScanHandoffHost {
public:
    // What the camera reaches of the application.
    class Host : public CollaboratorHost {
    public:
        virtual platform::UiKit& kit() = 0;
        // The main window; nullptr when there is none.
        virtual platform::Window* mainWindow() = 0;
        virtual void evaluateDashboardScript(const std::string& script) = 0;
        // Where "camera-framing.json" is kept.
        virtual std::filesystem::path runtimeFolder() const = 0;
        // The application's resources, where "BarcodeCapture.wav" ships; empty outside a bundle.
        virtual std::filesystem::path resourcesFolder() const = 0;
        // Hands an address to the user's programs.
        virtual void openUrl(const std::string& url) = 0;
    };

    struct Parts {
        std::unique_ptr<platform::CameraBackend> backend;
        std::unique_ptr<platform::WorkerPool> cameraQueue; // serial
        std::unique_ptr<platform::BarcodeReader> bars;
        std::unique_ptr<camera::PrintedNumberReader> digits;
        std::string settingsUrl;
    };
    // The system's camera backend, a one-thread queue, zbar and the installed English language data, and the
    // build's camera settings address.
    static Parts systemParts();

    // The parts are made by `makeParts` when the first sheet opens.
    BarcodeCamera(Host& host, std::function<Parts()> makeParts);
    ~BarcodeCamera() override;
    BarcodeCamera(const BarcodeCamera&) = delete;
    BarcodeCamera& operator=(const BarcodeCamera&) = delete;

    // A checked "scanBarcode" request with its palette.
    void presentBarcodeCamera(const std::string& request, const std::optional<camera::Palette>& palette);

    const camera::BarcodeScanHandoff& handoff() const { return handoff_; }

    // BarcodeScanHandoffHost.
    std::shared_ptr<camera::ScanSheetSession> presentCamera(
        const std::optional<camera::Palette>& palette, camera::ScanCompletion completion) override;
    void runPageScript(const std::string& script) override;

private:
    platform::Sound* shutter();

    Host& host_;
    std::function<Parts()> makeParts_;
    std::optional<Parts> parts_;
    std::optional<std::optional<platform::Sound>> shutter_; // outer: loaded yet; inner: the resource was usable
    camera::BarcodeScanHandoff handoff_;
};

} // namespace cvii::shell
