// The printed digits of a camera frame read with the text recognizer: English, the middle of the frame read as one
// block of text, lines kept with their confidence (on a 0 to 1 scale) and their boxes, lines lower than 0.006 of
// the frame's height left out, then turned into candidate codes. One recognizer per camera queue, made at the first
// frame that needs it; used on that queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/camera/FrameLoop.h"
#include "platform/text/RecognizedLine.h"

namespace cvii::platform::text {
class TextRecognizer;
} // namespace cvii::platform::text

namespace cvii::camera {

// The region of interest: x 0.1, y 0.15, width 0.8, height 0.7, normalised with the origin at the lower left.
inline constexpr NormalizedRect kPrintedNumberRegion{0.1, 0.15, 0.8, 0.7};
// The lowest line read, as a fraction of the frame's height.
inline constexpr float kMinimumTextHeight = 0.006F;

namespace PrintedNumberLines {
// The recognizer's lines of a frame of `width` × `height` pixels as the candidate rules take them: a line without a
// reading, without a box or lower than the minimum height is dropped; boxes normalised with the origin at the lower
// left; confidence divided by 100 in single precision.
std::vector<RecognizedLine> fromRecognizer(
    const std::vector<platform::text::RecognizedLine>& lines, int width, int height);
} // namespace PrintedNumberLines

class TextPrintedNumberReader final : public PrintedNumberReader {
public:
    explicit TextPrintedNumberReader(std::filesystem::path tessdataFolder);
    ~TextPrintedNumberReader() override;
    TextPrintedNumberReader(const TextPrintedNumberReader&) = delete;
    TextPrintedNumberReader& operator=(const TextPrintedNumberReader&) = delete;

    // Empty when the frame holds no confident digits, and when the recognizer cannot be made or fails.
    std::set<std::string> printedNumbers(const GreyFrame& frame) override;

private:
    std::filesystem::path tessdataFolder_;
    std::unique_ptr<platform::text::TextRecognizer> recognizer_;
    bool unavailable_ = false; // the language data could not be loaded: not tried again for every frame
};

} // namespace cvii::camera
