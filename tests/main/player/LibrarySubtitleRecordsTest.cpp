// The bitmap subtitle records: the track list and its names, the index, cue lines, cue times in 90 kHz ticks and
// the lookup of the cue on screen.
#include "main/player/LibrarySubtitleRecords.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace cvii::player {
namespace {

using platform::MediaTime;

// Checks the decoding of the JSON records and the arithmetic built on them, with no server
// involved. The tests cover the steps of following a track: the track list supplies the time
// offset, an index read yields the byte range still to fetch, and the cue lines decoded from it go
// into LibrarySubtitleCueList through take(). That list then answers which cue is on screen, by
// tick or by player time. Its `received`, `closed`, `pending` and `offset` are the state these
// steps share, and the tests also set them directly.
LibrarySubtitleDisplay cue(std::int64_t start, std::optional<std::int64_t> end)
{
    LibrarySubtitleDisplay display;
    display.start = start;
    display.end = end;
    display.width = 1920;
    display.height = 1080;
    return display;
}

TEST(LibrarySubtitleRecordsTest, DecodesTheTrackListWithItsOptionalKeys)
{
    // The second track has a null title and no language key at all; both must come out as nullopt.
    const auto list = decodeSubtitleTracks(
        R"({"tracks":[{"index":0,"title":"Director","language":"en","forced":false,"available":true},
                      {"index":3,"title":null,"forced":true,"available":false}],"videoOffsetTicks":-900})");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->tracks.size(), 2u);
    EXPECT_EQ(list->tracks[0], (LibrarySubtitleTrack{0, std::string("Director"), std::string("en"), false, true}));
    EXPECT_EQ(list->tracks[1], (LibrarySubtitleTrack{3, std::nullopt, std::nullopt, true, false}));
    EXPECT_EQ(list->videoOffsetTicks, -900);
    const auto bare = decodeSubtitleTracks(R"({"tracks":[]})");
    ASSERT_TRUE(bare);
    // A missing offset stays distinct from 0 here. It is usableSubtitleOffset that turns it into
    // 0.
    EXPECT_FALSE(bare->videoOffsetTicks);

    // Each text is valid JSON with one thing wrong, and that fails the whole list. 1e3 is refused
    // although its value is whole, and 9223372036854775808 is one more than a signed 64-bit
    // integer holds.
    for (const std::string text : {
             R"({"tracks":[{"index":0,"forced":false}]})", // no "available"
             R"({"tracks":[{"index":"0","forced":false,"available":true}]})",
             R"({"tracks":[{"index":1.5,"forced":false,"available":true}]})",
             R"({"tracks":[{"index":0,"title":7,"forced":false,"available":true}]})",
             R"({"tracks":{}})",
             R"({"tracks":[],"videoOffsetTicks":1e3})",
             R"({"tracks":[],"videoOffsetTicks":9223372036854775808})",
             R"([])",
         }) {
        EXPECT_FALSE(decodeSubtitleTracks(text)) << text;
    }
}

TEST(LibrarySubtitleRecordsTest, TrackNames)
{
    // Language names depend on ICU's default locale, so it is fixed for this test; "French" would
    // otherwise vary with the machine's settings.
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    struct Case {
        LibrarySubtitleTrack track;
        std::string name;
    };
    // The number shown is the index plus one, which for this index no longer fits a signed 64-bit
    // integer. The name must still come out right, not negative.
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    // The order of choice is a title that is not empty, then a language that is neither empty nor
    // "und", then the track's number counted from 1, so index 2 reads "Subtitle track 3".
    const std::vector<Case> cases = {
        {{2, std::nullopt, std::string("und"), false, true}, "Subtitle track 3"},
        {{0, std::nullopt, std::nullopt, false, true}, "Subtitle track 1"},
        {{2, std::string(""), std::string("und"), false, true}, "Subtitle track 3"},
        {{2, std::nullopt, std::string(""), false, true}, "Subtitle track 3"}, // an empty language: as if none
        {{2, std::string(""), std::string(""), false, true}, "Subtitle track 3"},
        {{2, std::nullopt, std::string("en"), false, true}, "English"},
        {{2, std::nullopt, std::string("fr"), false, true}, "French"},
        {{2, std::nullopt, std::string("qqz"), false, true}, "qqz"}, // no name known: the code itself
        {{2, std::string("Commentary"), std::string("en"), false, true}, "Commentary"},
        {{kLast, std::nullopt, std::nullopt, false, true}, "Subtitle track 9223372036854775808"},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop run on after a mismatch, so the locale is still restored below.
        EXPECT_EQ(c.track.name(), c.name);
    }
    // The default locale belongs to the whole process and would otherwise carry over into later
    // tests.
    icu::Locale::setDefault(before, status);
}

