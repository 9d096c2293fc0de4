// The entry's environment in the running application, and the composition root of the windowed run: the process's
// streams, the user's home folder, the bundle of /proc/self/exe, the system log, child processes, and one UI session
// (platform::UiSession: the real main queue and clock, the headless backend, the UI journal and scripted answers
// from the environment, and the application's user defaults) for the alerts of the start, the upgrade progress
// window, the interface self-tests and the application, with one worker thread for the work behind the progress
// window and a few for the web views.
#pragma once

#include <memory>
#include <optional>

#include "main/entry/EntryEnvironment.h"
#include "main/setup/UpgradeServices.h"
#include "main/shell/ShellServices.h"
#include "platform/core/SyslogLog.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::entry {

// Made and used on the main thread.
class ProcessEnvironment final : public EntryEnvironment {
public:
    // Takes the home folder, the bundle, and the UI journal and answers from the process's environment.
    explicit ProcessEnvironment(Streams streams);
    ~ProcessEnvironment() override;

    Streams& streams() override { return streams_; }
    std::filesystem::path homeFolder() override { return home_; }
    const platform::Bundle& bundle() override { return bundle_; }
    std::unique_ptr<platform::Log> makeLog(std::string_view subsystem, std::string_view category) override;
    setup::UpgradeServices& upgradeServices(const StartValues& values) override;
    // Through the kit: recorded in the UI journal as a modal alert, answered from the scripted answers.
    void showModalAlert(const ModalAlert& alert) override;
    // At the copy that listens for this process's own executable.
    bool reopenRunningCopy() override;
    Result<ProcessOutcome> runProgram(const ProcessSpec& spec) override;
    int runHelpNavigationSelfTest(const shell::RuntimeValues& runtime) override;
    int runDashboardNavigationSelfTest(const shell::RuntimeValues& runtime) override;
    int runMenuSelfTest(const shell::RuntimeValues& runtime) override;
    // Runs the application with an AppDelegate as its delegate until it terminates (its Quit command, or SIGTERM
    // or SIGINT, which quit it the same way), then answers 0.
    int runApplication(const shell::RuntimeValues& runtime) override;

private:
    struct ShellSession;

    // Starts the UI session on first use; its start error (the one sentence to end with) when it did not start.
    Status startUi();
    // The kit for the start's alerts and progress window, started on first use; a session that cannot start ends
    // the program with its sentence and status 1.
    platform::UiKit& kit();
    // The controller's services on the started session's kit.
    shell::ShellServices shellServices(const shell::RuntimeValues& runtime);
    // From now on SIGTERM and SIGINT end the application (its terminate) instead of the process.
    void watchTerminationSignals();

    Streams streams_;
    std::filesystem::path home_;
    platform::Bundle bundle_;
    platform::SyslogLog shellLog_;
    // Read at start, and handed to the UI session when it is made.
    std::optional<platform::UiJournal> journal_;
    std::optional<platform::UiAnswers> answers_;
    std::unique_ptr<setup::UpgradeServices> services_;
    std::unique_ptr<ShellSession> ui_;
    std::optional<Error> startProblem_;
};

} // namespace cvii::entry
