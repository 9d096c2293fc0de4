// The subtitle controller on the headless player, the manual clock and queue, and a loopback server that plays the
// streaming process's subtitle files: following a track, drawing its cues over the video, the limits that stop it,
// pictures, appearance changes, the journal and its snapshots, what the canvases show, and the text subtitles the
// application draws.
#include "main/player/LibraryBitmapSubtitles.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Files.h"
#include "common/Json.h"
#include "platform/player/HeadlessPlayer.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiPixelImage.h"
#include "tests/main/player/SubtitleTrackStandIn.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;
using platform::MediaTime;
using test::HttpResponse;
using Appearance = LibrarySubtitleAppearance;

const std::string kRed = std::string(64, 'a') + ".png";
const std::string kBlue = std::string(64, 'b') + ".png";
const std::string kGone = std::string(64, 'c') + ".png";

// Builds an opaque single-colour PNG with the application's own encoder. A colour without
// gradients lets the pixel tests compare exact RGBA values wherever the picture is scaled up.
std::string picturePng(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    BitmapSubtitleImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i) {
        // Four bytes a pixel, row after row without padding, so the buffer ends at width × height
        // × 4 bytes: 1920 for a 60 × 8 picture.
        image.pixels.insert(image.pixels.end(), {red, green, blue, 255});
    }
    return encodeBitmapSubtitlePng(image).value();
}

// A rectangle of a cue in canvas pixels, not in points of the surface. The width and height are
// those it takes on the canvas and may differ from the PNG's own: a 60 × 8 file fills 600 × 80
// here.
struct Picture {
    std::string name;
    int x, y, width, height;
    bool force = false;
};

// One cue line on a 1920 × 1080 canvas.
std::string cueLine(std::int64_t start, std::int64_t end, const std::vector<Picture>& pictures)
{
    // The rectangles keep the order of `pictures`, and the forced-only test compares the drawn
    // pictures in that same order. The newline that ends the line belongs to the cue, so size() of
    // the result can serve directly as closedBytes.
    OrderedJson rectangles = OrderedJson::array();
    for (const Picture& p : pictures) {
        rectangles.push_back(
            {{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}, {"force", p.force}, {"image", p.name}});
    }
    return OrderedJson{{"start", start}, {"end", end}, {"width", 1920}, {"height", 1080}, {"rectangles", rectangles}}
               .dump() +
        "\n";
}

std::string indexText(const std::string& state, std::size_t closedBytes)
{
    // closedBytes tells the reader how much of the cue file holds finished cues. It is passed
    // separately from the cue file so that a test can announce a count that does not match the
    // file, as the stopping cases do.
    return R"({"state":")" + state + R"(","closedBytes":)" + std::to_string(closedBytes) + "}";
}

// The index becomes part of the request path: track(4) is read from /s/pgs-4/. Tests that count
// requests rely on that.
LibrarySubtitleTrack track(std::int64_t index, bool forced = false, bool available = true)
{
    LibrarySubtitleTrack t;
    t.index = index;
    t.forced = forced;
    t.available = available;
    return t;
}

// Cue files and seeks share this scale of 90000 ticks a second, so 135000 is 1.5 s, the middle of
// kRedCue.
MediaTime ticks(std::int64_t value)
{
    return MediaTime::make(value, 90000);
}

// The cue on screen from 1 s to 2 s: one red picture at the bottom centre.
const std::string kRedCue = cueLine(90000, 180000, {{kRed, 660, 900, 600, 80}});

// Each test drives time, worker jobs and main queue by hand, so nothing runs between two
// statements unless the test asks for it. That makes it possible to stop between a request and its
// reply. A usual test opens the movie, serves an index and cues, attaches, seeks, and then reads
// the journal lines the canvases wrote.
class LibraryBitmapSubtitlesTest : public test::SandboxedTest {
protected:
    LibraryBitmapSubtitlesTest()
    {
        // A valid index with no finished cues is in place before the server starts, so a test that
        // serves nothing of its own still gets a well-formed answer.
        files.serve(indexText("running", 0), "");
        EXPECT_TRUE(files.start());
        // The red and blue pictures get contents here, while kGone gets none. The test for a
        // missing picture depends on that difference.
        files.setPicture(kRed, picturePng(60, 8, 255, 0, 0));
        files.setPicture(kBlue, picturePng(60, 8, 0, 0, 255));

        platform::HeadlessMediaScript movie;
        movie.duration = MediaTime::fromSeconds(7200, 600);
        movie.presentationSize = {1920, 1080};
        // The order matters: option(0) in the text tests is the SubRip track and option(1) the
        // WebVTT one, and the two are treated differently.
        movie.tracks = {
            {1, platform::MediaCharacteristic::Legible, "eng", "", "subrip"},
            {2, platform::MediaCharacteristic::Legible, "fra", "", "webvtt"},
        };
        // The script belongs to the URL, not to one item, so every item made from stream() gets
        // this movie. A test that wants another movie scripts the same URL again before it opens
        // the item.
        player.scriptMedia(platform::MediaSource::url(stream()), movie);
        // Slightly taller than 16:9 on purpose. The 1920 × 1080 movie is shown at 960 × 540, which
        // leaves (560 - 540) / 2 = 10 points above and below, so a rectangle placed against the
        // surface instead of the video would be off by 10.
        screen->setFrame(platform::Rect(0, 0, 960, 560));
    }

    // The controller holds on to the kit, workers, screen and player, so it goes first, while all
    // of them still exist. Doing it here keeps that true even if the members are reordered.
    ~LibraryBitmapSubtitlesTest() override { subtitles.reset(); }

    // Built on first use, so whatever a test prepares before its first call, such as the snapshot
    // folder in the environment, is in place when the constructor runs.
    LibraryBitmapSubtitles& controller()
    {
        if (!subtitles) {
            subtitles = std::make_unique<LibraryBitmapSubtitles>(kit, workers, *screen, player);
        }
        return *subtitles;
    }

    std::string stream() const { return files.stream(); }

