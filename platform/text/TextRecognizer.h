// Text recognition on frame images with tesseract's LSTM engine, set up once for a run's languages.
//
// Settings: page layout found automatically (text anywhere in the frame, in reading order); no dictionary
// correction: the word lists of the languages are not loaded, so each line is read as it appears (and extra words,
// which only a correction pass would use, are not taken). Nothing from tesseract or leptonica reaches standard
// error.
//
// Threads: a recognizer is used by one thread at a time, not necessarily the one that made it; several recognizers
// may be made and used on as many threads at once, each with its own copy of the language data. Recognition runs
// on the calling thread alone: tesseract's own OpenMP teams are kept off on every thread that makes or uses one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/text/FrameImage.h"
#include "platform/text/RecognizedLine.h"

namespace cvii::platform::text {

class TextRecognizer {
public:
    // How the page is split into lines: found automatically (text anywhere, in reading order), or the image (or
    // its region) read as one uniform block of text, as on a label.
    enum class PageLayout {
        Automatic,
        SingleBlock,
    };

    struct Settings {
        std::filesystem::path tessdataFolder; // the folder holding "<code>.traineddata"; must not be empty
        std::string languages; // tesseract's language argument, e.g. "jpn+eng" (see tesseractLanguageList)
        PageLayout layout = PageLayout::Automatic;
    };

    // The part of a frame to read, in pixels from its top-left corner; it is clipped to the frame.
    struct Region {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
    };

    // Loads the language data; any thread. Errors, domain "TextRecognizer": 1 when the data cannot be loaded (a
    // missing or damaged file, an empty folder path).
    static Result<TextRecognizer> create(const Settings& settings);

    TextRecognizer(TextRecognizer&&) noexcept;
    TextRecognizer& operator=(TextRecognizer&&) noexcept;
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;
    ~TextRecognizer();

    // The text lines of `frame` in the recognizer's order, each with its confidence (0 to 100); an empty list when
    // the frame holds no text. A line's reading has its trailing line break and spaces removed; a line left
    // without text has none. Errors, domain "TextRecognizer": 2 when recognition fails. Settings carry over from
    // one frame to the next, nothing else. What tesseract made of the frame (its working copies of the image and
    // the page layout) is kept until the next frame replaces it, which is faster than freeing it every time.
    // With `region`, only that part of the frame is read (an empty one reads nothing); line boxes stay in whole-frame
    // pixels either way.
    Result<std::vector<RecognizedLine>> recognize(const FrameImage& frame, const std::optional<Region>& region = {});

    // Frees what the last frame left behind, before a larger one is taken or while the recognizer waits. The next
    // recognition gives the same lines as it would have without.
    void clear();

private:
    struct Engine;
    explicit TextRecognizer(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

} // namespace cvii::platform::text
