// fuzz_title_glean: TitleGlean's two readers of outside input, each given every input: the title hints value
// ("CORVANE_TITLE_HINTS") with the languages chosen from it, and the frame image decoder (platform/text) with its
// size limits.
// Besides "never crashes", it checks what must hold for every input:
//   - hints come only from a JSON array of strings, element for element;
//   - the requested languages are distinct, each has language data, and English comes last;
//   - repairing UTF-8 gives the same scalars and is stable; a frame name is never empty and holds no "/" but as "/";
//   - a decoded frame is within the size limits, and its last pixel can be read;
//   - a failure is one of the decoder's own three errors;
//   - nothing at all reaches standard error while a frame is decoded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzTarget.h"
#include "common/Json.h"
#include "platform/text/FrameImage.h"
#include "platform/text/RecognitionLanguages.h"
#include "tools/TitleGlean/TitleGlean.h"
#include "tools/TitleGlean/TitleHints.h"
#include "tools/TitleGlean/Utf8.h"

// Where the sanitizers write their reports; declared weak so builds without a sanitizer link too.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

namespace tg = cvii::title_glean;
namespace text = cvii::platform::text;

// Standard error as it was at the start, and a memory file that stands in for it while a frame is decoded.
int gRealStandardError = -1;
int gCaughtStandardError = -1;

void checkHints(const std::string& bytes)
{
    const std::vector<std::string> hints = tg::parseTitleHints(bytes);
    if (!hints.empty()) {
        const auto parsed = cvii::parseJson(bytes);
        FUZZ_CHECK(parsed.has_value() && parsed->is_array() && parsed->size() == hints.size());
        for (std::size_t i = 0; i < hints.size(); ++i) {
            FUZZ_CHECK((*parsed)[i].is_string() && (*parsed)[i].get_ref<const std::string&>() == hints[i]);
        }
    }
    const auto languages = tg::requestedLanguages(tg::unicodeScalars(hints));
    FUZZ_CHECK(!languages.empty() && languages.back() == "en-US");
    for (std::size_t i = 0; i < languages.size(); ++i) {
        FUZZ_CHECK(text::tesseractLanguageCode(languages[i]).has_value());
        FUZZ_CHECK(std::count(languages.begin(), languages.end(), languages[i]) == 1);
    }
    FUZZ_CHECK(text::usableLanguages(languages, languages) == languages);
    FUZZ_CHECK(text::usableLanguages(languages, {"en-US"}) == std::vector<std::string>{"en-US"});
}

void checkText(const std::string& bytes)
{
    const std::string valid = tg::validUtf8(bytes);
    FUZZ_CHECK(tg::validUtf8(valid) == valid);
    FUZZ_CHECK(tg::utf8Scalars(valid) == tg::utf8Scalars(bytes));
    FUZZ_CHECK(cvii::writeJson(cvii::Json(valid)).has_value());

    const std::string name = tg::frameName(bytes);
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name == "/" || name.find('/') == std::string::npos);
    FUZZ_CHECK(tg::validUtf8(name) == name);
}

// Decodes with descriptor 2 sent into the memory file; answers whether anything was written there.
cvii::Result<text::FrameImage> decodeQuietly(const std::string& bytes, bool& wroteToStandardError)
{
    (void)std::fflush(stderr);
    FUZZ_CHECK(::ftruncate(gCaughtStandardError, 0) == 0 && ::lseek(gCaughtStandardError, 0, SEEK_SET) == 0);
    FUZZ_CHECK(::dup2(gCaughtStandardError, STDERR_FILENO) == STDERR_FILENO);
    auto image = text::decodeFrameImage(bytes);
    (void)std::fflush(stderr);
    FUZZ_CHECK(::dup2(gRealStandardError, STDERR_FILENO) == STDERR_FILENO);
    struct stat caught{};
    FUZZ_CHECK(::fstat(gCaughtStandardError, &caught) == 0);
    wroteToStandardError = caught.st_size != 0;
    return image;
}

// Answers whether the decoder got past recognising the format.
bool checkFrame(const std::string& bytes)
{
    bool wroteToStandardError = false;
    const auto image = decodeQuietly(bytes, wroteToStandardError);
    FUZZ_CHECK(!wroteToStandardError);
    if (!image) {
        FUZZ_CHECK(image.error().domain == "FrameImage");
        const auto code = static_cast<text::FrameImageError>(image.error().code);
        FUZZ_CHECK(
            code == text::FrameImageError::UnknownFormat || code == text::FrameImageError::TooLarge ||
            code == text::FrameImageError::Damaged);
        return code != text::FrameImageError::UnknownFormat;
    }
    FUZZ_CHECK(image->width() > 0 && image->width() <= text::kMaxFrameSide);
    FUZZ_CHECK(image->height() > 0 && image->height() <= text::kMaxFrameSide);
    FUZZ_CHECK(std::int64_t{image->width()} * image->height() <= text::kMaxFramePixels);
    // Every pixel can be read, the last one too.
    (void)image->greyAt(0, 0);
    (void)image->greyAt(image->width() - 1, image->height() - 1);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    gRealStandardError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    gCaughtStandardError = ::memfd_create("caught-stderr", MFD_CLOEXEC);
    FUZZ_CHECK(gRealStandardError >= 0 && gCaughtStandardError >= 0);
    if (__sanitizer_set_report_fd != nullptr) {
        // A sanitizer report raised while a frame is decoded still reaches the real standard error.
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(gRealStandardError)));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkHints(bytes);
    checkText(bytes);
    const bool decoderGotFurther = checkFrame(bytes);
    const bool hintsGotFurther = !tg::parseTitleHints(bytes).empty();
    return decoderGotFurther || hintsGotFurther ? 0 : -1;
}
