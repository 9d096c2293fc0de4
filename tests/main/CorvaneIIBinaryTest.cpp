// The built CorvaneII, copied into a fixture bundle and run with a sandbox home.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "main/player/BitmapSubtitleImage.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::shell {
namespace {

namespace fs = std::filesystem;

// Runs the built executable as a child process and judges it from outside, by its exit status, its
// output, the files in its home and the journal of its user interface. Options that end by
// themselves go through run(), which returns the finished result; the windowed application is
// started with ChildProcess, watched through its journal and ended by a signal. Home, bundle and
// journal are arranged before each start. In the player tests EngineStandIn serves the pages, and
// the messages on them take the place of the user's clicks.
constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";
// Counts as the runtime folder as long as the one above does not exist. Both paths are relative to
// the sandbox, hence the leading "home".
constexpr const char* kLegacy = "home/Documents/Inkstead/Corvane II/Runtime";

// The executable is copied into a bundle of the sandbox because the application looks for its
// resources in the bundle around it; this way a test can add or remove them.
class CorvaneIIBinaryTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        home_ = sandbox().makeFolder("home");
        executable_ = sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
        sandbox().makeFolder("Corvane II.app/Contents/Resources");
        journal_ = sandbox().path("journal.jsonl");
    }

    // The dependency check accepts these files with no content, apart from config.json, which gets
    // an empty JSON object.
    void writeRuntime(const char* folder, const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            sandbox().writeFile(std::string(folder) + "/" + name, name == "config.json" ? "{}" : "");
        }
    }
    void installTraykey() { sandbox().writeFile("Corvane II.app/Contents/Resources/Traykey", "#!/bin/sh\n", 0755); }

    // The journal is named in each run, so that a test can also state that an option wrote nothing
    // to it.
    test::ToolResult run(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            executable_, arguments, {"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
    }
    // A missing journal reads as an empty one. The file is read again on each call, so this can be
    // polled while the application is writing.
    std::string journal() const { return fs::exists(journal_) ? test::Sandbox::readFile(journal_) : std::string(); }

    fs::path home_;
    fs::path executable_;
    fs::path journal_;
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
    // The second and the last case differ in the empty folder at kRuntime. With it there, the
    // complete set in the older folder no longer counts: the folder is chosen as a whole, with no
    // fallback file by file.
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
        // Each round starts with an empty home and no Traykey, so the child finds just what
        // arrange() writes.
        fs::remove_all(home_);
        fs::create_directories(home_);
        // remove does not throw when the file is absent, as in the first round.
        fs::remove(sandbox().path("Corvane II.app/Contents/Resources/Traykey"));
        c.arrange();
        const auto result = run({"--self-test"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        // The check shows nothing on screen, whether it passes or fails.
        EXPECT_EQ(journal(), "");
    }
}

TEST_F(CorvaneIIBinaryTest, SessionSelfTest)
{
    // The home is empty here, so this self-test needs none of the engine's files.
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
        // The printed sentence is the program's own claim; the journal is what bears it out, with
        // no workspace opened and no child process started.
        EXPECT_EQ(journal().find("workspace-open"), std::string::npos);
        EXPECT_EQ(journal().find("child-started"), std::string::npos);
    }
    // Looked at after both runs: a missing folder shows that neither of them set up a runtime in
    // the home.
    EXPECT_FALSE(fs::exists(home_ / "Library/Application Support/Corvane II/Runtime"));
}

