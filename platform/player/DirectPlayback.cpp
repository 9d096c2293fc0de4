/*
 * Decides whether a movie can be played directly: it needs a known extension, must be a regular
 * file, open as MP4/QuickTime and hold a video stream with an available decoder. The extension is
 * checked first, so other files are turned down without touching libav or the disk. The probe
 * reads through callbacks on a descriptor that its caller keeps open until it returns. Since all
 * this blocks, the asynchronous form runs it on a worker and replies on the main queue.
 */
#include "platform/player/DirectPlayback.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/player/internal/LibavLibrary.h"
#include "platform/player/internal/LibavLog.h"

namespace cvii::platform {

namespace {

constexpr int kReadBufferBytes = 64 * 1024;

// libavformat reads through these from a descriptor this code opened and checked, never by the file's name.
int readPacket(void* opaque, std::uint8_t* buffer, int size)
{
    const int fd = *static_cast<int*>(opaque);
    while (true) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (got > 0) {
            return static_cast<int>(got);
        }
        // A read callback has to report the end of the file as AVERROR_EOF; a plain 0 is not an
        // end marker to libavformat.
        if (got == 0) {
            return AVERROR_EOF;
        }
        if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    // AVSEEK_SIZE asks for the file's length and must leave the read position where it is.
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat status{};
        return ::fstat(fd, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is libavformat's own flag, unknown to lseek, so it is masked off to leave a
    // plain SEEK_* value.
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
}

// The demuxer's names ("mov,mp4,m4a,3gp,3g2,mj2") include "mov" or "mp4" for the MP4/QuickTime family.
bool isQuickTimeFamily(const AVInputFormat* format)
{
    if (format == nullptr || format->name == nullptr) {
        return false;
    }
    std::string_view names = format->name;
    while (!names.empty()) {
        // Whole names are compared, one per round: "mov,mp4" yields "mov", then "mp4". Without a
        // comma, substr takes the rest and the loop ends.
        const auto comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        if (name == "mov" || name == "mp4") {
            return true;
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return false;
}

bool hasDecodableVideo(const internal::LibavApi& av, const AVFormatContext& context)
{
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* stream = context.streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        // Cover art appears as a video stream with the attached-picture flag; counting it would
        // make an audio-only file pass as a movie.
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            continue;
        }
        if (parameters->width > 0 && parameters->height > 0 &&
            av.avcodec_find_decoder(parameters->codec_id) != nullptr) {
            return true;
        }
    }
    return false;
}

// Opens `fd` with libavformat and looks at what it found.
bool probe(const internal::LibavApi& av, int fd, const std::string& name)
{
    // The callbacks get this local's address, so it has to outlive the I/O context, which is freed
    // before returning.
    int descriptor = fd;
    auto* buffer = static_cast<unsigned char*>(av.av_malloc(kReadBufferBytes));
    if (buffer == nullptr) {
        return false;
    }
    AVIOContext* io = av.avio_alloc_context(buffer, kReadBufferBytes, 0, &descriptor, readPacket, nullptr, seekTo);
    if (io == nullptr) {
        av.av_free(buffer);
        return false;
    }
    bool playable = false;
    AVFormatContext* context = av.avformat_alloc_context();
    if (context != nullptr) {
        // With pb set beforehand, libavformat reads through the callbacks and does not open the
        // name itself.
        context->pb = io;
        // On failure avformat_open_input frees the context itself; the custom reader stays ours.
        if (av.avformat_open_input(&context, name.c_str(), nullptr, nullptr) == 0) {
            playable = isQuickTimeFamily(context->iformat) && hasDecodableVideo(av, *context);
            av.avformat_close_input(&context);
        }
    }
    // Freed through io, not `buffer`, because libavformat may have replaced the buffer meanwhile;
    // avio_context_free does not release it.
    av.av_freep(static_cast<void*>(&io->buffer));
    av.avio_context_free(&io);
    return playable;
}

} // namespace

bool hasDirectPlaybackExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    // Taken as unsigned char because tolower is undefined for negative values, which non-ASCII
    // bytes can be.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return extension == ".mp4" || extension == ".m4v" || extension == ".mov";
}

bool isDirectlyPlayable(const std::filesystem::path& file)
{
    if (!hasDirectPlaybackExtension(file)) {
        return false;
    }
    const Result<internal::LibavApi>& av = internal::libav();
    if (!av) {
        return false;
    }
    static std::once_flag quiet;
    std::call_once(quiet, internal::silenceLibavLog);
    // Non-blocking, so that a FIFO cannot hang the open; the type is checked on the open descriptor.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return false;
    }
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    return probe(*av, fd.get(), file.string());
}

// Tells a library that failed to load apart from an unplayable file; isDirectlyPlayable answers
// false for both.
Status loadDirectPlaybackProbe()
{
    const Result<internal::LibavApi>& av = internal::libav();
    if (!av) {
        return Error{"DirectPlayback", 1, "Movie files cannot be checked for direct playback: " + av.error().message};
    }
    return {};
}

// `reply` is called unchecked, so it must not be empty.
void checkDirectlyPlayable(
    WorkerPool& workers, MainQueue& mainQueue, std::filesystem::path file, std::function<void(bool playable)> reply)
{
    postWorkThenReply(
        workers,
        mainQueue,
        [file = std::move(file)] { return isDirectlyPlayable(file); },
        [reply = std::move(reply)](bool playable) { reply(playable); });
}

} // namespace cvii::platform
