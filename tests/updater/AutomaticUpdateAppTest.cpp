// The updater's application mode in this process, on the real run loop: the window it builds, a Cancel right after
// the launch, and (through a runner that stands in for the pipeline on the worker thread and makes its reports) the
// bar, a Cancel once the installation has begun, and a success whose reopen fails. (Its update server is a build
// setting that the tests cannot reach.)
#include "updater/AutomaticUpdateApp.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/UpdateWork.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/Workspace.h"
#include "tests/support/Sandbox.h"
#include "tests/updater/UpdatePackageFixture.h"
#include "updater/UpdateError.h"
#include "updater/UpdateRun.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the application on a headless backend with the test as its main thread. A test constructs
// the app, calls `applicationDidFinishLaunching`, then `application.run()` until the app
// terminates, and afterwards reads the views, the journal and result.json.
class AutomaticUpdateAppTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        // The 100 installed here is lower than the 120 in the launch arguments. The channel file
        // must say "consumer" in exactly this spelling for a launch to get as far as its window.
        test::installApplication(home(), 100);
        fs::create_directories(work());
        sandbox().writeFile("Update CVII.app/Contents/Resources/UpdateChannel.json", R"({"flavor":"consumer"})");
    }

    fs::path home() { return sandbox().path("home"); }
    fs::path work() { return updatesFolder(home()) / "0F8A3C1E-1D2B-4C3D-9E8F-0123456789AB"; }
    std::vector<std::string> launch() { return {"--build", "120", "--work", work().string()}; }

    // From the worker: runs `check` on the main thread after every view update handed over before it, and waits.
    void onMain(const std::function<void()>& check)
    {
        // The calling thread blocks until the posted block has run, so this must not be called on
        // the main thread, which has to be free to run it. The time limit turns a stuck run loop
        // into a failed test instead of a hang.
        std::promise<void> done;
        queue_.post([&] {
            check();
            done.set_value();
        });
        EXPECT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    }

    std::vector<OrderedJson> events(std::string_view kind)
    {
        // Copies the matching events in journal order, so a test can check both how many there
        // were and what each one said.
        std::vector<OrderedJson> found;
        for (const OrderedJson& event : journal_.events()) {
            if (event["event"] == kind) {
                found.push_back(event);
            }
        }
        return found;
    }

    // The order of these members matters: `queue_` is built from `clock_`, and `kit_` from the six
    // members above it. Members are destroyed in reverse, so the kit goes before the things it was
    // given.
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
    platform::UiJournal journal_{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers_;
    platform::UserDefaults defaults_{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend_;
    platform::UiKit kit_{{backend_, queue_, journal_, answers_, clock_, defaults_}};
};

TEST_F(AutomaticUpdateAppTest, BuildsItsWindowAndEndsAsCancelledWhenCancelledAtOnce)
{
    // No runner is passed, so this is the application's own pipeline, and the cancel has to end
    // it.
    AutomaticUpdateApp app(
        kit_, {"--build", "120", "--work", work().string()}, home(), sandbox().path("Update CVII.app"));
    platform::Application& application = kit_.application();
    // The main queue is not being run yet, so reports from the worker cannot reach the views. The
    // checks up to `run()` therefore see the window exactly as it was built.
    app.applicationDidFinishLaunching(application);

    ASSERT_NE(app.window(), nullptr);
    EXPECT_EQ(app.window()->title(), kUpdateWindowTitle);
    EXPECT_TRUE(app.window()->styleMask().includes(platform::WindowStyle::Titled));
    EXPECT_TRUE(app.window()->styleMask().includes(platform::WindowStyle::Miniaturizable));
    EXPECT_FALSE(app.window()->styleMask().includes(platform::WindowStyle::Closable)) << "no close button";
    EXPECT_FALSE(app.window()->styleMask().includes(platform::WindowStyle::Resizable));
    EXPECT_EQ(app.statusLine()->text(), kProgressChecking);
    EXPECT_TRUE(app.bar()->isIndeterminate());
    EXPECT_TRUE(app.bar()->isAnimating());
    EXPECT_TRUE(app.storageLine()->text().starts_with("Mac storage: ")) << app.storageLine()->text();
    EXPECT_TRUE(app.storageLine()->text().ends_with(" available")) << app.storageLine()->text();
    EXPECT_EQ(app.cancelButton()->title(), "Cancel");
    EXPECT_TRUE(app.cancelButton()->isEnabled());

    // The Cancel button's action: accepted before the installation, whatever then ends the run.
    ASSERT_TRUE(app.cancelButton()->performClick());
    EXPECT_FALSE(app.cancelButton()->isEnabled());
    EXPECT_EQ(app.statusLine()->text(), kCancellingUpdate);

    // Runs the main loop until the application terminates. Its return value does not matter here,
    // since the outcome is read from the result file.
    static_cast<void>(application.run());
    EXPECT_TRUE(application.isTerminated());
    // The build in the result is the 120 from the launch arguments, not the 100 that is installed.
    EXPECT_EQ(
        Json::parse(test::Sandbox::readFile(work() / "result.json")),
        (Json{{"state", "cancelled"}, {"message", "Update cancelled."}, {"build", 120}}));
    for (const OrderedJson& event : journal_.events()) {
        EXPECT_NE(event["event"], "alert") << "a cancelled run shows no alert";
    }
    EXPECT_FALSE(fs::exists(work() / "update.zip"));
}

TEST_F(AutomaticUpdateAppTest, TheBarFollowsTheReportsAndACancelOnceTheInstallationBeganChangesNothing)
{
    // The same sentence must come out in two places, the message of result.json and the
    // informative text of the alert, so it is kept in one constant.
    const std::string failure = "The update did not finish; settings and rollback copies were preserved.";
    // The runner has to exist before the application that receives it, so it reaches the
    // application through this pointer. It is set before `applicationDidFinishLaunching`, and thus
    // before the runner can be called.
    AutomaticUpdateApp* app = nullptr;
    const UpdateRunner runner = [&](const UpdateRun&,
                                    UpdateHTTPClient& client,
                                    const UpdateStorageReport&,
                                    const UpdateProgressReport& progress) -> Result<fs::path> {
        // The bar shows percent: a fraction of 0.5 becomes 50, and 0.25 further down becomes 25.
        // The last argument is true in the reports before the installation and false in those
        // after it.
        progress(kProgressDownloading, 0.5, true);
        onMain([&] {
            EXPECT_FALSE(app->bar()->isIndeterminate());
            EXPECT_EQ(app->bar()->value(), 50);
            EXPECT_TRUE(app->cancelButton()->isEnabled());
        });
        progress(kProgressVerifying, std::nullopt, true);
        // A report without a fraction puts the bar back to indeterminate, even after it has shown
        // a value.
        onMain([&] { EXPECT_TRUE(app->bar()->isIndeterminate()); });
        // From here on a cancel is refused. The button does not know this yet, because it is still
        // enabled from the last report, which is the gap the next click falls into.
        EXPECT_TRUE(client.beginInstallation());
        // A click between the client's start of the installation and its first report: only the button changes.
        onMain([&] {
            // The click itself is performed, but the status line keeps the verifying text. An
            // accepted cancel would have replaced it with `kCancellingUpdate`, as in the test
            // above.
            EXPECT_TRUE(app->cancelButton()->performClick());
            EXPECT_FALSE(app->cancelButton()->isEnabled());
            EXPECT_EQ(app->statusLine()->text(), kProgressVerifying);
        });
        progress(kProgressCheckingInstallation, std::nullopt, false);
        onMain([&] {
            EXPECT_FALSE(app->cancelButton()->isEnabled());
            // Calls the action directly, since the button is disabled by now. The action has to
            // hold back by itself and must not rely on the button's state.
            app->cancel();
            EXPECT_FALSE(app->cancelButton()->isEnabled());
            EXPECT_EQ(app->statusLine()->text(), kProgressCheckingInstallation);
        });
        progress(kProgressInstalling, 0.25, false);
        onMain([&] {
            EXPECT_EQ(app->bar()->value(), 25);
            EXPECT_FALSE(app->cancelButton()->isEnabled()) << "stays disabled for the rest of the run";
        });
        return updateFailure(failure);
    };
    AutomaticUpdateApp update(kit_, launch(), home(), sandbox().path("Update CVII.app"), runner);
    // Must come before the launch below: the blocks run by `onMain` use this pointer.
    app = &update;
    platform::Application& application = kit_.application();
    update.applicationDidFinishLaunching(application);
    static_cast<void>(application.run());

    // Not a cancelled run: the failure is recorded and shown, and the installed application is opened.
    EXPECT_EQ(
        Json::parse(test::Sandbox::readFile(work() / "result.json")),
        (Json{{"state", "failed"}, {"message", failure}, {"build", 120}}));
    const std::vector<OrderedJson> alerts = events("alert");
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0]["message"], kUpdateFailureTitle);
    EXPECT_EQ(alerts[0]["informative"], failure);
    const std::vector<OrderedJson> opens = events("workspace-open");
    ASSERT_EQ(opens.size(), 1U);
    // After a failure it is the application in the home's Applications folder that is opened
    // again, and exactly once.
    EXPECT_EQ(opens[0]["url"], platform::fileURL(home() / "Applications/Corvane II.app"));
    EXPECT_FALSE(update.bar()->isAnimating()) << "the failure stops the bar";
}

