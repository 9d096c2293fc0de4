/*
 * Turns delivered camera frames into scan results by weighing a bar reader against a printed-digit
 * reader. deliver() first limits the rate, then reloads the guide if the framing key changed, then
 * runs the readers and combines what they found. State carries over between calls, so frames must
 * come in time order, and cameraChanged() must precede the first frame of a new configuration.
 */
#include "main/camera/FrameLoop.h"

#include <utility>

#include "main/camera/PackagingFramingCalibration.h"
#include "main/camera/PrintedBarcode.h"

namespace cvii::camera {

FrameLoop::FrameLoop(BarcodeReader& bars, PrintedNumberReader& digits, std::filesystem::path calibrationFile)
    : bars_(bars)
    , digits_(digits)
    , calibrationFile_(std::move(calibrationFile))
{
}

void FrameLoop::cameraChanged(std::string identity, int generation)
{
    queueCameraGeneration_ = generation;
    cameraIdentity_ = std::move(identity);
    // A non-empty key on the next analysed frame now differs, which reloads the guide and restarts
    // the number consensus even for the same camera. The pass rotation and timings carry on.
    calibrationKey_.clear();
    currentGuideRegion_ = PackagingBarcodeDetection::guideRegion;
}

FrameOutcome FrameLoop::deliver(const GreyFrame* frame, double now)
{
    FrameOutcome outcome;
    outcome.generation = queueCameraGeneration_;
    // The uptime starts near zero: the first frame is always analysed.
    if (analysedAny_ && now - lastScanTime_ < 0.25) {
        return outcome;
    }
    analysedAny_ = true;
    // Set before the image check, so a delivery without an image also uses up the 0.25 s slot,
    // though it does not advance the pass.
    lastScanTime_ = now;
    if (frame == nullptr || frame->empty()) {
        return outcome;
    }
    const int pass = barcodePass_;
    barcodePass_ = (pass + 1) % 3;
    const int generation = queueCameraGeneration_;

    const std::string key = PackagingFramingCalibration::key(cameraIdentity_, frame->width, frame->height);
    if (key != calibrationKey_) {
        numberConsensus_ = {};
        calibrationKey_ = key;
        const FramingTable table = PackagingFramingCalibration::load(calibrationFile_);
        const auto entry = table.find(key);
        const auto guide = entry == table.end() ? std::nullopt : PackagingFramingCalibration::guide(entry->second);
        currentGuideRegion_ = guide.value_or(PackagingBarcodeDetection::guideRegion);
        outcome.guideRegion = currentGuideRegion_;
    }

    std::optional<ScanResult> read = PackagingBarcodeDetection::scan(bars_, *frame, pass);
    bool ambiguous = false;
    bool seen = false;
    // Digits are read on every pass 0, but on passes 1 and 2 only to cross-check a code from the
    // bars.
    if (pass != 0 && !read) {
        seen = false;
    } else {
        const std::set<std::string> numbers = digits_.printedNumbers(*frame);
        std::set<std::string> keys;
        for (const std::string& number : numbers) {
            keys.insert(PrintedBarcode::key(number));
        }
        // Counted by key, so numbers that share a key do not disagree.
        ambiguous = keys.size() >= 2;
        if (read) {
            // Bars stand alone when no digits were read; otherwise the one printed key must match.
            // Bars A with digits A and B are rejected.
            if (!keys.empty() && keys != std::set<std::string>{PrintedBarcode::key(read->code)}) {
                read.reset();
                numberConsensus_ = {};
                ambiguous = true;
            }
            seen = true;
        } else {
            const auto confirmed = numberConsensus_.observe(numbers, now);
            if (confirmed) {
                read = ScanResult{*confirmed, std::nullopt};
            }
            // A number not yet confirmed already counts as seen, so recent can be true before
            // there is a code.
            seen = confirmed.has_value() || !numbers.empty();
        }
    }
    if (seen || PackagingBarcodeDetection::acquiring(*frame, currentGuideRegion_)) {
        lastPatternTime_ = now;
    }
    // Something seen at 10.0 keeps recent true at 10.75 but not at 11.0, which bridges frames
    // where nothing is found.
    outcome.result = FrameResult{generation, now - lastPatternTime_ < 0.8, ambiguous, std::move(read), key};
    return outcome;
}

} // namespace cvii::camera