    void serve(std::string indexValue, std::string cueFile) { files.serve(std::move(indexValue), std::move(cueFile)); }
    // With the state "eof" and every byte counted as closed, one poll delivers the whole track and
    // polling ends.
    void serveComplete(const std::string& cueFile) { serve(indexText("eof", cueFile.size()), cueFile); }

    // Runs the reads and their replies until nothing is left to do now.
    void settle()
    {
        // A reply on the main queue can start another read, and a read posts another reply, so
        // both are run in turn until neither has anything. The clock is not advanced here: the
        // next poll needs clock.advance() first, and then settle() to carry it out.
        while (workers.runAll() > 0 || queue.runUntilIdle() > 0) {
        }
    }
    // The movie loaded, paused, with its picture ready.
    std::shared_ptr<platform::MediaItem> openMovie()
    {
        auto item = platform::MediaItem::make(platform::MediaSource::url(stream()));
        player.replaceCurrentItem(item);
        settle();
        return item;
    }
    // Zero tolerance puts the player on exactly this tick, which the tests at the edges of a cue
    // need. On return the cue's pictures have been fetched as well, since settle() runs the reads
    // that the seek caused.
    void seekTo(std::int64_t tickValue)
    {
        player.seek(ticks(tickValue), platform::SeekTolerance::Zero, [](bool) {});
        settle();
    }
    // The defaults attach track 4 with no offset and with every picture shown. The first poll has
    // been answered on return; tests that need it still on its way call the controller's attach()
    // directly.
    void attach(LibrarySubtitleTrack chosen = track(4), bool forcedOnly = false, LibrarySubtitleTracks metadata = {})
    {
        controller().attach(LibrarySubtitleReader(stream()), metadata, chosen, forcedOnly);
        settle();
    }

    // Returns the journal's subtitle lines for one canvas, "bitmap" or "text", oldest first. Tests
    // count them to prove that something was not drawn again, so a change that writes an extra
    // line makes them fail even if the picture is right.
    std::vector<OrderedJson> subtitleLines(std::string_view canvas) const
    {
        std::vector<OrderedJson> lines;
        for (const auto& event : journal.events()) {
            if (event.value("event", "") == "player" && event.value("action", "") == "subtitles" &&
                event.value("canvas", "") == canvas) {
                lines.push_back(event);
            }
        }
        return lines;
    }
    std::size_t requestsFor(const std::string& path) const { return files.requestsFor(path); }

    test::SubtitleTrackStandIn files{{kRed, kBlue, kGone}};
    // The order of the members below is the order of construction: the queue needs the clock, the
    // kit needs everything above it, and the player needs clock and queue. The reverse order of
    // destruction then takes each one down before what it uses.
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ManualWorkerPool workers;
    // The events are kept in memory because subtitleLines() and the line counts read them back
    // from here.
    platform::UiJournal journal{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers;
    platform::UserDefaults defaults{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend;
    platform::UiKit kit{{backend, queue, journal, answers, clock, defaults}};
    platform::HeadlessPlayer player{clock, queue};
    std::shared_ptr<LibraryPlaybackVideoView> screen = std::make_shared<LibraryPlaybackVideoView>();
    std::unique_ptr<LibraryBitmapSubtitles> subtitles;
};

// The picture of kRedCue over the 960 × 540 video that a 1920 × 1080 movie makes in a 960 × 560 surface.
const OrderedJson kRedRect = OrderedJson::array({330.0, 460.0, 300.0, 40.0});

// Goes through the normal course once: poll, cue found at the player's time, picture fetched,
// canvas placed, cue ended. The number of lines after each step shows which steps draw and which
// do not.
TEST_F(LibraryBitmapSubtitlesTest, AnAttachedTrackIsPolledAndItsCueDrawnOverTheVideo)
{
    openMovie();
    // The state "running" says that more cues may follow, so the controller must go on polling
    // even though every byte served so far is closed.
    serve(indexText("running", kRedCue.size()), kRedCue);
    attach();
    EXPECT_TRUE(controller().isPolling());
    EXPECT_TRUE(controller().isFollowingTime());
    ASSERT_EQ(controller().cues().closed.size(), 1u);
    EXPECT_EQ(controller().selection(), track(4));
    // Before the cue: nothing on screen, the canvas not even placed.
    EXPECT_TRUE(subtitleLines("bitmap").empty());
    EXPECT_EQ(controller().canvas().superview(), nullptr);

    seekTo(135000);
    // The picture is fetched when its cue comes on screen, not when the cue is read from the file.
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kRed), 1u);
    const auto lines = subtitleLines("bitmap");
    ASSERT_EQ(lines.size(), 2u);
    // First assigned before its picture came, then again with it.
    EXPECT_EQ(lines[0]["pictures"], OrderedJson::array());
    EXPECT_EQ(
        lines[1],
        OrderedJson::parse(
            R"({"event":"player","action":"subtitles","canvas":"bitmap","pictures":[{"image":")" + kRed +
            R"(","rect":[330.0,460.0,300.0,40.0]}],"clip":null,"alpha":1.0})"));
    // The canvas lies in the overlay over the whole surface and lets clicks through.
    EXPECT_EQ(controller().canvas().superview(), &screen->contentOverlayView());
    EXPECT_EQ(controller().canvas().frame(), platform::Rect(0, 0, 960, 560));
    // A hit inside the drawn picture still finds nothing, so the player's controls below stay
    // reachable while a subtitle is shown.
    EXPECT_EQ(controller().canvas().hitTest({480, 480}), nullptr);
    // Flipped means that y grows downwards, as it does in the cue's own canvas, so the rectangles
    // need no mirroring.
    EXPECT_TRUE(controller().canvas().isFlipped());

    // The same cue at a later time is not drawn again; the cue's end clears the canvas.
    seekTo(170000);
    EXPECT_EQ(subtitleLines("bitmap").size(), 2u);
    // 180000 is the cue's end tick, which is already outside the cue.
    seekTo(180000);
    ASSERT_EQ(subtitleLines("bitmap").size(), 3u);
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"], OrderedJson::array());
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kRed), 1u);
}

