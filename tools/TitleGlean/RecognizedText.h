// The recognizer's text lines and which of them a frame's result keeps.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cvii::title_glean {

// One line as the recognizer returned it: its best reading (nullopt when it has none) and that reading's
// confidence on the recognizer's own scale, 0 to 100.
struct RecognizedLine {
    std::optional<std::string> text;
    float confidence = 0.0F;

    friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

// Whether a reading of `confidence` (0 to 100) is kept: the confidence divided by 100 as a 32-bit float is at
// least 0.6, so exactly 60 passes.
bool isConfidentReading(float confidence);

// The texts of the lines that have a reading and are confident, in order.
std::vector<std::string> keptLines(const std::vector<RecognizedLine>& lines);

} // namespace cvii::title_glean
