// The built "Update CVII": the isolated update test against a loopback update server with a package sealed by the
// test key, and the application mode's launch checks, lock and failure outcome, seen through its result file and
// the UI journal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/updater/ApplicationModeFixture.h"
#include "tests/updater/UpdatePackageFixture.h"
#include "updater/AutomaticUpdateApp.h"
#include "updater/UpdateLaunch.h"
#include "updater/UpdateSteps.h"
#include "updater/UpdaterMain.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;

// The build supplies the path of the program under test.
const fs::path kUpdater = CVII_UPDATER_BINARY;

// Reads one JSON value per line. A missing file means no events, which lets tests ask about a run
// that wrote nothing. The last line may lack its newline: find then gives npos, substr takes the
// rest, and start moves to the end of the text to stop the loop.
std::vector<Json> journalEvents(const fs::path& file)
{
    std::vector<Json> events;
    if (!fs::exists(file)) {
        return events;
    }
    const std::string text = test::Sandbox::readFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        events.push_back(Json::parse(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return events;
}

// The home passed as an argument and the HOME in the environment are different folders. That lets
// a test see whether the isolated run works on the first and leaves the second alone.
class UpdaterBinaryTest : public test::SandboxedTest {
protected:
    // The isolated test's nine arguments (with the program).
    std::vector<std::string> isolatedArguments(const fs::path& home, const std::string& origin)
    {
        return {
            "--self-test-update",
            home.string(),
            (home / "work").string(),
            "developer",
            "120",
            origin,
            test::kTestDownloadKey,
            sandbox().path("result.json").string()};
    }
    std::vector<std::string> isolatedEnvironment()
    {
        return {"TMPDIR=" + sandbox().root().string(), "HOME=" + sandbox().path("real-home").string()};
    }
};

TEST_F(UpdaterBinaryTest, IsolatedTestInstallsASealedPackageAndLeavesItsWorkAsItIs)
{
    test::UpdateServer server;
    const fs::path home = sandbox().makeFolder("home");
    // Both homes start with build 100, so a write to the wrong one would show as 120 in the checks
    // at the end.
    test::installApplication(home, 100);
    fs::create_directories(home / "work");
    const std::string package = test::developerPackage(sandbox().makeFolder("staging"), 120);
    // The feed names the server's own origin, and the same origin is passed to the program, so the
    // download stays on the loopback server.
    server.serve(test::developerFeed(server.origin(), 120, package), package);
    const fs::path realHome = sandbox().makeFolder("real-home");
    test::installApplication(realHome, 100);

    const test::ToolResult run =
        test::runBinary(kUpdater, isolatedArguments(home, server.origin()), isolatedEnvironment());

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(kIsolatedTestPassed) + "\n");
    EXPECT_EQ(run.err, "");
    const Json result = Json::parse(test::Sandbox::readFile(sandbox().path("result.json")));
    // The whole object is compared, so an additional member would fail the test too.
    EXPECT_EQ(
        result,
        (Json{
            {"reopen_requested", (home / "Applications/Corvane II.app").string()},
            {"build", 120},
            {"real_home_untouched", true}}));
    EXPECT_EQ(bundleBuild(installedApplication(home)), 120);
    EXPECT_EQ(bundleBuild(installedApplication(realHome)), 100);
    EXPECT_TRUE(fs::is_directory(home / "work/Verified")) << "the isolated test leaves its work folder as it is";
    // The result goes to the path given as the last argument, not into the work folder.
    EXPECT_FALSE(fs::exists(home / "work/result.json"));
    // The lock file must be gone after a successful run, or it would be left behind in the updates
    // folder.
    EXPECT_FALSE(fs::exists(updatesFolder(home) / "update.lock"));
}

TEST_F(UpdaterBinaryTest, IsolatedTestRefusesAHomeThatLeadsToTheRealHome)
{
    test::UpdateServer server;
    const fs::path realHome = sandbox().makeFolder("real-home");
    test::installApplication(realHome, 100);
    fs::create_directories(realHome / "work");
    // The two paths differ as text but lead to the same folder, so comparing the strings would not
    // reveal it.
    sandbox().makeSymlink("home", realHome);

    const test::ToolResult run =
        test::runBinary(kUpdater, isolatedArguments(sandbox().path("home"), server.origin()), isolatedEnvironment());

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(kIsolatedTestFailedPrefix) + kIsolatedTestNotIsolated + "\n");
    EXPECT_EQ(bundleBuild(installedApplication(realHome)), 100);
    // The refusal has to come before any network traffic, not just before the installation.
    EXPECT_TRUE(server.requests().empty());
}

