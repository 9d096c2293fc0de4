#include "main/shell/EngineAgents.h"

#include <chrono>
#include <optional>
#include <utility>

#include <unistd.h>

#include "common/Files.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "main/shell/RuntimeValues.h"
#include "platform/core/WorkerPool.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

// launchctl normally answers at once; one that hangs is ended so the agents' job always finishes.
constexpr std::chrono::seconds kLaunchctlTimeLimit{10};
constexpr std::chrono::seconds kLaunchctlKillGrace{1};

bool isEngineVersion2(const fs::path& support)
{
    const Json state = readJsonObjectFile(support / kEngineStateFile, kMaxEngineFileBytes, Links::Follow);
    const auto version = state.find("version");
    return version != state.end() && version->is_string() && version->get<std::string>() == "2";
}

// One launchctl run, its streams on the null device, the application's environment inherited. Nullopt when it
// could not be started.
std::optional<int> runLaunchctl(std::vector<std::string> arguments)
{
    ProcessSpec spec;
    spec.executable = platform::systemProgramPath(platform::SystemProgram::Launchctl);
    spec.arguments = std::move(arguments);
    spec.timeLimit = kLaunchctlTimeLimit;
    spec.killGrace = kLaunchctlKillGrace;
    auto outcome = runProcess(spec);
    if (!outcome) {
        return std::nullopt;
    }
    return outcome->ending == ProcessOutcome::Ending::Exited ? outcome->exitStatus : 128 + outcome->signal;
}

} // namespace

EngineAgents::EngineAgents(platform::WorkerPool& workers, fs::path support, bool freshInstallation)
    : workers_(workers)
    , support_(std::move(support))
    , freshInstallation_(freshInstallation)
{
}

void EngineAgents::start()
{
    workers_.post([support = support_, fresh = freshInstallation_] { startNow(support, fresh); });
}

std::vector<std::string> EngineAgents::labels(const fs::path& support, bool freshInstallation)
{
    std::vector<std::string> labels;
    if (freshInstallation) {
        labels = {"corvanesuite.dashboard", "corvanesuite.sync"};
    } else {
        labels = {"local.welk.corvane-ii-dashboard", "local.welk.corvane-ii-sync"};
    }
    if (isEngineVersion2(support)) {
        labels.emplace_back(freshInstallation ? "corvanesuite.capture" : "local.welk.corvane-ii");
    }
    return labels;
}

void EngineAgents::startNow(const fs::path& support, bool freshInstallation)
{
    const std::string domain = "gui/" + std::to_string(getuid());
    for (const auto& label : labels(support, freshInstallation)) {
        const std::string service = domain + "/" + label;
        const auto printed = runLaunchctl({"print", service});
        if (printed != 0) {
            // Not loaded (or launchctl could not even answer): load it from its property list.
            const fs::path plist = support.parent_path() / kServicesFolder / (label + ".plist");
            static_cast<void>(runLaunchctl({"bootstrap", domain, plist.string()}));
        } else {
            static_cast<void>(runLaunchctl({"kickstart", service}));
        }
    }
}

} // namespace cvii::shell
