/*
 * Answers a modal alert from the scripted answers without waiting for a user, then journals its
 * texts and the button pressed.
 */
#include "main/JournalAlerts.h"

#include <vector>

namespace cvii::shell {

JournalAlerts::JournalAlerts(platform::UiJournal& journal, platform::UiAnswers& answers)
    : journal_(journal)
    , answers_(answers)
{
}

std::string JournalAlerts::show(const ModalAlert& alert)
{
    const std::vector<std::string> buttons = {alert.button};
    const std::size_t pressed = answers_.chooseAlertButton(buttons);
    // An index past the end falls back to the first button, so the answer is a real title.
    const std::string answer = pressed < buttons.size() ? buttons[pressed] : buttons.front();
    OrderedJson fields = OrderedJson::object();
    fields["message"] = alert.message;
    fields["informative"] = alert.informativeText;
    fields["buttons"] = buttons;
    fields["answer"] = answer;
    journal_.record(platform::ui_event::kAlert, fields);
    return answer;
}

} // namespace cvii::shell
