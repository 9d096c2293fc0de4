// The built CorvaneII on the desktop backend, on a private X server: a movie clicked in the Movies window (the
// engine stand-in's page) plays in the player window with its picture drawn, and a streamed movie's chosen bitmap
// subtitle over it, as the X server shows the window.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "tests/main/entry/BuiltApplicationFixture.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/DesktopProgram.h"
#include "tests/support/DrawnWindowCheck.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::entry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

bool isRed(Rgb c)
{
    return c.red > 200 && c.green < 60 && c.blue < 60;
}
bool isBlue(Rgb c)
{
    return c.blue > 200 && c.red < 60 && c.green < 60;
}
bool isBlack(Rgb c)
{
    return c.red < 20 && c.green < 20 && c.blue < 20;
}
bool isWhite(Rgb c)
{
    return c.red > 220 && c.green > 220 && c.blue > 220;
}
// The subtitle picture's magenta.
bool isMagenta(Rgb c)
{
    return std::abs(c.red - kSubtitleMagenta[0]) < 40 && std::abs(c.green - kSubtitleMagenta[1]) < 40 &&
        std::abs(c.blue - kSubtitleMagenta[2]) < 40;
}
std::string describe(Rgb c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

class CorvaneIIDesktopVideoTest : public BuiltApplicationTest {
protected:
    void SetUp() override
    {
        BuiltApplicationTest::SetUp();
        display_ = test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
    }

    // The application on the desktop backend, with `more` in its environment.
    ChildProcess startApplication(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> environment{"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()};
        environment.insert(environment.end(), more.begin(), more.end());
        return test::startProgram(
            sandbox(), {.executable = executable_, .environment = environment, .display = display_.get()});
    }

    // The middle row (or with `whole` all rows) of the X window of `pid` titled `title` as the X server shows it now,
    // the window raised above the others first (there is no window manager to do it); empty when there is none or it
    // could not be read.
    struct Shown {
        int width = 0;
        int height = 0; // the window's
        test::ScreenPicture row; // or the whole window

        Rgb at(int x, int y = 0) const
        {
            const std::uint8_t* p = row.pixel(x, y);
            return Rgb{p[0], p[1], p[2]};
        }
    };
    Shown windowPicture(pid_t pid, const std::string& title, bool whole = false)
    {
        const auto window = test::findWindow(*display_, pid, title);
        if (!window) {
            return {};
        }
        static_cast<void>(test::raiseWindow(*display_, *window));
        const auto frame = test::windowFrame(*display_, *window);
        if (!frame || frame->width <= 0 || frame->height <= 0) {
            return {};
        }
        auto row = test::grabScreen(
            *display_,
            sandbox().path("row.rgb"),
            frame->x,
            whole ? frame->y : frame->y + (frame->height / 2),
            frame->width,
            whole ? frame->height : 1);
        if (!row) {
            return {};
        }
        return Shown{frame->width, frame->height, std::move(*row)};
    }

    // A movie clicked in the Movies window, with `more` in the application's environment, is drawn in the player
    // window.
    void expectAClickedMovieDrawn(const std::vector<std::string>& more)
    {
        // 30 s of a 4:3 picture, red on its left half and blue on its right.
        const fs::path movie = makeMoviesLibrary() / "Film (2001).mp4";
        const std::string failure = test::encodeH264(
            "color=c=red:s=160x240:r=25:d=30[a];color=c=blue:s=160x240:r=25:d=30[b];[a][b]hstack[out0]", movie);
        ASSERT_EQ(failure, "");
        auto engine = moviesEngine(movie);
        ASSERT_TRUE(engine->start());

        const fs::path marks = sandbox().path("marks");
        std::vector<std::string> environment{"CORVANE_TIME_MARKS=" + marks.string()};
        environment.insert(environment.end(), more.begin(), more.end());
        ChildProcess child = startApplication(environment);
        const std::string landed = R"({"event":"player","action":"landed","stream":false,"plays":true})";
        const bool playing = test::waitFor([&] { return journal().find(landed) != std::string::npos; }, 60s);
        // The player window on the screen: a 4:3 picture fitted into it (4/3 of its height wide, centred), red on the
        // left and blue on the right, black beside it. It is looked at until the first frames have been drawn.
        Shown shown;
        const auto showsTheMovie = [&] {
            shown = windowPicture(child.pid(), "Film — Corvane II");
            if (shown.width < 600 || shown.height < 300) {
                return false;
            }
            const int half = shown.height * 2 / 3; // half the picture's width, at least (the menu bar is above it)
            return isRed(shown.at((shown.width / 2) - (half / 2))) && isBlue(shown.at((shown.width / 2) + (half / 2)));
        };
        const bool drawn = playing && test::waitFor(showsTheMovie, 30s);
        const auto ended = test::stopProgram(child, "the application");
        ASSERT_TRUE(ended);
        ASSERT_TRUE(playing) << journal() << "\nthe application's errors:\n" << ended->error;
        ASSERT_TRUE(drawn) << "the movie's colours never reached the player window";
        EXPECT_TRUE(isBlack(shown.at(20))) << "the bar left of the picture";
        EXPECT_TRUE(isBlack(shown.at(shown.width - 20))) << "the bar right of the picture";
        expectPlayedAfterTheFirstFrameWasPainted(marks);
    }

    // The landing's frame reached the window before playing began: in the marks, written in the order things
    // happened, the first video frame's paint comes before the landing's play. A machine too busy to paint within
    // the session's limit plays without waiting longer ("landing-plays-undrawn"); which way it went is a matter of
    // time, so that way is accepted here (the session's own tests hold both ways without a clock).
    static void expectPlayedAfterTheFirstFrameWasPainted(const fs::path& marks)
    {
        std::vector<std::string> names;
        std::ifstream file(marks);
        for (std::string name, value; file >> name >> value;) {
            names.push_back(name);
        }
        const auto painted = std::find(names.begin(), names.end(), "video-frame-drawn");
        const auto plays = std::find(names.begin(), names.end(), "landing-plays");
        const bool undrawn = std::find(names.begin(), names.end(), "landing-plays-undrawn") != names.end();
        ASSERT_NE(painted, names.end()) << "no frame painted";
        ASSERT_NE(plays != names.end(), undrawn) << "played never, or both ways";
        if (plays != names.end()) {
            EXPECT_LT(painted - names.begin(), plays - names.begin()) << "played before the frame was painted";
        }
    }

    // A streamed movie's bitmap subtitle, whose track the scripted answer chooses, is drawn over the movie where its
    // cue puts it, with `more` in the application's environment.
    void expectTheChosenSubtitleDrawn(const std::vector<std::string>& more)
    {
        // A blue 4:3 movie of 30 s streamed with its bitmap subtitles; the cue puts the picture (white above, magenta
        // below) at (660, 900) of 1,920 × 1,080, for the first 20 s.
        fs::path movie;
        ASSERT_EQ(makeStreamedMovie("color=c=blue:s=320x240:r=25:d=30", movie), "");
        auto engine = moviesEngine(movie);
        ASSERT_TRUE(engine->start());
        const fs::path answers = sandbox().writeFile("answers.json", R"([{"movieSubtitles":["English"]}])");
        std::vector<std::string> environment{"CORVANE_UI_ANSWERS=" + answers.string()};
        environment.insert(environment.end(), more.begin(), more.end());
        ChildProcess child = startApplication(environment);
        const bool assigned = test::waitFor(
            [&] { return journal().find(R"("canvas":"bitmap","pictures":[{)") != std::string::npos; }, 90s);

        // Where the picture lies in the window: the video fills the content's height (under the menu bar, whose
        // bottom is the first blue row down the middle) and is centred across it.
        struct Probe {
            const char* what;
            int x;
            int y;
            bool (*expected)(Rgb);
        };
        Shown shown;
        std::vector<Probe> probes;
        const auto subtitleShown = [&] {
            shown = windowPicture(child.pid(), "Film — Corvane II", true);
            if (shown.width < 600 || shown.height < 300) {
                return false;
            }
            int top = 0;
            while (top < shown.height && !isBlue(shown.at(shown.width / 2, top))) {
                ++top;
            }
            const double videoHeight = shown.height - top;
            const double videoWidth = videoHeight * 4 / 3;
            const double left = (shown.width - videoWidth) / 2;
            const double x = left + (660.0 / 1920 * videoWidth);
            const double y = top + (900.0 / 1080 * videoHeight);
            const double width = 600.0 / 1920 * videoWidth;
            const double height = 80.0 / 1080 * videoHeight;
            const auto at = [](double value) {
                return static_cast<int>(std::lround(value));
            };
            probes = {
                {"the picture's upper half", at(x + (width / 2)), at(y + (height / 4)), isWhite},
                {"the picture's lower half", at(x + (width / 2)), at(y + (height * 3 / 4)), isMagenta},
                {"the movie above the picture", at(x + (width / 2)), at(y - 8), isBlue},
                {"the movie left of the picture", at(x - 8), at(y + (height / 4)), isBlue},
                {"the movie right of the picture", at(x + width + 8), at(y + (height / 4)), isBlue},
                {"the bar left of the movie", at(left / 2), at(y + (height / 4)), isBlack},
            };
            return std::all_of(probes.begin(), probes.end(), [&](const Probe& probe) {
                return probe.y < shown.height && probe.expected(shown.at(probe.x, probe.y));
            });
        };
        // Drawn on the main queue after the picture was assigned: a moment later, well within the cue.
        const bool drawn = assigned && test::waitFor(subtitleShown, 15s);
        ASSERT_TRUE(test::stopProgram(child, "the application"));
        ASSERT_TRUE(assigned) << journal();
        for (const Probe& probe : probes) {
            const bool inside = probe.y < shown.height;
            EXPECT_TRUE(inside && probe.expected(shown.at(probe.x, probe.y)))
                << probe.what << " at " << probe.x << "," << probe.y << ": "
                << (inside ? describe(shown.at(probe.x, probe.y)) : "outside the window");
        }
        EXPECT_TRUE(drawn) << "the subtitle never reached the player window";
    }

    // A movie of `seconds` in one `colour` with an English sound track at `movie`; ffmpeg's failure, empty on success.
    static std::string makeMovieWithEnglishSound(const std::string& colour, int seconds, const fs::path& movie)
    {
        const std::string length = std::to_string(seconds);
        return test::runFfmpeg(
            {"-f",
             "lavfi",
             "-i",
             "color=c=" + colour + ":s=320x240:r=25:d=" + length,
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=440:duration=" + length,
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-metadata:s:a:0",
             "language=eng",
             "-shortest",
             movie.string()});
    }

    // The audio pop-up's menus as the player filled them (the title item first, then the tracks).
    std::vector<Json> audioMenus() const
    {
        std::vector<Json> menus;
        std::istringstream lines(journal());
        for (std::string line; std::getline(lines, line);) {
            auto parsed = parseJsonObject(line);
            if (parsed && parsed->value("action", "") == "menu" &&
                parsed->value("identifier", "") == "movieAudioTracks" && parsed->contains("items") &&
                (*parsed)["items"].size() > 1) {
                menus.push_back(std::move(*parsed));
            }
        }
        return menus;
    }

    std::unique_ptr<test::XvfbDisplay> display_;
};

TEST_F(CorvaneIIDesktopVideoTest, AMovieClickedInTheMoviesWindowIsDrawnInThePlayerWindow)
{
    // Drawn with GL, as where a graphics card draws it: the test asks for GL on Mesa's software rasteriser.
    expectAClickedMovieDrawn({"CORVANE_TEST_VIDEO_GL=always"});
}

TEST_F(CorvaneIIDesktopVideoTest, WhereTheProcessorDrawsGLTheMovieIsDrawnInSoftwareAndShownThroughGL)
{
    // Mesa's software rasteriser under Xvfb: libmpv's software renderer draws the pictures, GTK's GL renderer
    // shows them.
    expectAClickedMovieDrawn({});
}

TEST_F(CorvaneIIDesktopVideoTest, WhereGTKCannotMakeGLTheMovieIsStillDrawnInSoftware)
{
    // GTK's own switch for a machine whose GL is broken: the probe finds no GL context.
    expectAClickedMovieDrawn({"GDK_DEBUG=gl-disable"});
}

TEST_F(CorvaneIIDesktopVideoTest, AChosenBitmapSubtitleIsDrawnOverTheMovieWhereItsCuePutsIt)
{
    // Over the picture drawn with GL.
    expectTheChosenSubtitleDrawn({"CORVANE_TEST_VIDEO_GL=always"});
}

TEST_F(CorvaneIIDesktopVideoTest, WhereGTKCannotMakeGLTheChosenBitmapSubtitleIsStillDrawn)
{
    // Over the picture drawn in software.
    expectTheChosenSubtitleDrawn({"GDK_DEBUG=gl-disable"});
}

TEST_F(CorvaneIIDesktopVideoTest, ThePlayingAudioTrackIsMarkedInTheAudioMenuFromTheStart)
{
    // A movie with one English sound track, played where no sound output can be opened (as on the test machines).
    const fs::path movie = makeMoviesLibrary() / "Film (2001).mp4";
    ASSERT_EQ(makeMovieWithEnglishSound("red", 20, movie), "");
    auto engine = moviesEngine(movie);
    ASSERT_TRUE(engine->start());
    ChildProcess child = startApplication();
    const std::string landed = R"({"event":"player","action":"landed","stream":false,"plays":true})";
    const bool playing = test::waitFor([&] { return journal().find(landed) != std::string::npos; }, 60s);
    // Some seconds into the movie, past the sound output's opening.
    const bool filled = playing && test::waitFor([&] { return !audioMenus().empty(); }, 30s);
    if (filled) {
        static_cast<void>(child.waitUntil(test::deadlineIn(std::chrono::seconds(3))));
    }
    ASSERT_TRUE(test::stopProgram(child, "the application"));
    ASSERT_TRUE(playing) << journal();
    ASSERT_TRUE(filled) << journal();
    for (const Json& menu : audioMenus()) {
        const Json& items = menu["items"];
        EXPECT_EQ(items[0].value("title", ""), "Audio");
        EXPECT_FALSE(items[0].value("on", true)) << menu;
        EXPECT_TRUE(items[1].value("on", false)) << "the playing track is not marked: " << menu;
    }
}

TEST_F(CorvaneIIDesktopVideoTest, WhileAStreamIsPreparedTheLoadingNoticesSpinnerTurnsOnTheScreen)
{
    // A streaming process that offers nothing for a long while: the player shows its loading notice meanwhile.
    auto engine = moviesEngine(makeMovieWithStreamingScript("exec sleep 300\n"));
    ASSERT_TRUE(engine->start());
    ChildProcess child = startApplication();
    // The middle of the window (the notice: the spinner above its message), above the control strip.
    const auto middle = [&] {
        const Shown shown = windowPicture(child.pid(), "Film — Corvane II", true);
        if (shown.width < 400 || shown.height < 300) {
            return std::string();
        }
        std::string pixels;
        for (int y = shown.height / 4; y < shown.height * 3 / 5; ++y) {
            for (int x = shown.width / 2 - 120; x < shown.width / 2 + 120; ++x) {
                const Rgb at = shown.at(x, y);
                pixels += {char(at.red), char(at.green), char(at.blue)};
            }
        }
        return pixels;
    };
    std::string first;
    const bool shown = test::waitFor(
        [&] {
            first = middle();
            return std::any_of(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) > 150; });
        },
        60s);
    const bool turned = shown && test::waitFor([&] { return middle() != first; }, 15s);
    const bool preparing = journal().find("could not be played") == std::string::npos;
    ASSERT_TRUE(test::stopProgram(child, "the application"));
    ASSERT_TRUE(shown) << "nothing light in the middle of the player window: " << journal();
    EXPECT_TRUE(turned) << "the middle of the loading player window never changed";
    EXPECT_TRUE(preparing) << "the stream failed before the spinner was seen: " << journal();
}

