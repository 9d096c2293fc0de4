/*
 * Lays out on disk what the built application finds when a test runs it as a child: its bundle, a
 * home, runtime settings, a movie and a streaming script. SetUp fills in the paths that the other
 * helpers and the tests rely on. The movie helpers each create the library themselves and hand
 * back the movie's path, which the test then passes to moviesEngine so that the page asks for that
 * same file.
 */
#include "tests/main/entry/BuiltApplicationFixture.h"

#include <cstdint>
#include <vector>

#include "common/Json.h"
#include "main/player/BitmapSubtitleImage.h"
#include "tests/platform/player/MediaFixtures.h"

namespace cvii::entry {

namespace fs = std::filesystem;

void BuiltApplicationTest::SetUp()
{
    home_ = sandbox().makeFolder("home");
    executable_ = sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
    sandbox().makeFolder("Corvane II.app/Contents/Resources");
    journal_ = sandbox().path("journal.jsonl");
}

std::string BuiltApplicationTest::journal() const
{
    // SetUp only names the journal; the file appears once the application writes to it, so a
    // missing one counts as empty.
    return fs::exists(journal_) ? test::Sandbox::readFile(journal_) : std::string();
}

fs::path BuiltApplicationTest::makeMoviesLibrary()
{
    const fs::path library = sandbox().makeFolder("home/Media/Movies");
    sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"movies":")" + library.string() + R"("})");
    sandbox().writeFile(std::string(kRuntime) + "/local-session.json", R"({"token":"t0ken"})");
    return library;
}

fs::path BuiltApplicationTest::makeMovieWithStreamingScript(const std::string& script)
{
    makeMoviesLibrary();
    const fs::path movie = sandbox().writeFile("home/Media/Movies/Film (2001).mkv", "matroska");
    const fs::path python = sandbox().writeScript("bin/python3", "shift 3\nexec /bin/sh \"$@\"\n");
    sandbox().writeFile(
        std::string(kRuntime) + "/scripting-runtime.json", R"({"python":")" + python.string() + R"("})");
    sandbox().writeFile(std::string(kRuntime) + "/library_playback.py", script);
    return movie;
}

fs::path BuiltApplicationTest::makeMovieWithStubbornStreamingScript(const fs::path& group)
{
    // The trap comes first because an ignored signal stays ignored in children and across exec,
    // which covers both sleeps. The final exec also keeps the id written as $$ valid. The ids are
    // written before the offer, so they are on disk by the time the start fails. Neither sleep
    // reads its input, so closing it ends nothing.
    return makeMovieWithStreamingScript(
        "trap '' TERM\n"
        "sleep 300 &\n"
        "echo $$ $! > '" +
        group.string() + "'\n" + kUnreachableOffer + "exec sleep 300\n");
}

std::unique_ptr<test::EngineStandIn> BuiltApplicationTest::moviesEngine(const fs::path& movie)
{
    // This token has to equal the one makeMoviesLibrary writes to local-session.json.
    auto engine = std::make_unique<test::EngineStandIn>(test::EngineStandInOptions{.token = "t0ken"});
    engine->setDashboardMessages({Json{{"action", "browseLibrary"}, {"kind", "movies"}}});
    engine->setPage(
        "/library?kind=movies",
        test::EngineStandIn::libraryPage(
            "movies", {Json{{"action", "playLibraryMovie"}, {"path", movie.string()}, {"title", "Film"}}}));
    return engine;
}

namespace {

// The 600 × 80 subtitle picture: white above, magenta below.
player::BitmapSubtitleImage subtitlePicture()
{
    player::BitmapSubtitleImage picture;
    picture.width = 600;
    picture.height = 80;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Rows 0 to 39 are white and rows 40 to 79 magenta, each pixel stored as four bytes
            // with full opacity.
            const auto& rgb = y < picture.height / 2 ? std::array<int, 3>{255, 255, 255} : kSubtitleMagenta;
            picture.pixels.insert(
                picture.pixels.end(),
                {static_cast<std::uint8_t>(rgb[0]),
                 static_cast<std::uint8_t>(rgb[1]),
                 static_cast<std::uint8_t>(rgb[2]),
                 255});
        }
    }
    return picture;
}

} // namespace

std::string BuiltApplicationTest::makeStreamedMovie(const std::string& videoSource, fs::path& movie)
{
    const fs::path stream = sandbox().makeFolder(std::string(kRuntime) + "/stream");
    // Segments can be cut only at keyframes. A keyframe every 25 frames, at 25 frames a second,
    // allows the one-second segments asked for, and a list size of 0 keeps all of them in the
    // playlist.
    std::string failure = test::runFfmpeg(
        {"-f",
         "lavfi",
         "-i",
         videoSource,
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-g",
         "25",
         "-pix_fmt",
         "yuv420p",
         "-f",
         "hls",
         "-hls_time",
         "1",
         "-hls_list_size",
         "0",
         "-hls_playlist_type",
         "vod",
         "-hls_segment_filename",
         (stream / "segment%d.ts").string(),
         (stream / "movie.m3u8").string()});
    if (!failure.empty()) {
        return failure;
    }
    const auto png = player::encodeBitmapSubtitlePng(subtitlePicture());
    if (!png) {
        return png.error().message;
    }
    // Times count 90,000 ticks to the second, so the cue ends at 1,800,000. The picture is centred
    // across the canvas: 660 + 600 + 660 = 1,920.
    const std::string cue =
        OrderedJson{
            {"start", 0},
            {"end", 20 * 90000},
            {"width", 1920},
            {"height", 1080},
            {"rectangles",
             OrderedJson::array(
                 {{{"x", 660},
                   {"y", 900},
                   {"width", 600},
                   {"height", 80},
                   {"force", false},
                   {"image", kSubtitlePictureName}}})}}
            .dump() +
        "\n";
    sandbox().writeFile(
        std::string(kRuntime) + "/stream/pgs.json",
        R"({"tracks":[{"index":1,"title":"Commentary","language":"fra","forced":false,"available":false},)"
        R"({"index":3,"language":"eng","forced":false,"available":true}],"videoOffsetTicks":0})");
    // closedBytes is the exact size of intervals.ndjson, including the newline that ends the cue,
    // so a change to the cue must go through the same string.
    sandbox().writeFile(
        std::string(kRuntime) + "/stream/pgs-3/index.json",
        R"({"state":"complete","closedBytes":)" + std::to_string(cue.size()) + "}");
    sandbox().writeFile(std::string(kRuntime) + "/stream/pgs-3/intervals.ndjson", cue);
    sandbox().writeFile(std::string(kRuntime) + "/stream/pgs-3/" + kSubtitlePictureName, *png);
    // Here the real streaming script runs under the real interpreter, unlike in
    // makeMovieWithStreamingScript. copy_file fails if the target exists, so call this once per
    // sandbox.
    fs::copy_file(CVII_STREAMING_SCRIPT, sandbox().path(std::string(kRuntime) + "/library_playback.py"));
    sandbox().writeFile(std::string(kRuntime) + "/scripting-runtime.json", R"({"python":"/usr/bin/python3"})");
    makeMoviesLibrary();
    // The file holds only a word, not a video; the pictures come from the HLS copy. On the early
    // returns above, movie is left as it was.
    movie = sandbox().writeFile("home/Media/Movies/Film (2001).mkv", "matroska");
    return {};
}

} // namespace cvii::entry
