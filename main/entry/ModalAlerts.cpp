/*
 * Turns an alert description into a kit alert, runs it modally and maps the numeric response back
 * to a button title.
 */
#include "main/entry/ModalAlerts.h"

#include <memory>

#include "platform/ui/UiAlert.h"
#include "platform/ui/UiModalResponse.h"

namespace cvii::entry {

std::string runModalAlert(platform::UiKit& kit, const ModalAlert& alert)
{
    const std::shared_ptr<platform::Alert> shown = platform::Alert::make(kit);
    shown->setMessageText(alert.message);
    shown->setInformativeText(alert.informativeText);
    shown->addButton(alert.button);
    const platform::ModalResponse response = shown->runModal();
    const std::vector<std::string> titles = shown->buttonTitles();
    // Responses count up from the first button, so that button gives index 0; a response outside
    // the buttons gives an empty string.
    const auto index = static_cast<std::size_t>(response - platform::kAlertFirstButtonReturn);
    return response >= platform::kAlertFirstButtonReturn && index < titles.size() ? titles[index] : std::string();
}

} // namespace cvii::entry
