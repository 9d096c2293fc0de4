// One scan request's camera: access and discovery, the capture session on the camera's serial queue, the frame
// results on the main thread, and the end of the scan with its confirmation and learned framing.
//
// Fields belong to the main thread or to the camera queue (see the two groups below); values cross only as copies
// inside posted steps, and late work is dropped by `finished_` and the camera generation. The object is held by a
// shared pointer: posted steps keep it alive until they have run or been dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/camera/BarcodeScanHandoff.h"
#include "main/camera/CameraPreview.h"
#include "main/camera/FrameLoop.h"
#include "main/camera/PackagingFramingCalibration.h"
#include "platform/camera/CameraCapture.h"
#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"
#include "platform/system/UserDefaults.h"

namespace cvii::camera {

enum class GuideState {
    Searching,
    Acquiring,
    Confirmed,
};

// Which parts of the sheet show, and the sheet's content size.
struct SheetLayout {
    bool preview = false;
    bool picker = false;
    bool settings = false; // "Open Camera Settings"
    bool help = false; // the help row with "Try Again"
    int width = 600;
    int height = 460;

    friend bool operator==(const SheetLayout&, const SheetLayout&) = default;
};

// The views of the camera sheet, as the camera drives them. Main thread.
class PackagingCameraHost {
public:
    virtual ~PackagingCameraHost() = default;
    virtual void setGuideState(GuideState state, bool force) = 0;
    virtual void setGuideRegion(const NormalizedRect& region) = 0;
    // The newest camera frame for the preview (at most 15 a second).
    virtual void showPreviewFrame(const GreyFrame& frame) = 0;
    virtual void setNote(const std::string& text, bool emphasised) = 0;
    // Changes the visible parts; `settings` unset leaves "Open Camera Settings" as it is.
    virtual void setLayout(const SheetLayout& layout, bool keepSettings) = 0;
    virtual void setCameraItems(const std::vector<std::string>& names, std::optional<std::size_t> selected) = 0;
    virtual std::optional<std::size_t> selectedCamera() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void playCaptured() = 0;
    // Ends the sheet on its parent window and orders it out.
    virtual void closeSheet() = 0;
    virtual void openUrl(const std::string& url) = 0;
};

struct PackagingCameraServices {
    platform::MainQueue& mainQueue;
    platform::WorkerPool& cameraQueue; // serial
    const platform::Clock& clock;
    platform::CameraBackend& backend;
    BarcodeReader& bars; // used on the camera queue only
    PrintedNumberReader& digits; // used on the camera queue only
    platform::UserDefaults* defaults = nullptr; // "PackagingBarcodeCameraID"; none: nothing remembered
    std::filesystem::path calibrationFile; // the runtime folder's "camera-framing.json"
    std::string settingsUrl; // "Open Camera Settings"; empty: the button opens nothing
};

namespace CameraTexts {
inline constexpr const char* kIntro =
    "Hold the barcode and its printed numbers steady inside the camera view. No photographs are saved or uploaded.";
inline constexpr const char* kRestricted =
    "Camera access is restricted by this Mac\u2019s settings. Cancel this scan to use your iPhone or enter the printed barcode numbers.";
inline constexpr const char* kDenied =
    "Camera access is off for Corvane II. Enable it in Camera Settings, then choose Try Again. You can also cancel this scan and use your iPhone or the printed numbers.";
inline constexpr const char* kOtherStatus =
    "Camera access is unavailable. Cancel this scan to use your iPhone or enter the printed barcode numbers.";
inline constexpr const char* kRefused =
    "Camera access is unavailable. Allow Corvane II in Camera Settings, or cancel this scan and use your iPhone or the printed barcode numbers.";
inline constexpr const char* kNoCamera =
    "No camera found. Connect a monitor or USB camera and choose Try Again, or cancel to use your iPhone or enter the printed numbers.";
inline constexpr const char* kCamerasFound =
    "Center the whole barcode in the camera view. Keep its bars sharp; moving the case farther away may help a fixed-focus camera. No images are saved or uploaded.";
inline constexpr const char* kCameraFailed =
    "This camera could not be opened. Choose another camera or Try Again, or cancel to use your iPhone or enter the printed numbers.";
inline constexpr const char* kFramingReset =
    "Framing reset. The next successful read will teach this camera\u2019s guide again.";
inline constexpr const char* kDisagree =
    "The bars and printed numbers disagree. Hold just one barcode and its numbers in view.";
inline constexpr const char* kCapturedTitle = "Barcode captured";
} // namespace CameraTexts

inline constexpr const char* kCameraDefaultsKey = "PackagingBarcodeCameraID";

class PackagingCamera final
    : public ScanSheetSession
    , public std::enable_shared_from_this<PackagingCamera> {
public:
    using Completion = std::function<void(std::optional<std::string> code)>;

    static std::shared_ptr<PackagingCamera> make(PackagingCameraServices services, PackagingCameraHost& host);
    // The same with a host the camera keeps alive for as long as it lives itself (its posted steps included).
    static std::shared_ptr<PackagingCamera> make(
        PackagingCameraServices services, std::shared_ptr<PackagingCameraHost> host);

    // The sheet is shown: remember the requester and ask for camera access.
    void begin(Completion completion);

    // Main thread.
    void requestCameraAccess();
    void unavailable(const std::string& message, bool settings, bool keepPicker);
    void loadCameras();
    void changeCamera();
    void openCameraSettings();
    void retryAccess();
    void resetLearnedFraming();
    void applyFrameResult(const FrameResult& result);
    void finish(std::optional<std::string> code);
    void cancelScan() { finish(std::nullopt); }
    // A newer request takes the sheet: the scan ends without calling the completion and the sheet closes; once
    // the camera queue has stopped the capture session, `completion` runs on the main queue.
    void dismissForReplacement(std::function<void()> completion) override;

    bool finished() const { return finished_; }
    int cameraGeneration() const { return cameraGeneration_; }
    bool pendingCapture() const { return pendingCapture_; }
    const std::vector<platform::CameraDevice>& devices() const { return devices_; }

    // Camera queue: one delivered frame.
    void captureOutput(const GreyFrame* frame);

private:
    PackagingCamera(PackagingCameraServices services, PackagingCameraHost& host);
    double uptime() const;
    void stopSessionOnQueue();
    void closingStep(std::optional<std::string> code);
    void configureOnQueue(const platform::CameraDevice& device, int generation, bool picker);

    PackagingCameraServices services_;
    std::shared_ptr<PackagingCameraHost> hostOwner_;
    PackagingCameraHost& host_;

    // Main thread.
    bool pendingCapture_ = false;
    int cameraGeneration_ = 0;
    std::optional<PackagingFramingSample> pendingFramingSample_;
    std::string pendingFramingKey_;
    std::vector<platform::CameraDevice> devices_;
    Completion callback_;
    bool finished_ = false;

    // Hands delivered frames to the preview; offered on the camera queue, shown on the main thread.
    PreviewFrameHandoff previewFrames_;

    // Camera queue.
    FrameLoop loop_;
    std::unique_ptr<platform::CameraInput> input_;
};

} // namespace cvii::camera
