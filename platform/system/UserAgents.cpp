/*
 * Builds the command for each step on an agent, in the form of one of two service managers, and
 * runs none of them. The manager given at construction decides each branch, so one object speaks a
 * single form. The steps get the agent's full name from service(), and command() joins their
 * arguments to the stored program.
 */
#include "platform/system/UserAgents.h"

#include <utility>

#include <unistd.h>

#include "platform/system/SystemPrograms.h"

namespace cvii::platform {

UserAgents UserAgents::ofThisBuild()
{
    const AgentManager manager = managerOfThisBuild();
    // Program and arguments must follow the same manager, as systemctl and launchctl don't take
    // each other's arguments.
    return UserAgents(
        manager,
        systemProgramPath(manager == AgentManager::SystemdUser ? SystemProgram::Systemctl : SystemProgram::Launchctl),
        ::getuid());
}

AgentManager UserAgents::managerOfThisBuild()
{
    return hasTestSeams() ? AgentManager::Launchctl : AgentManager::SystemdUser;
}

UserAgents::UserAgents(AgentManager manager, std::filesystem::path program, uid_t uid)
    : manager_(manager)
    , program_(std::move(program))
    , uid_(uid)
{
}

std::string UserAgents::service(std::string_view label) const
{
    if (manager_ == AgentManager::SystemdUser) {
        return std::string(label) + ".service";
    }
    // Label "a.b" with uid 501 gives "gui/501/a.b".
    return "gui/" + std::to_string(uid_) + "/" + std::string(label);
}

AgentCommand UserAgents::command(std::vector<std::string> arguments) const
{
    return AgentCommand{program_, std::move(arguments)};
}

AgentCommand UserAgents::query(std::string_view label) const
{
    if (manager_ == AgentManager::SystemdUser) {
        return command({"--user", "is-active", "--quiet", service(label)});
    }
    return command({"print", service(label)});
}

AgentCommand UserAgents::load(std::string_view label, const std::filesystem::path& definition) const
{
    if (manager_ == AgentManager::SystemdUser) {
        return command({"--user", "start", service(label)});
    }
    // The target is the bare domain, because launchd reads the label from the definition; `label`
    // goes unused in this form.
    return command({"bootstrap", "gui/" + std::to_string(uid_), definition.string()});
}

AgentCommand UserAgents::kickstart(std::string_view label) const
{
    if (manager_ == AgentManager::SystemdUser) {
        return command({"--user", "start", service(label)});
    }
    return command({"kickstart", service(label)});
}

} // namespace cvii::platform
