// The built CorvaneII on the desktop backend, on a private X server: a movie clicked in the Movies window (the
// engine stand-in's page) plays in the player window with its picture drawn, as the X server shows the window.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";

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

class CorvaneIIDesktopVideoTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        display_ = test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
        home_ = sandbox().makeFolder("home");
        executable_ = sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
        sandbox().makeFolder("Corvane II.app/Contents/Resources");
        journal_ = sandbox().path("journal.jsonl");
    }

    std::string journal() const { return fs::exists(journal_) ? test::Sandbox::readFile(journal_) : std::string(); }

    // The Movies library in the sandbox home, named by the runtime's settings, with the engine's session token.
    fs::path makeMoviesLibrary()
    {
        const fs::path library = sandbox().makeFolder("home/Media/Movies");
        sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"movies":")" + library.string() + R"("})");
        sandbox().writeFile(std::string(kRuntime) + "/local-session.json", R"({"token":"t0ken"})");
        return library;
    }

    // The application on the desktop backend, with `more` in its environment.
    Result<ChildProcess> startApplication(const std::vector<std::string>& more = {})
    {
        ProcessSpec spec;
        spec.executable = executable_;
        std::vector<std::string> environment{
            "PATH=/usr/bin:/bin",
            "HOME=" + home_.string(),
            "CORVANE_UI_JOURNAL=" + journal_.string(),
            "CORVANE_UI_BACKEND=desktop",
            "DISPLAY=" + display_->name(),
            "GDK_BACKEND=x11",
            "GTK_A11Y=none",
        };
        environment.insert(environment.end(), more.begin(), more.end());
        spec.environment = test::withSanitizerEnvironment(environment);
        return ChildProcess::start(spec);
    }

    // The middle row of the X window of `pid` titled `title` as the X server shows it now, the window raised above
    // the others first (there is no window manager to do it); empty when there is none or it could not be read.
    struct Shown {
        int width = 0;
        int height = 0; // the window's
        std::string rgb; // the row

        Rgb at(int x) const
        {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&rgb[std::size_t(x) * 3]);
            return Rgb{p[0], p[1], p[2]};
        }
    };
    Shown windowPicture(pid_t pid, const std::string& title) const
    {
        const std::vector<std::string> display{"DISPLAY=" + display_->name()};
        const auto found = test::runBinary("/usr/bin/xdotool", {"search", "--pid", std::to_string(pid)}, display);
        std::string id;
        std::istringstream ids(found.out);
        for (std::string candidate; std::getline(ids, candidate) && id.empty();) {
            const auto name = test::runBinary("/usr/bin/xdotool", {"getwindowname", candidate}, display);
            if (name.status == 0 && name.out == title + "\n") {
                id = candidate;
            }
        }
        if (id.empty()) {
            return {};
        }
        test::runBinary("/usr/bin/xdotool", {"windowraise", id}, display);
        const auto geometry = test::runBinary("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, display);
        std::map<std::string, int> values;
        std::istringstream lines(geometry.out);
        for (std::string line; std::getline(lines, line);) {
            if (const auto equals = line.find('='); equals != std::string::npos) {
                values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
            }
        }
        Shown shown{values["WIDTH"], values["HEIGHT"], {}};
        if (shown.width <= 0 || shown.height <= 0) {
            return {};
        }
        const auto grabbed = test::runBinary(
            "/usr/bin/ffmpeg",
            {"-hide_banner",
             "-loglevel",
             "error",
             "-f",
             "x11grab",
             "-video_size",
             std::to_string(shown.width) + "x1",
             "-i",
             display_->name() + "+" + std::to_string(values["X"]) + "," +
                 std::to_string(values["Y"] + (shown.height / 2)),
             "-frames:v",
             "1",
             "-f",
             "rawvideo",
             "-pix_fmt",
             "rgb24",
             "-"});
        if (grabbed.status != 0 || grabbed.out.size() != static_cast<std::size_t>(shown.width) * 3) {
            return {};
        }
        shown.rgb = grabbed.out;
        return shown;
    }

    // A movie clicked in the Movies window, with `more` in the application's environment, is drawn in the player
    // window.
    void expectAClickedMovieDrawn(const std::vector<std::string>& more)
    {
        // 30 s of a 4:3 picture, red on its left half and blue on its right.
        const fs::path movie = makeMoviesLibrary() / "Film (2001).mp4";
        const std::string failure = test::runFfmpeg(
            {"-f",
             "lavfi",
             "-i",
             "color=c=red:s=160x240:r=25:d=30[a];color=c=blue:s=160x240:r=25:d=30[b];[a][b]hstack[out0]",
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-pix_fmt",
             "yuv420p",
             movie.string()});
        ASSERT_EQ(failure, "");
        auto engine = std::make_unique<test::EngineStandIn>(test::EngineStandInOptions{.token = "t0ken"});
        engine->setDashboardMessages({Json{{"action", "browseLibrary"}, {"kind", "movies"}}});
        engine->setPage(
            "/library?kind=movies",
            test::EngineStandIn::libraryPage(
                "movies", {Json{{"action", "playLibraryMovie"}, {"path", movie.string()}, {"title", "Film"}}}));
        ASSERT_TRUE(engine->start());

        auto child = startApplication(more);
        ASSERT_TRUE(child) << child.error().message;
        const std::string landed = R"({"event":"player","action":"landed","stream":false,"plays":true})";
        const bool playing = test::waitFor([&] { return journal().find(landed) != std::string::npos; }, 60s);
        // The player window on the screen: a 4:3 picture fitted into it (4/3 of its height wide, centred), red on the
        // left and blue on the right, black beside it. It is looked at until the first frames have been drawn.
        Shown shown;
        const auto showsTheMovie = [&] {
            shown = windowPicture(child->pid(), "Film — Corvane II");
            if (shown.width < 600 || shown.height < 300) {
                return false;
            }
            const int half = shown.height * 2 / 3; // half the picture's width, at least (the menu bar is above it)
            return isRed(shown.at((shown.width / 2) - (half / 2))) && isBlue(shown.at((shown.width / 2) + (half / 2)));
        };
        const bool drawn = playing && test::waitFor(showsTheMovie, 30s);
        ASSERT_TRUE(child->sendSignal(SIGTERM));
        const auto ended = child->waitUntil(std::chrono::steady_clock::now() + 20s);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(playing) << journal();
        ASSERT_TRUE(drawn) << "the movie's colours never reached the player window";
        EXPECT_TRUE(isBlack(shown.at(20))) << "the bar left of the picture";
        EXPECT_TRUE(isBlack(shown.at(shown.width - 20))) << "the bar right of the picture";
    }

    std::unique_ptr<test::XvfbDisplay> display_;
    fs::path home_;
    fs::path executable_;
    fs::path journal_;
};

TEST_F(CorvaneIIDesktopVideoTest, AMovieClickedInTheMoviesWindowIsDrawnInThePlayerWindow)
{
    // Drawn with GL where GTK makes a GL context (Mesa's software rasteriser under Xvfb).
    expectAClickedMovieDrawn({});
}

TEST_F(CorvaneIIDesktopVideoTest, WhereGTKCannotMakeGLTheMovieIsStillDrawnInSoftware)
{
    // GTK's own switch for a machine whose GL is broken: the probe finds no GL context.
    expectAClickedMovieDrawn({"GDK_DEBUG=gl-disable"});
}

} // namespace
} // namespace cvii::shell