// Here nobody seeks into the cue: the frames of the running player bring it up. Starting at 0.9 s,
// the two short runs stop at 0.999 s and 1.039 s, on either side of the cue's start at 1 s.
TEST_F(LibraryBitmapSubtitlesTest, WhilePlayingTheCueComesWithTheFirstFrameAfterItsStart)
{
    openMovie();
    serveComplete(kRedCue);
    attach();
    seekTo(81000); // 0.9 s
    player.play();
    queue.runFor(99ms); // the frame at 0.9999 s
    settle();
    EXPECT_TRUE(subtitleLines("bitmap").empty());
    queue.runFor(40ms); // the frame at 1.033 s
    settle();
    ASSERT_FALSE(subtitleLines("bitmap").empty());
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["rect"], kRedRect);
    // Thirty frames a second of the same cue draw nothing new.
    const std::size_t lines = subtitleLines("bitmap").size();
    // This reaches about 1.54 s, still before the cue's end at 2 s, so any new line would be a
    // needless redraw and not the clearing of the canvas.
    queue.runFor(500ms);
    EXPECT_EQ(subtitleLines("bitmap").size(), lines);
}

// A pending cue has a start but no end yet, and it comes in the index instead of the cue file. The
// test follows what is shown at one player time while the index changes under it.
TEST_F(LibraryBitmapSubtitlesTest, ThePendingCueShowsUntilAReadFails)
{
    openMovie();
    // A finished cue and, over it, the open cue that starts later.
    const std::string pending = R"({"state":"running","closedBytes":)" + std::to_string(kRedCue.size()) +
        R"(,"pending":{"start":117000,"width":1920,"height":1080,"rectangles":[{"x":660,"y":100,"width":600,)"
        R"("height":80,"force":false,"image":")" +
        kBlue + R"("}]}})";
    serve(pending, kRedCue);
    attach();
    seekTo(100000);
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["image"], kRed);
    seekTo(117000);
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["image"], kBlue);

    // The index cannot be read: the open cue goes, the finished one is back; polling goes on.
    files.setIndexStatus(500);
    // Long enough for the next poll to fall due; settle() then runs the read and its reply.
    clock.advance(300ms);
    settle();
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["image"], kRed);
    EXPECT_TRUE(controller().isPolling());

    // A cue on a canvas without area clears the screen.
    files.setIndexStatus(200);
    serve(
        R"({"state":"running","closedBytes":)" + std::to_string(kRedCue.size()) +
            R"(,"pending":{"start":130000,"width":0,"height":1080,"rectangles":[]}})",
        kRedCue);
    clock.advance(300ms);
    settle();
    // The pending cue now starts at 130000, so the player has to move past that. The red cue still
    // covers 135000, which shows that the empty cue replaces it and does not fall back to it.
    seekTo(135000);
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"], OrderedJson::array());
}

// Asks cue() directly with a player time, so no seek is needed and the single ticks around both
// ends can be checked.
TEST_F(LibraryBitmapSubtitlesTest, CueLookupAtTheEdgesOfACueWithTheTrackOffset)
{
    openMovie();
    LibrarySubtitleTracks metadata;
    // 900 ticks are 10 ms. The cue from 90000 to 180000 is therefore shown from 90900 up to, but
    // not including, 180900 in player time.
    metadata.videoOffsetTicks = 900;
    serveComplete(kRedCue);
    attach(track(4), false, metadata);
    EXPECT_EQ(controller().offset(), 900);
    struct Case {
        std::int64_t playerTicks;
        bool shown;
    };
    // Player time = cue time + offset; the end tick is no longer part of the cue.
    for (const Case& c : std::vector<Case>{{90899, false}, {90900, true}, {180899, true}, {180900, false}}) {
        SCOPED_TRACE(c.playerTicks);
        EXPECT_EQ(controller().cue(ticks(c.playerTicks)) != nullptr, c.shown);
    }
    // An invalid time, unlike a time outside the cue, has no place in the track at all and must be
    // answered with no cue.
    EXPECT_EQ(controller().cue(MediaTime::invalid()), nullptr);
}

// The end of polling must not be mistaken for the end of the track: the cues already read stay
// usable and the selection remains.
TEST_F(LibraryBitmapSubtitlesTest, ACompleteTrackIsNoLongerPolledAndStaysOnScreen)
{
    openMovie();
    serveComplete(kRedCue);
    attach();
    EXPECT_FALSE(controller().isPolling());
    // Two seconds are several polls' worth of time for a track that is still running, as other
    // tests get a new poll from 300 ms. The single index request is the one from attach().
    clock.advance(2s);
    settle();
    EXPECT_EQ(requestsFor("/s/pgs-4/index.json"), 1u);
    seekTo(100000);
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["rect"], kRedRect);
    EXPECT_TRUE(controller().selection());
}

// Each case starts with a good poll and a cue on screen, and then changes the index for the second
// poll. After that the track must be gone completely: selection, polling, following the time,
// pictures and canvas. The next round also shows that a stopped controller can be attached again.
TEST_F(LibraryBitmapSubtitlesTest, ATrackThatCannotGoOnIsStopped)
{
    const std::string cueFile = kRedCue;
    struct Case {
        std::string name;
        std::string second; // the index of the second poll
    };
    const std::vector<Case> cases = {
        {"unavailable", indexText("unavailable", cueFile.size())},
        {"past 16 MiB", indexText("running", 16777217)},
        {"shrinking", indexText("running", 10)},
    };
    openMovie();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(indexText("running", cueFile.size()), cueFile);
        attach();
        seekTo(100000);
        // Makes sure that there is something to clear; otherwise the checks for an empty canvas
        // below would pass without testing anything.
        ASSERT_FALSE(controller().canvas().pictures().empty());
        serve(c.second, cueFile);
        clock.advance(300ms);
        settle();
        EXPECT_FALSE(controller().selection());
        EXPECT_FALSE(controller().isPolling());
        EXPECT_FALSE(controller().isFollowingTime());
        EXPECT_TRUE(controller().canvas().pictures().empty());
        EXPECT_EQ(controller().canvas().superview(), nullptr);
        // Stopping a canvas that showed pictures writes one last empty line, so a reader of the
        // journal sees the subtitle go.
        EXPECT_EQ(subtitleLines("bitmap").back()["pictures"], OrderedJson::array());
    }
}

