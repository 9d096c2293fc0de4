// The engine's agents: every start of the application, and whenever a dashboard action finds the page missing, the
// shell makes sure they are loaded and running, through the user's agents (platform/system/UserAgents.h: the
// user's service manager in a release, launchctl in the user's graphical-session domain in builds with test seams).
// It never creates, changes or removes their definitions, and it reports nothing: whether the engine runs is learnt
// from the status poll.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/UserAgents.h"

namespace cvii::platform {
class WorkerPool;
} // namespace cvii::platform

namespace cvii::shell {

// Main thread for start(); the job itself touches nothing but the agents' manager and "engine-state.json".
class EngineAgents {
public:
    // `support` is the engine's runtime folder; the agents' property lists are in "Services" beside it.
    EngineAgents(
        platform::WorkerPool& workers,
        std::filesystem::path support,
        bool freshInstallation,
        platform::UserAgents agents = platform::UserAgents::ofThisBuild());

    // Puts one job on the workers and returns at once. The job asks for each agent whether it is loaded (query) and
    // then loads it (not loaded: a non-zero status, or the manager could not answer) or kickstarts it (loaded), each
    // run waited for and bounded in time. Two calls in quick succession run two jobs.
    void start();

    // The labels in the order they are handled, for the engine version in "engine-state.json" (read now): the
    // capture agent is added only when "version" is the string "2".
    static std::vector<std::string> labels(const std::filesystem::path& support, bool freshInstallation);

    // The job of start(), run on the calling thread.
    static void startNow(
        const std::filesystem::path& support,
        bool freshInstallation,
        const platform::UserAgents& agents = platform::UserAgents::ofThisBuild());

private:
    platform::WorkerPool& workers_;
    const std::filesystem::path support_;
    const bool freshInstallation_;
    const platform::UserAgents agents_;
};

} // namespace cvii::shell
