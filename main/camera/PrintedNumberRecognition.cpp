/*
 * Reads one grey frame into a set of candidate codes. The recognizer is made on the first usable
 * frame and reused, then given only the region of interest; its lines are normalised and filtered
 * before the candidate rules see them. A recognizer that cannot be made switches the reader off
 * for good, whereas a failed image or recognition costs just that frame.
 */
#include "main/camera/PrintedNumberRecognition.h"

#include <utility>

#include "platform/text/FrameImage.h"
#include "platform/text/TextRecognizer.h"

namespace cvii::camera {

using platform::text::TextRecognizer;

std::vector<RecognizedLine> PrintedNumberLines::fromRecognizer(
    const std::vector<platform::text::RecognizedLine>& lines, int width, int height)
{
    std::vector<RecognizedLine> kept;
    for (const auto& line : lines) {
        if (!line.text || !line.box || width <= 0 || height <= 0) {
            continue;
        }
        const auto& box = *line.box;
        const NormalizedRect normalised =
            platform::normalizedFromTopDown(box.left, box.top, box.right, box.bottom, width, height);
        // In a frame 1080 pixels high the limit is 6.48 pixels: a box 6 pixels high is dropped and
        // one of 7 is kept.
        if (static_cast<float>(normalised.height) < kMinimumTextHeight) {
            continue;
        }
        kept.push_back(RecognizedLine{*line.text, line.confidence / 100.0F, normalised});
    }
    return kept;
}

TextPrintedNumberReader::TextPrintedNumberReader(std::filesystem::path tessdataFolder)
    : tessdataFolder_(std::move(tessdataFolder))
{
}

// Defined here because the header only forward-declares TextRecognizer, and unique_ptr needs the
// complete type to delete it.
TextPrintedNumberReader::~TextPrintedNumberReader() = default;

std::set<std::string> TextPrintedNumberReader::printedNumbers(const GreyFrame& frame)
{
    if (frame.empty() || unavailable_) {
        return {};
    }
    if (!recognizer_) {
        auto made = TextRecognizer::create(
            {.tessdataFolder = tessdataFolder_, .languages = "eng", .layout = TextRecognizer::PageLayout::SingleBlock});
        if (!made) {
            unavailable_ = true;
            return {};
        }
        recognizer_ = std::make_unique<TextRecognizer>(std::move(*made));
    }
    auto image = platform::text::greyFrameImage(frame.width, frame.height, frame.pixels);
    if (!image) {
        return {};
    }
    // The region as whole pixels of the frame, turned into top-down rows in the one place that does so.
    const platform::PixelRect region = platform::integralRect(platform::PixelRect{
        kPrintedNumberRegion.x * frame.width,
        kPrintedNumberRegion.y * frame.height,
        kPrintedNumberRegion.width * frame.width,
        kPrintedNumberRegion.height * frame.height});
    // Clipping keeps the rectangle within the image; the frame height is then needed to turn the
    // lower-left origin into rows counted from the top.
    const platform::PixelRect inside = platform::intersection(region, platform::extentOf(frame));
    const platform::RowRange rows = platform::rowRangeOf(inside, frame.height);
    const auto lines = recognizer_->recognize(
        *image,
        TextRecognizer::Region{static_cast<int>(inside.x), rows.first, static_cast<int>(inside.width), rows.count});
    if (!lines) {
        return {};
    }
    return PackagingBarcodeDetection::printedNumbersFromLines(
        PrintedNumberLines::fromRecognizer(*lines, frame.width, frame.height));
}

} // namespace cvii::camera
