/*
 * Shows one failure to the user in a modal alert. A UI session is started first, its application
 * is brought forward, and the alert is then built on the session's kit and run.
 */
#include "drive/Traykey/TraykeyAlert.h"

#include <memory>

#include "platform/core/SyslogLog.h"
#include "platform/session/UiSession.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"

namespace cvii::traykey {

Status showFailureAlert(const std::string& description)
{
    // The tool keeps no settings of its own; the session's store is only read.
    platform::SyslogLog log("corvanesuite.traykey", "Traykey");
    // Declared before the alert, so the session is destroyed after it.
    const Result<platform::UiSession> session = platform::UiSession::start("corvanesuite.traykey", log);
    if (!session) {
        return session.error();
    }
    platform::Application& application = session->kit().application();
    application.setActivationPolicy(platform::ActivationPolicy::Accessory);
    application.activate(true);
    const std::shared_ptr<platform::Alert> alert = platform::Alert::make(session->kit());
    alert->setStyle(platform::AlertStyle::Warning);
    alert->setMessageText("Traykey");
    alert->setInformativeText(description);
    alert->addButton("OK");
    // With a single button there is no choice to report, so the answer is dropped.
    static_cast<void>(alert->runModal());
    return {};
}

} // namespace cvii::traykey
