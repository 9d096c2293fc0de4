// Text recognition on frame images with tesseract's LSTM engine, set up once for a run's languages.
//
// Settings: page layout found automatically (text anywhere in the frame, in reading order); no dictionary
// correction: the word lists of the languages are not loaded, so each line is read as it appears (and extra words,
// which only a correction pass would use, are not taken). The recognizer runs on the calling thread only, and
// nothing from tesseract or leptonica reaches standard error.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/text/FrameImage.h"
#include "platform/text/RecognizedLine.h"

namespace cvii::platform::text {

class TextRecognizer {
public:
    struct Settings {
        std::filesystem::path tessdataFolder; // the folder holding "<code>.traineddata"; must not be empty
        std::string languages; // tesseract's language argument, e.g. "jpn+eng" (see tesseractLanguageList)
    };

    // Loads the language data. Errors, domain "TextRecognizer": 1 when the data cannot be loaded (a missing or
    // damaged file, an empty folder path).
    static Result<TextRecognizer> create(const Settings& settings);

    TextRecognizer(TextRecognizer&&) noexcept;
    TextRecognizer& operator=(TextRecognizer&&) noexcept;
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;
    ~TextRecognizer();

    // The text lines of `frame` in the recognizer's order, each with its confidence (0 to 100); an empty list when
    // the frame holds no text. A line's reading has its trailing line break and spaces removed; a line left
    // without text has none. Errors, domain "TextRecognizer": 2 when recognition fails. Settings carry over from
    // one frame to the next, nothing else.
    Result<std::vector<RecognizedLine>> recognize(const FrameImage& frame);

private:
    struct Engine;
    explicit TextRecognizer(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

} // namespace cvii::platform::text
