// The installer's dialogs, each an informational alert with a title, a text and its buttons (the first is the
// default), and the one routine that shows them.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/UiModalResponse.h"

namespace cvii::platform {
class UiKit;
}

namespace cvii::installer {

struct Dialog {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

// The button titles the flows test for.
inline constexpr const char* kOpenButton = "Open Corvane II";
inline constexpr const char* kInstallButton = "Install Beta";
inline constexpr const char* kOpenPythonButton = "Open Python Downloads";

Dialog alreadyInstalledDialog(); // D1
Dialog recoverDialog(); // D2
Dialog updateDialog(); // D3
Dialog updateNotVerifiedDialog(); // D4
Dialog recoveredDialog(); // D5
Dialog updatedDialog(); // D6
Dialog discWorkRunningDialog(); // D7
Dialog quitToUpdateDialog(); // D8
Dialog updateUnfinishedDialog(); // D9
Dialog installDialog(); // D10
Dialog packageNotVerifiedDialog(); // D11
Dialog installUnfinishedDialog(); // D12
Dialog installedDialog(); // D13
Dialog pythonNeededDialog(); // D14
Dialog legacyInstallDialog(); // D15
Dialog setupFailedDialog(const std::string& output); // D16: the setup script's output after its text
Dialog legacyInstalledDialog(); // D17

// Shows `title`, `text` and `buttons` (a single "OK" when none are given) as an application-modal informational
// alert, the installer brought to the front first; returns the alert's answer (kAlertFirstButtonReturn for the
// first button, one more for each later one). Through the UI kit, so the alert is a journal line and takes scripted
// answers by button title. Main thread.
platform::ModalResponse message(
    platform::UiKit& kit, const std::string& title, const std::string& text, std::vector<std::string> buttons = {});

// The same for `dialog`.
platform::ModalResponse show(platform::UiKit& kit, const Dialog& dialog);

} // namespace cvii::installer
