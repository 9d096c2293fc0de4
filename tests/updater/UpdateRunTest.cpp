// The whole pipeline against a loopback update server, with a developer package sealed at test time, unpacked by
// the built unpacker, checked by the built signature and assessment tools, and applied by its own executable.
#include "updater/UpdateRun.h"

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/updater/UpdatePackageFixture.h"
#include "updater/UpdateError.h"
#include "updater/UpdateSteps.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;

// One call of the progress callback, kept in order of arrival.
struct Report {
    std::string message;
    std::optional<double> fraction;
    bool cancellable;
};

// One home with build 100 installed, a work folder, a developer package of build 120 and a server for them.
class UpdateWorld {
public:
    // Installed 100 against offered 120 makes the update newer, so a world passes unless a test
    // disturbs it. All members, the server included, exist before this body runs.
    UpdateWorld()
    {
        test::installApplication(home(), 100);
        fs::create_directories(work());
        package = test::developerPackage(box.makeFolder("staging"), 120);
    }

    fs::path home() const { return box.path("home"); }
    fs::path work() const { return box.path("home/work"); }
    fs::path installed() const { return home() / "Applications/Corvane II.app"; }
    std::string origin() const { return server.origin(); }

    // Built anew on each call from the current origin and package, so a test can change one member
    // without touching the feed that others get.
    Json feed() const { return test::developerFeed(origin(), 120, package); }

    // Serves `feed` (the matching feed when none) and runs the pipeline.
    Result<fs::path> perform(std::optional<Json> answer = std::nullopt)
    {
        // The answers have to be in place before the run starts, since the feed is its first
        // request.
        server.serve(answer ? *answer : feed(), package);
        UpdateHTTPClient client(origin());
        const UpdateRun run{home(), work(), "developer", 120, std::string(test::kTestDownloadKey), origin(), true};
        return run.perform(
            client,
            [this](const UpdateSpace& space) {
                // The lock keeps the lists whole should the callbacks come from another thread.
                // messages() and the tests read them without it, so only after perform() has
                // returned.
                std::lock_guard lock(mutex);
                spaces.push_back(space.description());
            },
            [this](const std::string& message, std::optional<double> fraction, bool cancellable) {
                std::lock_guard lock(mutex);
                reports.push_back({message, fraction, cancellable});
            });
    }

    // Folds neighbouring repeats into one, as a step may report many fractions under the same
    // message. Only neighbours are folded: A, A, B, A gives A, B, A, so a step that came back
    // would show.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const Report& report : reports) {
            if (out.empty() || out.back() != report.message) {
                out.push_back(report.message);
            }
        }
        return out;
    }

    test::Sandbox box;
    test::UpdateServer server;
    std::string package;
    std::mutex mutex;
    std::vector<Report> reports;
    std::vector<std::string> spaces;
};

// A failed ASSERT ends this helper and not the calling test. On an unexpected success the returned
// path is printed.
void expectFailure(const Result<fs::path>& result, const std::string& sentence)
{
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().domain, kUpdateErrorDomain) << result.error().message;
    EXPECT_EQ(result.error().message, sentence);
}

TEST(UpdateRun, InstallsAVerifiedPackageThroughTheApplicationsOwnUpgradeMode)
{
    UpdateWorld world;
    const Result<fs::path> reopen = world.perform();
    ASSERT_TRUE(reopen) << reopen.error().message;
    EXPECT_EQ(*reopen, world.installed());
    // Read from disk after the run: the packaged executable has copied its own property list over
    // the installed one, taking the build from 100 to 120.
    EXPECT_EQ(bundleBuild(*reopen), 120);
    // kProgressInstalling is not in this list. Here the executable prints nothing, whereas the
    // next test feeds it lines and ends on that message.
    EXPECT_EQ(
        world.messages(),
        (std::vector<std::string>{
            kProgressChecking,
            kProgressDownloading,
            kProgressVerifying,
            kProgressCheckingInstallation,
            kProgressReopening}));
    EXPECT_TRUE(world.reports.front().cancellable);
    // Cancelling is possible at the start and no longer at the end, once the installed application
    // has been replaced.
    EXPECT_FALSE(world.reports.back().cancellable);
    EXPECT_EQ(world.reports.back().fraction, 1.0);
    EXPECT_FALSE(fs::exists(world.work() / "update.zip")) << "the download goes once the installation begins";
    EXPECT_TRUE(fs::is_directory(world.work() / "Verified"));
    EXPECT_EQ(world.spaces.size(), 2U) << "one storage report before the download, one before the unpack";

    const auto requests = world.server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, "/api/updates/macos?channel=developer-beta");
    // The feed is fetched without the key; only the download request carries it.
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + test::kTestDownloadKey);
}

