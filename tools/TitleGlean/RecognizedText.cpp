#include "tools/TitleGlean/RecognizedText.h"

namespace cvii::title_glean {

namespace {

constexpr float kRecognizerScale = 100.0F;
constexpr float kMinimumConfidence = 0.6F;

} // namespace

bool isConfidentReading(float confidence)
{
    // Both the division and the comparison stay in single precision: 60 / 100 rounds to exactly the float 0.6.
    const float normalised = confidence / kRecognizerScale;
    return normalised >= kMinimumConfidence;
}

std::vector<std::string> keptLines(const std::vector<RecognizedLine>& lines)
{
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        if (line.text && isConfidentReading(line.confidence)) {
            kept.push_back(*line.text);
        }
    }
    return kept;
}

} // namespace cvii::title_glean
