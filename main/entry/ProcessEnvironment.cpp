#include "main/entry/ProcessEnvironment.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "common/Paths.h"
#include "main/entry/MenuSelfTest.h"
#include "main/entry/ModalAlerts.h"
#include "main/entry/NavigationSelfTests.h"
#include "main/entry/TerminationSignals.h"
#include "main/setup/EngineUpgradeServices.h"
#include "main/shell/AppDelegate.h"
#include "platform/core/MainQueue.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/session/UiSession.h"
#include "platform/ui/ReopenRequests.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/web/WebView.h"

namespace cvii::entry {

namespace {

// The user-defaults domain of the application: window frames are kept there.
constexpr std::string_view kDefaultsDomain = "corvanesuite.mac";

// The web views' engine: the one that matches the session's UI backend. The headless backend shows nothing, so its
// web views have the headless engine; the desktop backend draws pages with its browser engine.
platform::WebEngineFactory webEngineFactory(platform::UiSession& session)
{
    return session.webEngineFactory();
}

// The player's pictures and sound: drawn in the player window and played on a desktop that shows windows;
// decoded and dropped where nothing is shown (the headless backend, the tests). On the desktop the pictures are
// drawn with GL where GTK can make a GL context and libmpv's GL renderer starts in it, else in software.
shell::PlayerFactory playerFactory(platform::UiSession& session, platform::Log& log)
{
    if (!session.isDesktop()) {
        return shell::makeLibmpvPlayer;
    }
    const platform::LibmpvPlayerOptions software{
        .video = platform::LibmpvVideoOutput::Software, .audio = platform::LibmpvAudioOutput::System};
    platform::VideoGLContext* gl = session.videoGLContext();
    if (gl == nullptr) {
        log.info("The movie's pictures are drawn in software: " + session.videoGLProblem().value_or(Error{}).message);
        return shell::libmpvPlayerFactory(software);
    }
    platform::LibmpvPlayerOptions withGL = software;
    withGL.video = platform::LibmpvVideoOutput::OpenGL;
    withGL.glContext = gl;
    return [withGL, software, &log](platform::MainQueue& queue) {
        auto player = shell::libmpvPlayerFactory(withGL)(queue);
        if (player) {
            return player;
        }
        log.info("The movie's pictures are drawn in software: " + player.error().message);
        return shell::libmpvPlayerFactory(software)(queue);
    };
}

// Shown on the main window when the web views cannot show pages on this machine.
constexpr std::string_view kDashboardUnavailableText =
    "The dashboard cannot be shown on this computer: the sandbox its web pages need cannot start here.";

} // namespace

// The application's UI session and the web views' services on it.
struct ProcessEnvironment::ShellSession {
    ShellSession(platform::UiSession session, platform::Log& log)
        : ui(std::move(session))
        , web(ui.mainQueue(), webWorkers, &ui.journal(), &log, webEngineFactory(ui))
    {
    }

