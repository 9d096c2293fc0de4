/*
 * Fetches subtitle files over HTTP by names relative to the stream's address and decodes them,
 * except pictures, which are returned as raw bytes. The public calls choose a file name and a size
 * limit and go through data, which resolves the address, runs the transfer and lets
 * checkSubtitleResponse accept the answer before its body is handed on. A failure at any step goes
 * back to the caller as an error; nothing is retried here.
 */
#include "main/player/LibrarySubtitleReader.h"

#include <algorithm>

#include "platform/http/HttpTransfer.h"
#include "platform/http/Url.h"

namespace cvii::player {

namespace {

Error invalid(std::string message)
{
    return Error{std::string(kSubtitleReaderErrorDomain), kSubtitleReaderInvalid, std::move(message)};
}

std::string trackFolder(std::int64_t track)
{
    return "pgs-" + std::to_string(track) + "/";
}

} // namespace

bool isSubtitlePictureName(std::string_view name)
{
    constexpr std::string_view kExtension = ".png";
    // The exact length, 68 characters in all, is tested first, so the scan below can count on 64
    // characters before the extension.
    if (name.size() != 64 + kExtension.size() || !name.ends_with(kExtension)) {
        return false;
    }
    return std::all_of(
        name.begin(), name.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status checkSubtitleResponse(
    const platform::HttpResponse& response,
    std::string_view requestedUrl,
    const std::optional<LibrarySubtitleByteRange>& range,
    std::size_t limit)
{
    const std::string quoted = "“" + std::string(requestedUrl) + "”";
    if (response.url != requestedUrl) {
        return invalid("The answer to " + quoted + " came from another address.");
    }
    // A 200 in answer to a range request would carry the whole file instead of the piece, so it is
    // refused even though it is a success status.
    const int expected = range ? 206 : 200;
    if (response.status != expected) {
        return invalid(
            "The answer to " + quoted + " has status " + std::to_string(response.status) + ", not " +
            std::to_string(expected) + ".");
    }
    if (response.body.size() > limit) {
        return invalid("The answer to " + quoted + " is longer than " + std::to_string(limit) + " bytes.");
    }
    // The order of the bounds is tested first because the unsigned subtraction would wrap for a
    // reversed range. For 100..<250 the body must hold 150 bytes; a shorter one passes the limit
    // test above and fails here.
    if (range &&
        (range->upper < range->lower ||
         static_cast<std::uint64_t>(range->upper) - static_cast<std::uint64_t>(range->lower) != response.body.size())) {
        return invalid("The answer to " + quoted + " does not hold exactly the bytes asked for.");
    }
    return {};
}

LibrarySubtitleReader::LibrarySubtitleReader(std::string stream)
    : stream_(std::move(stream))
{
}

Result<std::string> LibrarySubtitleReader::data(
    const std::string& name,
    const std::optional<LibrarySubtitleByteRange>& range,
    std::size_t limit,
    const std::atomic<bool>* cancelled) const
{
    const auto base = platform::parseUrl(stream_);
    // An unreadable stream address and a name that does not resolve both leave url empty, so the
    // one test below covers them. The scheme is checked on the resolved address, since that is the
    // one requested.
    const auto url = base ? platform::resolveUrl(*base, name) : std::nullopt;
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
        return invalid("The subtitle file “" + name + "” has no address beside “" + stream_ + "”.");
    }
    platform::HttpRequest request;
    request.url = url->text;
    request.timeout = kSubtitleTransferLimit;
    if (range) {
        // An HTTP range includes its last byte, so 100..<250 is asked for as "bytes=100-249". An
        // empty range cannot be written this way, which is why closed answers it before calling
        // data.
        request.headers.push_back(
            {"Range", "bytes=" + std::to_string(range->lower) + "-" + std::to_string(range->upper - 1)});
    }
    platform::TransferOptions options;
    options.maxBodyBytes = limit;
    options.cancelled = cancelled;
    options.idleTimeout = kSubtitleIdleLimit;
    auto response = platform::performTransfer(request, options);
    if (!response) {
        // The client refuses an announced length over the limit and stops a body as soon as it passes it.
        if (response.error().domain == platform::kUrlErrorDomain &&
            response.error().code == platform::kUrlErrorDataLengthExceedsMaximum) {
            // Turned into the reader's own error, so an overlong file fails with the same domain
            // and code whether the client or the check below notices it.
            return invalid(response.error().message);
        }
        return std::move(response).error();
    }
    if (auto checked = checkSubtitleResponse(*response, url->text, range, limit); !checked) {
        return std::move(checked).error();
    }
    return std::move(response->body);
}

Result<LibrarySubtitleTracks> LibrarySubtitleReader::tracks(const std::atomic<bool>* cancelled) const
{
    auto bytes = data("pgs.json", std::nullopt, kMaxSubtitleTracksBytes, cancelled);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return decodeSubtitleTracks(*bytes);
}

Result<LibrarySubtitleIndex> LibrarySubtitleReader::index(std::int64_t track, const std::atomic<bool>* cancelled) const
{
    auto bytes = data(trackFolder(track) + "index.json", std::nullopt, kMaxSubtitleIndexBytes, cancelled);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return decodeSubtitleIndex(*bytes);
}

Result<std::vector<LibrarySubtitleDisplay>> LibrarySubtitleReader::closed(
    std::int64_t track, LibrarySubtitleByteRange range, const std::atomic<bool>* cancelled) const
{
    if (range.lower < 0 || range.upper < range.lower) {
        return invalid(
            "The cue range " + std::to_string(range.lower) + "..<" + std::to_string(range.upper) +
            " is not a range of a file.");
    }
    if (range.lower == range.upper) {
        return std::vector<LibrarySubtitleDisplay>();
    }
    // The length of the range also serves as the size limit, so a longer answer is refused. The
    // min below keeps it within size_t where that type is narrower than 64 bits.
    const std::uint64_t length = static_cast<std::uint64_t>(range.upper) - static_cast<std::uint64_t>(range.lower);
    auto bytes = data(
        trackFolder(track) + "intervals.ndjson",
        range,
        static_cast<std::size_t>(std::min<std::uint64_t>(length, SIZE_MAX)),
        cancelled);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return decodeSubtitleCues(*bytes);
}

Result<std::string> LibrarySubtitleReader::image(
    std::int64_t track, std::string_view name, const std::atomic<bool>* cancelled) const
{
    if (!isSubtitlePictureName(name)) {
        return invalid("“" + std::string(name) + "” is not the name of a subtitle picture.");
    }
    return data(trackFolder(track) + std::string(name), std::nullopt, kMaxSubtitlePictureBytes, cancelled);
}

} // namespace cvii::player