// Both options end alike: status 1, with the sentence on the error stream and nothing on standard
// output.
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
    // The link leads nowhere, so code that followed it would find no update record at all. The
    // link itself has to be noticed and treated as a changed record.
    sandbox().makeSymlink("home/Library/Application Support/Corvane II/.upgrade-transaction.json", "/nonexistent");
    auto result = run({});
    // The alert is answered with Quit and the process ends with 1. Its text goes to the journal,
    // so both output streams stay empty.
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
    // The comparison below is with the whole journal, so the line of the first start has to go.
    fs::remove(journal_);
    // The folder is empty; its presence is enough to lead the start into setup.
    sandbox().makeFolder("Corvane II.app/Contents/Resources/First Launch");
    result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The order counts: the setup window is hidden before the alert is shown, so the two are not
    // on screen together. The window is centred in the visible 1920 x 1055: (1920 - 480) / 2 = 720
    // and (1055 - 188) / 2 = 433.5, written as 433.
    EXPECT_EQ(
        journal(),
        R"({"event":"application","action":"appearance","appearance":"dark"})"
        "\n"
        R"({"event":"window","action":"shown","title":"Setting up Corvane II","frame":[720,433,480,188]})"
        "\n"
        R"({"event":"application","action":"activated"})"
        "\n"
        R"({"event":"window","action":"hidden","title":"Setting up Corvane II","frame":[720,433,480,188]})"
        "\n"
        R"({"event":"alert","message":"Corvane II couldn’t finish setup","informative":"The app’s setup files could not be verified. Obtain a fresh copy of Corvane II and try again. Existing settings and movie files have been preserved.","buttons":["Quit"],"presentation":"modal","answer":"Quit"})"
        "\n");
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
    // The whole menu bar as one journal line, with "-" for a separator. A changed title or item in
    // the application needs the same change here.
    const std::string menuLine =
        R"({"event":"menu","action":"main-menu","menus":[{"title":"Corvane II","items":["About","-","Settings…","-","Hide Corvane II","Show All","-","Quit Corvane II"]},{"title":"File","items":["Show Library Folders","-","Library & Metadata…","-","Close Window"]},{"title":"Edit","items":["Undo","Redo","Cut","Copy","Paste","Select All"]},{"title":"Corvane","items":["Open / Close Tray","Pause / Resume New Discs","-","Capture & Automation Settings…","Compression Settings…","-","Use Version II","Restore Version I"]},{"title":"Library","items":["Movies…","TV Shows…","-","Collection Assistant…","Wishlist…"]},{"title":"View","items":["Capture & Filing","-","Refresh View","-","Job History & Reviews","Awaiting Decryption","Saved Encrypted Backups"]},{"title":"Window","items":["Minimize","Zoom","-","Bring All to Front"]},{"title":"Help","items":["Corvane II Help…","Setup Guide…","Help & Support","Privacy","Keyboard & Command Bar…"]}]})";
    struct Case {
        std::string name;
        int signal;
        std::string savedFrame; // the frame the user left the window at in an earlier run; empty for none
        std::string shownFrame;
    };
    // The saved frame of 1000 x 700 is above the window's minimum of 920 x 640, so it is expected
    // back exactly as stored.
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
        // Removes the settings, so that the first round falls back to the centred frame and the
        // second finds nothing but the frame written below.
        fs::remove_all(home_ / ".config");
        if (!c.savedFrame.empty()) {
            sandbox().writeFile("home/.config/corvane/corvanesuite.mac.json", c.savedFrame);
        }
        const std::string shownLine =
            R"({"event":"window","action":"shown","title":"Corvane II","frame":)" + c.shownFrame + "}";

        // Started by hand, because run() returns a finished result and this application goes on
        // until it gets a signal.
        ProcessSpec spec;
        spec.executable = executable_;
        spec.environment = test::withSanitizerEnvironment(
            {"PATH=/usr/bin:/bin", "HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
        spec.output = {ProcessOutput::Kind::Capture, 4096, -1};
        spec.error = {ProcessOutput::Kind::Capture, 4096, -1};
        auto child = ChildProcess::start(spec);
        ASSERT_TRUE(child) << child.error().message;
        // The signal may go out only once the window is up. Sent earlier, it could end the process
        // by its default action, before the application is ready to handle it.
        ASSERT_TRUE(test::waitFor([&] { return journal().find(shownLine) != std::string::npos; })) << journal();
        ASSERT_TRUE(child->sendSignal(c.signal));
        const auto outcome = child->waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        ASSERT_TRUE(outcome);
        // Status 0 and the "terminated" line below show an orderly end; a process killed by the
        // signal would give neither.
        EXPECT_EQ(outcome->status(), 0);
        EXPECT_EQ(outcome->output, "");
        EXPECT_EQ(outcome->error, "");
        // The page scripts (the tray control's state) depend on how far the first poll got before the signal.
        std::string shown;
        std::istringstream lines(journal());
        for (std::string line; std::getline(lines, line);) {
            // Drops the lines that begin as script events and keeps the others in order, so an
            // extra or misplaced event of another kind still fails the comparison.
            if (line.rfind(R"({"event":"script",)", 0) != 0) {
                shown += line + "\n";
            }
        }
        EXPECT_EQ(
            shown,
            menuLine + "\n" + R"({"event":"application","action":"appearance","appearance":"dark"})" + "\n" +
                shownLine + "\n" + R"({"event":"application","action":"activated"})" + "\n" +
                R"({"event":"application","action":"terminated"})" + "\n");
        // In the first round there was no settings file before the start, so the application
        // itself must have written the frame.
        EXPECT_NE(
            test::Sandbox::readFile(home_ / ".config/corvane/corvanesuite.mac.json")
                .find("\"Window Frame CorvaneIIMainWindow\""),
            std::string::npos);
    }
}

