// The bitmap subtitle reader against a loopback server playing the streaming process: addresses beside the
// playlist, ranges, sizes, statuses and redirects.
#include "main/player/LibrarySubtitleReader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HttpTypes.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::player {
namespace {

using test::HttpResponse;
using test::LoopbackHttpServer;

// Exercises the reader over real HTTP on the loopback interface. Tests register answers under one
// folder, and start() then gives the reader nothing but the address of movie.m3u8 there, so the
// addresses of the other files have to be worked out from it. The outcome is judged by the value
// or by the error's domain and code, and several tests also look at the server's request log to
// see what was or was not sent. The last test needs no server: it hands made-up responses straight
// to checkSubtitleResponse.
constexpr std::string_view kFolder = "/3f9c2a/";
// A well-formed name: 64 lowercase hexadecimal digits and ".png". The refused names further down
// depart from this form.
const std::string kPicture = std::string(64, 'a') + ".png";

// Returns the record without its line feed. Callers add it, so the byte ranges they compute must
// count it too.
std::string readerCueLine(std::int64_t start, std::int64_t end)
{
    return R"({"start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) +
        R"(,"width":1920,"height":1080,"rectangles":[]})";
}

class LibrarySubtitleReaderTest : public ::testing::Test {
protected:
    // Serves `file` at `path` in the stream's folder; ranges as the process does (206 with the slice).
    void serveFile(const std::string& path, std::string file)
    {
        // The handler keeps its own copy of the file, because it runs long after this function's
        // parameter is gone.
        server.handle("GET", std::string(kFolder) + path, [file](const test::HttpRequest& request) {
            return HttpResponse::slice(request, file);
        });
    }
    void serve(const std::string& path, test::HttpHandler handler)
    {
        server.handle("GET", std::string(kFolder) + path, std::move(handler));
    }
    LibrarySubtitleReader start()
    {
        // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(server.start());
        return LibrarySubtitleReader(server.url(std::string(kFolder) + "movie.m3u8"));
    }
    // Domain and code are compared together, which tells the reader's own refusals from record
    // decoding errors and from transfer errors, both of which come under other domains.
    static bool isInvalid(const Error& error)
    {
        return error.domain == kSubtitleReaderErrorDomain && error.code == kSubtitleReaderInvalid;
    }

    // One request a connection: a body cut short ends with the connection at once.
    LoopbackHttpServer server{test::LoopbackHttpServerOptions{.keepAlive = false}};
};

TEST_F(LibrarySubtitleReaderTest, ReadsTheFilesBesideThePlaylist)
{
    // The track's "index" is also the number in its folder's name: track 2 has its files under
    // "pgs-2/".
    serveFile("pgs.json", R"({"tracks":[{"index":2,"language":"en","forced":false,"available":true}]})");
    serveFile("pgs-2/index.json", R"({"state":"eof","closedBytes":10})");
    // Not a real PNG. The read still succeeds, so the reader passes the bytes on without decoding
    // them.
    serveFile("pgs-2/" + kPicture, "\x89PNG...");
    const LibrarySubtitleReader reader = start();

    const auto tracks = reader.tracks();
    ASSERT_TRUE(tracks) << tracks.error().message;
    ASSERT_EQ(tracks->tracks.size(), 1u);
    EXPECT_EQ(tracks->tracks[0].index, 2);
    const auto index = reader.index(2);
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->closedBytes, 10);
    const auto picture = reader.image(2, kPicture);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(*picture, "\x89PNG...");

    const auto requests = server.requests();
    // One request for each of the three reads: neither index() nor image() fetches the track list
    // again first.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_FALSE(request.header("Range"));
        EXPECT_FALSE(request.header("Cookie"));
        EXPECT_FALSE(request.header("Authorization"));
    }
}

