/*
 * Connects the entry's hooks to the running process and to one interface session that is made on
 * first need. kit() creates the UiSession, and alerts, self-tests, the application and upgrade
 * progress share its kit, queue and workers; logs and child processes need no session. The session
 * works on the journal and answers that the constructor read from the environment. shellServices
 * gathers the session's parts with the log, runtime values and bundle for the self-tests and the
 * application.
 */
#include "main/ProcessEnvironment.h"

#include <string>
#include <utility>

#include "common/Paths.h"
#include "main/AppDelegate.h"
#include "main/MenuSelfTest.h"
#include "main/ModalAlerts.h"
#include "main/NavigationSelfTests.h"
#include "main/TerminationSignals.h"
#include "main/setup/EngineUpgradeServices.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/web/WebView.h"

namespace cvii::shell {

namespace {

// The user-defaults domain of the application: window frames are kept there.
constexpr std::string_view kDefaultsDomain = "corvanesuite.mac";

// Unreadable answers are logged and replaced by an empty set, so the start goes on.
platform::UiAnswers answersFromEnvironment(platform::Log& log)
{
    auto answers = platform::UiAnswers::fromEnvironment();
    if (!answers) {
        log.error("The scripted UI answers could not be read: " + answers.error().message);
        return platform::UiAnswers();
    }
    return std::move(answers).value();
}

platform::UserDefaults applicationDefaults(platform::Log& log)
{
    auto defaults = platform::UserDefaults::forDomain(kDefaultsDomain);
    if (defaults) {
        return std::move(defaults).value();
    }
    // Without a home folder there is nowhere to keep settings. A path below /dev/null can be neither read nor
    // made, so this store keeps nothing: the main window then starts centred on every run.
    log.error("The application's settings cannot be kept: " + defaults.error().message);
    return platform::UserDefaults("/dev/null/" + std::string(kDefaultsDomain) + ".json");
}

} // namespace

// Members are built from top to bottom and destroyed in reverse, so their order is part of the
// design. The kit follows the clock, queue, defaults and backend it is given, and the web context
// comes last because it uses the queue, the web workers and the kit's journal. Moving a member
// above something it refers to would break both the start and the end.
struct ProcessEnvironment::UiSession {
    UiSession(platform::UiJournal& journal, platform::UiAnswers& answers, platform::Log& log)
        : defaults(applicationDefaults(log))
        , kit({backend, queue, journal, answers, clock, defaults})
    {
    }

    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    platform::UserDefaults defaults;
    platform::HeadlessUiBackend backend;
    platform::UiKit kit;
    // After the queue, so that it is gone (its work finished) before the queue its replies go to.
    platform::ThreadWorkerPool workers{1};
    // Page loads, status requests and the agents' launchctl runs: a hanging engine holds one thread per request
    // until its time limit, so there are a few.
    platform::ThreadWorkerPool webWorkers{4};
    platform::WebContext web{queue, webWorkers, &kit.journal()};
};

// answersFromEnvironment logs through shellLog_, so shellLog_ has to be declared before answers_
// in the class. When the current bundle cannot be found, an empty one takes its place.
ProcessEnvironment::ProcessEnvironment(Streams streams)
    : streams_(streams)
    , home_(cvii::homeFolder())
    , bundle_(platform::Bundle::current().value_or(platform::Bundle{}))
    , shellLog_("corvanesuite.mac", "Shell")
    , journal_(platform::UiJournal::fromEnvironment())
    , answers_(answersFromEnvironment(shellLog_))
{
}

// Defined here, where UiSession is a complete type, as deleting it through a unique_ptr requires.
ProcessEnvironment::~ProcessEnvironment() = default;

platform::UiKit& ProcessEnvironment::kit()
{
    if (!ui_) {
        ui_ = std::make_unique<UiSession>(journal_, answers_, shellLog_);
    }
    return ui_->kit;
}

ShellServices ProcessEnvironment::shellServices(const RuntimeValues& runtime)
{
    // Called for its effect: it makes sure that ui_ exists before the next line dereferences it.
    kit();
    return ShellServices{ui_->kit, ui_->web, ui_->webWorkers, shellLog_, runtime, bundle_};
}

std::unique_ptr<platform::Log> ProcessEnvironment::makeLog(std::string_view subsystem, std::string_view category)
{
    return std::make_unique<platform::SyslogLog>(std::string(subsystem), std::string(category));
}

setup::UpgradeServices& ProcessEnvironment::upgradeServices(const StartValues& values)
{
    // Built from the first call's values; later calls return the same object and ignore theirs.
    // upgradeLog is dereferenced, so it must be set by then.
    if (!services_) {
        services_ = std::make_unique<setup::EngineUpgradeServices>(
            bundle_, *values.upgradeLog, values.upgradeArguments, streams_.err, [this] {
                // The session is made when this callback runs, not when it is handed over. It
                // captures this, so it must not be called after the environment is gone.
                kit();
                return setup::ProgressUi{ui_->kit, ui_->workers};
            });
    }
    return *services_;
}

void ProcessEnvironment::showModalAlert(const ModalAlert& alert)
{
    // The result is dropped, so callers cannot learn which button was pressed. The first alert
    // also creates the session.
    static_cast<void>(runModalAlert(kit(), alert));
}

Result<ProcessOutcome> ProcessEnvironment::runProgram(const ProcessSpec& spec)
{
    return runProcess(spec);
}

int ProcessEnvironment::runHelpNavigationSelfTest(const RuntimeValues& runtime)
{
    // Without shell:: the name would find this member function instead of the free one.
    return shell::runHelpNavigationSelfTest(shellServices(runtime), streams_);
}

int ProcessEnvironment::runDashboardNavigationSelfTest(const RuntimeValues& runtime)
{
    return shell::runDashboardNavigationSelfTest(shellServices(runtime), streams_);
}

int ProcessEnvironment::runMenuSelfTest(const RuntimeValues& runtime)
{
    return shell::runMenuSelfTest(shellServices(runtime), streams_);
}

int ProcessEnvironment::runApplication(const RuntimeValues& runtime)
{
    platform::UiKit& ui = kit();
    platform::Application& application = ui.application();
    AppDelegate controller(shellServices(runtime));
    application.setDelegate(&controller);
    // A signal reaches terminate() through the main queue, not inside the handler. The watch is
    // declared after the controller, so on return it goes first: the old handlers are restored and
    // its thread joined while the controller still exists.
    auto signals = TerminationSignalWatch::start(ui.mainQueue(), [&application] { application.terminate(); });
    // Not fatal: the application still runs, only without an orderly end on these signals.
    if (!signals) {
        shellLog_.error("SIGTERM and SIGINT will end the application abruptly: " + signals.error().message);
    }
    application.run();
    return 0;
}

} // namespace cvii::shell
