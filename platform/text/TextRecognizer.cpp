#include "platform/text/TextRecognizer.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/text/internal/TextLibraries.h"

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
void prepareProcess(const internal::TesseractApi& tess)
{
    static std::once_flag prepared;
    std::call_once(prepared, [&tess] {
        quietImageLibraries();
        TessBaseAPI* settings = tess.TessBaseAPICreate();
        tess.TessBaseAPISetVariable(settings, "debug_file", kDiagnosticsFile);
        tess.printDiagnostic("%s", "");
        tess.TessBaseAPIDelete(settings);
    });
}

// tesseract's built-in OpenMP teams spin on every core for each line; on a machine that is also ripping and
// compressing they make recognition many times slower, not faster. With no active parallel levels every parallel
// region runs on the calling thread alone. The OpenMP runtime keeps this limit per thread (a new thread starts with
// one active level), so it is set on every thread that sets up or uses a recognizer. The limit must reach the runtime
// tesseract itself uses, whichever that is: it is looked up among tesseract's own libraries.
void keepParallelRegionsOnThisThread(const internal::TesseractApi& tess)
{
    if (tess.setMaxActiveLevels != nullptr) {
        tess.setMaxActiveLevels(0);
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

// The text lines tesseract found in the frame it last recognised, each with its confidence and box.
std::vector<RecognizedLine> readLines(const internal::TesseractApi& tess, TessBaseAPI* api)
{
    std::vector<RecognizedLine> lines;
    TessResultIterator* iterator = tess.TessBaseAPIGetIterator(api);
    if (iterator == nullptr) {
        return lines;
    }
    do {
        char* text = tess.TessResultIteratorGetUTF8Text(iterator, tesseract::RIL_TEXTLINE);
        RecognizedLine line{
            .text = lineText(text), .confidence = tess.TessResultIteratorConfidence(iterator, tesseract::RIL_TEXTLINE)};
        tess.TessDeleteText(text);
        LineBox box;
        if (tess.TessPageIteratorBoundingBox(
                tess.TessResultIteratorGetPageIterator(iterator),
                tesseract::RIL_TEXTLINE,
                &box.left,
                &box.top,
                &box.right,
                &box.bottom) != 0) {
            line.box = box;
        }
        lines.push_back(std::move(line));
    } while (tess.TessResultIteratorNext(iterator, tesseract::RIL_TEXTLINE) != 0);
    tess.TessResultIteratorDelete(iterator);
    return lines;
}

} // namespace

struct TextRecognizer::Engine {
    explicit Engine(const internal::TesseractApi& library)
        : tess(library)
        , api(library.TessBaseAPICreate())
    {
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { tess.TessBaseAPIDelete(api); }

    const internal::TesseractApi& tess;
    TessBaseAPI* api;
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
    const Result<internal::TesseractApi>& library = internal::tesseractLibrary();
    if (!library) {
        return recognizerError(kCannotLoad, "Text recognition is not available: " + library.error().message);
    }
    const internal::TesseractApi& tess = *library;
    prepareProcess(tess);
    keepParallelRegionsOnThisThread(tess);

    if (settings.tessdataFolder.empty()) {
        // An empty path would make tesseract look for its data through the environment instead.
        return recognizerError(kCannotLoad, "No language-data folder was given.");
    }
    auto engine = std::make_unique<Engine>(tess);
    // No dictionary correction: the word and frequency lists stay unloaded.
    const std::array<const char*, 2> names = {"load_system_dawg", "load_freq_dawg"};
    const std::array<const char*, 2> values = {"0", "0"};
    const std::string folder = settings.tessdataFolder.string();
    // tesseract's C interface takes the lists without const; it only reads them.
    const int status = tess.TessBaseAPIInit4(
        engine->api,
        folder.c_str(),
        settings.languages.c_str(),
        tesseract::OEM_LSTM_ONLY,
        nullptr,
        0,
        const_cast<char**>(names.data()), // NOLINT(cppcoreguidelines-pro-type-const-cast)
        const_cast<char**>(values.data()), // NOLINT(cppcoreguidelines-pro-type-const-cast)
        names.size(),
        0);
    if (status != 0) {
        return recognizerError(kCannotLoad, "The language data could not be loaded.");
    }
    tess.TessBaseAPISetPageSegMode(
        engine->api, settings.layout == PageLayout::SingleBlock ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
    return TextRecognizer(std::move(engine));
}

Result<std::vector<RecognizedLine>> TextRecognizer::recognize(
    const FrameImage& frame, const std::optional<Region>& region)
{
    const internal::TesseractApi& tess = engine_->tess;
    keepParallelRegionsOnThisThread(tess);
    TessBaseAPI* api = engine_->api;
    // A leptonica image goes in as it is; tesseract's path for raw sample buffers is much slower.
    tess.TessBaseAPISetImage2(api, frame.pix());
    if (region) {
        const int left = std::clamp(region->left, 0, frame.width());
        const int top = std::clamp(region->top, 0, frame.height());
        const int right = std::clamp(region->left + std::max(region->width, 0), left, frame.width());
        const int bottom = std::clamp(region->top + std::max(region->height, 0), top, frame.height());
        if (right == left || bottom == top) {
            return std::vector<RecognizedLine>{};
        }
        tess.TessBaseAPISetRectangle(api, left, top, right - left, bottom - top);
    }
    if (tess.TessBaseAPIRecognize(api, nullptr) != 0) {
        return recognizerError(kCannotRecognize, "The frame could not be recognised.");
    }
    // The results stay until the next frame's SetImage clears them. Clearing them here as well (Clear()) frees
    // and reallocates tesseract's large page buffers on every frame, which made each frame about 15% slower.
    return readLines(tess, api);
}

void TextRecognizer::clear()
{
    engine_->tess.TessBaseAPIClear(engine_->api);
}

} // namespace cvii::platform::text