TEST(LibrarySubtitleRecordsTest, DecodesTheIndexAndItsPendingCue)
{
    // The decoder takes "a.png" as it stands, although isSubtitlePictureName would refuse it:
    // names are checked when a picture is requested, not here.
    const auto index = decodeSubtitleIndex(
        R"({"state":"running","closedBytes":512,"pending":{"start":900,"width":720,"height":480,
            "rectangles":[{"x":10,"y":400,"width":300,"height":40,"force":true,"image":"a.png"}]}})");
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->state, "running");
    EXPECT_EQ(index->closedBytes, 512);
    ASSERT_TRUE(index->pending);
    // A pending cue has started but its end is not known yet, so the record has no "end" and still
    // decodes.
    EXPECT_FALSE(index->pending->end);
    ASSERT_EQ(index->pending->rectangles.size(), 1u);
    EXPECT_EQ(index->pending->rectangles[0], (LibrarySubtitleBitmap{10, 400, 300, 40, true, "a.png"}));
    EXPECT_FALSE(index->isComplete());

    const auto eof = decodeSubtitleIndex(R"({"state":"eof","closedBytes":0,"pending":null})");
    ASSERT_TRUE(eof);
    EXPECT_TRUE(eof->isComplete());
    EXPECT_FALSE(eof->pending);
    // "limited" counts as complete just as "eof" does: for both, no further cues are to be waited
    // for.
    EXPECT_TRUE(decodeSubtitleIndex(R"({"state":"limited","closedBytes":0})")->isComplete());
    EXPECT_TRUE(decodeSubtitleIndex(R"({"state":"unavailable","closedBytes":0})")->isUnavailable());
    EXPECT_FALSE(decodeSubtitleIndex(R"({"state":"eof"})"));
    // A pending cue that lacks its required keys fails the whole index; it is not treated as
    // absent.
    EXPECT_FALSE(decodeSubtitleIndex(R"({"state":"eof","closedBytes":0,"pending":{"start":1}})"));
}

TEST(LibrarySubtitleRecordsTest, CueLinesSplitAtLineFeedsAndOneBadLineFailsThemAll)
{
    const std::string first = R"({"start":0,"end":90,"width":1,"height":1,"rectangles":[]})";
    const std::string second = R"({"start":90,"end":180,"width":1,"height":1,"rectangles":[]})";
    // The doubled line feed leaves an empty line, which is skipped, as is whatever follows the
    // last line feed.
    const auto cues = decodeSubtitleCues(first + "\n\n" + second + "\n");
    ASSERT_TRUE(cues);
    ASSERT_EQ(cues->size(), 2u);
    EXPECT_EQ((*cues)[1].start, 90);
    // No text is a success with no cues, not an error.
    EXPECT_TRUE(decodeSubtitleCues("")->empty());
    // The bad line stands between two good ones, and neither of those is returned.
    EXPECT_FALSE(decodeSubtitleCues(first + "\n{\"start\":\n" + second + "\n"));
}