TEST_F(AutomaticUpdateAppTest, ASuccessWhoseReopenFailsShowsTheReopenSentenceAndKeepsTheWorkFolder)
{
    // Gives the cleanup something to remove. Without these two the checks at the end, that both
    // are gone, would hold even if no cleanup took place.
    sandbox().writeFile((work() / "update.zip").lexically_relative(sandbox().root()).string(), "downloaded");
    sandbox().makeFolder((work() / "Verified").lexically_relative(sandbox().root()).string());
    // The installed application has no executable: it cannot be opened.
    const UpdateRunner runner = [&](const UpdateRun& run,
                                    UpdateHTTPClient& client,
                                    const UpdateStorageReport&,
                                    const UpdateProgressReport& progress) -> Result<fs::path> {
        EXPECT_TRUE(client.beginInstallation());
        progress(kProgressCheckingInstallation, std::nullopt, false);
        progress(kProgressReopening, 1.0, false);
        // Returning a path makes the run a success, and the failure comes only afterwards, when
        // that application is to be opened.
        return run.currentApp();
    };
    AutomaticUpdateApp update(kit_, launch(), home(), sandbox().path("Update CVII.app"), runner);
    platform::Application& application = kit_.application();
    update.applicationDidFinishLaunching(application);
    static_cast<void>(application.run());

    EXPECT_TRUE(application.isTerminated());
    EXPECT_EQ(update.statusLine()->text(), kProgressReopening);
    EXPECT_FALSE(update.bar()->isIndeterminate());
    EXPECT_EQ(update.bar()->value(), 100);
    // The alert has the usual failure title but the reopen sentence as its text, since the
    // installation itself did succeed.
    const std::vector<OrderedJson> alerts = events("alert");
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0]["message"], kUpdateFailureTitle);
    EXPECT_EQ(alerts[0]["informative"], kUpdateReopenFailed);
    // The work folder stays with the result, which still says the update is complete; the run's files are gone.
    EXPECT_EQ(
        Json::parse(test::Sandbox::readFile(work() / "result.json")),
        (Json{{"state", "complete"}, {"message", kUpdateComplete}, {"build", 120}}));
    EXPECT_FALSE(fs::exists(work() / "update.zip"));
    EXPECT_FALSE(fs::exists(work() / "Verified"));
}

TEST_F(AutomaticUpdateAppTest, AFailedLaunchCheckEndsWithoutAWindow)
{
    // Overwrites the file from SetUp and changes only the capital letter, which shows that the
    // flavour is compared exactly.
    sandbox().writeFile("Update CVII.app/Contents/Resources/UpdateChannel.json", R"({"flavor":"Consumer"})");
    AutomaticUpdateApp app(
        kit_, {"--build", "120", "--work", work().string()}, home(), sandbox().path("Update CVII.app"));
    app.applicationDidFinishLaunching(kit_.application());
    EXPECT_EQ(app.window(), nullptr);
    // The application has terminated although `run()` was never called, so the launch check ends
    // it within `applicationDidFinishLaunching`. No result is written to the work folder in this
    // case.
    EXPECT_TRUE(kit_.application().isTerminated());
    EXPECT_FALSE(fs::exists(work() / "result.json"));
}

} // namespace
} // namespace cvii::updater