// These are refused in attach() itself, before any read, which is why the server has seen no index
// request after all five cases.
TEST_F(LibraryBitmapSubtitlesTest, TracksThatCannotBeShownStayOff)
{
    openMovie();
    serveComplete(kRedCue);
    LibrarySubtitleTracks farOff;
    // One tick beyond the limit in each direction. 3,600,000,000 ticks at 90000 a second are
    // 40,000 s, and the check at the end of the test shows that this value itself is still
    // accepted.
    farOff.videoOffsetTicks = 3'600'000'001;
    LibrarySubtitleTracks farBack;
    farBack.videoOffsetTicks = -3'600'000'001;
    struct Case {
        std::string name;
        std::optional<LibrarySubtitleTrack> chosen;
        LibrarySubtitleTracks metadata;
        bool reader = true;
    };
    const std::vector<Case> cases = {
        {"off", std::nullopt, {}},
        {"unavailable", track(4, false, false), {}},
        {"offset too far ahead", track(4), farOff},
        {"offset too far back", track(4), farBack},
        {"no reader", track(4), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper attach() always passes a reader, so the controller is called directly to be
        // able to leave it out.
        controller().attach(
            c.reader ? std::optional(LibrarySubtitleReader(stream())) : std::nullopt, c.metadata, c.chosen, false);
        settle();
        EXPECT_FALSE(controller().selection());
        EXPECT_FALSE(controller().isPolling());
        EXPECT_FALSE(controller().isFollowingTime());
    }
    EXPECT_EQ(requestsFor("/s/pgs-4/index.json"), 0u);

    // The largest offset there is still shows the track.
    LibrarySubtitleTracks edge;
    edge.videoOffsetTicks = 3'600'000'000;
    attach(track(4), false, edge);
    EXPECT_TRUE(controller().selection());
    EXPECT_EQ(controller().offset(), 3'600'000'000);
}

// Forced-only filters the single pictures of a cue by their own flag. When the whole track is
// marked forced the filter is not applied, so the red picture is shown there although its flag is
// not set.
TEST_F(LibraryBitmapSubtitlesTest, ForcedOnlyShowsTheForcedPicturesOfATrackThatIsNotItselfForced)
{
    const std::string cueFile =
        cueLine(90000, 180000, {{kRed, 660, 900, 600, 80, false}, {kBlue, 660, 100, 600, 80, true}});
    struct Case {
        std::string name;
        bool forcedOnly;
        bool trackForced;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"everything", false, false, {kRed, kBlue}},
        {"forced only", true, false, {kBlue}},
        {"forced only on a forced track", true, true, {kRed, kBlue}},
    };
    openMovie();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveComplete(cueFile);
        attach(track(4, c.trackForced), c.forcedOnly);
        // The index of the case is added, which gives 100000, 100001 and 100002: all inside the
        // cue, but a different time for each round, so that the player really moves.
        seekTo(100000 + static_cast<std::int64_t>(&c - cases.data())); // a new time for every case
        const OrderedJson last = subtitleLines("bitmap").back();
        std::vector<std::string> shown;
        for (const auto& picture : last["pictures"]) {
            shown.push_back(picture["image"].get<std::string>());
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(controller().forcedOnly(), c.forcedOnly);
    }
    // The picture that was filtered out was never fetched for the forced-only case.
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kRed), 2u);
}

// The missing picture comes first in the cue, so a controller that gave up at the first failure
// would show nothing and fail here.
TEST_F(LibraryBitmapSubtitlesTest, AMissingPictureIsNotAskedForAgainAndTheCueIsDrawnWithoutIt)
{
    openMovie();
    serveComplete(cueLine(90000, 180000, {{kGone, 660, 100, 600, 80}, {kRed, 660, 900, 600, 80}}));
    attach();
    seekTo(100000);
    EXPECT_TRUE(controller().pictures().isMissing(kGone));
    auto last = subtitleLines("bitmap").back();
    ASSERT_EQ(last["pictures"].size(), 1u);
    EXPECT_EQ(last["pictures"][0]["image"], kRed);

    // Redrawn for a new appearance and a new geometry: the missing picture is not fetched again.
    controller().setAppearance(Appearance{.size = Appearance::Size::Larger});
    screen->setFrame(platform::Rect(0, 0, 1920, 1080));
    controller().render();
    settle();
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kGone), 1u);
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kRed), 1u);
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"].size(), 1u);
}

// Catches the controller between a request and its answer, first for a picture and then for a
// poll. In both cases the job still runs after stop(), and its result must find nobody waiting for
// it.
TEST_F(LibraryBitmapSubtitlesTest, ResultsThatArriveAfterStopAreDropped)
{
    openMovie();
    serveComplete(kRedCue);
    attach();
    // seekTo() would run the fetch as well. Here the main queue alone is emptied, which leaves the
    // picture's read waiting in the worker pool.
    player.seek(ticks(100000), platform::SeekTolerance::Zero, [](bool) {});
    while (queue.runUntilIdle() > 0) {
    }
    ASSERT_TRUE(controller().isLoading());
    ASSERT_EQ(workers.pendingCount(), 1u);
    // Taken after the empty line that placed the canvas. The comparison below therefore covers
    // stop() and the late reply and nothing before them.
    const std::size_t lines = journal.lines().size();
    controller().stop();
    settle();
    EXPECT_EQ(controller().pictures().decoded().size(), 0u);
    EXPECT_FALSE(controller().isLoading());
    // Stopping an empty canvas shows nothing new, and the late picture draws nothing.
    EXPECT_EQ(journal.lines().size(), lines);
    EXPECT_EQ(controller().canvas().superview(), nullptr);

    // A poll on its way when the track is stopped is dropped too.
    serve(indexText("running", kRedCue.size()), kRedCue);
    // Attached without settle(), so the first read of the index is still waiting when stop() is
    // called.
    controller().attach(LibrarySubtitleReader(stream()), std::nullopt, track(4), false);
    ASSERT_EQ(workers.pendingCount(), 1u);
    controller().stop();
    settle();
    EXPECT_TRUE(controller().cues().closed.empty());
}

