// Reads a stream's bitmap subtitle files from the streaming process: the track list, a track's index, a range of
// its cue file and its pictures, each one GET beside the stream's playlist on loopback HTTP, checked before use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "main/player/LibrarySubtitleRecords.h"
#include "platform/http/HttpTypes.h"

namespace cvii::player {

// Every protocol violation: domain "LibrarySubtitleReader", code 1. Transfer failures come as the HTTP layer's
// errors, undecodable records as the records' errors.
inline constexpr std::string_view kSubtitleReaderErrorDomain = "LibrarySubtitleReader";
inline constexpr int kSubtitleReaderInvalid = 1;

inline constexpr std::size_t kMaxSubtitleTracksBytes = 32 * 1024;
inline constexpr std::size_t kMaxSubtitleIndexBytes = 16 * 1024;
inline constexpr std::size_t kMaxSubtitlePictureBytes = 8 * 1024 * 1024;
// A transfer fails after this long without a byte, and after the whole limit in all.
inline constexpr std::chrono::seconds kSubtitleIdleLimit{3};
inline constexpr std::chrono::seconds kSubtitleTransferLimit{5};

// "<64 lower-case hexadecimal digits>.png" and nothing else: no other path can ride in a picture name.
bool isSubtitlePictureName(std::string_view name);

// The check of one answer to a request for `requestedUrl`: the answer came from that very address (not through a
// redirect), its status is 206 with a range and 200 without, its body is at most `limit` bytes, and with a range
// exactly upper − lower bytes. Fails with the reader's invalid error.
Status checkSubtitleResponse(
    const platform::HttpResponse& response,
    std::string_view requestedUrl,
    const std::optional<LibrarySubtitleByteRange>& range,
    std::size_t limit);

// A value: copy it freely. Every call blocks its (worker) thread for one transfer at the most and keeps no state,
// so a failed call can simply be repeated. Requests carry no cookies and follow no redirects; loopback requests
// never go through a proxy.
class LibrarySubtitleReader {
public:
    // `stream`: the stream's main playlist address, as the offer states it; every file name resolves against it.
    explicit LibrarySubtitleReader(std::string stream);

    const std::string& stream() const { return stream_; }

    // "pgs.json", at most 32,768 bytes.
    Result<LibrarySubtitleTracks> tracks(const std::atomic<bool>* cancelled = nullptr) const;
    // "pgs-<track>/index.json", at most 16,384 bytes.
    Result<LibrarySubtitleIndex> index(std::int64_t track, const std::atomic<bool>* cancelled = nullptr) const;
    // The cues in bytes lower..<upper of "pgs-<track>/intervals.ndjson" (asked for with "Range"). An empty range
    // answers no cues without a request; a range with lower above upper or below 0 is invalid.
    Result<std::vector<LibrarySubtitleDisplay>> closed(
        std::int64_t track, LibrarySubtitleByteRange range, const std::atomic<bool>* cancelled = nullptr) const;
    // The undecoded PNG "pgs-<track>/<name>", at most 8 MiB. A name that is not a picture name is invalid, and
    // nothing is asked.
    Result<std::string> image(
        std::int64_t track, std::string_view name, const std::atomic<bool>* cancelled = nullptr) const;

private:
    Result<std::string> data(
        const std::string& name,
        const std::optional<LibrarySubtitleByteRange>& range,
        std::size_t limit,
        const std::atomic<bool>* cancelled) const;

    std::string stream_;
};

} // namespace cvii::player
