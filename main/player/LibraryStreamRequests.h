// The player's own requests to the streaming process: playhead reports and the check whether the stream's playlist
// has ended. Both go to the stream's folder on 127.0.0.1 through the player's short-lived session, never elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"
#include "platform/http/UrlSession.h"

namespace cvii::player {

// The player's session to the streaming process: no request takes longer than this. (The session keeps no
// cookies.)
inline constexpr std::chrono::seconds kPlayheadSessionLimit{2};
// A playlist body longer than this does not count as an answer.
inline constexpr std::size_t kMaxPlaylistBytes = 4 * 1024 * 1024;

// The state word of a playhead report.
enum class PlayheadState {
    Playing, // playback wanted and time moves
    Waiting, // playback wanted, but the player buffers or waits to play
    Paused, // playback not wanted
};
// "playing", "waiting" or "paused".
std::string_view playheadStateWord(PlayheadState state);

// The body of a report: the stream-local position with exactly three decimals, a space and the state word
// ("754.250 playing").
std::string playheadBody(double streamSeconds, PlayheadState state);

// The report as a request: a POST of playheadBody, "Content-Type: text/plain", to the "playhead" address beside
// the accepted stream address `streamURL`.
platform::HttpRequest playheadRequest(std::string_view streamURL, double streamSeconds, PlayheadState state);

// What one playlist text says about the end of the stream: nothing when it holds no "#EXTINF:" (it is not a media
// playlist, ask the next one); otherwise whether one of its lines is exactly "#EXT-X-ENDLIST" (lines split at every
// kind of line break, empty lines dropped, no trimming). Text that is not UTF-8 says nothing.
std::optional<bool> playlistShowsEnd(std::string_view text);

// Asks the streaming process whether its stream is complete: the video playlist ("track-video.m3u8") first, then
// the stream's own playlist, each a GET through `session` (bodies over kMaxPlaylistBytes, redirects, other
// statuses and failed requests go on to the next). `done` gets, on the main queue, the first final answer, else
// false. Main thread.
void streamPlaylistFinished(
    platform::UrlSession& session, const std::string& streamURL, std::function<void(bool finished)> done);

} // namespace cvii::player
