// The user's agents (the capture engine's background services, each known by its label) and the three steps the
// programs take on them: ask whether one is loaded, load one from its definition, start one. Two forms of one
// interface:
//   - SystemdUser, the user's service manager, the form of a release: the agent with label L is the user unit
//     "L.service", and the steps run "systemctl --user" with is-active, start and start;
//   - Launchctl, the launchd form, kept in builds with test seams, whose tests run fake programs that record it:
//     "launchctl print gui/<uid>/L", "launchctl bootstrap gui/<uid> <definition>", "launchctl kickstart gui/<uid>/L".
// How the launchd steps map: print (status 0 when loaded) becomes is-active (status 0 when the unit runs);
// bootstrap (load the definition, which starts the agent) becomes start (the user manager reads its own unit files,
// so the definition's path is not passed); kickstart without options (start a loaded agent, leave a running one
// running) becomes start as well, which leaves an active unit as it is. restart is not used: it would stop and start
// an agent that runs, a capture in the middle of a disc included, at every launch of the application.
//
// Each step is a command (program and arguments); running it, its time limit and what its status means stay with
// the caller. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace cvii::platform {

enum class AgentManager {
    Launchctl,
    SystemdUser,
};

struct AgentCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;

    friend bool operator==(const AgentCommand&, const AgentCommand&) = default;
};

class UserAgents {
public:
    // The form of this build (SystemdUser without test seams, Launchctl with them), its program from the table of
    // system programs (so CORVANE_TEST_ROOT redirects it in seam builds), for the current user.
    static UserAgents ofThisBuild();
    // The form this build uses.
    static AgentManager managerOfThisBuild();

    // `program` is the launchctl or systemctl to run; `uid` the user whose graphical-session domain launchd uses.
    UserAgents(AgentManager manager, std::filesystem::path program, uid_t uid);

    AgentManager manager() const { return manager_; }

    // Status 0: the agent is loaded (launchd) or runs (systemd).
    AgentCommand query(std::string_view label) const;
    // Loads the agent from `definition` (launchd) or starts its unit (systemd).
    AgentCommand load(std::string_view label, const std::filesystem::path& definition) const;
    // Starts a loaded agent; one that runs is left running.
    AgentCommand kickstart(std::string_view label) const;

private:
    std::string service(std::string_view label) const;
    AgentCommand command(std::vector<std::string> arguments) const;

    AgentManager manager_;
    std::filesystem::path program_;
    uid_t uid_;
};

} // namespace cvii::platform