// Follows one chain through the application: the dashboard asks for the Movies library, the
// library page asks for the movie, and the player starts the streaming script and opens the
// address it prints. The failure notice at the end is the goal here, as it appears only after the
// earlier steps have worked.
TEST_F(CorvaneIIBinaryTest, APosterClickedInTheMoviesWindowReachesThePlayer)
{
    // The engine's runtime folder: the Movies library, a session, and an interpreter that runs the streaming
    // script as a shell script. The script offers a stream on a port where nothing listens.
    const fs::path library = sandbox().makeFolder("home/Media/Movies");
    // The content is plain text and no real movie; what the player is to open comes from the
    // script.
    const fs::path movie = sandbox().writeFile("home/Media/Movies/Film (2001).mkv", "matroska");
    // Drops the first three arguments and runs the rest with sh, so that library_playback.py can
    // be a shell script. exec keeps it in the same process, with the same input and output as the
    // interpreter the application started.
    const fs::path python = sandbox().writeScript("bin/python3", "shift 3\nexec /bin/sh \"$@\"\n");
    sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"movies":")" + library.string() + R"("})");
    sandbox().writeFile(std::string(kRuntime) + "/local-session.json", R"({"token":"t0ken"})");
    sandbox().writeFile(
        std::string(kRuntime) + "/scripting-runtime.json", R"({"python":")" + python.string() + R"("})");
    // Prints the address as one line of JSON, then reads its input until that is closed. The
    // script thus stays alive as long as its input is held open, as a running stream would.
    sandbox().writeFile(
        std::string(kRuntime) + "/library_playback.py",
        "printf '%s\\n' '{\"url\":\"http://127.0.0.1:9/abcdefghijklmnopqrstuvwx/movie.m3u8\",\"origin\":0}'\n"
        "exec cat > /dev/null\n");
    test::EngineStandIn engine(test::EngineStandInOptions{.token = "t0ken"});
    // The pages are set before start(), so that the first request already finds them.
    engine.setDashboardMessages({Json{{"action", "browseLibrary"}, {"kind", "movies"}}});
    engine.setPage(
        "/library?kind=movies",
        test::EngineStandIn::libraryPage(
            "movies", {Json{{"action", "playLibraryMovie"}, {"path", movie.string()}, {"title", "Film"}}}));
    ASSERT_TRUE(engine.start());

    ProcessSpec spec;
    spec.executable = executable_;
    spec.environment = test::withSanitizerEnvironment(
        {"PATH=/usr/bin:/bin", "HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
    auto child = ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    const std::string failed =
        R"({"event":"player","action":"notice","text":"This movie could not be played in Corvane II.","loading":false})";
    // The result is kept and asserted after the child has been stopped, so that a missing notice
    // does not leave the application running.
    const bool seen =
        test::waitFor([&] { return journal().find(failed) != std::string::npos; }, std::chrono::seconds(30));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    ASSERT_TRUE(child->waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    ASSERT_TRUE(seen) << journal();
    std::string player;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);) {
        // The track menus' lines (each time the emptied menus are installed) are the player tests' concern.
        if (line.find(R"("action":"menu")") != std::string::npos) {
            continue;
        }
        // The player's events are found by their kind and its window by its title. Lines of the
        // main and library windows are left out, since this test is not about them.
        if (line.find(R"("event":"player")") != std::string::npos ||
            line.find("Film — Corvane II") != std::string::npos) {
            player += line + "\n";
        }
    }
    // The notices have to come in this order, with the loading state ending at the failure. The
    // window is centred: (1920 - 960) / 2 = 480 and (1055 - 588) / 2 = 233.5, written as 233.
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

// Checks the result in three places: the menus in the journal show what was chosen, the canvas
// event gives the text and opacity of the cue, and the saved picture shows its colour.
TEST_F(CorvaneIIBinaryTest, AMoviesOwnTextSubtitlesAreChosenAndDrawnInTheChosenAppearance)
{
    const auto& media = test::mediaFiles();
    // Without the generated media there is no movie to copy, so the test stops here with the
    // reason.
    ASSERT_TRUE(media.made) << media.failure;
    // A movie the player plays directly, with German timed text: "Hola" from 0.2 to 1 s, "Adios" from 1.5 to 2.5 s.
    const fs::path library = sandbox().makeFolder("home/Media/Movies");
    const fs::path movie = library / "Film (2001).mp4";
    fs::copy_file(media.timedText, movie);
    sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"movies":")" + library.string() + R"("})");
    sandbox().writeFile(std::string(kRuntime) + "/local-session.json", R"({"token":"t0ken"})");
    // The subtitle pop-up asks each time it gets a menu: first the track, then (its menu rebuilt) a colour.
    const fs::path answers = sandbox().writeFile(
        "answers.json", R"([{"movieSubtitles":["German"]},{"movieSubtitles":["Appearance","Color","Yellow"]}])");
    // The application saves the picture of a drawn cue in this folder and gives its file name in
    // the journal event.
    const fs::path snapshots = sandbox().makeFolder("snapshots");
    test::EngineStandIn engine(test::EngineStandInOptions{.token = "t0ken"});
    engine.setDashboardMessages({Json{{"action", "browseLibrary"}, {"kind", "movies"}}});
    engine.setPage(
        "/library?kind=movies",
        test::EngineStandIn::libraryPage(
            "movies", {Json{{"action", "playLibraryMovie"}, {"path", movie.string()}, {"title", "Film"}}}));
    ASSERT_TRUE(engine.start());

    ProcessSpec spec;
    spec.executable = executable_;
    spec.environment = test::withSanitizerEnvironment(
        {"PATH=/usr/bin:/bin",
         "HOME=" + home_.string(),
         "CORVANE_UI_JOURNAL=" + journal_.string(),
         "CORVANE_UI_ANSWERS=" + answers.string(),
         "CORVANE_TEST_SUBTITLE_SNAPSHOTS=" + snapshots.string()});
    auto child = ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    // The text canvas with a cue in it.
    const auto drawnCue = [&]() -> std::optional<Json> {
        // Reads the journal from the start on each call, because it is polled while the
        // application is still adding lines.
        std::istringstream lines(journal());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(R"("canvas":"text")") == std::string::npos) {
                continue;
            }
            // With exceptions turned off, a last line that is only half written gives a discarded
            // value; it is skipped and read whole at a later poll.
            auto event = Json::parse(line, nullptr, false);
            // The discarded value has to be ruled out first, as it cannot be indexed. An event
            // without cues, such as one for the gap between 1 and 1.5 s, is passed over; a missing
            // list counts as empty too.
            if (!event.is_discarded() && !event["cues"].empty()) {
                return event;
            }
        }
        return std::nullopt;
    };
    const bool drawn = test::waitFor([&] { return drawnCue().has_value(); }, std::chrono::seconds(60));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    ASSERT_TRUE(child->waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    // Asserted once the child has ended, so the journal is complete for the checks that follow.
    ASSERT_TRUE(drawn) << journal();

    // The menus as installed: the item's own track chosen, then the Appearance submenu used.
    std::vector<Json> menus;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);) {
        // (Each track teardown writes the hidden pop-up's empty list.)
        if (line.find(R"("action":"menu","identifier":"movieSubtitles")") != std::string::npos &&
            line.find(R"("items":[])") == std::string::npos) {
            menus.push_back(Json::parse(line));
        }
    }
    // More menus may follow when the pop-up is built again, so the number is a lower bound and the
    // first two are compared.
    ASSERT_GE(menus.size(), 2U) << journal();
    // Items are plain strings or objects with a title and a state. An object titled "German" that
    // is on becomes "German *", and one that is off stays "German".
    const auto titles = [](const Json& menu) {
        std::vector<std::string> shown;
        for (const auto& item : menu["items"]) {
            shown.push_back(
                item.is_string() ? item.get<std::string>()
                                 : item["title"].get<std::string>() + (item["on"].get<bool>() ? " *" : ""));
        }
        return shown;
    };
    // The first menu is from before the first answer, with Off marked. Choosing German rebuilds
    // the menu, and in the second the mark has moved.
    EXPECT_EQ(titles(menus[0]), (std::vector<std::string>{"Subtitles", "Off *", "German", "-", "Appearance"}));
    EXPECT_EQ(titles(menus[1]), (std::vector<std::string>{"Subtitles", "Off", "German *", "-", "Appearance"}));

    // A yellow cue, drawn by the application itself at full opacity, with its snapshot beside it.
    const Json cue = *drawnCue();
    // Which of the two cues is found first depends on how far playback was when drawing began, so
    // either text will do.
    const std::string text = cue["cues"][0].get<std::string>();
    EXPECT_TRUE(text == "Hola" || text == "Adios") << text;
    EXPECT_EQ(cue["alpha"], 1);
    // Asserted before the name is read, because indexing a constant JSON object with an absent key
    // is undefined.
    ASSERT_TRUE(cue.contains("snapshot")) << cue.dump();
    const auto png = test::Sandbox::readFile(snapshots / cue["snapshot"].get<std::string>());
    const auto image = player::decodeBitmapSubtitlePng(png);
    ASSERT_TRUE(image) << image.error().message;
    bool yellow = false;
    for (int y = 0; y < image->height && !yellow; ++y) {
        for (int x = 0; x < image->width && !yellow; ++x) {
            const std::uint8_t* pixel = image->pixel(x, y);
            // The bytes are red, green, blue and opacity. Limits are used in place of exact
            // values, as the drawn shade may differ a little. White text (255, 255, 255) fails on
            // blue, so a match shows that the chosen colour was applied, and full opacity leaves
            // out the blended edges of the letters.
            yellow = pixel[3] == 255 && pixel[0] > 240 && pixel[1] > 200 && pixel[2] < 100;
        }
    }
    EXPECT_TRUE(yellow) << "no opaque yellow pixel in the snapshot";
}

} // namespace
} // namespace cvii::shell
