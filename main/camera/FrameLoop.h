// The camera queue's side of a scan: which delivered frames are analysed, which pass and readers each gets, how
// bars, printed digits and the bar-pattern test combine, and the result posted to the main thread for each
// analysed frame. Every field here belongs to the camera queue; what crosses to the main thread is a copy.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "main/camera/PackagingBarcodeDetection.h"
#include "main/camera/PrintedBarcodeConsensus.h"

namespace cvii::camera {

// Reads the printed digits of a whole frame into candidate codes (empty when nothing is read or reading fails).
class PrintedNumberReader {
public:
    virtual ~PrintedNumberReader() = default;
    virtual std::set<std::string> printedNumbers(const GreyFrame& frame) = 0;
};

// What one analysed frame tells the main thread.
struct FrameResult {
    int generation = 0; // the camera configuration that delivered the frame
    bool recent = false; // a code, a printed number or a bar pattern was seen within 0.8 s
    bool ambiguous = false; // the bars and the printed numbers (or two printed numbers) disagree
    std::optional<ScanResult> read; // the code, with its bounds when the bars gave them
    std::string key; // the frame's framing key

    friend bool operator==(const FrameResult&, const FrameResult&) = default;
};

// What the camera queue posts for one delivered frame: a new guide region when the framing key changed, and the
// frame's result when the frame was analysed.
struct FrameOutcome {
    int generation = 0;
    std::optional<NormalizedRect> guideRegion;
    std::optional<FrameResult> result;
};

class FrameLoop {
public:
    FrameLoop(BarcodeReader& bars, PrintedNumberReader& digits, std::filesystem::path calibrationFile);

    // One delivered frame at `now` (monotonic seconds); `frame` is null when the delivery carried no image.
    // Frames less than 0.25 s after the start of the last analysed one are skipped (nothing to post).
    FrameOutcome deliver(const GreyFrame* frame, double now);

    // A new camera configuration: frames from now on belong to `generation` and come from `identity`; the next
    // frame reloads the guide.
    void cameraChanged(std::string identity, int generation);
    // The guide learned at the end of a scan, or the default after a reset.
    void setGuideRegion(const NormalizedRect& region) { currentGuideRegion_ = region; }

    const std::filesystem::path& calibrationFile() const { return calibrationFile_; }
    const std::string& calibrationKey() const { return calibrationKey_; }
    const NormalizedRect& currentGuideRegion() const { return currentGuideRegion_; }
    int nextPass() const { return barcodePass_; }

private:
    BarcodeReader& bars_;
    PrintedNumberReader& digits_;
    std::filesystem::path calibrationFile_;
    double lastPatternTime_ = 0;
    std::string calibrationKey_;
    NormalizedRect currentGuideRegion_ = PackagingBarcodeDetection::guideRegion;
    std::string cameraIdentity_;
    int queueCameraGeneration_ = 0;
    bool analysedAny_ = false;
    double lastScanTime_ = 0;
    int barcodePass_ = 0;
    PrintedBarcodeConsensus numberConsensus_;
};

} // namespace cvii::camera
