// The status poll: one status request at a time, the session alert once per run, and the Dock icon following the
// engine's theme.
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ui/UiApplication.h"
#include "tests/main/shell/DashboardFixture.h"
#include "tests/main/shell/TestPng.h"

namespace cvii::test {
namespace {

// Drives the controller's status poll and checks its two jobs: asking the engine for its state,
// and setting the Dock icon from the theme files in the support directory. Polls come either from
// launch() followed by nextPollCycle(), which moves the manual clock by two seconds, or from a
// direct call to poll(). Engine answers travel over real sockets and have to be pumped for,
// whereas the icon is checked straight after poll() returns.
constexpr std::string_view kPollSessionRefused = "CVII could not verify its local connection.";

// Sets access and modification time to a whole second, so that a test can predict the time in the
// applied icon's key. The assertion leaves only this helper, not the test that calls it.
void setModificationTime(const std::filesystem::path& file, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(DashboardTest, AHangingEngineNeverHasMoreThanOneStatusRequestOutstanding)
{
    EngineStandIn engine;
    // Far longer than the test runs, so the first request stays unanswered throughout.
    engine.setWorkspaceDelay(std::chrono::seconds(30));
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    ASSERT_TRUE(engine.waitForRequests("/api/workspace", 1, std::chrono::seconds(5)));
    // Five cycles move the manual clock by ten seconds. Each would send a request if the
    // outstanding one did not hold it back.
    for (int cycle = 0; cycle < 5; ++cycle) {
        nextPollCycle();
    }
    pump([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(engine.requests("/api/workspace").size(), 1U);
    EXPECT_TRUE(controller().loading());
}

TEST_F(DashboardTest, TwoRefusedSessionsShowOneAlert)
{
    EngineStandIn engine({.token = std::string(kToken)});
    engine.setWorkspaceAnswer(WorkspaceAnswer::Unauthorized);
    ASSERT_TRUE(engine.start());
    make(runtime(true, std::string(kToken)));
    launch();
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() == 1 && !controller().loading(); }));
    nextPollCycle();
    // The second refusal must have been fully handled before alerts are counted, or a second alert
    // could still be on its way.
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() == 2 && !controller().loading(); }));
    EXPECT_EQ(alertsStartingWith(kPollSessionRefused), 1);
    EXPECT_EQ(engine.requests("/api/workspace").front().header("Authorization"), "Bearer " + std::string(kToken));
}

TEST_F(DashboardTest, OtherAnswersChangeNothing)
{
    EngineStandIn engine;
    engine.setWorkspaceAnswer(WorkspaceAnswer::ServerError);
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    // The raised flag is the probe: a proper answer would clear it and request the page, so a flag
    // that stays up shows that the answer was ignored.
    controller().setDashboardNeedsReload(true);
    controller().poll();
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() == 1 && !controller().loading(); }));
    // A body over the cap is not an answer either.
    engine.setWorkspaceAnswer(WorkspaceAnswer::Engine);
    // This is valid JSON with a proper engine string, and the padding alone is 1,048,576 bytes.
    // Only its size can be the reason for ignoring it.
    engine.setWorkspaceBody(R"({"engine":"v2","pad":")" + std::string(1024 * 1024, 'x') + "\"}");
    controller().poll();
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() == 2 && !controller().loading(); }));
    EXPECT_TRUE(controller().dashboardNeedsReload());
    EXPECT_TRUE(engine.requests("/").empty());
    EXPECT_EQ(alertsStartingWith(kPollSessionRefused), 0);
}

TEST_F(DashboardTest, TheDockIconFollowsTheEnginesThemeAndItsIconFile)
{
    make(runtime(false, std::nullopt));
    const auto support = controller().runtime().support;
    sandbox().writeFile("unused", "");
    auto write = [&](const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories((support / relative).parent_path());
        std::ofstream(support / relative, std::ios::binary) << bytes;
    };
    // The id .. is listed on purpose, and its icon exists below as ...png, which is .. plus .png.
    // With both in place, only a check of the id itself can refuse it.
    write("theme-names.json", R"({"ember":"Ember","tide":"Tide","..":"Up"})");
    write("appearance-settings.json", R"({"theme":"ember"})");
    write("theme-icons/ember.png", pixelPng(10));
    write("theme-icons/tide.png", pixelPng(20));
    // This icon exists but its id is not in the names file, so the listing is what keeps moss from
    // being applied.
    write("theme-icons/moss.png", pixelPng(30));
    write("theme-icons/...png", pixelPng(40));
    setModificationTime(support / "theme-icons/ember.png", 1'700'000'000);
    platform::Application& app = kit().application();

    controller().poll();
    ASSERT_TRUE(app.applicationIconImage().has_value());
    EXPECT_EQ(app.applicationIconImage()->pngBytes(), pixelPng(10));
    // The key is the theme id, an @ and the icon file's modification time in seconds. A changed
    // time therefore counts as a new icon even under the same theme.
    EXPECT_EQ(controller().appliedThemeIcon(), "ember@1700000000");

    write("appearance-settings.json", R"({"theme":"tide"})");
    controller().poll();
    EXPECT_EQ(app.applicationIconImage()->pngBytes(), pixelPng(20));

    // The same file touched: applied again, with its new picture.
    write("theme-icons/tide.png", pixelPng(21));
    setModificationTime(support / "theme-icons/tide.png", 1'800'000'000);
    controller().poll();
    EXPECT_EQ(app.applicationIconImage()->pngBytes(), pixelPng(21));
    EXPECT_EQ(controller().appliedThemeIcon(), "tide@1800000000");

    // Not listed, a path-like id, a names file with a non-string value, a missing icon: nothing changes.
    for (const std::string settings : {R"({"theme":"moss"})", R"({"theme":".."})", R"({"theme":7})"}) {
        write("appearance-settings.json", settings);
        controller().poll();
        EXPECT_EQ(app.applicationIconImage()->pngBytes(), pixelPng(21)) << settings;
    }
    write("appearance-settings.json", R"({"theme":"ember"})");
    // Ember is listed and has its icon, so the picture would return to pixelPng(10) if entries
    // were judged singly. The number given for tide makes the whole names file count for nothing.
    write("theme-names.json", R"({"ember":"Ember","tide":3})");
    controller().poll();
    EXPECT_EQ(app.applicationIconImage()->pngBytes(), pixelPng(21));
    write("theme-names.json", R"({"ember":"Ember","gone":"Gone"})");
    write("appearance-settings.json", R"({"theme":"gone"})");
    controller().poll();
    EXPECT_EQ(app.applicationIconImage()->pngBytes(), pixelPng(21));
}

TEST_F(DashboardTest, AFifoInPlaceOfAThemeFileDoesNotBlockThePoll)
{
    make(runtime(false, std::nullopt));
    const auto support = controller().runtime().support;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. An
    // ordinary blocking open would leave poll() hanging.
    ASSERT_EQ(::mkfifo((support / "appearance-settings.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((support / "theme-names.json").c_str(), 0600), 0);
    controller().poll(); // returns: the files read as empty
    EXPECT_FALSE(kit().application().applicationIconImage().has_value());
}

} // namespace
} // namespace cvii::test
