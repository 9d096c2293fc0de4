#include "main/camera/BarcodeScanHandoff.h"

#include <utility>

#include "common/Json.h"

namespace cvii::camera {

BarcodeScanHandoff::BarcodeScanHandoff(BarcodeScanHandoffHost& host)
    : host_(host)
    , alive_(std::make_shared<bool>(true))
{
}

BarcodeScanHandoff::~BarcodeScanHandoff() = default;

void BarcodeScanHandoff::presentBarcodeCamera(const std::string& request, const std::optional<Palette>& palette)
{
    if (barcodeCamera_) {
        if (barcodeCameraRequest_ == request) {
            return;
        }
        barcodeCameraRequest_ = request;
        // The completion acts only while the dismissed camera is still the current one: with requests Y, X, Y
        // arriving before its session stops, the camera queues two completions for Y, and only the first may
        // open Y's sheet (the second would drop that sheet and leave its camera running, owned by nobody).
        const std::weak_ptr<bool> alive = alive_;
        const std::weak_ptr<ScanSheetSession> dismissed = barcodeCamera_;
        barcodeCamera_->dismissForReplacement([this, alive, dismissed, request, palette] {
            if (alive.expired() || barcodeCameraRequest_ != request || dismissed.lock() != barcodeCamera_) {
                return;
            }
            barcodeCamera_.reset();
            presentBarcodeCamera(request, palette);
        });
        return;
    }
    barcodeCameraRequest_ = request;
    const std::weak_ptr<bool> alive = alive_;
    barcodeCamera_ = host_.presentCamera(palette, [this, alive, request](std::optional<std::string> code) {
        if (!alive.expired()) {
            deliverScannedBarcode(request, std::move(code));
        }
    });
    if (!barcodeCamera_) {
        // No main window to show a sheet on: nothing is scanning.
        barcodeCameraRequest_.reset();
    }
}

void BarcodeScanHandoff::deliverScannedBarcode(const std::string& request, std::optional<std::string> code)
{
    if (barcodeCameraRequest_ != request) {
        return;
    }
    barcodeCamera_.reset();
    barcodeCameraRequest_.reset();
    if (!code) {
        return;
    }
    if (const auto script = scannedScript(request, *code)) {
        host_.runPageScript(*script);
    }
}

std::optional<std::string> BarcodeScanHandoff::scannedScript(const std::string& request, const std::string& code)
{
    const auto detail = writeJson(Json{{"request", request}, {"barcode", code}});
    if (!detail) {
        return std::nullopt;
    }
    return "window.dispatchEvent(new CustomEvent('cvii-barcode-scanned',{detail:" + *detail + "}))";
}

} // namespace cvii::camera