// The two cues meet at 180000, so the second seek goes straight from one to the other with the
// first picture still on its way.
TEST_F(LibraryBitmapSubtitlesTest, ANewCueCancelsTheFetchingForTheOldOne)
{
    openMovie();
    serveComplete(kRedCue + cueLine(180000, 270000, {{kBlue, 660, 900, 600, 80}}));
    attach();
    // Moves the player and lets the controller react, but does not run the reads, so the fetches
    // pile up in the worker pool.
    const auto seekWithoutFetching = [this](std::int64_t target) {
        player.seek(ticks(target), platform::SeekTolerance::Zero, [](bool) {});
        while (queue.runUntilIdle() > 0) {
        }
    };
    seekWithoutFetching(135000);
    seekWithoutFetching(225000);
    // The red read is still in the pool although its cue is over: cancelling does not take the job
    // out, it makes its answer count for nothing.
    ASSERT_EQ(workers.pendingCount(), 2u);
    settle();
    // The red picture's answer came for a loader that had been replaced: neither kept nor counted as missing.
    EXPECT_FALSE(controller().pictures().decoded().contains(kRed));
    EXPECT_FALSE(controller().pictures().isMissing(kRed));
    EXPECT_TRUE(controller().pictures().decoded().contains(kBlue));
    EXPECT_FALSE(controller().isLoading());
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["image"], kBlue);
}

// Tells apart the changes that need new pixels from those that need new alpha or geometry.
// Restyling counts up for a new colour or edge, while opacity and size are applied when the canvas
// is drawn.
TEST_F(LibraryBitmapSubtitlesTest, AppearanceChangesRestyleFromTheDecodedPicturesWithoutFetchingAgain)
{
    openMovie();
    serveComplete(kRedCue);
    attach();
    seekTo(100000);
    ASSERT_EQ(controller().pictures().decoded().size(), 1u);

    struct Case {
        std::string name;
        Appearance appearance;
        // The count runs on through the cases. It goes to 1 for yellow, stays at 1 for the
        // opacity, and goes to 2 for the shadow. The last case has neither colour nor edge, so it
        // uses the decoded picture as it is and stays at 2.
        std::size_t restyles; // in all, since the start
        double alpha;
        // Null while the pictures keep their own size. A shadow or a larger size can reach beyond
        // the original rectangle, and the drawing is then cut off at the edges of the video.
        OrderedJson clip;
    };
    const OrderedJson video = OrderedJson::array({0.0, 10.0, 960.0, 540.0});
    const std::vector<Case> cases = {
        {"yellow", {.color = Appearance::Color::Yellow}, 1, 1.0, nullptr},
        {"yellow at 70 %",
         {.color = Appearance::Color::Yellow, .opacity = Appearance::Opacity::Medium},
         1,
         0.7,
         nullptr},
        {"with a shadow",
         {.color = Appearance::Color::Yellow, .opacity = Appearance::Opacity::Medium, .edge = Appearance::Edge::Shadow},
         2,
         0.7,
         video},
        {"larger", {.size = Appearance::Size::Larger}, 2, 1.0, video},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = subtitleLines("bitmap").size();
        controller().setAppearance(c.appearance);
        settle();
        EXPECT_EQ(controller().appearance(), c.appearance);
        EXPECT_EQ(controller().pictures().restyleCount(), c.restyles);
        const auto lines = subtitleLines("bitmap");
        // Exactly one new line for each change, even where several properties change together.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back()["alpha"], c.alpha);
        EXPECT_EQ(lines.back()["clip"], c.clip);
        EXPECT_EQ(controller().canvas().alpha(), c.alpha);
        // The text canvas takes the same alpha even though no text track is selected, so both
        // canvases agree whichever comes into use.
        EXPECT_EQ(controller().textCanvas().alpha(), c.alpha);
    }
    // The shadow makes the picture's rectangle larger; the larger size moves it within the video.
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kRed), 1u);
    const auto last = subtitleLines("bitmap").back()["pictures"][0]["rect"];
    // The larger size is a factor of 1.2: 300 × 40 becomes 360 × 48. The centre stays at x = 480
    // and the bottom edge at y = 500, so the left edge is 480 - 180 = 300 and the top 500 - 48 =
    // 452.
    EXPECT_EQ(last, OrderedJson::array({300.0, 452.0, 360.0, 48.0}));

    // The same appearance again changes nothing.
    const std::size_t lines = journal.lines().size();
    controller().setAppearance(cases.back().appearance);
    EXPECT_EQ(journal.lines().size(), lines);
}

// Rendering needs an item that is ready and a surface with an area. The test takes away first the
// one and then the other, and checks that nothing is placed, written or fetched in the meantime.
TEST_F(LibraryBitmapSubtitlesTest, RenderDoesNothingBeforeThePictureIsReadyOrWithoutRoomForIt)
{
    serveComplete(kRedCue);
    // Loading: the item has no picture yet.
    platform::HeadlessMediaScript slow;
    slow.duration = MediaTime::fromSeconds(7200, 600);
    slow.presentationSize = {1920, 1080};
    // settle() does not move the clock, so the item stays in loading until the test advances it by
    // these five seconds.
    slow.loadTime = 5s;
    player.scriptMedia(platform::MediaSource::url(stream()), slow);
    player.replaceCurrentItem(platform::MediaItem::make(platform::MediaSource::url(stream())));
    attach();
    controller().render();
    settle();
    EXPECT_EQ(controller().canvas().superview(), nullptr);
    EXPECT_TRUE(screen->videoBounds().isEmpty());

    // Ready, but the surface has no area.
    clock.advance(5s);
    settle();
    screen->setFrame(platform::Rect(0, 0, 0, 0));
    // The player is now inside the cue, so the missing area of the surface is all that keeps the
    // cue from being drawn.
    seekTo(100000);
    EXPECT_EQ(controller().canvas().superview(), nullptr);
    EXPECT_TRUE(subtitleLines("bitmap").empty());
    EXPECT_EQ(requestsFor("/s/pgs-4/" + kRed), 0u);

    // With room, the cue comes as soon as something renders.
    screen->setFrame(platform::Rect(0, 0, 960, 560));
    // The player is paused and sends no frames, so the new size shows once something calls
    // render().
    controller().render();
    settle();
    EXPECT_EQ(subtitleLines("bitmap").back()["pictures"][0]["rect"], kRedRect);
}

