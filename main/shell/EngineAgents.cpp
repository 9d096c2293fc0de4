#include "main/shell/EngineAgents.h"

#include <chrono>
#include <optional>
#include <utility>

#include "common/Files.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "main/shell/RuntimeValues.h"
#include "platform/core/WorkerPool.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

// The agents' manager normally answers at once; one that hangs is ended so the agents' job always finishes.
constexpr std::chrono::seconds kManagerTimeLimit{10};
constexpr std::chrono::seconds kManagerKillGrace{1};

bool isEngineVersion2(const fs::path& support)
{
    const Json state = readJsonObjectFile(support / kEngineStateFile, kMaxEngineFileBytes, Links::Follow);
    const auto version = state.find("version");
    return version != state.end() && version->is_string() && version->get<std::string>() == "2";
}

// One run of the agents' manager, its streams on the null device, the application's environment inherited. Nullopt
// when it could not be started.
std::optional<int> runManager(platform::AgentCommand command)
{
    ProcessSpec spec;
    spec.executable = std::move(command.program);
    spec.arguments = std::move(command.arguments);
    spec.timeLimit = kManagerTimeLimit;
    spec.killGrace = kManagerKillGrace;
    auto outcome = runProcess(spec);
    if (!outcome) {
        return std::nullopt;
    }
    return outcome->ending == ProcessOutcome::Ending::Exited ? outcome->exitStatus : 128 + outcome->signal;
}

} // namespace

EngineAgents::EngineAgents(
    platform::WorkerPool& workers, fs::path support, bool freshInstallation, platform::UserAgents agents)
    : workers_(workers)
    , support_(std::move(support))
    , freshInstallation_(freshInstallation)
    , agents_(std::move(agents))
{
}

void EngineAgents::start()
{
    workers_.post(
        [support = support_, fresh = freshInstallation_, agents = agents_] { startNow(support, fresh, agents); });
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

void EngineAgents::startNow(const fs::path& support, bool freshInstallation, const platform::UserAgents& agents)
{
    for (const auto& label : labels(support, freshInstallation)) {
        if (runManager(agents.query(label)) != 0) {
            // Not loaded (or the manager could not even answer): load it from its property list.
            const fs::path plist = support.parent_path() / kServicesFolder / (label + ".plist");
            static_cast<void>(runManager(agents.load(label, plist)));
        } else {
            static_cast<void>(runManager(agents.kickstart(label)));
        }
    }
}

} // namespace cvii::shell
