// The alerts the entry shows before any window of the application exists.
#pragma once

#include <string>

#include "main/entry/EntryEnvironment.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::entry {

// Shows `alert` application-modal through the kit (recorded in the kit's journal, answered by its backend) and
// returns the title of the button pressed. Main thread.
std::string runModalAlert(platform::UiKit& kit, const ModalAlert& alert);

} // namespace cvii::entry
