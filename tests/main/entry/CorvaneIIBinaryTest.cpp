// The built CorvaneII, copied into a fixture bundle and run with a sandbox home against the engine stand-in
// (EngineStandIn, served from the test's process). Besides the entry's modes and self-tests, it plays a streamed
// movie whose streaming script serves bitmap subtitle files (pgs.json, pgs-<n>/index.json, a ranged
// intervals.ndjson, PNG pictures) beside the HLS copy, with scripted answers choosing the track and the appearance,
// and reads the subtitle snapshots the player leaves.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "main/player/BitmapSubtitleImage.h"
#include "main/player/LibrarySubtitleAppearance.h"
#include "tests/main/entry/BuiltApplicationFixture.h"
#include "tests/main/setup/SetupWindowJournal.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::entry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLegacy = "home/Documents/Inkstead/Corvane II/Runtime";

class CorvaneIIBinaryTest : public BuiltApplicationTest {
protected:
    void writeRuntime(const char* folder, const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            sandbox().writeFile(std::string(folder) + "/" + name, name == "config.json" ? "{}" : "");
        }
    }
    void installTraykey() { sandbox().writeFile("Corvane II.app/Contents/Resources/Traykey", "#!/bin/sh\n", 0755); }

    test::ToolResult run(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            executable_, arguments, {"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
    }
    // The built application with the journal, and `more` settings ("NAME=value").
    Result<ChildProcess> startApplication(const std::vector<std::string>& more = {})
    {
        ProcessSpec spec;
        spec.executable = executable_;
        std::vector<std::string> environment{
            "PATH=/usr/bin:/bin", "HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()};
        environment.insert(environment.end(), more.begin(), more.end());
        spec.environment = test::withSanitizerEnvironment(std::move(environment));
        return ChildProcess::start(spec);
    }
    // The subtitle pop-up's menus as the journal shows them (see menuTitles), without the empty list each track
    // teardown writes and without the Appearance submenu's own items.
    std::vector<std::vector<std::string>> subtitleMenus() const;
};

TEST_F(CorvaneIIBinaryTest, DependencyCheck)
{
    const std::vector<std::string> complete = {"autorip.py", "library_finish.py", "folder_livery", "config.json"};
    struct Case {
        std::string name;
        std::function<void()> arrange;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"complete",
         [&] {
             writeRuntime(kRuntime, complete);
             installTraykey();
         },
         0,
         "Corvane dependencies verified\n",
         ""},
        {"complete in the older runtime folder",
         [&] {
             writeRuntime(kLegacy, complete);
             installTraykey();
         },
         0,
         "Corvane dependencies verified\n",
         ""},
        {"without folder_livery",
         [&] {
             writeRuntime(kRuntime, {"autorip.py", "library_finish.py", "config.json"});
             installTraykey();
         },
         1,
         "",
         "Missing app dependency\n"},
        {"without Traykey", [&] { writeRuntime(kRuntime, complete); }, 1, "", "Missing app dependency\n"},
        {"the files only in the older folder while the current one exists",
         [&] {
             sandbox().makeFolder(kRuntime);
             writeRuntime(kLegacy, complete);
             installTraykey();
         },
         1,
         "",
         "Missing app dependency\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::remove(sandbox().path("Corvane II.app/Contents/Resources/Traykey"));
        c.arrange();
        const auto result = run({"--self-test"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(journal(), "");
    }
}

TEST_F(CorvaneIIBinaryTest, SessionSelfTest)
{
    const auto result = run({"--self-test-session"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Local session cookie has no fixed expiry and is HTTP-only\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CorvaneIIBinaryTest, NavigationSelfTestsPassAgainstTheirFixturePagesAndTouchNoEngine)
{
    struct Case {
        std::string option;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"--self-test-help-navigation",
         "Help waits for Library loading and opens only the audit screen. No scan or file change was started.\n"},
        {"--self-test-dashboard-navigation",
         "Native commands queue once during loading, route to the intended dashboard panels, and reopen the main "
         "window from another window. No capture service was started.\n"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.option);
        const auto result = run({item.option});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, item.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(journal().find("workspace-open"), std::string::npos);
        EXPECT_EQ(journal().find("child-started"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(home_ / "Library/Application Support/Corvane II/Runtime"));
}

TEST_F(CorvaneIIBinaryTest, AnUpgradeThisBuildCannotCarryOutFailsWithTheGenericSentence)
{
    for (const char* option : {"--upgrade-preflight", "--apply-verified-update"}) {
        SCOPED_TRACE(option);
        const auto result = run({option});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "The update did not finish; settings and rollback copies were preserved.\n");
    }
}

TEST_F(CorvaneIIBinaryTest, AlertsOfTheStartAreRecordedInTheJournal)
{
    sandbox().makeSymlink("home/Library/Application Support/Corvane II/.upgrade-transaction.json", "/nonexistent");
    auto result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        journal(),
        R"({"event":"alert","message":"The update record needs attention","informative":"The update record was changed. Existing settings and media have been preserved; use the matching installer to repair the update.","buttons":["Quit"],"presentation":"modal","answer":"Quit"})"
        "\n");

    // A bundle with first-launch resources and a home without a runtime folder: setup starts behind its window,
    // and an unsealed bundle is refused as unverified.
    fs::remove_all(home_ / "Library");
    fs::remove(journal_);
    sandbox().makeFolder("Corvane II.app/Contents/Resources/First Launch");
    result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        journal(),
        test::failedSetupJournal("The app’s setup files could not be verified. Obtain a fresh copy of Corvane II and "
                                 "try again. Existing settings and movie files have been preserved."));
}

TEST_F(CorvaneIIBinaryTest, MenuSelfTest)
{
    const auto result = run({"--self-test-menu"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Native Quit menu has the full app name and directly targets the application.\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CorvaneIIBinaryTest, TheWindowedApplicationShowsItsMainWindowUntilItIsToldToEnd)
{
    const std::string menuLine =
        R"({"event":"menu","action":"main-menu","menus":[{"title":"Corvane II","items":["About","-","Settings…","-","Hide Corvane II","Show All","-","Quit Corvane II"]},{"title":"File","items":["Show Library Folders","-","Library & Metadata…","-","Close Window"]},{"title":"Edit","items":["Undo","Redo","Cut","Copy","Paste","Select All"]},{"title":"Corvane","items":["Open / Close Tray","Pause / Resume New Discs","-","Capture & Automation Settings…","Compression Settings…","-","Use Version II","Restore Version I"]},{"title":"Library","items":["Movies…","TV Shows…","-","Collection Assistant…","Wishlist…"]},{"title":"View","items":["Capture & Filing","-","Refresh View","-","Job History & Reviews","Awaiting Decryption","Saved Encrypted Backups"]},{"title":"Window","items":["Minimize","Zoom","-","Bring All to Front"]},{"title":"Help","items":["Corvane II Help…","Setup Guide…","Help & Support","Privacy","Keyboard & Command Bar…"]}]})";
    struct Case {
        std::string name;
        int signal;
        std::string savedFrame; // the frame the user left the window at in an earlier run; empty for none
        std::string shownFrame;
    };
    const std::vector<Case> cases = {
        {"first run, ended by SIGTERM", SIGTERM, "", "[370,63,1180,928]"},
        {"a moved window, ended by SIGINT",
         SIGINT,
         R"({"Window Frame CorvaneIIMainWindow":{"x":40,"y":30,"width":1000,"height":700}})",
         "[40,30,1000,700]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal_);
        fs::remove_all(home_ / ".config");
        if (!c.savedFrame.empty()) {
            sandbox().writeFile("home/.config/corvane/corvanesuite.mac.json", c.savedFrame);
        }
        const std::string shownLine =
            R"({"event":"window","action":"shown","title":"Corvane II","frame":)" + c.shownFrame + "}";

        ProcessSpec spec;
        spec.executable = executable_;
        spec.environment = test::withSanitizerEnvironment(
            {"PATH=/usr/bin:/bin", "HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
        spec.output = {ProcessOutput::Kind::Capture, 4096, -1};
        spec.error = {ProcessOutput::Kind::Capture, 4096, -1};
        auto child = ChildProcess::start(spec);
        ASSERT_TRUE(child) << child.error().message;
        ASSERT_TRUE(test::waitFor([&] { return journal().find(shownLine) != std::string::npos; })) << journal();
        ASSERT_TRUE(child->sendSignal(c.signal));
        const auto outcome = child->waitUntil(test::deadlineIn(std::chrono::seconds(20)));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status(), 0);
        EXPECT_EQ(outcome->output, "");
        EXPECT_EQ(outcome->error, "");
        // The page scripts (the tray control's state) depend on how far the first poll got before the signal.
        std::string shown;
        std::istringstream lines(journal());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(R"({"event":"script",)", 0) != 0) {
                shown += line + "\n";
            }
        }
        EXPECT_EQ(
            shown,
            menuLine + "\n" + R"({"event":"application","action":"appearance","appearance":"dark"})" + "\n" +
                shownLine + "\n" + R"({"event":"application","action":"activated"})" + "\n" +
                R"({"event":"application","action":"terminated"})" + "\n");
        EXPECT_NE(
            test::Sandbox::readFile(home_ / ".config/corvane/corvanesuite.mac.json")
                .find("\"Window Frame CorvaneIIMainWindow\""),
            std::string::npos);
    }
}

TEST_F(CorvaneIIBinaryTest, APosterClickedInTheMoviesWindowReachesThePlayer)
{
    // The engine's runtime folder: the Movies library, a session, and an interpreter that runs the streaming
    // script as a shell script. The script offers a stream on a port where nothing listens.
    const fs::path movie = makeMovieWithStreamingScript(std::string(kUnreachableOffer) + "exec cat > /dev/null\n");
    const auto engine = moviesEngine(movie);
    ASSERT_TRUE(engine->start());

    auto child = startApplication();
    ASSERT_TRUE(child) << child.error().message;
    const std::string failed =
        R"({"event":"player","action":"notice","text":"This movie could not be played in Corvane II.","loading":false})";
    const bool seen =
        test::waitFor([&] { return journal().find(failed) != std::string::npos; }, std::chrono::seconds(30));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    ASSERT_TRUE(child->waitUntil(test::deadlineIn(std::chrono::seconds(20))));
    ASSERT_TRUE(seen) << journal();
    std::string player;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);) {
        // The track menus' lines (each time the emptied menus are installed) are the player tests' concern.
        if (line.find(R"("action":"menu")") != std::string::npos) {
            continue;
        }
        if (line.find(R"("event":"player")") != std::string::npos ||
            line.find("Film — Corvane II") != std::string::npos) {
            player += line + "\n";
        }
    }
    EXPECT_EQ(
        player,
        R"({"event":"window","action":"shown","title":"Film — Corvane II","frame":[480,233,960,588]})"
        "\n"
        R"({"event":"player","action":"notice","text":"Opening movie…","loading":true})"
        "\n"
        R"({"event":"player","action":"notice","text":"Preparing movie for playback…","loading":true})"
        "\n" +
            failed + "\n");
}

TEST_F(CorvaneIIBinaryTest, AStreamingProcessThatWillNotStopIsEndedWithItsGroupBeforeTheApplicationEnds)
{
    // The streaming script will not stop: the start fails and the process is stopped, but it goes on running.
    const fs::path group = sandbox().path("group.txt");
    const fs::path movie = makeMovieWithStubbornStreamingScript(group);
    const auto engine = moviesEngine(movie);
    ASSERT_TRUE(engine->start());

    auto child = startApplication();
    ASSERT_TRUE(child) << child.error().message;
    const bool failed = test::waitFor(
        [&] { return journal().find("This movie could not be played in Corvane II.") != std::string::npos; },
        std::chrono::seconds(30));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    // The application ends as the system ends it, and waits for the stopped process: its terminate request,
    // then SIGKILL to its group (4 s each).
    const auto outcome = child->waitUntil(test::deadlineIn(std::chrono::seconds(30)));
    std::vector<pid_t> pids;
    std::istringstream ids(fs::exists(group) ? test::Sandbox::readFile(group) : std::string());
    for (pid_t pid = 0; ids >> pid;) {
        pids.push_back(pid);
    }
    std::vector<pid_t> running;
    for (const pid_t pid : pids) {
        if (!test::waitFor([&] { return test::processGone(pid); }, std::chrono::milliseconds(300))) {
            running.push_back(pid);
            ::kill(pid, SIGKILL); // the test leaves nothing behind either way
        }
    }
    ASSERT_TRUE(failed) << journal();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited);
    EXPECT_EQ(outcome->exitStatus, 0);
    ASSERT_EQ(pids.size(), 2U);
    EXPECT_TRUE(running.empty()) << "left running: " << running.size();
}

TEST_F(CorvaneIIBinaryTest, AMoviesOwnTextSubtitlesAreChosenAndDrawnInTheChosenAppearance)
{
    const auto& media = test::mediaFiles();
    ASSERT_TRUE(media.made) << media.failure;
    // A movie the player plays directly, with German timed text: "Hola" from 0.2 to 1 s, "Adios" from 1.5 to 2.5 s.
    const fs::path movie = makeMoviesLibrary() / "Film (2001).mp4";
    fs::copy_file(media.timedText, movie);
    // The subtitle pop-up asks each time it gets a menu: first the track, then (its menu rebuilt) a colour.
    const fs::path answers = sandbox().writeFile(
        "answers.json", R"([{"movieSubtitles":["German"]},{"movieSubtitles":["Appearance","Color","Yellow"]}])");
    const fs::path snapshots = sandbox().makeFolder("snapshots");
    const auto engine = moviesEngine(movie);
    ASSERT_TRUE(engine->start());

    auto child = startApplication(
        {"CORVANE_UI_ANSWERS=" + answers.string(), "CORVANE_TEST_SUBTITLE_SNAPSHOTS=" + snapshots.string()});
    ASSERT_TRUE(child) << child.error().message;
    // The text canvas with a cue in it.
    const auto drawnCue = [&]() -> std::optional<Json> {
        std::istringstream lines(journal());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(R"("canvas":"text")") == std::string::npos) {
                continue;
            }
            auto event = Json::parse(line, nullptr, false);
            if (!event.is_discarded() && !event["cues"].empty()) {
                return event;
            }
        }
        return std::nullopt;
    };
    const bool drawn = test::waitFor([&] { return drawnCue().has_value(); }, std::chrono::seconds(60));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    ASSERT_TRUE(child->waitUntil(test::deadlineIn(std::chrono::seconds(20))));
    ASSERT_TRUE(drawn) << journal();

    // The menus as installed: the item's own track chosen, then the Appearance submenu used.
    const auto menus = subtitleMenus();
    ASSERT_GE(menus.size(), 2U) << journal();
    EXPECT_EQ(menus[0], (std::vector<std::string>{"Subtitles", "Off *", "German", "-", "Appearance"}));
    EXPECT_EQ(menus[1], (std::vector<std::string>{"Subtitles", "Off", "German *", "-", "Appearance"}));

    // A yellow cue, drawn by the application itself at full opacity, with its snapshot beside it.
    const Json cue = *drawnCue();
    const std::string text = cue["cues"][0].get<std::string>();
    EXPECT_TRUE(text == "Hola" || text == "Adios") << text;
    EXPECT_EQ(cue["alpha"], 1);
    ASSERT_TRUE(cue.contains("snapshot")) << cue.dump();
    const auto png = test::Sandbox::readFile(snapshots / cue["snapshot"].get<std::string>());
    const auto image = player::decodeBitmapSubtitlePng(png);
    ASSERT_TRUE(image) << image.error().message;
    bool yellow = false;
    for (int y = 0; y < image->height && !yellow; ++y) {
        for (int x = 0; x < image->width && !yellow; ++x) {
            const std::uint8_t* pixel = image->pixel(x, y);
            yellow = pixel[3] == 255 && pixel[0] > 240 && pixel[1] > 200 && pixel[2] < 100;
        }
    }
    EXPECT_TRUE(yellow) << "no opaque yellow pixel in the snapshot";
}

