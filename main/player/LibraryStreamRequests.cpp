/*
 * Builds playhead reports for the streaming process and finds out whether its stream is complete.
 * A report is assembled as a request and returned, not sent. The completeness check fetches one
 * playlist after another, each next request starting from the previous one's answer, until
 * playlistShowsEnd gives a verdict. These steps share the address list and the callback, but hold
 * the session by reference, so it must outlive the whole chain.
 */
#include "main/player/LibraryStreamRequests.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Utf8.h"
#include "main/player/LibraryStreamOffer.h"

namespace cvii::player {

namespace {

constexpr std::string_view kMediaSegmentTag = "#EXTINF:";
constexpr std::string_view kEndListTag = "#EXT-X-ENDLIST";

// The length of the line break at `i`, 0 when there is none: LF, CR, CR LF, VT, FF, NEL (U+0085), LS (U+2028) and
// PS (U+2029).
std::size_t lineBreakAt(std::string_view text, std::size_t i)
{
    const char c = text[i];
    if (c == '\n' || c == '\v' || c == '\f') {
        return 1;
    }
    if (c == '\r') {
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    }
    // The sequences below begin with UTF-8 lead bytes, so in text already checked as UTF-8 they
    // cannot match in the middle of another character, although the caller steps byte by byte.
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC2\x85")) {
        return 2;
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        return 3;
    }
    return 0;
}

// Asks the candidates from `index` on, one after the other.
void askFrom(
    platform::UrlSession& session,
    std::shared_ptr<const std::vector<std::string>> candidates,
    std::size_t index,
    std::shared_ptr<std::function<void(bool)>> done)
{
    // The list is used up without a verdict. The answer false therefore also covers a process that
    // could not be reached.
    if (index >= candidates->size()) {
        (*done)(false);
        return;
    }
    platform::HttpRequest request;
    request.url = (*candidates)[index];
    request.timeout = kPlayheadSessionLimit;
    session.dataTask(
        std::move(request),
        kMaxPlaylistBytes,
        [&session, candidates, index, done](Result<platform::HttpResponse> answer) {
            if (answer && answer->status == 200) {
                // A playlist with segments but no end tag gives false, and that is final too; an
                // empty result moves on to the next address.
                if (const auto ended = playlistShowsEnd(answer->body)) {
                    (*done)(*ended);
                    return;
                }
            }
            askFrom(session, candidates, index + 1, done);
        });
}

} // namespace

std::string_view playheadStateWord(PlayheadState state)
{
    switch (state) {
    case PlayheadState::Playing:
        return "playing";
    case PlayheadState::Waiting:
        return "waiting";
    case PlayheadState::Paused:
        return "paused";
    }
    return "paused";
}

std::string playheadBody(double streamSeconds, PlayheadState state)
{
    // Three decimals with a point whatever the process's locale says, and no grouping.
    std::array<char, 400> number{};
    const auto written =
        std::to_chars(number.data(), number.data() + number.size(), streamSeconds, std::chars_format::fixed, 3);
    // to_chars writes no terminating zero, so its end pointer sets the length. 0.5 while paused
    // becomes "0.500 paused".
    std::string body(number.data(), written.ec == std::errc() ? written.ptr : number.data());
    body += ' ';
    body += playheadStateWord(state);
    return body;
}

platform::HttpRequest playheadRequest(std::string_view streamURL, double streamSeconds, PlayheadState state)
{
    platform::HttpRequest request;
    request.url = libraryStreamAddress(streamURL, "playhead");
    request.timeout = std::chrono::seconds(60); // the session's 2-second limit is what bounds it
    request.headers = {{"Content-Type", "text/plain"}};
    request.body = playheadBody(streamSeconds, state);
    return request;
}

std::optional<bool> playlistShowsEnd(std::string_view text)
{
    if (!isValidUtf8(text) || text.find(kMediaSegmentTag) == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = 0;
    // Goes one step past the last byte and treats the end of the text as a break, so a last line
    // without a newline is compared too: in "#EXTINF:4,\n#EXT-X-ENDLIST" (25 bytes) the tag starts
    // at 11 and is matched at i = 25.
    for (std::size_t i = 0; i <= text.size();) {
        const std::size_t breakLength = i < text.size() ? lineBreakAt(text, i) : 1;
        if (breakLength == 0) {
            ++i;
            continue;
        }
        if (text.substr(start, i - start) == kEndListTag) {
            return true;
        }
        i += breakLength;
        start = i;
    }
    return false;
}

void streamPlaylistFinished(
    platform::UrlSession& session, const std::string& streamURL, std::function<void(bool finished)> done)
{
    auto candidates = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{libraryStreamAddress(streamURL, "track-video.m3u8"), streamURL});
    askFrom(session, std::move(candidates), 0, std::make_shared<std::function<void(bool)>>(std::move(done)));
}

} // namespace cvii::player