// The pixel at (x, y) of what `canvas` shows now, as straight RGBA; none when it shows nothing.
std::optional<std::array<std::uint8_t, 4>> shownPixel(const platform::View& canvas, int x, int y)
{
    const auto& contents = canvas.layer()->contents;
    if (!contents) {
        return std::nullopt;
    }
    EXPECT_EQ(contents->alpha(), platform::PixelImage::Alpha::Straight);
    // Rows are stepped over by the stride and not by width × 4, since a row may be longer than its
    // pixels.
    const std::uint8_t* pixel = contents->pixels().data() + static_cast<std::size_t>(y) * contents->stride() + x * 4;
    return std::array<std::uint8_t, 4>{pixel[0], pixel[1], pixel[2], pixel[3]};
}

// Looks at the layer's contents instead of the journal. Comparing the pointer shows whether a new
// picture was made at all, which equal pixels would not show.
TEST_F(LibraryBitmapSubtitlesTest, TheCanvasShowsEachChangeOnceDrawnOnTheMainQueueAndNothingWithoutPictures)
{
    openMovie();
    serveComplete(kRedCue);
    attach();
    const LibrarySubtitleCanvas& canvas = controller().canvas();
    EXPECT_EQ(canvas.layer()->contents, nullptr);

    // The cue with its picture: drawn over the whole surface at one pixel a point, red inside the picture.
    seekTo(135000);
    const auto first = canvas.layer()->contents;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 960);
    EXPECT_EQ(first->height(), 560);
    // (480, 480) lies within the picture's 330 to 630 by 460 to 500, while (480, 100) lies over
    // the video but outside the picture and must stay fully transparent.
    EXPECT_EQ(shownPixel(canvas, 480, 480), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(shownPixel(canvas, 480, 100), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

    // Thirty frames a second of the same cue draw nothing.
    player.play();
    // Runs from 1.5 s to 1.9 s, so the cue's end at 2 s is not reached.
    queue.runFor(400ms);
    settle();
    EXPECT_EQ(canvas.layer()->contents, first);
    player.pause();
    settle();

    // An appearance change marks the canvas more than once (its alpha, its pictures assigned again); it is drawn
    // once, after them, on the main queue: a single new picture, at the new opacity.
    controller().setAppearance(Appearance{.opacity = Appearance::Opacity::Low});
    // The controller's state has changed, but the old picture is still shown: drawing waits for
    // the main queue, which is what lets several changes share one drawing.
    EXPECT_TRUE(canvas.needsDisplay());
    EXPECT_EQ(canvas.layer()->contents, first);
    queue.runUntilIdle();
    EXPECT_FALSE(canvas.needsDisplay());
    const auto faded = canvas.layer()->contents;
    ASSERT_NE(faded, nullptr);
    // The serial goes up with each picture made, so a difference of exactly one means that no
    // drawing in between was thrown away.
    EXPECT_EQ(faded->serial(), first->serial() + 1);
    // Low opacity is one half: 255 × 0.5 = 127.5, rounded to 128. The red stays at 255 because the
    // alpha is straight and not multiplied into the colour.
    EXPECT_EQ(shownPixel(canvas, 480, 480), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));

    // The cue's end: nothing to show.
    seekTo(180000);
    EXPECT_EQ(canvas.layer()->contents, nullptr);
}

// Covers the layer itself: a canvas taken out of the overlay with its old picture still set could
// show that picture again when it is next placed.
TEST_F(LibraryBitmapSubtitlesTest, AStoppedTrackLeavesNothingShownOnTheCanvas)
{
    openMovie();
    serveComplete(kRedCue);
    attach();
    seekTo(135000);
    ASSERT_NE(controller().canvas().layer()->contents, nullptr);
    controller().stop();
    settle();
    EXPECT_EQ(controller().canvas().layer()->contents, nullptr);
    EXPECT_EQ(controller().canvas().superview(), nullptr);
}

#ifdef CORVANE_TEST_SEAMS
// Each journal line names a file numbered like the line, and the file holds what the canvases
// showed at that moment. The test reads the files back and checks single pixels.
TEST_F(LibraryBitmapSubtitlesTest, EachLineComesWithASnapshotOfTheCanvases)
{
    const auto folder = sandbox().makeFolder("snapshots");
    test::ScopedEnvironment environment;
    // Must be set before the first controller() call below, as that call constructs the
    // controller.
    environment.set(kSubtitleSnapshotsVariable, folder.string());
    openMovie();
    serveComplete(kRedCue);
    attach();
    // The canvas has not been placed yet, so this change writes no line; the two lines expected
    // below both come from the seek.
    controller().setAppearance(Appearance{.opacity = Appearance::Opacity::Low});
    seekTo(100000);
    const auto lines = subtitleLines("bitmap");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["snapshot"], "1.png");
    EXPECT_EQ(lines[1]["snapshot"], "2.png");

    const auto bytes = readRegularFile(folder / "2.png", 16 * 1024 * 1024, Links::Refuse);
    ASSERT_TRUE(bytes);
    const auto image = decodeBitmapSubtitlePng(*bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 960);
    EXPECT_EQ(image->height, 560);
    struct Probe {
        int x, y;
        std::array<std::uint8_t, 4> rgba;
    };
    // Inside the picture: red at half opacity, straight colour; outside: transparent.
    for (const Probe& p : std::vector<Probe>{
             {480, 480, {255, 0, 0, 128}},
             {335, 465, {255, 0, 0, 128}},
             {480, 100, {0, 0, 0, 0}},
             {320, 480, {0, 0, 0, 0}},
         }) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        const std::uint8_t* pixel = image->pixel(p.x, p.y);
        EXPECT_EQ((std::array<std::uint8_t, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), p.rgba);
    }
    // The first snapshot, before the picture came, is empty.
    const auto first = decodeBitmapSubtitlePng(*readRegularFile(folder / "1.png", 16 * 1024 * 1024, Links::Refuse));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel(480, 480)[3], 0);
}
#endif