// The player as a person sees it while the movie plays, in the light and the dark appearance of the system: its
// text, symbols and pop-up buttons, each clicked.
TEST_F(CorvaneIIDesktopVideoTest, ThePlayerReadsInBothAppearances)
{
    // A movie with an English sound track: its Audio pop-up has a track to choose.
    const fs::path movie = makeMoviesLibrary() / "Film (2001).mp4";
    ASSERT_EQ(makeMovieWithEnglishSound("blue", 60, movie), "");
    auto engine = moviesEngine(movie);
    ASSERT_TRUE(engine->start());
    const std::string title = "Film — Corvane II";
    std::vector<test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        fs::remove(journal_);
        const fs::path pictures = sandbox().makeFolder("pictures-" + appearance);
        std::vector<std::string> more = test::appearanceSettings(sandbox().root(), appearance);
        more.push_back("CORVANE_TEST_SNAPSHOTS=" + pictures.string());
        const fs::path marks = sandbox().path("marks");
        std::vector<std::string> environment{"CORVANE_TIME_MARKS=" + marks.string()};
        environment.insert(environment.end(), more.begin(), more.end());
        ChildProcess child = startApplication(environment);
        const std::string landed = R"({"event":"player","action":"landed","stream":false,"plays":true})";
        // Playing, with its Audio pop-up filled with the movie's track.
        const bool playing =
            test::waitFor([&] { return journal().find(landed) != std::string::npos && !audioMenus().empty(); }, 60s);
        const auto window = playing ? test::findWindow(*display_, child.pid(), title) : std::nullopt;
        // The player as it plays: pictured anew, and each pop-up button of that picture clicked.
        const std::size_t before = test::picturesOf(pictures, title).size();
        const bool pictured = window && child.sendSignal(SIGUSR2) &&
            test::waitFor([&] { return test::picturesOf(pictures, title).size() > before; }, 30s);
        if (pictured) {
            static_cast<void>(test::raiseWindow(*display_, *window));
            const auto found = test::clickPopUps(
                *display_, child.pid(), *window, test::picturesOf(pictures, title).back(), appearance);
            faults.insert(faults.end(), found.begin(), found.end());
        }
        const auto stopped = test::stopProgram(child, "the application");
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(playing) << journal();
        ASSERT_TRUE(pictured) << stopped->status() << stopped->error << (window ? *window : "no window") << " "
                              << testing::PrintToString(test::folderEntries(pictures));
        const auto found = test::lookAtPictures(pictures, appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    test::expectNoFaults(faults);
}

TEST_F(CorvaneIIDesktopVideoTest, QuittingWhileAStreamingProcessWillNotStopTakesTheWindowsOffTheScreenFirst)
{
    const fs::path group = sandbox().path("group.txt");
    auto engine = moviesEngine(makeMovieWithStubbornStreamingScript(group));
    ASSERT_TRUE(engine->start());
    ChildProcess child = startApplication();
    const bool failed = test::waitFor(
        [&] { return journal().find("This movie could not be played in Corvane II.") != std::string::npos; }, 60s);
    const bool playerShown = test::findWindow(*display_, child.pid(), "Film — Corvane II").has_value();
    const std::string helpers = fs::exists(group) ? test::Sandbox::readFile(group) : std::string();

    // The application waits for the stopped process (its terminate request, then SIGKILL to its group) before it
    // ends; its windows leave the screen before that wait, while the process's helper still runs.
    ASSERT_TRUE(child.sendSignal(SIGTERM));
    const bool offScreen = test::waitFor([&] { return test::visibleWindows(*display_, child.pid()).empty(); }, 60s);
    std::vector<pid_t> stillRunning;
    std::istringstream ids(helpers);
    for (pid_t pid = 0; ids >> pid;) {
        if (!test::processGone(pid)) {
            stillRunning.push_back(pid);
        }
    }
    const auto ended = test::waitForEnd(child, "the application");
    ASSERT_TRUE(failed) << journal();
    EXPECT_TRUE(playerShown);
    EXPECT_TRUE(offScreen) << "windows stayed on the screen";
    EXPECT_EQ(stillRunning.size(), 2U) << "the wait for the streaming process was over before the windows went";
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status(), 0);
    for (const pid_t pid : stillRunning) {
        EXPECT_TRUE(test::waitFor([&] { return test::processGone(pid); })) << "left running: " << pid;
    }
}

} // namespace
} // namespace cvii::entry