TEST_F(LibrarySubtitleReaderTest, ReadsExactlyTheRangeOfCuesAskedFor)
{
    const std::string first = readerCueLine(0, 900) + "\n";
    const std::string second = readerCueLine(900, 1800) + "\n";
    // The third cue lies beyond the range requested below, so a reader that took the whole file
    // would return three cues.
    const std::string file = first + "\n" + second + readerCueLine(1800, 2700) + "\n";
    serveFile("pgs-0/intervals.ndjson", file);
    const LibrarySubtitleReader reader = start();

    // The range's end is exclusive. Here it is 65 + 1 + 68 = 134: the first line, the empty line
    // and the second line, each with its line feed.
    const auto cues = reader.closed(0, {0, static_cast<std::int64_t>(first.size() + 1 + second.size())});
    ASSERT_TRUE(cues) << cues.error().message;
    ASSERT_EQ(cues->size(), 2u); // the empty line between them is no cue
    EXPECT_EQ((*cues)[1].start, 900);
    ASSERT_EQ(server.requests().size(), 1u);
    // HTTP's last byte position is inclusive, hence the − 1: the range {0, 134} is sent as
    // "bytes=0-133".
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=0-" + std::to_string(first.size() + 1 + second.size() - 1));

    // An empty range costs nothing.
    const auto none = reader.closed(0, {500, 500});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(server.requests().size(), 1u);
    // An end before the start is an error, unlike the empty range above, and it too is settled
    // without a request.
    EXPECT_TRUE(isInvalid(reader.closed(0, {600, 500}).error()));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LibrarySubtitleReaderTest, AMalformedLineFailsTheRangeWithNoCues)
{
    const std::string file = readerCueLine(0, 900) + "\n{\"start\":\n";
    serveFile("pgs-0/intervals.ndjson", file);
    const LibrarySubtitleReader reader = start();
    const auto cues = reader.closed(0, {0, static_cast<std::int64_t>(file.size())});
    ASSERT_FALSE(cues);
    // The bytes arrive exactly as requested, so the failure comes from the record decoder and
    // keeps its domain. The good first cue is not handed out.
    EXPECT_EQ(cues.error().domain, kSubtitleRecordErrorDomain);
}

TEST_F(LibrarySubtitleReaderTest, RefusesAnswersThatAreNotExactlyTheRangeAskedFor)
{
    const std::string file = readerCueLine(0, 900) + "\n" + readerCueLine(900, 1800) + "\n";
    const std::int64_t length = static_cast<std::int64_t>(file.size());
    // The body has exactly the requested length, 133 bytes, so only the status can give it away:
    // 200 means that the range was ignored.
    serve("pgs-1/intervals.ndjson", [&](const test::HttpRequest&) { return HttpResponse::text(200, file); });
    serve("pgs-2/intervals.ndjson", [&](const test::HttpRequest&) {
        return HttpResponse{206, {}, file.substr(0, file.size() - 1)}; // one byte short
    });
    serve("pgs-3/intervals.ndjson", [&](const test::HttpRequest&) {
        return HttpResponse{206, {}, file + "x"}; // one byte more
    });
    serve("pgs-4/intervals.ndjson", [&](const test::HttpRequest&) {
        // Announces the right length, sends fewer bytes and closes.
        return HttpResponse{206, {{"Content-Length", std::to_string(file.size())}}, file.substr(0, 10)};
    });
    const LibrarySubtitleReader reader = start();
    for (const std::int64_t track : {1, 2, 3, 4}) {
        SCOPED_TRACE(track);
        const auto cues = reader.closed(track, {0, length});
        ASSERT_FALSE(cues);
        // For track 4 the connection closes after 10 of the 133 announced bytes. The test asks
        // only that this fails, not which layer reports it.
        if (track != 4) {
            EXPECT_TRUE(isInvalid(cues.error())) << cues.error().message;
        }
    }
}

TEST_F(LibrarySubtitleReaderTest, TheTrackListMayHave32KiBAndNotAByteMore)
{
    const std::string head = R"({"tracks":[],"pad":")";
    // Pads the JSON to exactly `size` bytes: 20 of head, the filler and 2 to close, so 32768 takes
    // 32746 filler bytes. A size below 22 would wrap around in the unsigned subtraction.
    const auto padded = [&](std::size_t size) {
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    std::string body = padded(32768);
    // Captured by reference, so assigning to `body` between two reads changes what the same
    // handler serves.
    serve("pgs.json", [&body](const test::HttpRequest&) { return HttpResponse::json(200, body); });
    serve("pgs-9/index.json", [](const test::HttpRequest&) {
        // Announces more than the limit: refused on the announcement.
        return HttpResponse{200, {{"Content-Length", "40000"}}, R"({"state":"eof","closedBytes":0})"};
    });
    const LibrarySubtitleReader reader = start();
    EXPECT_TRUE(reader.tracks());
    body = padded(32769);
    const auto refused = reader.tracks();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isInvalid(refused.error())) << refused.error().message;
    // The body itself is short and would decode, so it cannot be the reason for the refusal.
    const auto announced = reader.index(9);
    ASSERT_FALSE(announced);
    EXPECT_TRUE(isInvalid(announced.error())) << announced.error().message;
}

