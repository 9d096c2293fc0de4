// The entry's environment in the running application: the process's streams, the user's home folder, the bundle
// of /proc/self/exe, the system log, child processes, and alerts through the UI journal and scripted answers.
#pragma once

#include <memory>
#include <optional>

#include "main/EntryEnvironment.h"
#include "main/JournalAlerts.h"
#include "main/setup/InterimUpgradeServices.h"
#include "platform/UiAnswers.h"
#include "platform/UiJournal.h"
#include "platform/linux/SyslogLog.h"

namespace cvii::shell {

// The windowed application and its interface self-tests are not part of this build: their hooks log that and
// answer 1.
class ProcessEnvironment final : public EntryEnvironment {
public:
    // Takes the home folder, the bundle, and the UI journal and answers from the process's environment.
    explicit ProcessEnvironment(Streams streams);

    Streams& streams() override { return streams_; }
    std::filesystem::path homeFolder() override { return home_; }
    const platform::Bundle& bundle() override { return bundle_; }
    std::unique_ptr<platform::Log> makeLog(std::string_view subsystem, std::string_view category) override;
    setup::UpgradeServices& upgradeServices(const StartValues& values) override;
    void showModalAlert(const ModalAlert& alert) override;
    Result<ProcessOutcome> runProgram(const ProcessSpec& spec) override;
    int runHelpNavigationSelfTest(const RuntimeValues& runtime) override;
    int runDashboardNavigationSelfTest(const RuntimeValues& runtime) override;
    int runMenuSelfTest(const RuntimeValues& runtime) override;
    int runApplication(const RuntimeValues& runtime) override;

private:
    int unavailable(std::string_view what);

    Streams streams_;
    std::filesystem::path home_;
    platform::Bundle bundle_;
    platform::SyslogLog shellLog_;
    platform::UiJournal journal_;
    platform::UiAnswers answers_;
    JournalAlerts alerts_;
    std::unique_ptr<setup::InterimUpgradeServices> services_;
};

} // namespace cvii::shell
