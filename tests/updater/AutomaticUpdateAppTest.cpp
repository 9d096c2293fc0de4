// The updater's application mode in this process, on the real run loop: the window it builds and a Cancel right
// after the launch. (Its update server is a build setting that the tests cannot reach, so every run here ends before
// a download.)
#include "updater/AutomaticUpdateApp.h"

#include <chrono>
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
#include "tests/support/Sandbox.h"
#include "tests/updater/UpdatePackageFixture.h"
#include "updater/UpdateRun.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AutomaticUpdateAppTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        test::installApplication(home(), 100);
        fs::create_directories(work());
        sandbox().writeFile("Update CVII.app/Contents/Resources/UpdateChannel.json", R"({"flavor":"consumer"})");
    }

    fs::path home() { return sandbox().path("home"); }
    fs::path work() { return updatesFolder(home()) / "0F8A3C1E-1D2B-4C3D-9E8F-0123456789AB"; }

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
    AutomaticUpdateApp app(
        kit_, {"--build", "120", "--work", work().string()}, home(), sandbox().path("Update CVII.app"));
    platform::Application& application = kit_.application();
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

    static_cast<void>(application.run());
    EXPECT_TRUE(application.isTerminated());
    EXPECT_EQ(
        Json::parse(test::Sandbox::readFile(work() / "result.json")),
        (Json{{"state", "cancelled"}, {"message", "Update cancelled."}, {"build", 120}}));
    for (const OrderedJson& event : journal_.events()) {
        EXPECT_NE(event["event"], "alert") << "a cancelled run shows no alert";
    }
    EXPECT_FALSE(fs::exists(work() / "update.zip"));
}

TEST_F(AutomaticUpdateAppTest, AFailedLaunchCheckEndsWithoutAWindow)
{
    sandbox().writeFile("Update CVII.app/Contents/Resources/UpdateChannel.json", R"({"flavor":"Consumer"})");
    AutomaticUpdateApp app(
        kit_, {"--build", "120", "--work", work().string()}, home(), sandbox().path("Update CVII.app"));
    app.applicationDidFinishLaunching(kit_.application());
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_TRUE(kit_.application().isTerminated());
    EXPECT_FALSE(fs::exists(work() / "result.json"));
}

} // namespace
} // namespace cvii::updater
