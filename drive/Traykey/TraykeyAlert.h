// The alert Traykey shows when a run fails and the user started it.
#pragma once

#include <string>

#include "common/Result.h"

namespace cvii::traykey {

// Makes the tool an accessory application, brings it to the front and shows an application-modal warning alert
// "Traykey" with `description` as its informative text and one button "OK"; returns when it is dismissed. Goes
// through the UI kit, so the alert is recorded in CORVANE_UI_JOURNAL and answered from CORVANE_UI_ANSWERS. Main
// thread; once per process. Errors: the UI session did not start (UiSession::start), its sentence unchanged.
Status showFailureAlert(const std::string& description);

} // namespace cvii::traykey