TEST(LibrarySubtitleRecordsTest, CueTimesAreTheRationalTimeFlooredTo90kHz)
{
    // The expected tick is floor(value × 90000 / timescale) − offset. For 5/1 with offset 900 that
    // is 450000 − 900 = 449100. Rounding toward zero would turn −1/7 into −12857 instead of
    // −12858.
    struct Case {
        MediaTime time;
        std::int64_t offset;
        std::optional<std::int64_t> ticks;
    };
    // Over a timescale of 1 the ticks do not fit 64 bits, so there is no result. Over 1000000000
    // they do fit, though value × 90000 on its own overflows; the expected value is therefore put
    // together from whole seconds and the remainder.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        // 988/24000 s is exactly 3705 ticks; seconds as a double times 90,000 give 3704.9999999999995.
        {MediaTime::make(988, 24000), 0, 3705},
        {MediaTime::make(1001, 30000), 0, 3003},
        {MediaTime::make(1, 3), 0, 30000},
        {MediaTime::make(2, 3), 0, 60000},
        {MediaTime::make(1, 7), 0, 12857}, // 12857.14…
        {MediaTime::make(-1, 7), 0, -12858}, // floored toward negative infinity
        {MediaTime::make(5, 1), 900, 449100},
        {MediaTime::make(5, 1), -900, 450900},
        {MediaTime::make(kMax, 1), 0, std::nullopt},
        {MediaTime::make(kMax, 1000000000), 0, (kMax / 1000000000) * 90000 + (kMax % 1000000000) * 90000 / 1000000000},
        {MediaTime::invalid(), 0, std::nullopt},
        {MediaTime::indefinite(), 0, std::nullopt},
        {MediaTime::positiveInfinity(), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time.value()) + "/" + std::to_string(c.time.timescale()));
        EXPECT_EQ(subtitleCueTicks(c.time, c.offset), c.ticks);
    }
}

