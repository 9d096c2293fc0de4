#include "platform/text/TextRecognizer.h"

#include <algorithm>
#include <mutex>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

// The OpenMP runtime that tesseract brings into the process, if it was built with one. Declared here, weak, rather
// than through <omp.h>: the limit must reach the runtime tesseract itself uses, whichever that is, and GCC's header
// does not parse under clang's tools.
extern "C" __attribute__((weak)) void omp_set_max_active_levels(int maxLevels); // NOLINT(readability-identifier-naming)

namespace tesseract {
// tesseract's printer of diagnostics, exported by the library though none of its installed headers declares it.
void tprintf(const char* format, ...); // NOLINT(cert-dcl50-cpp,readability-identifier-naming)
} // namespace tesseract

namespace cvii::platform::text {

namespace {

constexpr std::string_view kDomain = "TextRecognizer";
constexpr int kCannotLoad = 1;
constexpr int kCannotRecognize = 2;

// tesseract sends its diagnostics to this file instead of standard error once the setting names one.
constexpr const char* kDiagnosticsFile = "/dev/null";

// What tesseract and leptonica keep for the whole process, set once before the first recognizer is made: leptonica's
// messages off, and tesseract's diagnostics sent to kDiagnosticsFile. That file is one of tesseract's process-wide
// settings, which any engine may set, and tesseract opens it at its first message, from whichever thread prints
// first; an empty message here opens it before two recognizers on two threads could both try.
void prepareProcess()
{
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        quietImageLibraries();
        tesseract::TessBaseAPI settings;
        settings.SetVariable("debug_file", kDiagnosticsFile);
        tesseract::tprintf("%s", "");
    });
}

// tesseract's built-in OpenMP teams spin on every core for each line; on a machine that is also ripping and
// compressing they make recognition many times slower, not faster. With no active parallel levels every parallel
// region runs on the calling thread alone. The OpenMP runtime keeps this limit per thread (a new thread starts with
// one active level), so it is set on every thread that sets up or uses a recognizer.
void keepParallelRegionsOnThisThread()
{
    if (omp_set_max_active_levels != nullptr) {
        omp_set_max_active_levels(0);
    }
}

Error recognizerError(int code, std::string message)
{
    return Error{.domain = std::string(kDomain), .code = code, .message = std::move(message)};
}

// The line's text without the line break (and any spaces) tesseract ends it with.
std::optional<std::string> lineText(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

} // namespace

struct TextRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

TextRecognizer::TextRecognizer(std::unique_ptr<Engine> engine)
    : engine_(std::move(engine))
{
}

TextRecognizer::TextRecognizer(TextRecognizer&&) noexcept = default;
TextRecognizer& TextRecognizer::operator=(TextRecognizer&&) noexcept = default;

TextRecognizer::~TextRecognizer() = default;

Result<TextRecognizer> TextRecognizer::create(const Settings& settings)
{
    prepareProcess();
    keepParallelRegionsOnThisThread();

    if (settings.tessdataFolder.empty()) {
        // An empty path would make tesseract look for its data through the environment instead.
        return recognizerError(kCannotLoad, "No language-data folder was given.");
    }
    auto engine = std::make_unique<Engine>();
    // No dictionary correction: the word and frequency lists stay unloaded.
    const std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
    const std::vector<std::string> values = {"0", "0"};
    const std::string folder = settings.tessdataFolder.string();
    const int status = engine->api.Init(
        folder.c_str(), settings.languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false);
    if (status != 0) {
        return recognizerError(kCannotLoad, "The language data could not be loaded.");
    }
    engine->api.SetPageSegMode(
        settings.layout == PageLayout::SingleBlock ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
    return TextRecognizer(std::move(engine));
}

Result<std::vector<RecognizedLine>> TextRecognizer::recognize(
    const FrameImage& frame, const std::optional<Region>& region)
{
    keepParallelRegionsOnThisThread();
    tesseract::TessBaseAPI& api = engine_->api;
    // A leptonica image goes in as it is; tesseract's path for raw sample buffers is much slower.
    api.SetImage(frame.pix());
    if (region) {
        const int left = std::clamp(region->left, 0, frame.width());
        const int top = std::clamp(region->top, 0, frame.height());
        const int right = std::clamp(region->left + std::max(region->width, 0), left, frame.width());
        const int bottom = std::clamp(region->top + std::max(region->height, 0), top, frame.height());
        if (right == left || bottom == top) {
            return std::vector<RecognizedLine>{};
        }
        api.SetRectangle(left, top, right - left, bottom - top);
    }
    if (api.Recognize(nullptr) != 0) {
        return recognizerError(kCannotRecognize, "The frame could not be recognised.");
    }
    std::vector<RecognizedLine> lines;
    const std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (iterator) {
        do {
            // tesseract hands out its text with new[].
            const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE)); // NOLINT(*-c-arrays)
            RecognizedLine line{
                .text = lineText(text.get()), .confidence = iterator->Confidence(tesseract::RIL_TEXTLINE)};
            LineBox box;
            if (iterator->BoundingBox(tesseract::RIL_TEXTLINE, &box.left, &box.top, &box.right, &box.bottom)) {
                line.box = box;
            }
            lines.push_back(std::move(line));
        } while (iterator->Next(tesseract::RIL_TEXTLINE));
    }
    // The results stay until the next frame's SetImage clears them. Clearing them here as well (Clear()) frees
    // and reallocates tesseract's large page buffers on every frame, which made each frame about 15% slower.
    return lines;
}

void TextRecognizer::clear()
{
    engine_->api.Clear();
}

} // namespace cvii::platform::text
