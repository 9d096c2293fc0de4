// The installer's dialogs word for word (the apostrophes of D12 and D17 are U+2019, written here as bytes), and the
// alert routine: informational, modal, the first button the default, one "OK" when no button is given.
#include "installer/InstallerDialogs.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "cvii/BuildSettings.h"
#include "platform/session/UiSession.h"
#include "platform/testing/RecordingLog.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::installer {
namespace {

// Pins each dialog's title, text and button order. The order matters beyond looks: the first
// button is the default, which a plain Return or a run without scripted answers takes, so swapping
// two titles changes what happens. The flow tests compare alerts with these same Dialog functions,
// so a changed wording is caught here and not there.
TEST(InstallerDialogsTest, EveryDialogReadsExactlyAsWritten)
{
    // This sentence comes from the build settings, and the expected text is put together from the
    // same constant. The table therefore pins only where it stands in the Python dialog; the check
    // after the loop looks at its content.
    const std::string pythonSentence = build::kPythonSourceSentence;
    const struct {
        Dialog dialog;
        const char* title;
        std::string text;
        std::vector<std::string> buttons;
    } cases[] = {
        {alreadyInstalledDialog(),
         "Corvane II is already installed",
         "This installer leaves your existing app and media untouched. Use an installer that supports upgrading this "
         "version.",
         {"OK"}},
        {recoverDialog(),
         "Recover the interrupted CVII update?",
         "Restore the previous program files safely. Settings and saved connections are kept, and media stays in "
         "place.",
         {"Recover Update", "Cancel"}},
        {updateDialog(),
         "Update Corvane II?",
         "Your settings, phone pairing, job history and media are kept. New captures stay paused after the update.",
         {"Update Corvane II", "Cancel"}},
        {updateNotVerifiedDialog(),
         "The update could not be verified",
         "Obtain a fresh installer. Your existing installation has not changed.",
         {"OK"}},
        {recoveredDialog(),
         "CVII update recovered",
         "Open CVII to check your library and connections. New captures are paused; resume them when you are ready.",
         {"Open Corvane II", "Done"}},
        {updatedDialog(),
         "Corvane II is updated",
         "Open CVII to check your library and connections. New captures are paused; resume them when you are ready.",
         {"Open Corvane II", "Done"}},
        {discWorkRunningDialog(),
         "Disc work is still running",
         "Let capture, recovery and finishing complete, then try again. No task was interrupted.",
         {"OK"}},
        {quitToUpdateDialog(),
         "Quit CVII to finish updating",
         "Choose Quit Corvane II from its menu, then reopen this installer. Your background jobs and saved settings "
         "are kept.",
         {"OK"}},
        {updateUnfinishedDialog(),
         "The update did not finish",
         "Existing data and rollback copies were preserved. Use the installer matching your consumer or Developer "
         "version. If the update was interrupted, reopen this installer to recover it.",
         {"OK"}},
        {installDialog(),
         "Install Corvane II Beta",
         "Install CVII for your Mac account. MakeMKV must be installed separately.\n\nOpen CVII to choose your library "
         "and complete setup. Capture stays paused until you are ready. The iPhone beta is available by invitation.",
         {"Install Beta", "Cancel"}},
        {packageNotVerifiedDialog(),
         "The beta package could not be verified",
         "Download a fresh copy of CVII. Nothing has been installed and existing files have not been changed.",
         {"OK"}},
        {installUnfinishedDialog(),
         "Installation did not finish",
         "Check the Mac\xE2\x80\x99s free space and your account\xE2\x80\x99s Applications folder, then try again. "
         "Existing apps, settings and media have been preserved.",
         {"OK"}},
        {installedDialog(),
         "Corvane II is installed",
         "Open CVII to prepare its included components and complete setup. No separate Python or FFmpeg installation "
         "is needed.",
         {"Open Corvane II", "Done"}},
        {pythonNeededDialog(),
         "Python is needed for this beta",
         "Install Python 3.9 or later, then open this installer again. " + pythonSentence +
             " No files have been installed.",
         {"Open Python Downloads", "Cancel"}},
        {legacyInstallDialog(),
         "Install Corvane II Beta",
         "This installs the app for your Mac account. Open it afterward to choose your library folders and locate "
         "MakeMKV and FFmpeg. Capture stays paused until setup is complete.\n\nThis is an early tester beta. iPhone "
         "companion access is currently invitation-only.",
         {"Install Beta", "Cancel"}},
        {setupFailedDialog("Traceback: disk full\n"),
         "Installation did not finish",
         "Your existing media has not been changed. Check that your Mac has free space and that no existing CVII "
         "installation is present.\n\nTraceback: disk full\n",
         {"OK"}},
        {legacyInstalledDialog(),
         "Corvane II is installed",
         "The app is in your account\xE2\x80\x99s Applications folder. Complete its setup guide before inserting a "
         "disc. Capture remains paused until you finish setup.",
         {"Open Corvane II", "Done"}},
    };
    for (const auto& c : cases) {
        // Titles repeat in the table: "Installation did not finish" and "Corvane II is installed"
        // each belong to a current and a legacy dialog. When one of those fails, the text in the
        // report tells which it was. The setup failure's case also shows that the script's output
        // is added after a blank line with its own final line break kept.
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.dialog.title, c.title);
        EXPECT_EQ(c.dialog.text, c.text);
        EXPECT_EQ(c.dialog.buttons, c.buttons);
    }
    // Guards the build setting itself, since a constant that lost the site's name would still
    // match the text built from it above.
    EXPECT_NE(pythonSentence.find("python.org"), std::string::npos);
}

