// A text line as the recognizer returns it.
#pragma once

#include <optional>
#include <string>

namespace cvii::platform::text {

// A line's box in pixels of the whole frame, origin at the top-left corner, y downwards; right and bottom are one
// past the last column and row.
struct LineBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    friend bool operator==(const LineBox&, const LineBox&) = default;
};

// One line as the recognizer returned it: its best reading (nullopt when it has none), that reading's confidence
// on the recognizer's own scale, 0 to 100, and the line's box (nullopt when the recognizer gave none).
struct RecognizedLine {
    std::optional<std::string> text;
    float confidence = 0.0F;
    std::optional<LineBox> box = std::nullopt;

    friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

} // namespace cvii::platform::text