// Runs the updater as an application, where the exit status is 0 even for a failed update. The
// tests therefore judge a run by the journal, the result file and what is left in the work folder.
class UpdaterApplicationModeTest : public test::ApplicationModeTest {
protected:
    test::ToolResult launch(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            executable(), arguments, {"HOME=" + home().string(), "CORVANE_UI_JOURNAL=" + journal().string()});
    }

    // The failure alerts the journal shows, by their informative text.
    std::vector<std::string> alerts()
    {
        // Gathers the text of each alert and checks its title on the way. An alert without
        // informative text is kept as "?", so it still makes the comparison fail and does not
        // vanish.
        std::vector<std::string> texts;
        for (const Json& event : journalEvents(journal())) {
            if (event.value("event", "") == "alert") {
                EXPECT_EQ(event.value("message", ""), kUpdateFailureTitle);
                texts.push_back(event.value("informative", std::string("?")));
            }
        }
        return texts;
    }

    // True if the journal records a window with the update title, whatever else it holds.
    bool windowShown()
    {
        for (const Json& event : journalEvents(journal())) {
            if (event.value("event", "") == "window" && event.value("title", "") == kUpdateWindowTitle) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(UpdaterApplicationModeTest, WrongLaunchEndsSilently)
{
    // In order: a build with a leading zero, one of ten digits, the two options swapped, a surplus
    // argument, and a work folder of the right name placed directly in the home folder. The
    // accepted form is exactly --build, then --work.
    const std::vector<std::vector<std::string>> launches = {
        {"--build", "0123", "--work", work().string()},
        {"--build", "1234567890", "--work", work().string()},
        {"--work", work().string(), "--build", "120"},
        {"--build", "120", "--work", work().string(), "extra"},
        {"--build", "120", "--work", (home() / work().filename()).string()},
    };
    for (const auto& arguments : launches) {
        SCOPED_TRACE(arguments[1]);
        const test::ToolResult run = launch(arguments);
        // Status 0 says nothing about success here; the missing window, alert and result file show
        // that the launch was turned away.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(windowShown());
        EXPECT_TRUE(alerts().empty());
        EXPECT_FALSE(fs::exists(work() / "result.json"));
    }
}

TEST_F(UpdaterApplicationModeTest, FailureIsRecordedShownAndCleanedUp)
{
    // Nothing installed: the first step fails before any request.
    sandbox().writeFile((work() / "update.zip").lexically_relative(sandbox().root()).string(), "partial");
    const test::ToolResult run = launch({"--build", "120", "--work", work().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(windowShown());
    // With nothing installed, the run gives the same message as for a build that is not newer.
    EXPECT_EQ(alerts(), std::vector<std::string>{kNotNewer});
    EXPECT_EQ(
        Json::parse(test::Sandbox::readFile(work() / "result.json")),
        (Json{{"state", "failed"}, {"message", kNotNewer}, {"build", 120}}));
    // The partial download is removed although the folder itself stays.
    EXPECT_FALSE(fs::exists(work() / "update.zip"));
    EXPECT_TRUE(fs::exists(work() / "Update CVII.app")) << "a failed run keeps its work folder";
}

TEST_F(UpdaterApplicationModeTest, AnotherUpdaterHoldingTheLockFailsThisRun)
{
    // Build 100 is older than the requested 120, so the version check has no reason to refuse and
    // the lock decides the outcome.
    test::installApplication(home(), 100);
    // The descriptor has to stay open until the run has ended, because closing it would give up
    // the lock. That is why it is kept in a named variable.
    const UniqueFd held = test::holdUpdateLock(home());
    ASSERT_TRUE(held.valid());

    const test::ToolResult run = launch({"--build", "120", "--work", work().string()});

    EXPECT_EQ(run.status, 0) << run.err;
    // A busy lock is reported like any other failure, with one alert and a result file carrying
    // the same message.
    EXPECT_EQ(alerts(), std::vector<std::string>{kUpdateAlreadyRunning});
    EXPECT_EQ(
        Json::parse(test::Sandbox::readFile(work() / "result.json")),
        (Json{{"state", "failed"}, {"message", kUpdateAlreadyRunning}, {"build", 120}}));
}

} // namespace
} // namespace cvii::updater
