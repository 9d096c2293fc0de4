// Which of the recognizer's text lines a frame's result keeps.
#pragma once

#include <string>
#include <vector>

#include "platform/text/RecognizedLine.h"

namespace cvii::title_glean {

using platform::text::RecognizedLine;

// Whether a reading of `confidence` (0 to 100) is kept: the confidence divided by 100 as a 32-bit float is at
// least 0.6, so exactly 60 passes.
bool isConfidentReading(float confidence);

// The texts of the lines that have a reading and are confident, in order.
std::vector<std::string> keptLines(const std::vector<RecognizedLine>& lines);

} // namespace cvii::title_glean