// Text subtitles drawn by the application.

class NativeTextSubtitlesTest : public LibraryBitmapSubtitlesTest {
protected:
    // Gives the option in the order of the scripted tracks, 0 for SubRip and 1 for WebVTT. It asks
    // the current item, so a movie has to be open first, and after a change of item the option has
    // to be fetched again.
    platform::MediaSelectionOption option(int position)
    {
        return player.mediaSelectionGroup(platform::MediaCharacteristic::Legible)->options.at(position);
    }
    // Selects the track in the player alone. The controller learns of it from
    // configureNativeText(), which each test calls itself, so that the order of that call and
    // setAppearance() can vary.
    std::shared_ptr<platform::MediaItem> openWithSubtitles(int position = 0)
    {
        auto item = openMovie();
        const auto chosen = option(position);
        player.selectMediaOption(platform::MediaCharacteristic::Legible, &chosen);
        return item;
    }
};

// Choosing a text track is not enough for the application to draw it. With the default appearance
// the track counts as selected, but no output is attached and the player goes on drawing.
TEST_F(NativeTextSubtitlesTest, TheDefaultAppearanceLeavesTextSubtitlesToThePlayer)
{
    const auto item = openWithSubtitles();
    controller().configureNativeText(item, option(0));
    EXPECT_TRUE(controller().nativeTextSelected());
    EXPECT_FALSE(controller().hasNativeOutput());
    EXPECT_TRUE(player.drawsSubtitles());
    player.showSubtitleText("Hello");
    settle();
    EXPECT_TRUE(subtitleLines("text").empty());
}

// Follows the handover in both directions. Exactly one side draws at any checked moment:
// hasNativeOutput() and the player's drawsSubtitles() are opposite after each change.
TEST_F(NativeTextSubtitlesTest, ANonDefaultAppearanceDrawsPlainTextCuesAndTheDefaultGivesThemBack)
{
    const auto item = openWithSubtitles();
    controller().configureNativeText(item, option(0));
    controller().setAppearance(Appearance{.color = Appearance::Color::Yellow, .opacity = Appearance::Opacity::High});
    EXPECT_TRUE(controller().hasNativeOutput());
    EXPECT_FALSE(player.drawsSubtitles());
    // The canvas is placed over the video at once, still without cues.
    auto lines = subtitleLines("text");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["cues"], OrderedJson::array());
    EXPECT_EQ(lines[0]["video"], OrderedJson::array({0.0, 10.0, 960.0, 540.0}));

    player.showSubtitleText("Hello there");
    settle();
    lines = subtitleLines("text");
    ASSERT_EQ(lines.size(), 2u);
    // High opacity is 0.85 and stands in the line as alpha. The video's rectangle is included
    // because the text is laid out within it and not within the whole surface.
    EXPECT_EQ(
        lines[1],
        OrderedJson::parse(R"({"event":"player","action":"subtitles","canvas":"text","cues":["Hello there"],)"
                           R"("video":[0.0,10.0,960.0,540.0],"alpha":0.85})"));
    EXPECT_EQ(controller().textCanvas().superview(), &screen->contentOverlayView());
    EXPECT_EQ(controller().textCanvas().hitTest({480, 500}), nullptr);
    EXPECT_EQ(controller().textCanvas().subtitleAppearance().color, Appearance::Color::Yellow);
    // Rendering again changes nothing; a flush empties the canvas.
    controller().render();
    EXPECT_EQ(subtitleLines("text").size(), 2u);
    // An empty text stands for a flush: the cue is gone, while the canvas stays in place for the
    // next one.
    player.showSubtitleText("");
    settle();
    EXPECT_EQ(subtitleLines("text").back()["cues"], OrderedJson::array());

    // A cue is put on screen again so that the return to the default appearance has something to
    // clear.
    player.showSubtitleText("Again");
    settle();
    controller().setAppearance(Appearance{});
    EXPECT_FALSE(controller().hasNativeOutput());
    EXPECT_TRUE(player.drawsSubtitles());
    EXPECT_EQ(controller().textCanvas().superview(), nullptr);
    lines = subtitleLines("text");
    EXPECT_EQ(lines.back()["cues"], OrderedJson::array());
    // Cues the player sends now are its own to draw.
    const std::size_t count = lines.size();
    player.showSubtitleText("Player's own");
    settle();
    EXPECT_EQ(subtitleLines("text").size(), count);
}

// The appearance is changed before any track is configured, the reverse of the test above, so
// configureNativeText() has to attach the output by itself.
TEST_F(NativeTextSubtitlesTest, OnlyPlainTimedTextIsDrawnByTheApplication)
{
    const auto item = openMovie();
    controller().setAppearance(Appearance{.edge = Appearance::Edge::Outline});
    struct Case {
        std::string name;
        std::uint32_t subtype;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"SubRip", platform::kSubtypeText, true},
        {"MP4 timed text", platform::kSubtypeTx3g, true},
        {"WebVTT", platform::kSubtypeWvtt, false},
        {"closed captions", platform::kSubtypeC608, false},
        {"unknown", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the same option with another subtype in each case, so the subtype alone
        // decides the result.
        platform::MediaSelectionOption chosen = option(0);
        chosen.subtype = c.subtype;
        controller().configureNativeText(item, chosen);
        EXPECT_EQ(controller().nativeTextSelected(), c.drawn);
        // With an appearance other than the default, selected and drawn by the application come to
        // the same thing, and both follow from the subtype.
        EXPECT_EQ(controller().hasNativeOutput(), c.drawn);
    }
    controller().configureNativeText(item, std::nullopt);
    EXPECT_FALSE(controller().hasNativeOutput());
    // The movie's own WebVTT track is left to the player.
    controller().configureNativeText(item, option(1));
    EXPECT_FALSE(controller().hasNativeOutput());
}

