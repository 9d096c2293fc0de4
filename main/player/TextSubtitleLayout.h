// Text subtitles that the application draws itself: a cue is plain text plus runs of attributes (never markup);
// the user's appearance restyles every run, and the cues are stacked from the bottom of the video's safe area.
// Measuring is injected, so the layout is pure; TextSubtitleDrawing measures and draws with pango.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/player/LibrarySubtitleAppearance.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::player {

// The edge a cue asks for itself.
enum class TextSubtitleEdgeStyle {
    None,
    Uniform, // an outline
    DropShadow,
    Other, // raised, depressed, …: nothing we draw
};

// The attributes of a run as the cue carries them, unchecked: a value the readers below do not accept counts as
// absent.
struct TextSubtitleAttributes {
    std::optional<std::vector<double>> foreground; // alpha, red, green, blue
    std::optional<std::vector<double>> characterBackground;
    std::optional<std::vector<double>> background;
    std::optional<double> baseSize; // percent of the video height
    std::optional<double> relativeSize; // percent
    std::optional<std::string> fontFamily;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    TextSubtitleEdgeStyle edgeStyle = TextSubtitleEdgeStyle::None;
    std::optional<double> horizontal; // percent along the line, of the safe area's width
    std::optional<double> vertical; // percent down, of the safe area's height

    friend bool operator==(const TextSubtitleAttributes&, const TextSubtitleAttributes&) = default;
};

// A byte range of the cue's UTF-8 text.
struct TextSubtitleRun {
    std::size_t start = 0;
    std::size_t length = 0;
    TextSubtitleAttributes attributes;

    friend bool operator==(const TextSubtitleRun&, const TextSubtitleRun&) = default;
};

// One cue: text without markup and its runs in order (text outside every run has no attributes).
struct TextSubtitleCue {
    std::string text;
    std::vector<TextSubtitleRun> runs;

    // A plain-text cue: one run of no attributes over all of it.
    static TextSubtitleCue plain(std::string text);
    // The attributes at byte `offset` (the last run that covers it), or none.
    TextSubtitleAttributes attributesAt(std::size_t offset) const;

    friend bool operator==(const TextSubtitleCue&, const TextSubtitleCue&) = default;
};

struct TextSubtitleColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const TextSubtitleColor&, const TextSubtitleColor&) = default;
};

// value / 100 limited to 0…maximum when `value` is a finite number, else `fallback`.
double textSubtitlePercent(const std::optional<double>& value, double fallback, double maximum);
// The colour of exactly four numbers, each within 0…1, in the order alpha, red, green, blue; else none.
std::optional<TextSubtitleColor> textSubtitleColor(const std::optional<std::vector<double>>& value);

// What a run is drawn with.
struct TextSubtitleStyle {
    double fontSize = 8; // points, a point a pixel
    bool bold = false;
    bool italic = false;
    std::optional<std::string> fontFamily; // when absent or not installed, the system font (DejaVu Sans)
    TextSubtitleColor color;
    std::optional<TextSubtitleColor> background; // behind the run's characters
    bool underline = false;
    bool outline = false; // black, stroked 3 % of the font size wide over the glyphs
    bool shadow = false; // black, 0.08 × the font size right and down, blurred by as much

    double strokeWidth() const { return 0.03 * fontSize; }
    double shadowOffset() const { return 0.08 * fontSize; }

    friend bool operator==(const TextSubtitleStyle&, const TextSubtitleStyle&) = default;
};

struct TextSubtitleStyledRun {
    std::size_t start = 0;
    std::size_t length = 0;
    TextSubtitleStyle style;

    friend bool operator==(const TextSubtitleStyledRun&, const TextSubtitleStyledRun&) = default;
};

// A cue with every byte of its text in exactly one styled run, centred.
struct TextSubtitleStyledCue {
    std::string text;
    std::vector<TextSubtitleStyledRun> runs;

    friend bool operator==(const TextSubtitleStyledCue&, const TextSubtitleStyledCue&) = default;
};

// The style of a run for a video `videoHeight` points high.
TextSubtitleStyle textSubtitleStyle(
    const TextSubtitleAttributes& attributes, double videoHeight, const LibrarySubtitleAppearance& appearance);
// The cue's runs styled, gaps between its runs filled with the style of no attributes.
TextSubtitleStyledCue styledTextSubtitleCue(
    const TextSubtitleCue& cue, double videoHeight, const LibrarySubtitleAppearance& appearance);

// Measures a styled cue laid out centred and wrapped to `width`: the size of its lines.
class TextSubtitleMeasurer {
public:
    virtual ~TextSubtitleMeasurer() = default;
    virtual platform::Size measure(const TextSubtitleStyledCue& cue, double width, double height) = 0;
};

// One cue placed on the canvas.
struct TextSubtitleBox {
    TextSubtitleStyledCue cue;
    platform::Rect box; // where its text is drawn, centred
    std::optional<TextSubtitleColor> background; // a rounded rectangle behind the whole cue
    platform::Rect backgroundRect; // the box grown by 3 points left and right and 1 at top and bottom

    friend bool operator==(const TextSubtitleBox&, const TextSubtitleBox&) = default;
};

// Places `cues` over the video rectangle `video` (canvas coordinates, y down): nothing without cues or for a video
// of 6 points or less in width or height. The safe area is the video inset by 4 % of its width and height on each
// side; from the last cue to the first, each is measured for the safe area's width less 6, centred on its
// horizontal position (default the middle) and set with its bottom at its vertical position (default 94 % down)
// or above the cue placed before it with a 3-point gap, kept 3 points inside the safe area's sides and below its
// top. Empty cues and cues that measure to nothing are skipped. The boxes come last cue first.
std::vector<TextSubtitleBox> layoutTextSubtitles(
    const std::vector<TextSubtitleCue>& cues,
    const platform::Rect& video,
    const LibrarySubtitleAppearance& appearance,
    TextSubtitleMeasurer& measurer);

} // namespace cvii::player