// A menu line's items as paths of titles ("Forced Only/English"), a checked item marked " *".
void menuTitles(const Json& items, const std::string& prefix, std::vector<std::string>& titles)
{
    for (const auto& item : items) {
        if (item.is_string()) {
            titles.push_back(prefix + item.get<std::string>());
            continue;
        }
        const std::string title = prefix + item["title"].get<std::string>();
        titles.push_back(title + (item["on"].get<bool>() ? " *" : ""));
        if (item.contains("items")) {
            menuTitles(item["items"], title + "/", titles);
        }
    }
}

std::vector<std::vector<std::string>> CorvaneIIBinaryTest::subtitleMenus() const
{
    std::vector<std::vector<std::string>> menus;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(R"("action":"menu","identifier":"movieSubtitles")") == std::string::npos ||
            line.find(R"("items":[])") != std::string::npos) {
            continue;
        }
        std::vector<std::string> titles;
        menuTitles(Json::parse(line)["items"], "", titles);
        std::erase_if(titles, [](const std::string& title) { return title.starts_with("Appearance/"); });
        menus.push_back(std::move(titles));
    }
    return menus;
}

// The journal without the page scripts' lines, for a failure's message.
std::string withoutScripts(const std::string& journal)
{
    std::string kept;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(R"({"event":"script",)", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST_F(CorvaneIIBinaryTest, AStreamsBitmapSubtitlesAreChosenFetchedAndDrawnInTheChosenAppearance)
{
    // The streaming script serves a 12-second HLS copy (320 × 240, so the video fills 746.67 × 560 points of the
    // 960 × 560 surface, from x = 106.67) and two bitmap subtitle tracks, of which only track 3 is available. Its one
    // cue covers the whole movie on a 1,920 × 1,080 canvas: a 600 × 80 picture at (660, 900), white above and
    // magenta below.
    fs::path movie;
    ASSERT_EQ(makeStreamedMovie("testsrc=size=320x240:rate=25:duration=12", movie), "");
    const std::string pictureName = kSubtitlePictureName;
    constexpr std::array<int, 3> kMagenta = kSubtitleMagenta;

    // Where the picture is drawn: its canvas rectangle stretched over the video rectangle.
    const double scaleX = 560.0 * 320 / 240 / 1920;
    const double scaleY = 560.0 / 1080;
    const std::vector<double> expectedRect = {
        (960.0 - 560.0 * 320 / 240) / 2 + 660 * scaleX, 900 * scaleY, 600 * scaleX, 80 * scaleY};

    // A tint makes each pixel the colour times the pixel's luminance: white becomes the colour itself.
    using Pixel = std::array<int, 4>;
    const auto yellow = *player::LibrarySubtitleAppearance::rgb(player::LibrarySubtitleAppearance::Color::Yellow);
    const double magentaLuminance = 0.2126 * kMagenta[0] + 0.7152 * kMagenta[1] + 0.0722 * kMagenta[2];
    const auto tinted = [&](double level) {
        return Pixel{
            static_cast<int>(std::lround(yellow.red * level)),
            static_cast<int>(std::lround(yellow.green * level)),
            static_cast<int>(std::lround(yellow.blue * level)),
            255};
    };
    struct Case {
        std::string name;
        std::string answers; // the subtitle pop-up asks each time it gets a menu
        Pixel upper; // the snapshot's colour in the picture's upper (white) half
        Pixel lower; // and in its lower (magenta) half
    };
    const std::vector<Case> cases = {
        {"the track chosen: the picture as it is",
         R"([{"movieSubtitles":["English"]}])",
         {255, 255, 255, 255},
         {kMagenta[0], kMagenta[1], kMagenta[2], 255}},
        {"the track chosen, then (its menu rebuilt) the colour yellow",
         R"([{"movieSubtitles":["English"]},{"movieSubtitles":["Appearance","Color","Yellow"]}])",
         tinted(255),
         tinted(magentaLuminance)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start: no journal, snapshots, kept appearance or resume point of the run before.
        fs::remove(journal_);
        fs::remove_all(home_ / ".config");
        const fs::path snapshots = sandbox().path("snapshots");
        fs::remove_all(snapshots);
        fs::create_directories(snapshots);
        const fs::path answers = sandbox().writeFile("answers.json", c.answers);
        const auto engine = moviesEngine(movie);
        ASSERT_TRUE(engine->start());

        auto child = startApplication(
            {"CORVANE_UI_ANSWERS=" + answers.string(), "CORVANE_TEST_SUBTITLE_SNAPSHOTS=" + snapshots.string()});
        ASSERT_TRUE(child) << child.error().message;

        // The bitmap canvases drawn with the picture, each with its snapshot's colours at a point of the picture's
        // upper and lower half.
        struct Drawn {
            Json line;
            Pixel upper{};
            Pixel lower{};
        };
        std::map<std::string, Drawn> probed; // by snapshot
        const auto drawnPictures = [&] {
            std::vector<Drawn> drawn;
            std::istringstream lines(journal());
            for (std::string line; std::getline(lines, line);) {
                if (line.find(R"("canvas":"bitmap")") == std::string::npos) {
                    continue;
                }
                auto event = Json::parse(line, nullptr, false);
                if (event.is_discarded() || event["pictures"].empty() || !event.contains("snapshot")) {
                    continue;
                }
                const std::string name = event["snapshot"].get<std::string>();
                auto found = probed.find(name);
                if (found == probed.end()) {
                    const auto image = player::decodeBitmapSubtitlePng(test::Sandbox::readFile(snapshots / name));
                    if (!image) {
                        continue;
                    }
                    Drawn probe{event};
                    const auto& rect = event["pictures"][0]["rect"];
                    const int x = static_cast<int>(rect[0].get<double>() + rect[2].get<double>() / 2);
                    const double top = rect[1].get<double>();
                    const double height = rect[3].get<double>();
                    for (const auto& [row, into] :
                         {std::pair{top + height / 4, &probe.upper}, std::pair{top + height * 3 / 4, &probe.lower}}) {
                        const int y = static_cast<int>(row);
                        if (x >= 0 && y >= 0 && x < image->width && y < image->height) {
                            std::copy_n(image->pixel(x, y), 4, into->begin());
                        }
                    }
                    found = probed.emplace(name, probe).first;
                }
                drawn.push_back(found->second);
            }
            return drawn;
        };
        const auto near = [](const Pixel& seen, const Pixel& wanted) {
            for (std::size_t i = 0; i < seen.size(); ++i) {
                if (std::abs(seen[i] - wanted[i]) > 2) {
                    return false;
                }
            }
            return true;
        };
        const auto expected = [&](const Drawn& d) {
            return near(d.upper, c.upper) && near(d.lower, c.lower);
        };
        const bool shown = test::waitFor(
            [&] {
                const auto drawn = drawnPictures();
                return std::any_of(drawn.begin(), drawn.end(), expected);
            },
            std::chrono::seconds(90));
        ASSERT_TRUE(child->sendSignal(SIGTERM));
        ASSERT_TRUE(child->waitUntil(test::deadlineIn(std::chrono::seconds(20))));
        const auto described = [&] {
            std::ostringstream text;
            for (const Drawn& d : drawnPictures()) {
                text << d.line["snapshot"].get<std::string>() << ": upper";
                for (const int v : d.upper) {
                    text << " " << v;
                }
                text << ", lower";
                for (const int v : d.lower) {
                    text << " " << v;
                }
                text << "\n";
            }
            return text.str();
        };
        ASSERT_TRUE(shown) << described() << withoutScripts(journal());

        // The menus as installed: Off, the available track and its forced-only twin, then the Appearance
        // submenu; after the answer the track is checked.
        const auto menus = subtitleMenus();
        ASSERT_GE(menus.size(), 2U) << withoutScripts(journal());
        EXPECT_EQ(
            menus[0],
            (std::vector<std::string>{
                "Subtitles", "Off *", "English", "Forced Only", "Forced Only/English", "-", "Appearance"}));
        EXPECT_EQ(
            menus[1],
            (std::vector<std::string>{
                "Subtitles", "Off", "English *", "Forced Only", "Forced Only/English", "-", "Appearance"}));

        // The picture, fetched from the track's folder, drawn where the cue puts it at full opacity.
        const auto drawn = drawnPictures();
        const auto match = std::find_if(drawn.begin(), drawn.end(), expected);
        ASSERT_NE(match, drawn.end());
        const Json& line = match->line;
        EXPECT_EQ(line["alpha"], 1);
        EXPECT_EQ(line["clip"], nullptr);
        ASSERT_EQ(line["pictures"].size(), 1U) << line.dump();
        EXPECT_EQ(line["pictures"][0]["image"], pictureName);
        const auto& rect = line["pictures"][0]["rect"];
        ASSERT_EQ(rect.size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(rect[i].get<double>(), expectedRect[i], 0.01) << i;
        }
    }
}

} // namespace
} // namespace cvii::entry
