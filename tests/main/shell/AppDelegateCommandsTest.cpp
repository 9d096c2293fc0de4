// The controller's commands as an action target: each name reaches the operation of that name, seen by what the
// operation does (the dashboard action it asks for, the window or folder it opens, the alert it shows, the engine
// switch it runs, the poll it starts).
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cvii/BuildSettings.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/Workspace.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/QueuePump.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::shell {
namespace {

// A launched controller whose runtime folder configures five library folders and names an interpreter that notes
// the engine version it is asked to switch to; xdg-open is a stand-in that does nothing, and the bundle carries
// its open source notices.
class AppDelegateCommandsTest : public test::ShellKitTest {
protected:
    AppDelegateCommandsTest()
    {
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string());
        sandbox().writeScript("system/usr/bin/xdg-open", "exit 0\n");
        RuntimeValues runtime;
        runtime.support = sandbox().makeFolder("runtime");
        Json config = Json::object();
        for (const char* key : {"movies", "tv_shows", "music", "extras", "staging"}) {
            config[key] = sandbox().makeFolder(std::string("libraries/") + key).string();
        }
        sandbox().writeFile("runtime/config.json", config.dump());
        runtime.pythonExecutable =
            sandbox()
                .writeScript(
                    "interpreter", "printf '%s\\n' \"$5\" >> '" + sandbox().path("switched.log").string() + "'\n")
                .string();
        const auto executable = sandbox().makeFolder("Corvane II.app/Contents/MacOS") / "CorvaneII";
        sandbox().makeFolder("Corvane II.app/Contents/Resources/Open Source Notices");
        reopenKit(runtime, platform::Bundle::forExecutable(executable));
        launch();
    }

    // Performs `command` as the menu bar would, then runs what it posted.
    void perform(const std::string& command)
    {
        ASSERT_TRUE(controller().respondsTo(command));
        controller().perform(command, {});
        queue().runUntilIdle();
    }

    // The value of `field` in the last journal event of `kind`; empty when there is none.
    std::string last(std::string_view kind, const char* field) const
    {
        std::string value;
        for (const auto& event : journalEvents()) {
            if (event.value("event", "") == kind) {
                value = event.value(field, "");
            }
        }
        return value;
    }

    int alerts() const
    {
        int count = 0;
        for (const auto& event : journalEvents()) {
            count += event.value("event", "") == platform::ui_event::kAlert ? 1 : 0;
        }
        return count;
    }

private:
    test::ScopedEnvironment environment_;
};

TEST_F(AppDelegateCommandsTest, TheDashboardCommandsAskTheDashboardPageForTheirAction)
{
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"about", "openCorvanePanel('about')"},
        {"preferences", "openCorvanePanel('preferences')"},
        {"settings", "openCorvanePanel('settings')"},
        {"avr", "openCorvanePanel('avr')"},
        {"showShortcuts", "openCorvanePanel('shortcuts')"},
        {"showMetadata", "openCorvanePanel('preferences','folders')"},
        {"showCompression", "openCorvanePanel('preferences','processing')"},
        {"setupGuide", "openSetupGuide?.()"},
        {"showHistory", "jumpTo('history')"},
        {"showDecryption", "jumpTo('awaiting-decryption')"},
        {"showBackups", "jumpTo('saved-encrypted-backups')"},
        {"showCollectionAssistant", "document.getElementById('library-assistant-open')?.click()"},
        {"showWishlist", "window.openCVIIWishlist?.()"},
        {"checkUpdates", "window.checkAppUpdates?.()"},
    };
    for (const auto& [command, script] : commands) {
        SCOPED_TRACE(command);
        controller().setPendingDashboardAction(std::nullopt);
        perform(command);
        // No dashboard page loads in this run: the action waits for it.
        EXPECT_EQ(controller().pendingDashboardAction(), script);
    }
}

TEST_F(AppDelegateCommandsTest, TheWindowAndFolderCommandsOpenTheirWindowOrFolder)
{
    const std::vector<std::pair<std::string, std::string>> windows = {
        {"showHelp", "help"}, {"browseMovies", "movies"}, {"browseTV", "tv_shows"}, {"browseDuplicates", "duplicates"}};
    for (const auto& [command, kind] : windows) {
        SCOPED_TRACE(command);
        perform(command);
        ASSERT_EQ(controller().libraryWindows().count(kind), 1U);
        EXPECT_TRUE(controller().libraryWindows().at(kind)->isKeyWindow());
    }

    const std::vector<std::pair<std::string, std::string>> opened = {
        {"openMovies", platform::fileURL(sandbox().path("libraries/movies"))},
        {"openTV", platform::fileURL(sandbox().path("libraries/tv_shows"))},
        {"openMusic", platform::fileURL(sandbox().path("libraries/music"))},
        {"openExtras", platform::fileURL(sandbox().path("libraries/extras"))},
        {"openStaging", platform::fileURL(sandbox().path("libraries/staging"))},
        {"openSupport", build::kSupportURL},
        {"openPrivacy", build::kPrivacyURL},
        {"openSourceNotices",
         platform::fileURL(sandbox().path("Corvane II.app/Contents/Resources/Open Source Notices"))},
    };
    for (const auto& [command, address] : opened) {
        SCOPED_TRACE(command);
        perform(command);
        EXPECT_EQ(last(platform::ui_event::kWorkspaceOpen, "url"), address);
    }
}

TEST_F(AppDelegateCommandsTest, TheTrayEngineAndRefreshCommandsReachTheirWork)
{
    // This engine is not version II: the tray commands explain that instead of acting.
    perform("toggleTray");
    EXPECT_EQ(
        last(platform::ui_event::kAlert, "informative"),
        "Click Use Version II before operating the tray here. The original Corvane remains available.");
    perform("togglePause");
    EXPECT_EQ(last(platform::ui_event::kAlert, "informative"), "Click Use Version II to select this version first.");

    // The switch runs the engine's interpreter on its own thread and reports in an alert.
    for (const auto& [command, noted] :
         std::vector<std::pair<std::string, std::string>>{{"useV2", "2\n"}, {"useV1", "2\n1\n"}}) {
        SCOPED_TRACE(command);
        const int before = alerts();
        perform(command);
        EXPECT_TRUE(test::pumpUntil(queue(), [&] { return alerts() > before; }));
        EXPECT_EQ(test::Sandbox::readFile(sandbox().path("switched.log")), noted);
    }

    const int polls = this->polls();
    perform("refresh");
    EXPECT_EQ(this->polls(), polls + 1);
}

TEST_F(AppDelegateCommandsTest, ShowDashboardBringsTheMainWindowBackAndOtherNamesAreNoCommands)
{
    controller().window()->miniaturize();
    perform("showDashboard");
    EXPECT_TRUE(controller().window()->isKeyWindow());
    EXPECT_EQ(controller().pendingDashboardAction(), "void 0");

    for (const char* other : {"", "terminate:", "performClose:", "poll", "showdashboard", "about:"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(controller().respondsTo(other));
    }
}

} // namespace
} // namespace cvii::shell
