// The hand-off between the dashboard page's "scanBarcode" requests and the camera sheet: at most one sheet, a newer
// request replaces an open one, and a confirmed code goes back to the page as "cvii-barcode-scanned" only while
// its request is still the current one. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace cvii::camera {

// What the hand-off needs of an open scan sheet.
class ScanSheetSession {
public:
    virtual ~ScanSheetSession() = default;
    // Ends the scan without answering, closes the sheet, stops the camera; then runs `completion` on the main
    // queue.
    virtual void dismissForReplacement(std::function<void()> completion) = 0;
};

using Palette = std::map<std::string, std::string>;
using ScanCompletion = std::function<void(std::optional<std::string> code)>;

class BarcodeScanHandoffHost {
public:
    virtual ~BarcodeScanHandoffHost() = default;
    // Makes a camera and presents its sheet on the main window with `palette`; `completion` gets the code (or none)
    // at most once. None when there is no main window.
    virtual std::shared_ptr<ScanSheetSession> presentCamera(
        const std::optional<Palette>& palette, ScanCompletion completion) = 0;
    // Runs a script in the dashboard web view, without waiting for its result.
    virtual void runPageScript(const std::string& script) = 0;
};

class BarcodeScanHandoff {
public:
    explicit BarcodeScanHandoff(BarcodeScanHandoffHost& host);
    ~BarcodeScanHandoff();
    BarcodeScanHandoff(const BarcodeScanHandoff&) = delete;
    BarcodeScanHandoff& operator=(const BarcodeScanHandoff&) = delete;

    // A checked "scanBarcode" request (32 lowercase hexadecimal characters) with its palette.
    void presentBarcodeCamera(const std::string& request, const std::optional<Palette>& palette);

    const std::shared_ptr<ScanSheetSession>& barcodeCamera() const { return barcodeCamera_; }
    const std::optional<std::string>& barcodeCameraRequest() const { return barcodeCameraRequest_; }

    // The script that hands `code` of `request` to the page; none when it cannot be written.
    static std::optional<std::string> scannedScript(const std::string& request, const std::string& code);

private:
    void deliverScannedBarcode(const std::string& request, std::optional<std::string> code);

    BarcodeScanHandoffHost& host_;
    std::shared_ptr<ScanSheetSession> barcodeCamera_;
    std::optional<std::string> barcodeCameraRequest_;
    std::shared_ptr<bool> alive_;
};

} // namespace cvii::camera
