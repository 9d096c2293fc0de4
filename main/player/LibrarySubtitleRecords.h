// The records of a stream's bitmap subtitles as the streaming process serves them beside its playlist: the track
// list ("pgs.json"), a track's progress index ("pgs-<n>/index.json") and its finished cues (one JSON object a line
// of "pgs-<n>/intervals.ndjson"), and the lookup of the cue on screen at a player time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "platform/player/MediaTime.h"

namespace cvii::player {

// Cue times count ticks of this clock.
inline constexpr std::int64_t kSubtitleTicksPerSecond = 90000;
// A cue file is followed up to this many bytes; an index that announces more stops the track.
inline constexpr std::int64_t kMaxSubtitleClosedBytes = 16 * 1024 * 1024;
// The track list's offset between player and cue times may be at most this far either way (40,000 seconds).
inline constexpr std::int64_t kMaxSubtitleOffsetTicks = 3'600'000'000;

// The bytes lower..<upper of a file.
struct LibrarySubtitleByteRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    friend bool operator==(const LibrarySubtitleByteRange&, const LibrarySubtitleByteRange&) = default;
};

// Errors of the records: domain "SubtitleRecord", code 1 for a document that is not JSON or not an object, code 2
// for a missing key or a value of the wrong type.
inline constexpr std::string_view kSubtitleRecordErrorDomain = "SubtitleRecord";

// One bitmap subtitle track of the list.
struct LibrarySubtitleTrack {
    std::int64_t index = 0; // its number in the file names ("pgs-<index>/…") and its identity
    std::optional<std::string> title;
    std::optional<std::string> language; // a language code, "und" for undetermined
    bool forced = false; // the whole track is forced subtitles
    bool available = false; // false: listed, but never shown

    // The menu title: the title when it is not empty; else the current locale's name of the language (the code
    // itself when the locale has none), unless the language is absent, empty or "und"; else "Subtitle track " and
    // index + 1 in decimal, computed wider than 64 bits (index 9223372036854775807 is "Subtitle track
    // 9223372036854775808").
    std::string name() const;

    friend bool operator==(const LibrarySubtitleTrack&, const LibrarySubtitleTrack&) = default;
};

// "pgs.json".
struct LibrarySubtitleTracks {
    std::vector<LibrarySubtitleTrack> tracks;
    std::optional<std::int64_t> videoOffsetTicks; // between the player's time and the cue times; absent is 0
};

// One picture of a cue, on the cue's canvas (y down).
struct LibrarySubtitleBitmap {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool force = false; // a forced subtitle
    std::string image; // the PNG's name in the track's folder: "<64 lower-case hex>.png" when well-formed

    friend bool operator==(const LibrarySubtitleBitmap&, const LibrarySubtitleBitmap&) = default;
};

// One cue: shown from `start` up to, not including, `end` (90 kHz ticks); a pending cue has no end yet.
struct LibrarySubtitleDisplay {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    std::int64_t width = 0; // the canvas the rectangles are placed on, stretched over the video
    std::int64_t height = 0;
    std::vector<LibrarySubtitleBitmap> rectangles; // empty: a cue that clears the screen

    friend bool operator==(const LibrarySubtitleDisplay&, const LibrarySubtitleDisplay&) = default;
};

// "pgs-<n>/index.json".
struct LibrarySubtitleIndex {
    std::string state; // "unavailable", "eof", "limited" or anything else (extraction goes on)
    std::int64_t closedBytes = 0; // the bytes of complete cue lines at the start of the cue file
    std::optional<LibrarySubtitleDisplay> pending;

    // "eof" or "limited": nothing more will come.
    bool isComplete() const { return state == "eof" || state == "limited"; }
    bool isUnavailable() const { return state == "unavailable"; }
};

// Decoders. Keys other than the listed ones are ignored; optional keys may be absent or null.
Result<LibrarySubtitleTracks> decodeSubtitleTracks(std::string_view text);
Result<LibrarySubtitleIndex> decodeSubtitleIndex(std::string_view text);
Result<LibrarySubtitleDisplay> decodeSubtitleDisplay(std::string_view text);
// The cue lines of a piece of the cue file: split at every line feed, empty pieces dropped, each one cue, in file
// order. One line that does not decode fails the whole piece.
Result<std::vector<LibrarySubtitleDisplay>> decodeSubtitleCues(std::string_view bytes);

// A player time as a cue time: the rational time floored to 90 kHz ticks in integer arithmetic (a double would
// miss the start tick of a cue), less `offset`. Nothing for a time that is not numeric or does not fit.
std::optional<std::int64_t> subtitleCueTicks(const platform::MediaTime& time, std::int64_t offset);

// The offset of a track list as the cue list takes it: absent is 0; nothing when it lies beyond
// kMaxSubtitleOffsetTicks either way (the subtitles stay off).
std::optional<std::int64_t> usableSubtitleOffset(const LibrarySubtitleTracks& tracks);

// The cues of one attached track, as far as they have been read.
struct LibrarySubtitleCueList {
    std::vector<LibrarySubtitleDisplay> closed; // finished cues in file order (ascending start)
    std::optional<LibrarySubtitleDisplay> pending;
    std::int64_t offset = 0;
    std::int64_t received = 0; // bytes of the cue file taken in so far

    // What an index read asks of the poll loop: the range of new complete cue lines to read (received..<
    // closedBytes, empty when nothing is new), or nothing when the track must stop: its state is "unavailable",
    // or "closedBytes" shrank below what was taken in or passes kMaxSubtitleClosedBytes.
    std::optional<LibrarySubtitleByteRange> rangeToRead(const LibrarySubtitleIndex& index) const;
    // Takes in the cues read for `index`'s range: appended in file order, `received` moved to its "closedBytes",
    // the pending cue replaced by its own.
    void take(const LibrarySubtitleIndex& index, std::vector<LibrarySubtitleDisplay> cues);

    // The cue on screen at cue time `ticks`: the pending cue when it has started; else the last finished cue that
    // starts at or before `ticks`, when `ticks` is before its end (cues are half-open, and an earlier cue that
    // overlaps is never considered). Nothing otherwise.
    const LibrarySubtitleDisplay* cueAtTicks(std::int64_t ticks) const;
    // The same at a player time (subtitleCueTicks with `offset`).
    const LibrarySubtitleDisplay* cueAt(const platform::MediaTime& time) const;
};

} // namespace cvii::player
