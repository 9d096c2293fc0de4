// The offer line of the streaming process, its acceptance, the stream address check and the "--seek" text.
#include "main/player/LibraryStreamOffer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/main/player/StreamAddresses.h"

namespace cvii::player {
namespace {

using test_fixture::kOfferedStream;
using test_fixture::kStreamToken;

// Follows an offer line on its way to the player: decodeLibraryStreamOffer turns the JSON text
// into an optional offer, and streamURL then gives the address to play only when both the address
// and the times are acceptable. Decoding and acceptance are separate steps, so a line may decode
// and still be refused. offerWith builds the test lines by putting the given members after a fixed
// url member; empty members add no comma, which keeps the object valid JSON. The later tests check
// the address rule alone, the addresses derived from an accepted stream, and the text form of a
// position in seconds.
std::string offerWith(const std::string& members)
{
    return R"({"url":")" + kOfferedStream + R"(")" + (members.empty() ? "" : "," + members) + "}";
}

TEST(LibraryStreamOfferTest, DecodesTheOfferAndAcceptsOnlyConsistentTimes)
{
    // A missing or wrongly typed url or origin stops the decoding, while a null duration or
    // chapter list counts as absent. Without a duration only origin 0 is accepted, so 12.5 alone
    // is refused and -0.0, which compares equal to 0, passes. With a duration the origin must not
    // be negative and must lie below it: 12 of 7200 passes, 600 of 600 does not.
    const struct {
        std::string line;
        bool decodes;
        bool accepted;
    } cases[] = {
        {offerWith(R"("origin":0,"duration":7200.5,"chapters":[0,600.5])"), true, true},
        {offerWith(R"("origin":12,"duration":7200,"extra":{"ignored":true})"), true, true},
        {offerWith(R"("origin":0,"duration":null,"chapters":null)"), true, true},
        {offerWith(R"("origin":0)"), true, true},
        {offerWith(R"("origin":-0.0)"), true, true},
        {offerWith(R"("origin":12.5,"duration":null)"), true, false},
        {offerWith(R"("origin":12.5)"), true, false},
        {offerWith(R"("origin":600,"duration":600)"), true, false},
        {offerWith(R"("origin":-1,"duration":600)"), true, false},
        {offerWith(R"("duration":600)"), false, false},
        {offerWith(R"("origin":"0")"), false, false},
        {offerWith(R"("origin":true)"), false, false},
        {offerWith(R"("origin":0,"duration":"600")"), false, false},
        {offerWith(R"("origin":0,"chapters":[0,"1"])"), false, false},
        {offerWith(R"("origin":0,"chapters":5)"), false, false},
        {R"({"url":5,"origin":0})", false, false},
        {R"({"origin":0})", false, false},
        {R"([1,2])", false, false},
        {offerWith(R"("origin":0)") + " trailing", false, false},
        {R"({"url":"http://127.0.0.1:49152/short/movie.m3u8","origin":0})", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto offer = decodeLibraryStreamOffer(c.line);
        ASSERT_EQ(offer.has_value(), c.decodes);
        if (offer) {
            // Acceptance is asked only of an offer that decoded, so the accepted column has no
            // effect in the rows that do not decode.
            EXPECT_EQ(streamURL(*offer).has_value(), c.accepted);
        }
    }
}

TEST(LibraryStreamOfferTest, KeepsTheOfferedValues)
{
    const auto offer = decodeLibraryStreamOffer(offerWith(R"("origin":90,"duration":5400,"chapters":[0,1234.56])"));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->url, kOfferedStream);
    EXPECT_EQ(offer->origin, 90.0);
    EXPECT_EQ(offer->duration, 5400.0);
    EXPECT_EQ(offer->chapters, (std::vector<double>{0, 1234.56}));
    EXPECT_EQ(streamURL(*offer), kOfferedStream);
}

TEST(LibraryStreamOfferTest, TimesThatAreNotFiniteAreRefused)
{
    // Built by hand because JSON has no literal for infinity or NaN, so such times cannot come
    // from a decoded test line.
    LibraryStreamOffer offer{kOfferedStream, std::numeric_limits<double>::infinity(), 0, std::nullopt};
    EXPECT_FALSE(streamURL(offer));
    // Both times are replaced, so the second refusal can only come from the NaN origin. Ordered
    // comparisons with NaN are false, so a plain range check that looks for values too low or too
    // high would let it through.
    offer.duration = 100;
    offer.origin = std::nan("");
    EXPECT_FALSE(streamURL(offer));
}

TEST(LibraryStreamOfferTest, OnlyLoopbackStreamAddressesOfTheExpectedShapeAreAccepted)
{
    // The longest token accepted; one more character is refused below. At the other end 24
    // characters pass and 23 do not.
    const std::string token128(128, 'a');
    // An accepted address comes back in normal form rather than as typed: port 08080 returns as
    // 8080. Scheme and host must match exactly, so localhost and upper-case HTTP are refused. The
    // port must be written out, in digits only, from 1 to 65535. Even an empty query or fragment,
    // a bare "?" or "#", is enough for a refusal.
    const struct {
        std::string address;
        std::optional<std::string> accepted;
    } cases[] = {
        {kOfferedStream, kOfferedStream},
        {"http://127.0.0.1:1/" + token128 + "/movie.m3u8", "http://127.0.0.1:1/" + token128 + "/movie.m3u8"},
        {"http://127.0.0.1:65535/A-Z_0-9a-z-_0123456789ab/movie.m3u8",
         "http://127.0.0.1:65535/A-Z_0-9a-z-_0123456789ab/movie.m3u8"},
        {"http://127.0.0.1:08080/" + kStreamToken + "/movie.m3u8",
         "http://127.0.0.1:8080/" + kStreamToken + "/movie.m3u8"},
        {"http://localhost:49152/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"https://127.0.0.1:49152/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"HTTP://127.0.0.1:49152/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://127.0.0.1/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://127.0.0.1:/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://127.0.0.1:0/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://127.0.0.1:65536/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://127.0.0.1:8778/" + kStreamToken + "/movie.m3u8", std::nullopt}, // the dashboard server
        {"http://127.0.0.1:+80/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://user@127.0.0.1:49152/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://user:pw@127.0.0.1:49152/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {kOfferedStream + "?", std::nullopt},
        {kOfferedStream + "#", std::nullopt},
        {kOfferedStream + "?a=1", std::nullopt},
        {"http://127.0.0.1:49152/" + kStreamToken.substr(1) + "/movie.m3u8", std::nullopt}, // 23 characters
        {"http://127.0.0.1:49152/" + token128 + "a/movie.m3u8", std::nullopt}, // 129 characters
        {"http://127.0.0.1:49152/abcdefghijklmnopqrstuvw%/movie.m3u8", std::nullopt},
        {"http://127.0.0.1:49152/abcdefghijklmnopqrstuvw./movie.m3u8", std::nullopt},
        {"http://127.0.0.1:49152/x/" + kStreamToken + "/movie.m3u8", std::nullopt},
        {"http://127.0.0.1:49152/" + kStreamToken + "/index.m3u8", std::nullopt},
        {"http://127.0.0.1:49152/" + kStreamToken + "/movie.m3u8/", std::nullopt},
        {"http://127.0.0.1:49152//movie.m3u8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(libraryPlaybackStreamURL(c.address), c.accepted);
    }
}

TEST(LibraryStreamOfferTest, OtherAddressesLieBesideThePlaylist)
{
    // Only the last path component is replaced; the port and the token stay, since the token is
    // part of every address the stream is served under here.
    EXPECT_EQ(
        libraryStreamAddress(kOfferedStream, "track-video.m3u8"),
        "http://127.0.0.1:49152/" + kStreamToken + "/track-video.m3u8");
    EXPECT_EQ(libraryStreamAddress(kOfferedStream, "playhead"), "http://127.0.0.1:49152/" + kStreamToken + "/playhead");
}

TEST(LibraryStreamOfferTest, SeekTextIsTheShortestRoundTripWithAFraction)
{
    // Whole numbers keep ".0", and the exponent form begins below 0.0001 and at 1e16, as in
    // Python's repr of a float. 0.1 + 0.2 needs all 17 digits, because a shorter text would read
    // back as a different double.
    const struct {
        double seconds;
        std::string text;
    } cases[] = {
        {0.0, "0.0"},
        {5400.0, "5400.0"},
        {1234.56, "1234.56"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {0.0001, "0.0001"},
        {0.25, "0.25"},
        {93.5, "93.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {7199.85, "7199.85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(librarySeekText(c.seconds), c.text);
        // The exact comparison is intended: it shows that the expected text itself loses nothing
        // when read back.
        EXPECT_EQ(std::stod(c.text), c.seconds);
    }
}

} // namespace
} // namespace cvii::player
