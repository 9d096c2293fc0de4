#include "main/ProcessEnvironment.h"

#include <string>
#include <utility>

#include "common/Paths.h"

namespace cvii::shell {

namespace {

platform::UiAnswers answersFromEnvironment(platform::Log& log)
{
    auto answers = platform::UiAnswers::fromEnvironment();
    if (!answers) {
        log.error("The scripted UI answers could not be read: " + answers.error().message);
        return platform::UiAnswers();
    }
    return std::move(answers).value();
}

} // namespace

ProcessEnvironment::ProcessEnvironment(Streams streams)
    : streams_(streams)
    , home_(cvii::homeFolder())
    , bundle_(platform::Bundle::current().value_or(platform::Bundle{}))
    , shellLog_("corvanesuite.mac", "Shell")
    , journal_(platform::UiJournal::fromEnvironment())
    , answers_(answersFromEnvironment(shellLog_))
    , alerts_(journal_, answers_)
{
}

std::unique_ptr<platform::Log> ProcessEnvironment::makeLog(std::string_view subsystem, std::string_view category)
{
    return std::make_unique<platform::SyslogLog>(std::string(subsystem), std::string(category));
}

setup::UpgradeServices& ProcessEnvironment::upgradeServices(const StartValues& values)
{
    if (!services_) {
        services_ = std::make_unique<setup::InterimUpgradeServices>(bundle_, *values.upgradeLog);
    }
    return *services_;
}

void ProcessEnvironment::showModalAlert(const ModalAlert& alert)
{
    (void)alerts_.show(alert);
}

Result<ProcessOutcome> ProcessEnvironment::runProgram(const ProcessSpec& spec)
{
    return runProcess(spec);
}

int ProcessEnvironment::runHelpNavigationSelfTest(const RuntimeValues&)
{
    return unavailable("The library help navigation self-test");
}

int ProcessEnvironment::runDashboardNavigationSelfTest(const RuntimeValues&)
{
    return unavailable("The dashboard navigation self-test");
}

int ProcessEnvironment::runMenuSelfTest(const RuntimeValues&)
{
    return unavailable("The menu self-test");
}

int ProcessEnvironment::runApplication(const RuntimeValues&)
{
    return unavailable("The windowed application");
}

int ProcessEnvironment::unavailable(std::string_view what)
{
    shellLog_.error(std::string(what) + " is not part of this build.");
    return 1;
}

} // namespace cvii::shell
