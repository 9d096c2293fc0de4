#include "drive/Traykey/TraykeyAlert.h"

#include <memory>
#include <utility>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"

namespace cvii::traykey {

namespace {

// Scripted answers that cannot be read leave the alert to its first button, as no answers would.
platform::UiAnswers answersFromEnvironment()
{
    auto answers = platform::UiAnswers::fromEnvironment();
    return answers ? std::move(answers).value() : platform::UiAnswers();
}

// The UI kit of this process, made the way the application makes its own. The tool keeps no settings: its
// defaults live at a path below /dev/null, which can be neither read nor made.
struct KitSession {
    KitSession()
        : journal(platform::UiJournal::fromEnvironment())
        , answers(answersFromEnvironment())
        , kit({backend, queue, journal, answers, clock, defaults})
    {
    }

    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    platform::UserDefaults defaults{"/dev/null/Traykey.json"};
    platform::HeadlessUiBackend backend;
    platform::UiJournal journal;
    platform::UiAnswers answers;
    platform::UiKit kit;
};

} // namespace

void showFailureAlert(const std::string& description)
{
    KitSession session;
    platform::Application& application = session.kit.application();
    application.setActivationPolicy(platform::ActivationPolicy::Accessory);
    application.activate(true);
    const std::shared_ptr<platform::Alert> alert = platform::Alert::make(session.kit);
    alert->setStyle(platform::AlertStyle::Warning);
    alert->setMessageText("Traykey");
    alert->setInformativeText(description);
    alert->addButton("OK");
    static_cast<void>(alert->runModal());
}

} // namespace cvii::traykey
