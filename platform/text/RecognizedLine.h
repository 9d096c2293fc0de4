// A text line as the recognizer returns it.
#pragma once

#include <optional>
#include <string>

namespace cvii::platform::text {

// One line as the recognizer returned it: its best reading (nullopt when it has none) and that reading's
// confidence on the recognizer's own scale, 0 to 100.
struct RecognizedLine {
    std::optional<std::string> text;
    float confidence = 0.0F;

    friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

} // namespace cvii::platform::text