TEST(UpdateRun, InstallSpaceLinesReachTheStorageReportAndTheSpaceSentence)
{
    UpdateWorld world;
    // The line in the middle does not match and is skipped. Of the two that match, the later one
    // supplies the sentence: 3000000 and 4000000 bytes become 3 MB and 4 MB.
    world.box.writeFile(
        "home/apply-lines", "CVII install space: 1000 2000\nsomething else\nCVII install space: 3000000 4000000\n");
    // Status 24 selects the sentence about free space. As it is not 0, the script also skips its
    // copy, so the installed build stays at 100.
    world.box.writeFile("home/apply-status", "24");
    expectFailure(
        world.perform(),
        "CVII needs more free space to prepare the update and its rollback copy. Free some space on your Mac, then "
        "try Update again.\n\nMac storage: 3 MB available · 4 MB needed to install and prepare rollback.");
    EXPECT_EQ(bundleBuild(world.installed()), 100);
    EXPECT_EQ(world.messages().back(), kProgressInstalling);
    // Two reports from the run itself, as in the successful case, plus one for each matching line.
    EXPECT_EQ(world.spaces.size(), 4U);
}

TEST(UpdateRun, StopsAtTheFirstFailingStep)
{
    struct Case {
        const char* label;
        std::function<std::optional<Json>(UpdateWorld&)> arrange; // answers the feed to serve, if not the matching one
        std::string sentence; // empty: a platform error
        // 0 means stopped before the feed, 1 after the feed and before the download, 2 after both.
        std::size_t requests; // how far the run got
    };
    const Case cases[] = {
        {"installed build already the requested one",
         [](UpdateWorld& w) {
             // Raises the installed build to the requested 120, which is then no longer newer, so
             // nothing is sent.
             test::installApplication(w.home(), 120);
             return std::nullopt;
         },
         kNotNewer,
         0},
        {"feed that is an array", [](UpdateWorld&) { return Json::array({1}); }, kUpdateInformationUnreadable, 1},
        {"package whose digest differs from the feed's",
         [](UpdateWorld& w) {
             Json feed = w.feed();
             // A well-formed digest, so the feed still passes and the mismatch shows only once the
             // package has been downloaded.
             feed["automatic_update"]["sha256"] = std::string(64, '0');
             return feed;
         },
         kUpdateDigestMismatch,
         2},
        {"a Verified folder left over",
         [](UpdateWorld& w) {
             // The run creates this folder itself and does not reuse one it finds, so the system's
             // EEXIST comes back as it is.
             fs::create_directory(w.work() / "Verified");
             return std::nullopt;
         },
         "",
         2},
        {"apply run that reports other copies running",
         [](UpdateWorld& w) {
             w.box.writeFile("home/apply-status", "23");
             return std::nullopt;
         },
         "CVII could not close for the update. Quit CVII, then try again.",
         2},
        {"apply run that ends well but installs nothing",
         [](UpdateWorld& w) {
             // The script only tests that this file exists, so empty content will do. It exits
             // with 0 but leaves build 100 installed, which shows that a clean exit alone does not
             // count as success.
             w.box.writeFile("home/apply-no-install", "");
             return std::nullopt;
         },
         kUpdateNotConfirmed,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new world for each case, because the arranged files, the requests and the work folder
        // would otherwise carry over.
        UpdateWorld world;
        // Has to come before perform(), which serves the returned feed or, without one, the
        // matching feed.
        const std::optional<Json> feed = c.arrange(world);
        const Result<fs::path> result = world.perform(feed);
        if (c.sentence.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().domain, "POSIX");
            EXPECT_EQ(result.error().code, EEXIST);
        } else {
            expectFailure(result, c.sentence);
        }
        EXPECT_EQ(world.server.requests().size(), c.requests);
    }
}

TEST(UpdateRun, CancelBeforeTheRunSendsNothing)
{
    UpdateWorld world;
    UpdateHTTPClient client(world.origin());
    // The client remembers a cancel made before the run, and the run must notice it ahead of its
    // first request.
    ASSERT_TRUE(client.cancel());
    const UpdateRun run{
        world.home(), world.work(), "developer", 120, std::string(test::kTestDownloadKey), world.origin(), true};
    // Both callbacks are null, so the run also has to manage without anyone listening.
    expectFailure(run.perform(client, nullptr, nullptr), kUpdateCancelled);
    EXPECT_TRUE(world.server.requests().empty());
}

TEST(UpdateRun, DeveloperRunWithoutAUsableKeyStopsAfterTheFeed)
{
    // No key, a key one character short, and one of the right length, 43, that ends in a character
    // a key may not contain.
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(),
          std::optional<std::string>(std::string(42, 'a')),
          std::optional<std::string>(std::string(42, 'a') + "+")}) {
        UpdateWorld world;
        // Serves by hand because perform() of the world always passes the valid key.
        world.server.serve(world.feed(), world.package);
        UpdateHTTPClient client(world.origin());
        const UpdateRun run{world.home(), world.work(), "developer", 120, key, world.origin(), true};
        expectFailure(run.perform(client, nullptr, nullptr), kDeveloperConnectionMissing);
        // Only the feed was asked for: a missing or malformed key stops the run before any
        // download request.
        EXPECT_EQ(world.server.requests().size(), 1U);
    }
}

} // namespace
} // namespace cvii::updater
