// The player's requests to the streaming process: playhead reports and the playlist end check, against a real
// loopback server.
#include "main/player/LibraryStreamRequests.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/main/player/StreamAddresses.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/QueuePump.h"

namespace cvii::player {
namespace {

using test_fixture::kTokenPath;

// Checks the text rules first, playheadBody and playlistShowsEnd, and then the requests that rely
// on them over HTTP. In StreamServerTest a test registers its handlers, calls start(), which fills
// in streamURL, and pumps the main queue until the callback has run. streamPlaylistFinished asks
// the video playlist beside the stream playlist first and turns to movie.m3u8 only when that gives
// no answer; if neither decides, the result is false. This constant is the media playlist the
// tests share: it lists segments but has no end tag, so a test appends the tag to make it
// finished.
const std::string kSegments = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\nseg1.ts\n";

TEST(PlayheadReportTest, BodiesHaveThreeDecimalsAndTheStateWord)
{
    // The seconds are rounded, not cut: 3599.9996 becomes 3600.000. Zero still gets three
    // decimals, and large values are written without an exponent or grouping.
    const struct {
        double seconds;
        PlayheadState state;
        std::string body;
    } cases[] = {
        {754.25, PlayheadState::Playing, "754.250 playing"},
        {0, PlayheadState::Waiting, "0.000 waiting"},
        {3599.9996, PlayheadState::Paused, "3600.000 paused"},
        {1234567.891, PlayheadState::Playing, "1234567.891 playing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(playheadBody(c.seconds, c.state), c.body);
    }
}

TEST(PlaylistEndTest, OnlyAnExactEndTagLineInAMediaPlaylistCounts)
{
    // The answer has three states. True and false need a playlist that lists segments; a playlist
    // of variants gives no answer even with the end tag, and neither does empty text or text that
    // is not valid UTF-8, such as a lone 0xFF byte. Vertical tab, form feed, U+2028 and U+0085
    // separate lines too, but a space before or after the tag makes it a different line.
    const struct {
        std::string text;
        std::optional<bool> answer;
    } cases[] = {
        {kSegments + "#EXT-X-ENDLIST\n", true},
        {kSegments + "#EXT-X-ENDLIST", true},
        {"#EXTM3U\r\n#EXTINF:2.0,\r\nseg0.ts\r\n#EXT-X-ENDLIST\r\n", true},
        {kSegments + "\v#EXT-X-ENDLIST\f", true},
        {kSegments + "\xE2\x80\xA8#EXT-X-ENDLIST\xC2\x85", true},
        {kSegments + "#EXT-X-ENDLIST \n", false},
        {kSegments + " #EXT-X-ENDLIST\n", false},
        {kSegments + "#EXT-X-ENDLIST2\n", false},
        {kSegments, false},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ntrack-video.m3u8\n#EXT-X-ENDLIST\n", std::nullopt},
        {"", std::nullopt},
        {kSegments + "#EXT-X-ENDLIST\n\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(playlistShowsEnd(c.text), c.answer);
    }
}

// The session is declared last, so it is destroyed before the worker pool and the queue it was
// built from.
class StreamServerTest : public ::testing::Test {
protected:
    void start()
    {
        const auto started = server.start();
        ASSERT_TRUE(started) << started.error().message;
        streamURL = server.url(kTokenPath + "/movie.m3u8");
    }

    // Returns an optional so that a callback that never came stays distinct from an answer of
    // false. The answer arrives through the main queue, which moves only while it is pumped here.
    std::optional<bool> askFinished()
    {
        std::optional<bool> answer;
        streamPlaylistFinished(session, streamURL, [&](bool finished) { answer = finished; });
        EXPECT_TRUE(test::pumpUntil(queue, [&] { return answer.has_value(); }));
        return answer;
    }

    // Method and path of each recorded request, in the order of the server's record, so a test can
    // check which playlist was asked first and that no other was asked.
    std::vector<std::string> pathsAsked() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(request.method + " " + request.path);
        }
        return paths;
    }

    test::LoopbackHttpServer server;
    std::string streamURL;
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ThreadWorkerPool workers{2};
    platform::UrlSession session{workers, queue, kPlayheadSessionLimit};
};

TEST_F(StreamServerTest, AReportIsAPostOfTextToThePlayheadBesideThePlaylist)
{
    server.handle(
        "POST", kTokenPath + "/playhead", [](const test::HttpRequest&) { return test::HttpResponse::text(200, ""); });
    start();
    bool done = false;
    session.dataTask(playheadRequest(streamURL, 754.25, PlayheadState::Playing), 1024, [&](auto) { done = true; });
    ASSERT_TRUE(test::pumpUntil(queue, [&] { return done; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kTokenPath + "/playhead");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(requests[0].body, "754.250 playing");
    EXPECT_FALSE(requests[0].header("Cookie"));
}

TEST_F(StreamServerTest, TheVideoPlaylistDecidesWhenItListsSegments)
{
    // The two playlists disagree on purpose: this one has no end tag, the stream playlist has one.
    // An answer of false together with a single recorded request shows that the stream playlist
    // was not consulted.
    server.handle("GET", kTokenPath + "/track-video.m3u8", [](const test::HttpRequest&) {
        return test::HttpResponse::text(200, kSegments);
    });
    server.handle("GET", kTokenPath + "/movie.m3u8", [](const test::HttpRequest&) {
        return test::HttpResponse::text(200, kSegments + "#EXT-X-ENDLIST\n");
    });
    start();
    EXPECT_EQ(askFinished(), false);
    EXPECT_EQ(pathsAsked(), std::vector<std::string>{"GET " + kTokenPath + "/track-video.m3u8"});
}

TEST_F(StreamServerTest, AMissingOversizedOrRedirectedVideoPlaylistLeavesItToTheStreamPlaylist)
{
    int videoAnswers = 0;
    server.handle("GET", kTokenPath + "/track-video.m3u8", [&](const test::HttpRequest&) {
        // One failure for each round of the loop below: round 0 gets a 404, round 1 a redirect,
        // round 2 a body over the size limit.
        switch (videoAnswers++) {
        case 0:
            return test::HttpResponse::text(404, "missing");
        case 1: {
            test::HttpResponse moved = test::HttpResponse::text(302, "");
            moved.headers.emplace_back("Location", kTokenPath + "/movie.m3u8");
            return moved;
        }
        default:
            // The filler alone is kMaxPlaylistBytes long, so the whole body must exceed the limit
            // although it lists segments and carries the end tag.
            return test::HttpResponse::text(
                200, kSegments + std::string(kMaxPlaylistBytes, '#') + "\n#EXT-X-ENDLIST\n");
        }
    });
    server.handle("GET", kTokenPath + "/movie.m3u8", [](const test::HttpRequest&) {
        return test::HttpResponse::text(200, kSegments + "#EXT-X-ENDLIST\n");
    });
    start();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Without this the list would still hold the requests of earlier rounds, and the
        // comparison with exactly two paths would fail from the second round on.
        server.clearRequests();
        EXPECT_EQ(askFinished(), true);
        EXPECT_EQ(
            pathsAsked(),
            (std::vector<std::string>{"GET " + kTokenPath + "/track-video.m3u8", "GET " + kTokenPath + "/movie.m3u8"}));
    }
}

TEST_F(StreamServerTest, NoFinalAnswerCountsAsNotFinished)
{
    // This playlist names only a variant and no segments, so it cannot decide, and no handler is
    // registered for the video playlist.
    server.handle("GET", kTokenPath + "/movie.m3u8", [](const test::HttpRequest&) {
        return test::HttpResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ntrack-video.m3u8\n");
    });
    start();
    EXPECT_EQ(askFinished(), false);
    server.stop(); // a dead server
    // The address is still the old one, so the requests now fail in transport; the callback must
    // run all the same, with false.
    EXPECT_EQ(askFinished(), false);
}

} // namespace
} // namespace cvii::player