// Both items come from the same URL and offer the same tracks, so the controller has to tell them
// apart by the item itself. An output left on the first item would get no cues from the second.
TEST_F(NativeTextSubtitlesTest, ANewItemLetsGoOfTheOldItemsOutput)
{
    const auto first = openWithSubtitles();
    controller().setAppearance(Appearance{.size = Appearance::Size::Largest});
    controller().configureNativeText(first, option(0));
    player.showSubtitleText("First movie");
    settle();
    ASSERT_EQ(subtitleLines("text").back()["cues"], OrderedJson::array({"First movie"}));

    const auto second = platform::MediaItem::make(platform::MediaSource::url(stream()));
    player.replaceCurrentItem(second);
    settle();
    const auto chosen = option(0);
    player.selectMediaOption(platform::MediaCharacteristic::Legible, &chosen);
    controller().configureNativeText(second, chosen);
    // The old cue went with the old output; the new output is attached.
    EXPECT_EQ(subtitleLines("text").back()["cues"], OrderedJson::array());
    EXPECT_TRUE(controller().hasNativeOutput());
    player.showSubtitleText("Second movie");
    settle();
    EXPECT_EQ(subtitleLines("text").back()["cues"], OrderedJson::array({"Second movie"}));

    // stop() detaches and forgets the item.
    controller().stop();
    EXPECT_FALSE(controller().hasNativeOutput());
    EXPECT_FALSE(controller().nativeTextSelected());
    EXPECT_TRUE(player.drawsSubtitles());
}

// Checks the drawn pixels without relying on a certain font: where they lie, and how many have the
// exact colour.
TEST_F(NativeTextSubtitlesTest, TheTextCanvasShowsTheCueInTheUsersColourAndNothingAfterAFlush)
{
    const auto item = openWithSubtitles();
    controller().configureNativeText(item, option(0));
    controller().setAppearance(Appearance{.color = Appearance::Color::Yellow});
    settle();
    const LibrarySubtitleTextCanvas& canvas = controller().textCanvas();
    // The canvas is in place already, but without a cue it has no picture at all, not a
    // transparent one.
    EXPECT_EQ(canvas.layer()->contents, nullptr);

    player.showSubtitleText("Hello");
    settle();
    const auto shown = canvas.layer()->contents;
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->width(), 960);
    ASSERT_EQ(shown->height(), 560);
    // Yellow glyphs in the lower part of the video, nothing above it.
    std::size_t yellow = 0;
    for (int y = 0; y < shown->height(); ++y) {
        for (int x = 0; x < shown->width(); ++x) {
            const auto pixel = *shownPixel(canvas, x, y);
            if (pixel[3] != 0) {
                // The video reaches from y = 10 to y = 550, so painted pixels below 400 lie in its
                // lower third.
                EXPECT_GT(y, 400) << x;
            }
            // Counts pixels of the full yellow at full alpha, which are the insides of the
            // strokes. Softened edges have a lower alpha and are left out, so the count needs to
            // pass a small threshold and not match a number.
            yellow += pixel == std::array<std::uint8_t, 4>{255, 227, 71, 255} ? 1 : 0;
        }
    }
    EXPECT_GT(yellow, 20u);

    // Rendering again (the frames that follow) shows the same picture; a flush shows nothing.
    controller().render();
    settle();
    EXPECT_EQ(canvas.layer()->contents, shown);
    player.showSubtitleText("");
    settle();
    EXPECT_EQ(canvas.layer()->contents, nullptr);
}

#ifdef CORVANE_TEST_SEAMS
// The text counterpart of the snapshot test above. The snapshot is searched pixel by pixel, since
// the exact place of the glyphs depends on the font.
TEST_F(NativeTextSubtitlesTest, TheSnapshotShowsTheCueInTheUsersColourNearTheBottomOfTheVideo)
{
    const auto folder = sandbox().makeFolder("snapshots");
    test::ScopedEnvironment environment;
    environment.set(kSubtitleSnapshotsVariable, folder.string());
    const auto item = openWithSubtitles();
    controller().configureNativeText(item, option(0));
    controller().setAppearance(Appearance{.color = Appearance::Color::Yellow, .opacity = Appearance::Opacity::High});
    player.showSubtitleText("Hello");
    settle();
    const auto lines = subtitleLines("text");
    // One line for the empty canvas when the appearance changes and one for the cue, so the cue is
    // in the second snapshot.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["snapshot"], "2.png");
    const auto image = decodeBitmapSubtitlePng(*readRegularFile(folder / "2.png", 16 * 1024 * 1024, Links::Refuse));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 960);
    // Painted pixels lie only in the lower part of the video; the glyphs' insides are the yellow at 85 %.
    std::size_t painted = 0;
    std::size_t solid = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const std::uint8_t* pixel = image->pixel(x, y);
            if (pixel[3] == 0) {
                continue;
            }
            ++painted;
            EXPECT_GT(y, 400) << x;
            // 550 is the lower edge of the video, 10 + 540. Text below it would stand in the strip
            // under the picture.
            EXPECT_LT(y, 550) << x;
            // 255 × 0.85 = 216.75, rounded to 217. The colour is compared unchanged because the
            // snapshot keeps straight alpha.
            solid += pixel[0] == 255 && pixel[1] == 227 && pixel[2] == 71 && pixel[3] == 217 ? 1 : 0;
        }
    }
    EXPECT_GT(painted, 0u);
    EXPECT_GT(solid, 20u);
}
#endif

} // namespace
} // namespace cvii::player