TEST_F(LibrarySubtitleReaderTest, ARedirectIsRefusedEvenWhenItLeadsToAGoodAnswer)
{
    // The target address is built when the request arrives, by which time the server is running.
    serve("pgs.json", [this](const test::HttpRequest&) {
        return HttpResponse{302, {{"Location", server.url(std::string(kFolder) + "other.json")}}, ""};
    });
    // A valid track list: a reader that followed the redirect would succeed here and fail the
    // test.
    serveFile("other.json", R"({"tracks":[]})");
    serve("pgs-0/index.json", [](const test::HttpRequest&) { return HttpResponse::json(404, "{}"); });
    const LibrarySubtitleReader reader = start();
    const auto tracks = reader.tracks();
    ASSERT_FALSE(tracks);
    EXPECT_TRUE(isInvalid(tracks.error())) << tracks.error().message;
    EXPECT_EQ(server.requests().size(), 1u); // never followed
    EXPECT_TRUE(isInvalid(reader.index(0).error()));
}

TEST_F(LibrarySubtitleReaderTest, PictureNamesAreCheckedBeforeAnyRequest)
{
    const LibrarySubtitleReader reader = start();
    // The entry with "/../" has the right length, 60 + 4 = 64 characters before ".png", so a check
    // of length and ending alone would let it through. 'g' is the first letter past the
    // hexadecimal digits.
    const std::vector<std::string> refused = {
        std::string(64, 'A') + ".png",
        std::string(63, 'a') + ".png",
        std::string(65, 'a') + ".png",
        std::string(60, 'a') + "/../.png",
        std::string(64, 'a') + ".jpg",
        std::string(64, 'g') + ".png",
        "../" + kPicture,
        "",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isSubtitlePictureName(name));
        const auto picture = reader.image(0, name);
        ASSERT_FALSE(picture);
        EXPECT_TRUE(isInvalid(picture.error()));
    }
    // The name becomes part of the address, so it has to be checked before one is built. The empty
    // log shows that these errors are not just 404 answers.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(isSubtitlePictureName("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.png"));
}

TEST_F(LibrarySubtitleReaderTest, TransferFailuresComeAsTheHttpLayersErrors)
{
    const LibrarySubtitleReader reader = start();
    // Stopped only after start() has taken the address, so the reader holds a well-formed address
    // at which nothing answers any more.
    server.stop();
    const auto tracks = reader.tracks();
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.error().domain, platform::kUrlErrorDomain);
}

TEST(LibrarySubtitleResponseCheckTest, StatusAddressAndLength)
{
    const std::string url = "http://127.0.0.1:4000/t/pgs.json";
    // `from` stands for the address the answer finally came from, which the check compares with
    // the one requested.
    const auto answer = [&](int status, std::string body, std::string from) {
        platform::HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        response.url = std::move(from);
        return response;
    };
    const LibrarySubtitleByteRange range{10, 15};
    // The last argument is the largest body allowed, inclusive: 3 bytes pass and 4 do not.
    EXPECT_TRUE(checkSubtitleResponse(answer(200, "abc", url), url, std::nullopt, 3));
    EXPECT_FALSE(checkSubtitleResponse(answer(200, "abcd", url), url, std::nullopt, 3));
    // A 206 is refused when no range was requested, just as a 200 is refused below when one was.
    EXPECT_FALSE(checkSubtitleResponse(answer(206, "abc", url), url, std::nullopt, 3));
    EXPECT_FALSE(checkSubtitleResponse(answer(200, "abc", url + "?x"), url, std::nullopt, 3));
    EXPECT_TRUE(checkSubtitleResponse(answer(206, "abcde", url), url, range, 5));
    EXPECT_FALSE(checkSubtitleResponse(answer(200, "abcde", url), url, range, 5));
    EXPECT_FALSE(checkSubtitleResponse(answer(206, "abcd", url), url, range, 5));
    // Six bytes are within the limit of 6, but the range {10, 15} calls for exactly five.
    EXPECT_FALSE(checkSubtitleResponse(answer(206, "abcdef", url), url, range, 6));
}

} // namespace
} // namespace cvii::player