TEST(LibrarySubtitleRecordsTest, TheCueOnScreenIsTheLastToStartAndOnlyWhileItLasts)
{
    LibrarySubtitleCueList list;
    // The cue 3500–4000 lies inside 3000–5000, and the one at 6000 has no end. These two are the
    // awkward cases for the lookup.
    list.closed = {cue(1000, 2000), cue(3000, 5000), cue(3500, 4000), cue(6000, std::nullopt), cue(7000, 8000)};
    struct Case {
        std::int64_t ticks;
        std::optional<std::int64_t> start; // of the cue shown
    };
    // At 4000 the last cue to have started is 3500–4000. Its end is exclusive, so nothing is
    // shown, even though 3000–5000 still covers that tick.
    const std::vector<Case> cases = {
        {999, std::nullopt}, // one tick before the start
        {1000, 1000}, // the start itself
        {1999, 1000},
        {2000, std::nullopt}, // the end tick is no longer shown
        {3499, 3000},
        {3500, 3500},
        {4000, std::nullopt}, // the latest start has ended: the earlier, longer cue is not considered
        {6500, std::nullopt}, // a finished cue without an end
        {7000, 7000},
        {9000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        const LibrarySubtitleDisplay* shown = list.cueAtTicks(c.ticks);
        // Compares presence first and leaves the test on a mismatch, so neither the pointer nor
        // the optional is read while empty.
        ASSERT_EQ(shown != nullptr, c.start.has_value());
        if (shown != nullptr) {
            EXPECT_EQ(shown->start, *c.start);
        }
    }
    // A pending cue that has started wins over a finished cue covering the same time.
    list.pending = cue(1500, std::nullopt);
    // At 1499 the pending cue has not started, so the finished cue 1000–2000 still shows.
    EXPECT_EQ(list.cueAtTicks(1499)->start, 1000);
    EXPECT_EQ(list.cueAtTicks(1500)->start, 1500);
    // Without an end the pending cue stays up for as long as it is pending, whereas a finished cue
    // without an end is never shown.
    EXPECT_EQ(list.cueAtTicks(9000)->start, 1500);
    // Through a player time and the offset: 1/90 s after a 90-tick offset is tick 1000 + 90 − 90.
    list.pending.reset();
    list.offset = 90;
    EXPECT_EQ(list.cueAt(MediaTime::make(1090, 90000))->start, 1000);
    // 1089 − 90 = 999, one tick before the first cue starts.
    EXPECT_EQ(list.cueAt(MediaTime::make(1089, 90000)), nullptr);
    EXPECT_EQ(list.cueAt(MediaTime::invalid()), nullptr);
    EXPECT_EQ(LibrarySubtitleCueList{}.cueAtTicks(0), nullptr);
}

TEST(LibrarySubtitleRecordsTest, AnIndexReadAsksForTheNewLinesOrStopsTheTrack)
{
    LibrarySubtitleCueList list;
    // The number of bytes of the cue file already taken in, and so the start of the next range.
    list.received = 1000;
    const auto index = [](std::string state, std::int64_t closedBytes) {
        LibrarySubtitleIndex read;
        read.state = std::move(state);
        read.closedBytes = closedBytes;
        return read;
    };
    struct Case {
        LibrarySubtitleIndex index;
        std::optional<LibrarySubtitleByteRange> range;
    };
    // nullopt stops the track, while {1000, 1000} is a valid empty range, which the reader's
    // closed() answers without a request. The file may grow to 16777216 bytes (16 × 1024 × 1024);
    // one byte more stops the track.
    const std::vector<Case> cases = {
        {index("running", 1500), LibrarySubtitleByteRange{1000, 1500}},
        {index("running", 1000), LibrarySubtitleByteRange{1000, 1000}}, // nothing new: no request
        {index("eof", 16777216), LibrarySubtitleByteRange{1000, 16777216}},
        {index("limited", 16777217), std::nullopt},
        {index("running", 999), std::nullopt}, // shrank below what was taken in
        {index("unavailable", 1500), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index.state + " " + std::to_string(c.index.closedBytes));
        EXPECT_EQ(list.rangeToRead(c.index), c.range);
    }

    LibrarySubtitleIndex read = index("running", 1500);
    read.pending = cue(500, std::nullopt);
    // take() moves `received` on to the index's closedBytes, so the cues passed in must be those
    // of the range that this same index called for. Otherwise lines would be skipped or read
    // twice.
    list.take(read, {cue(0, 90), cue(90, 180)});
    EXPECT_EQ(list.received, 1500);
    EXPECT_EQ(list.closed.size(), 2u);
    ASSERT_TRUE(list.pending);
    list.take(index("running", 1600), {cue(200, 300)});
    EXPECT_EQ(list.closed.back().start, 200);
    // The second index has no pending cue, so the earlier one is dropped. Left in place, it would
    // go on winning over finished cues in cueAtTicks.
    EXPECT_FALSE(list.pending);
}

TEST(LibrarySubtitleRecordsTest, TheOffsetMayBeFortyThousandSecondsEitherWay)
{
    const auto offset = [](std::optional<std::int64_t> ticks) {
        LibrarySubtitleTracks tracks;
        tracks.videoOffsetTicks = ticks;
        return usableSubtitleOffset(tracks);
    };
    // A track list without an offset is usable and means 0.
    EXPECT_EQ(offset(std::nullopt), 0);
    // 40000 s × 90000 ticks = 3600000000, and the limit itself is allowed. The number is too large
    // for 32 bits signed.
    EXPECT_EQ(offset(3600000000), 3600000000);
    EXPECT_EQ(offset(-3600000000), -3600000000);
    // One tick beyond the limit yields no offset at all; it is not clamped to the nearest allowed
    // value.
    EXPECT_FALSE(offset(3600000001));
    EXPECT_FALSE(offset(-3600000001));
}

} // namespace
} // namespace cvii::player