// Runs the alert routine against a real UiSession within the test process, with a recording log
// and a journal held in memory.
class InstallerMessageTest : public cvii::test::SandboxedTest {
protected:
    // The configuration folder is moved into the sandbox before a test starts its session, so the
    // settings of whoever runs the tests stay out of it.
    InstallerMessageTest() { environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string()); }

    cvii::test::ScopedEnvironment environment_;
    platform::RecordingLog log_{"corvanesuite.beta-installer", "Installer"};
};

TEST_F(InstallerMessageTest, AMessageIsOneModalAlertLineAnsweredByButtonTitle)
{
    platform::UiAnswers answers;
    // One answer is scripted for two alerts. The first alert uses it up, and the second, with
    // nothing left, falls back to its default button.
    answers.script("alert", "Cancel");
    // The journal gets no file, so it has to be told to keep its lines in memory; lines() below
    // reads them from there.
    platform::UiSession session = platform::UiSession::start(
                                      platform::UiJournal(std::nullopt, platform::UiJournal::Memory::Keep),
                                      std::move(answers),
                                      "corvanesuite.beta-installer",
                                      log_)
                                      .value();
    // The answer is matched by its title and not by position: "Cancel" is the second of the two
    // buttons, so the second button's return code comes back.
    EXPECT_EQ(message(session.kit(), "Title", "Text", {"Go", "Cancel"}), platform::kAlertSecondButtonReturn);
    // Without a button list the alert still gets one, "OK", which counts as the first button.
    EXPECT_EQ(message(session.kit(), "Alone", "No buttons given"), platform::kAlertFirstButtonReturn);
    // Showing a message also brings the application to the front; nothing else in this test asks
    // for that.
    EXPECT_TRUE(session.kit().application().isActive());

    std::vector<std::string> alerts;
    for (const std::string& line : session.journal().lines()) {
        // The prefix match relies on "event" being the first key of the line. Other kinds of
        // events may stand between the alerts and are passed over, so the comparison below does
        // not depend on them.
        if (line.starts_with(R"({"event":"alert")")) {
            alerts.push_back(line);
        }
    }
    // Whole lines are compared, so the order of the keys is checked along with their values. The
    // raw strings come in pairs that the compiler joins: four literals make two expected lines.
    EXPECT_EQ(
        alerts,
        (std::vector<std::string>{
            R"({"event":"alert","message":"Title","informative":"Text","buttons":["Go","Cancel"],)"
            R"("presentation":"modal","answer":"Cancel"})",
            R"({"event":"alert","message":"Alone","informative":"No buttons given","buttons":["OK"],)"
            R"("presentation":"modal","answer":"OK"})"}));
}

} // namespace
} // namespace cvii::installer
