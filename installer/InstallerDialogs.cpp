/*
 * Holds the wording of the installer's dialogs as plain values and shows them as modal alerts.
 * Each builder returns a title, a text and the button labels in display order; `show` passes them
 * to `message`, which makes the alert and returns the response. Callers turn that response back
 * into a button by its position, so the order of the labels is part of each dialog's meaning.
 * Several texts also promise what has not been changed, which holds only at the step where the
 * installer shows them.
 */
#include "installer/InstallerDialogs.h"

#include <memory>
#include <utility>

#include "cvii/BuildSettings.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"

namespace cvii::installer {

namespace {

// The text shown after an upgrade or a recovery that finished.
constexpr const char* kFinishedUpdateText = "Open CVII to check your library and connections. New captures are paused; "
                                            "resume them when you are ready.";

} // namespace

Dialog alreadyInstalledDialog()
{
    return {
        "Corvane II is already installed",
        "This installer leaves your existing app and media untouched. Use an installer that supports upgrading "
        "this version.",
        {"OK"}};
}

// The acting button must stay first: `upgrade` compares the response with the first button's value
// and takes anything else as a cancel.
Dialog recoverDialog()
{
    return {
        "Recover the interrupted CVII update?",
        "Restore the previous program files safely. Settings and saved connections are kept, and media stays in "
        "place.",
        {"Recover Update", "Cancel"}};
}

// The first button starts the update, under the same rule as in `recoverDialog`.
Dialog updateDialog()
{
    return {
        "Update Corvane II?",
        "Your settings, phone pairing, job history and media are kept. New captures stay paused after the update.",
        {"Update Corvane II", "Cancel"}};
}

// True only while the packaged application has not been started, so the seal check must stay ahead
// of the child.
Dialog updateNotVerifiedDialog()
{
    return {
        "The update could not be verified",
        "Obtain a fresh installer. Your existing installation has not changed.",
        {"OK"}};
}

// `kOpenButton` must be the same constant the caller looks for; a different label here would make
// `chose` answer false.
Dialog recoveredDialog()
{
    return {"CVII update recovered", kFinishedUpdateText, {kOpenButton, "Done"}};
}

Dialog updatedDialog()
{
    return {"Corvane II is updated", kFinishedUpdateText, {kOpenButton, "Done"}};
}

// Shown for the child's status 22.
Dialog discWorkRunningDialog()
{
    return {
        "Disc work is still running",
        "Let capture, recovery and finishing complete, then try again. No task was interrupted.",
        {"OK"}};
}

// Shown for the child's status 23.
Dialog quitToUpdateDialog()
{
    return {
        "Quit CVII to finish updating",
        "Choose Quit Corvane II from its menu, then reopen this installer. Your background jobs and saved "
        "settings are kept.",
        {"OK"}};
}

// The fallback for statuses without a dialog of their own. Reopening the installer can offer
// recovery because `upgrade` looks for the upgrade records on each start.
Dialog updateUnfinishedDialog()
{
    return {
        "The update did not finish",
        "Existing data and rollback copies were preserved. Use the installer matching your consumer or Developer "
        "version. If the update was interrupted, reopen this installer to recover it.",
        {"OK"}};
}

Dialog installDialog()
{
    return {
        "Install Corvane II Beta",
        "Install CVII for your Mac account. MakeMKV must be installed separately.\n\nOpen CVII to choose your "
        "library and complete setup. Capture stays paused until you are ready. The iPhone beta is available by "
        "invitation.",
        {kInstallButton, "Cancel"}};
}

// Also shown when the resources folder is missing. The promise that nothing was installed holds
// because the check comes before the copy and before the setup script.
Dialog packageNotVerifiedDialog()
{
    return {
        "The beta package could not be verified",
        "Download a fresh copy of CVII. Nothing has been installed and existing files have not been changed.",
        {"OK"}};
}

Dialog installUnfinishedDialog()
{
    return {
        "Installation did not finish",
        "Check the Mac\u2019s free space and your account\u2019s Applications folder, then try again. Existing "
        "apps, settings and media have been preserved.",
        {"OK"}};
}

Dialog installedDialog()
{
    return {
        "Corvane II is installed",
        "Open CVII to prepare its included components and complete setup. No separate Python or FFmpeg "
        "installation is needed.",
        {kOpenButton, "Done"}};
}

// Starting from a `std::string` makes each `+` build a string. The spaces around the build's
// sentence are supplied here, so the setting needs none at its ends.
Dialog pythonNeededDialog()
{
    return {
        "Python is needed for this beta",
        std::string("Install Python 3.9 or later, then open this installer again. ") + build::kPythonSourceSentence +
            " No files have been installed.",
        {kOpenPythonButton, "Cancel"}};
}

// Has the title and buttons of `installDialog`, but a legacy installation leaves FFmpeg for the
// user to locate, so the text differs.
Dialog legacyInstallDialog()
{
    return {
        "Install Corvane II Beta",
        "This installs the app for your Mac account. Open it afterward to choose your library folders and locate "
        "MakeMKV and FFmpeg. Capture stays paused until setup is complete.\n\nThis is an early tester beta. "
        "iPhone companion access is currently invitation-only.",
        {kInstallButton, "Cancel"}};
}

// The script's output is appended unchanged after a blank line; when it is empty, the text just
// ends there.
Dialog setupFailedDialog(const std::string& output)
{
    return {
        "Installation did not finish",
        "Your existing media has not been changed. Check that your Mac has free space and that no existing CVII "
        "installation is present.\n\n" +
            output,
        {"OK"}};
}

Dialog legacyInstalledDialog()
{
    return {
        "Corvane II is installed",
        "The app is in your account\u2019s Applications folder. Complete its setup guide before inserting a disc. "
        "Capture remains paused until you finish setup.",
        {kOpenButton, "Done"}};
}

// Takes the labels by value because they are moved into the alert one by one; the caller's list
// stays intact.
platform::ModalResponse message(
    platform::UiKit& kit, const std::string& title, const std::string& text, std::vector<std::string> buttons)
{
    const std::shared_ptr<platform::Alert> alert = platform::Alert::make(kit);
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->setStyle(platform::AlertStyle::Informational);
    // An empty list still gets one button, so the alert can be answered.
    if (buttons.empty()) {
        buttons.emplace_back("OK");
    }
    for (std::string& button : buttons) {
        alert->addButton(std::move(button));
    }
    // Activation has to come before `runModal`, which returns only with the user's answer.
    kit.application().activate(true);
    return alert->runModal();
}

// Passes a copy of the labels, so `chose` can still search the dialog's own list after the alert
// has closed.
platform::ModalResponse show(platform::UiKit& kit, const Dialog& dialog)
{
    return message(kit, dialog.title, dialog.text, dialog.buttons);
}

} // namespace cvii::installer
