// The engine's streaming process speaks through one offer line and a handful of loopback addresses: this file holds
// the offer record, the rules by which an offer is accepted, and the addresses derived from an accepted stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::player {

// The one-line JSON object the streaming process prints once its stream can be played. Times are movie seconds;
// stream time 0 lies at `origin`.
struct LibraryStreamOffer {
    std::string url; // "url": the HLS playlist the player opens
    std::optional<double> duration; // "duration": where the movie ends; absent (or null) when not known
    double origin = 0; // "origin": the movie time at stream time 0
    std::optional<std::vector<double>> chapters; // "chapters": chapter starts; absent (or null) for none

    friend bool operator==(const LibraryStreamOffer&, const LibraryStreamOffer&) = default;
};

// The offer line holds at most this many bytes before its newline.
inline constexpr std::size_t kMaxOfferLineBytes = 16383;

// Decodes an offer line (without its newline). Nothing when it is not one JSON object, "url" is not a string,
// "origin" is missing or not a number, "duration" is neither a number nor null, or "chapters" is neither an array
// of numbers nor null. Integers and decimals are both numbers; other keys are ignored. Acceptance is a separate
// step (streamURL).
std::optional<LibraryStreamOffer> decodeLibraryStreamOffer(std::string_view line);

// The accepted stream address of `offer`, or nothing when its times or its address break the rules: the origin
// must be finite and not negative; a duration, when given, finite and greater than the origin, and without one the
// origin must be exactly 0; and the address must pass libraryPlaybackStreamURL.
std::optional<std::string> streamURL(const LibraryStreamOffer& offer);

// The address check on its own. Accepts only "http://127.0.0.1:<port>/<token>/movie.m3u8" with a port from 1 to
// 65535 other than the engine's dashboard port 8778, a token of 24 to 128 letters, digits, "_" or "-", and no user,
// password, query or fragment (an empty "?" or "#" counts). Returns the address rebuilt from its parts (a port
// written with leading zeros loses them).
std::optional<std::string> libraryPlaybackStreamURL(std::string_view text);

// An accepted stream address with its last path component replaced by `name` ("track-video.m3u8", "playhead"):
// every other request to the streaming process goes to the stream's own folder, never to another server.
std::string libraryStreamAddress(std::string_view streamURL, std::string_view name);

// The movie time given to the streaming process after "--seek": the shortest decimal text that reads back as the
// same double, always with a fractional part ("0.0", "5400.0", "1234.56"), in exponent form below 0.0001 and from
// 1e16 on ("1e-05", "1e+16").
std::string librarySeekText(double seconds);

} // namespace cvii::player
