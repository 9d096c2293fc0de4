// The user's agents: the commands each form runs for each step, and the service manager's form against the real
// user manager where one runs (a transient unit of the test's own, made with systemd-run and stopped at the end).
#include "platform/system/UserAgents.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/system/SystemPrograms.h"
#include "tests/support/ToolRun.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserAgents, EachFormRunsItsProgramWithTheStepsArguments)
{
    const UserAgents launchd(AgentManager::Launchctl, "/bin/launchctl", 501);
    const UserAgents systemd(AgentManager::SystemdUser, "/usr/bin/systemctl", 501);
    const fs::path definition = "/home/u/Library/Application Support/Corvane II/Services/corvanesuite.sync.plist";
    const struct {
        const char* what;
        AgentCommand command;
        AgentCommand expected;
    } cases[] = {
        {"launchd query",
         launchd.query("corvanesuite.sync"),
         {"/bin/launchctl", {"print", "gui/501/corvanesuite.sync"}}},
        {"launchd load",
         launchd.load("corvanesuite.sync", definition),
         {"/bin/launchctl", {"bootstrap", "gui/501", definition.string()}}},
        {"launchd kickstart",
         launchd.kickstart("corvanesuite.sync"),
         {"/bin/launchctl", {"kickstart", "gui/501/corvanesuite.sync"}}},
        {"systemd query",
         systemd.query("corvanesuite.sync"),
         {"/usr/bin/systemctl", {"--user", "is-active", "--quiet", "corvanesuite.sync.service"}}},
        // The user manager finds the unit itself; the definition's path is not passed.
        {"systemd load",
         systemd.load("corvanesuite.sync", definition),
         {"/usr/bin/systemctl", {"--user", "start", "corvanesuite.sync.service"}}},
        // start leaves an active unit running, as a kickstart without options leaves a running agent.
        {"systemd kickstart",
         systemd.kickstart("local.welk.corvane-ii"),
         {"/usr/bin/systemctl", {"--user", "start", "local.welk.corvane-ii.service"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.command, c.expected);
    }
}

TEST(UserAgents, AReleaseUsesTheUsersServiceManagerAndASeamBuildLaunchctl)
{
    const UserAgents agents = UserAgents::ofThisBuild();
    if (hasTestSeams()) {
        EXPECT_EQ(agents.manager(), AgentManager::Launchctl);
        EXPECT_EQ(agents.query("a").program, systemProgramPath(SystemProgram::Launchctl));
        EXPECT_EQ(agents.query("a").arguments[1], "gui/" + std::to_string(::getuid()) + "/a");
    } else {
        EXPECT_EQ(agents.manager(), AgentManager::SystemdUser);
        EXPECT_EQ(agents.query("a").program, fs::path("/usr/bin/systemctl"));
    }
}

// Runs one step's command for real.
int runStep(const AgentCommand& command)
{
    return test::runBinary(command.program, command.arguments).status;
}

TEST(UserAgents, TheRealUserManagerAnswersTheSteps)
{
    const fs::path systemctl(kSystemctlPath);
    if (!fs::exists(systemctl) || !fs::exists("/usr/bin/systemd-run") ||
        test::runBinary(systemctl, {"--user", "show-environment"}).status != 0) {
        GTEST_SKIP() << "no user service manager runs for this user";
    }
    const UserAgents agents(AgentManager::SystemdUser, systemctl, ::getuid());
    const std::string label = "corvane-agents-test-" + std::to_string(::getpid());
    const std::string unit = label + ".service";

    // An agent the manager does not know: not running, and starting it fails.
    EXPECT_NE(runStep(agents.query(label)), 0);
    EXPECT_NE(runStep(agents.load(label, "/nonexistent.plist")), 0);

    // A running agent (a transient unit of this test) answers the query, and a kickstart leaves it as it runs.
    const test::ToolResult made =
        test::runBinary("/usr/bin/systemd-run", {"--user", "--unit=" + unit, "--quiet", "/bin/sleep", "600"});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto mainPid = [&] {
        return test::runBinary(systemctl, {"--user", "show", "--property=MainPID", "--value", unit}).out;
    };
    const std::string before = mainPid();
    EXPECT_EQ(runStep(agents.query(label)), 0);
    EXPECT_EQ(runStep(agents.kickstart(label)), 0);
    EXPECT_EQ(mainPid(), before) << "the running agent was left running, not restarted";
    EXPECT_EQ(test::runBinary(systemctl, {"--user", "stop", unit}).status, 0);
    EXPECT_NE(runStep(agents.query(label)), 0);
}

} // namespace
} // namespace cvii::platform
