#include "tools/PosterShrinker/Thumbnail.h"

#include <memory>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include "common/Files.h"
#include "common/PictureBudget.h"
#include "common/UniqueFd.h"
#include "platform/glib/LibraryMessages.h"

namespace cvii::poster_shrinker {

namespace {

constexpr int kJpegQuality = 86;
constexpr mode_t kThumbnailMode = 0644;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SourcePtr = std::unique_ptr<VipsSource, ObjectUnref>;
using ImagePtr = std::unique_ptr<VipsImage, ObjectUnref>;

struct BufferFree {
    void operator()(void* buffer) const { g_free(buffer); }
};

// Starts libvips once per process. Only the loaders of the image types a poster comes in stay available: the
// others parse formats (PDF, SVG, TIFF, FITS, ...) whose parsers a file from outside has no business reaching.
bool startLibrary()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        // Library messages (libvips' warnings about damaged files among them) would reach standard error, which
        // this tool keeps silent.
        tools::keepLibraryMessagesOffStandardStreams();
        if (VIPS_INIT("PosterShrinker") != 0) {
            return;
        }
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp"}) {
            vips_operation_block_set(loader, FALSE);
        }
        started = true;
    });
    return started;
}

// A source on the file at `path`, which must be a regular file (a FIFO cannot hang the open).
SourcePtr openSource(const std::filesystem::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status{};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    // The source keeps a duplicate of the descriptor.
    SourcePtr source(vips_source_new_from_descriptor(fd.get()));
    // libvips aborts the process when a loader reads an empty file; an empty file is no image anyway.
    if (source && vips_source_length(source.get()) <= 0) {
        return nullptr;
    }
    return source;
}

// Reads only the header of the first image: no pixel is decoded here. Beside the side limit, an interlaced source
// (a progressive JPEG, an Adam7 PNG) is decoded whole before it is shrunk, so its area must fit the decoding
// budget.
bool hasAcceptableSize(VipsSource* source)
{
    const ImagePtr header(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) {
        return false;
    }
    const int width = vips_image_get_width(header.get());
    const int height = vips_image_get_height(header.get());
    if (width < 1 || width > kMaxSourceSide || height < 1 || height > kMaxSourceSide) {
        return false;
    }
    int interlaced = 0;
    if (vips_image_get_typeof(header.get(), "interlaced") == 0 ||
        vips_image_get_int(header.get(), "interlaced", &interlaced) != 0) {
        interlaced = 0;
    }
    const auto sampleBytes = static_cast<int>(vips_format_sizeof(vips_image_get_format(header.get())));
    return fitsDecodeBudget(width, height, vips_image_get_bands(header.get()), sampleBytes, interlaced != 0);
}

} // namespace

ThumbnailOutcome makeThumbnail(
    const std::filesystem::path& source, const std::filesystem::path& destination, int largestSide)
{
    if (!startLibrary()) {
        return ThumbnailOutcome::NotMade;
    }
    const SourcePtr input = openSource(source);
    if (!input || !hasAcceptableSize(input.get())) {
        vips_error_clear();
        return ThumbnailOutcome::SourceRefused;
    }

    // Shrinks while decoding where the format allows it (JPEG, WebP), turns the image upright by its orientation
    // and fits it into a square of largestSide, never enlarging it. A damaged or cut-short source is an error, not
    // a picture with made-up parts: a partial download would otherwise come out black or grey below the cut.
    VipsImage* scaled = nullptr;
    if (vips_thumbnail_source(
            input.get(),
            &scaled,
            largestSide,
            "height",
            largestSide,
            "size",
            VIPS_SIZE_DOWN,
            "option_string",
            "fail_on=error",
            nullptr) != 0) {
        vips_error_clear();
        return ThumbnailOutcome::NotMade;
    }
    const ImagePtr thumbnail(scaled);

    // Encoding runs the whole pipeline: a source that cannot be decoded fails here, before the destination is
    // touched.
    void* bytes = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(thumbnail.get(), &bytes, &length, "Q", kJpegQuality, "strip", TRUE, nullptr) != 0) {
        g_free(bytes);
        vips_error_clear();
        return ThumbnailOutcome::NotMade;
    }
    const std::unique_ptr<void, BufferFree> jpeg(bytes);

    const Status written = writeFileAtomically(
        destination, std::string_view(static_cast<const char*>(jpeg.get()), length), kThumbnailMode);
    return written ? ThumbnailOutcome::Written : ThumbnailOutcome::WriteFailed;
}

} // namespace cvii::poster_shrinker