    platform::UiSession ui;
    platform::UiKit& kit = ui.kit();
    // After the session, so that it is gone (its work finished) before the queue its replies go to.
    platform::ThreadWorkerPool workers{1};
    // Page loads, status requests and the agents' launchctl runs: a hanging engine holds one thread per request
    // until its time limit, so there are a few.
    platform::ThreadWorkerPool webWorkers{4};
    platform::WebContext web;
    // SIGTERM and SIGINT end the application, once setup or the application's run has begun; gone before the queue.
    std::unique_ptr<TerminationSignalWatch> signals;
};

ProcessEnvironment::ProcessEnvironment(Streams streams)
    : streams_(streams)
    , home_(cvii::homeFolder())
    , bundle_(platform::Bundle::current().value_or(platform::Bundle{}))
    , shellLog_("corvanesuite.mac", "Shell")
    , journal_(platform::UiJournal::fromEnvironment())
    , answers_(platform::UiSession::answersFromEnvironment(shellLog_))
{
}

ProcessEnvironment::~ProcessEnvironment() = default;

Status ProcessEnvironment::startUi()
{
    if (ui_) {
        return {};
    }
    if (startProblem_) {
        return *startProblem_;
    }
    auto started = platform::UiSession::start(std::move(*journal_), std::move(*answers_), kDefaultsDomain, shellLog_);
    journal_.reset();
    answers_.reset();
    if (!started) {
        startProblem_ = std::move(started).error();
        return *startProblem_;
    }
    ui_ = std::make_unique<ShellSession>(std::move(started).value(), shellLog_);
    return {};
}

platform::UiKit& ProcessEnvironment::kit()
{
    if (Status started = startUi(); !started) {
        // The alerts and the progress window of the start have no way to hand the failure back: the program ends
        // here with the session's sentence, as every windowed program whose UI cannot start does.
        std::exit(platform::UiSession::printStartFailure(started.error(), streams_)); // NOLINT(concurrency-mt-unsafe)
    }
    return ui_->kit;
}

shell::ShellServices ProcessEnvironment::shellServices(const shell::RuntimeValues& runtime)
{
    kit();
    shell::ShellServices services{ui_->kit, ui_->web, ui_->webWorkers, shellLog_, runtime, bundle_};
    services.makePlayer = playerFactory(ui_->ui, shellLog_);
    services.preparePlayer = [&workers = ui_->webWorkers] {
        platform::LibmpvPlayer::loadLibraryAhead(workers);
    };
    return services;
}

std::unique_ptr<platform::Log> ProcessEnvironment::makeLog(std::string_view subsystem, std::string_view category)
{
    return std::make_unique<platform::SyslogLog>(std::string(subsystem), std::string(category));
}

setup::UpgradeServices& ProcessEnvironment::upgradeServices(const StartValues& values)
{
    if (!services_) {
        services_ = std::make_unique<setup::EngineUpgradeServices>(
            bundle_, *values.upgradeLog, values.upgradeArguments, streams_.err, [this] {
                kit();
                return setup::ProgressUi{ui_->kit, ui_->workers, [this] {
                                             watchTerminationSignals();
                                         }};
            });
    }
    return *services_;
}

void ProcessEnvironment::watchTerminationSignals()
{
    platform::UiKit& ui = kit();
    if (ui_->signals) {
        return;
    }
    platform::Application& application = ui.application();
    auto signals = TerminationSignalWatch::start(ui.mainQueue(), [&application] { application.terminate(); });
    if (!signals) {
        shellLog_.error("SIGTERM and SIGINT will end the application abruptly: " + signals.error().message);
        return;
    }
    ui_->signals = std::move(signals).value();
}

bool ProcessEnvironment::reopenRunningCopy()
{
    const std::filesystem::path executable = platform::ownExecutable();
    return !executable.empty() && platform::askRunningCopyToReopen(executable);
}

void ProcessEnvironment::showModalAlert(const ModalAlert& alert)
{
    static_cast<void>(runModalAlert(kit(), alert));
}

Result<ProcessOutcome> ProcessEnvironment::runProgram(const ProcessSpec& spec)
{
    return runProcess(spec);
}

int ProcessEnvironment::runHelpNavigationSelfTest(const shell::RuntimeValues& runtime)
{
    if (Status started = startUi(); !started) {
        return platform::UiSession::printStartFailure(started.error(), streams_);
    }
    return entry::runHelpNavigationSelfTest(shellServices(runtime), streams_);
}

int ProcessEnvironment::runDashboardNavigationSelfTest(const shell::RuntimeValues& runtime)
{
    if (Status started = startUi(); !started) {
        return platform::UiSession::printStartFailure(started.error(), streams_);
    }
    return entry::runDashboardNavigationSelfTest(shellServices(runtime), streams_);
}

int ProcessEnvironment::runMenuSelfTest(const shell::RuntimeValues& runtime)
{
    if (Status started = startUi(); !started) {
        return platform::UiSession::printStartFailure(started.error(), streams_);
    }
    return entry::runMenuSelfTest(shellServices(runtime), streams_);
}

int ProcessEnvironment::runApplication(const shell::RuntimeValues& runtime)
{
    if (Status started = startUi(); !started) {
        return platform::UiSession::printStartFailure(started.error(), streams_);
    }
    platform::UiKit& ui = ui_->kit;
    platform::Application& application = ui.application();
    shell::AppDelegate controller(shellServices(runtime));
    application.setDelegate(&controller);
    watchTerminationSignals();
    if (const auto& problem = ui_->ui.webEngineProblem()) {
        shellLog_.error("The dashboard cannot be shown: " + problem->message);
        // The launch is queued by run(), behind this; the alert goes behind the launch, onto the main window.
        platform::MainQueue& queue = ui.mainQueue();
        queue.post(
            [&queue, &controller] { queue.post([&controller] { controller.alert(kDashboardUnavailableText); }); });
    }
    application.run();
    return 0;
}

} // namespace cvii::entry
