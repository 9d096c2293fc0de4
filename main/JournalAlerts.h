// Modal alerts as a headless run shows them: recorded in the UI journal and answered from the scripted answers.
#pragma once

#include <string>

#include "main/EntryEnvironment.h"
#include "platform/UiAnswers.h"
#include "platform/UiJournal.h"

namespace cvii::shell {

// Presses the button the answers choose (the first button without an answer) and records the alert as the
// journal event "alert" with "message", "informative", "buttons" and "answer". `journal` and `answers` must
// outlive this object. Main thread.
class JournalAlerts {
public:
    JournalAlerts(platform::UiJournal& journal, platform::UiAnswers& answers);

    // Returns the title of the button pressed.
    std::string show(const ModalAlert& alert);

private:
    platform::UiJournal& journal_;
    platform::UiAnswers& answers_;
};

} // namespace cvii::shell
