// The engine's agents against a stand-in launchctl that logs its arguments: print, then bootstrap or kickstart for
// each label in order, on the workers, for fresh and older installations; and the same steps through the user's
// service manager (a release's form) against a stand-in systemctl.
#include "main/shell/EngineAgents.h"

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/ManualWorkerPool.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::test {
namespace {

// Runs the start of the engine's agents against shell scripts that log their arguments, and
// compares the logs line by line. The fixture points the test root at the sandbox, so the
// launchctl that is run is its own script, whose answers depend on loaded.txt and on which
// property lists exist. Most tests call startNow(), which does the work before it returns; start()
// only queues a job, which a test then runs by hand from the worker pool. The engine state file
// and the lists of known labels have to be written before that work runs.
class EngineAgentsTest : public SandboxedTest {
protected:
    EngineAgentsTest()
    {
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string());
        std::filesystem::create_directories(support());
        // "print" answers 0 for the labels listed in loaded.txt; "bootstrap" fails for a missing property list.
        sandbox().writeFile("launchctl.log", "");
        sandbox().writeFile("loaded.txt", "");
        writeLaunchctl(
            "if [ \"$1\" = print ]; then grep -qxF \"${2##*/}\" '" + sandbox().path("loaded.txt").string() +
            "' && exit 0; exit 113; fi\n"
            "if [ \"$1\" = bootstrap ] && [ ! -e \"$3\" ]; then exit 5; fi\nexit 0\n");
    }

    // Replaces the script. Logging comes before the given rest, so a run that fails or hangs still
    // leaves its line.
    void writeLaunchctl(const std::string& rest)
    {
        sandbox().writeScript(
            "system/bin/launchctl", "echo \"$*\" >> '" + sandbox().path("launchctl.log").string() + "'\n" + rest);
    }

    std::filesystem::path support() { return sandbox().path("home/Library/Application Support/Corvane II/Runtime"); }

    // Replaces the whole list on each call. The stream is closed on return, so the script sees
    // every label.
    void markLoaded(const std::vector<std::string>& labels)
    {
        std::ofstream loaded(sandbox().path("loaded.txt"));
        for (const auto& label : labels) {
            loaded << label << "\n";
        }
    }

    std::vector<std::string> runs() { return linesOf(sandbox().path("launchctl.log")); }

    // Splits at newlines without an empty last entry: "a\nb\n" gives a and b. If the last line has
    // no newline, end is npos, substr stops at the end of the text and the loop finishes.
    static std::vector<std::string> linesOf(const std::filesystem::path& log)
    {
        std::vector<std::string> lines;
        const std::string text = Sandbox::readFile(log);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // `lines` with "{uid}" and "{services}" filled in.
    std::vector<std::string> expand(std::vector<std::string> lines)
    {
        const std::string uid = std::to_string(::getuid());
        // Services lies beside Runtime, not inside it. Its path contains spaces, but the script
        // logs all arguments on one line, so each run is still one entry.
        const std::string services = (support().parent_path() / "Services").string();
        for (std::string& line : lines) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"{uid}", uid}, {"{services}", services}}) {
                // Searches from the start again after each replacement. This ends because neither
                // value contains its own placeholder.
                for (auto at = line.find(key); at != std::string::npos; at = line.find(key)) {
                    line.replace(at, key.size(), value);
                }
            }
        }
        return lines;
    }

private:
    ScopedEnvironment environment_;
};

struct AgentCase {
    std::string name;
    bool fresh;
    std::string engineState; // empty: no file
    // Labels for which print succeeds. They are expected to get kickstart, and the others
    // bootstrap.
    std::vector<std::string> loaded;
    std::vector<std::string> expected; // with {uid} and {services} filled in
};

class AgentStartTest
    : public EngineAgentsTest
    , public ::testing::WithParamInterface<AgentCase> {};

TEST_P(AgentStartTest, RunsPrintThenBootstrapOrKickstartForEachLabelInOrder)
{
    const AgentCase& item = GetParam();
    // An empty state leaves the file out altogether, which is a different case from an empty file.
    if (!item.engineState.empty()) {
        std::ofstream(support() / "engine-state.json") << item.engineState;
    }
    markLoaded(item.loaded);
    shell::EngineAgents::startNow(support(), item.fresh);
    EXPECT_EQ(runs(), expand(item.expected));
}

// The flag picks the family of labels, and the engine state decides whether a third label follows:
// the string "2" adds one, while the number 2 or an absent file leaves two. No property list
// exists in the sandbox, so each bootstrap here exits with 5 and the labels after it must still be
// handled.
INSTANTIATE_TEST_SUITE_P(
    Installations,
    AgentStartTest,
    ::testing::Values(
        AgentCase{
            "FreshVersion2",
            true,
            R"({"version":"2"})",
            {"corvanesuite.sync"},
            {"print gui/{uid}/corvanesuite.dashboard",
             "bootstrap gui/{uid} {services}/corvanesuite.dashboard.plist",
             "print gui/{uid}/corvanesuite.sync",
             "kickstart gui/{uid}/corvanesuite.sync",
             "print gui/{uid}/corvanesuite.capture",
             "bootstrap gui/{uid} {services}/corvanesuite.capture.plist"}},
        AgentCase{
            "FreshWithoutEngineState",
            true,
            "",
            {},
            {"print gui/{uid}/corvanesuite.dashboard",
             "bootstrap gui/{uid} {services}/corvanesuite.dashboard.plist",
             "print gui/{uid}/corvanesuite.sync",
             "bootstrap gui/{uid} {services}/corvanesuite.sync.plist"}},
        AgentCase{
            "FreshVersionAsANumber",
            true,
            R"({"version":2})",
            {"corvanesuite.dashboard", "corvanesuite.sync"},
            {"print gui/{uid}/corvanesuite.dashboard",
             "kickstart gui/{uid}/corvanesuite.dashboard",
             "print gui/{uid}/corvanesuite.sync",
             "kickstart gui/{uid}/corvanesuite.sync"}},
        AgentCase{
            "OlderVersion2",
            false,
            R"({"version":"2"})",
            {"local.welk.corvane-ii"},
            {"print gui/{uid}/local.welk.corvane-ii-dashboard",
             "bootstrap gui/{uid} {services}/local.welk.corvane-ii-dashboard.plist",
             "print gui/{uid}/local.welk.corvane-ii-sync",
             "bootstrap gui/{uid} {services}/local.welk.corvane-ii-sync.plist",
             "print gui/{uid}/local.welk.corvane-ii",
             "kickstart gui/{uid}/local.welk.corvane-ii"}}),
    [](const ::testing::TestParamInfo<AgentCase>& param) { return param.param.name; });

TEST_F(EngineAgentsTest, StartReturnsAtOnceAndEachCallIsOneJobOnTheWorkers)
{
    platform::ManualWorkerPool workers;
    shell::EngineAgents agents(workers, support(), true);
    agents.start();
    agents.start();
    // The pool runs nothing by itself, so two pending jobs and an empty log show that start() did
    // no work on the calling thread.
    EXPECT_EQ(workers.pendingCount(), 2U);
    EXPECT_TRUE(runs().empty());

    // The engine state is read when a job runs, not when it was queued.
    std::ofstream(support() / "engine-state.json") << R"({"version":"2"})";
    ASSERT_TRUE(workers.runNext());
    // Six lines are three labels with two runs each. Had the state been read when start() was
    // called, before the file existed, there would be two labels and four lines.
    EXPECT_EQ(runs().size(), 6U);
    ASSERT_TRUE(workers.runNext());
    EXPECT_EQ(runs().size(), 12U);
}

TEST_F(EngineAgentsTest, AFailedBootstrapOrAMissingLaunchctlStopsNothing)
{
    // The property lists are missing: every bootstrap fails, and each label is still handled.
    shell::EngineAgents::startNow(support(), false);
    // Without an engine state there are two labels, each with a print and a bootstrap.
    EXPECT_EQ(runs().size(), 4U);

    // Without launchctl nothing can run; the job still ends.
    std::filesystem::remove(sandbox().path("system/bin/launchctl"));
    shell::EngineAgents::startNow(support(), false);
    // The log still holds the four lines of the first call, since no script was there to add to
    // it.
    EXPECT_EQ(runs().size(), 4U);
}

// A launchctl that hangs and ignores SIGTERM is killed after its time limit, and the next label is still handled.
TEST_F(EngineAgentsTest, AHangingLaunchctlIsEndedAndTheNextLabelsAreStillHandled)
{
    // Only print has the label in its second argument; bootstrap has just gui/ and the user id
    // there, so it does not hang. An ignored signal stays ignored in child processes, so the
    // sleeps outlast SIGTERM too. Every other call answers 0, whatever loaded.txt says.
    writeLaunchctl(
        "case \"$2\" in */corvanesuite.dashboard) trap '' TERM; sleep 60 & wait; sleep 60 ;; esac\nexit 0\n");
    const auto started = std::chrono::steady_clock::now();
    shell::EngineAgents::startNow(support(), true);
    const auto lines = runs();
    // The four lines are print and bootstrap for the dashboard, then print and kickstart for sync.
    // The print that was killed counts as not loaded, hence the bootstrap.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines.at(1), expand({"bootstrap gui/{uid} {services}/corvanesuite.dashboard.plist"}).front());
    EXPECT_EQ(lines.at(2), expand({"print gui/{uid}/corvanesuite.sync"}).front());
    // Shows that the hang really lasted until the time limit. The limit is real time, so this test
    // takes at least ten seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A release asks the user's service manager: is-active, then start for each label's unit, whether it runs or not
// (a running unit stays as it is).
TEST_F(EngineAgentsTest, TheUsersServiceManagerIsAskedForEachLabelsUnit)
{
    // The stand-in: "is-active" answers 0 for the units listed in active.txt; "start" fails for a unit the manager
    // does not know (one not listed in known.txt).
    sandbox().writeFile("systemctl.log", "");
    // The unit is the fourth argument of is-active, after --quiet, but the third of start. A call
    // without --user answers 64, as does any other command.
    const std::filesystem::path systemctl = sandbox().writeScript(
        "system/usr/bin/systemctl",
        "echo \"$*\" >> '" + sandbox().path("systemctl.log").string() +
            "'\n"
            "[ \"$1\" = --user ] || exit 64\n"
            "if [ \"$2\" = is-active ]; then grep -qxF \"$4\" '" +
            sandbox().path("active.txt").string() +
            "' && exit 0; exit 3; fi\n"
            "if [ \"$2\" = start ]; then grep -qxF \"$3\" '" +
            sandbox().path("known.txt").string() + "' && exit 0; exit 5; fi\nexit 64\n");
    const struct {
        const char* what;
        bool fresh;
        std::string engineState;
        std::string active;
        std::vector<std::string> expected;
    } cases[] = {
        {"fresh, engine version 2, the sync agent running",
         true,
         R"({"version":"2"})",
         "corvanesuite.sync.service\n",
         {"--user is-active --quiet corvanesuite.dashboard.service",
          "--user start corvanesuite.dashboard.service",
          "--user is-active --quiet corvanesuite.sync.service",
          "--user start corvanesuite.sync.service",
          "--user is-active --quiet corvanesuite.capture.service",
          "--user start corvanesuite.capture.service"}},
        {"older, no engine state, nothing running and no unit known",
         false,
         "",
         "",
         {"--user is-active --quiet local.welk.corvane-ii-dashboard.service",
          "--user start local.welk.corvane-ii-dashboard.service",
          "--user is-active --quiet local.welk.corvane-ii-sync.service",
          "--user start local.welk.corvane-ii-sync.service"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log and both lists are written anew for each case, so no lines or units carry over
        // from the one before.
        sandbox().writeFile("systemctl.log", "");
        sandbox().writeFile("active.txt", c.active);
        // In the fresh case sync is active but not known, so its start answers 5 and capture must
        // still be started. In the older case every start fails.
        sandbox().writeFile(
            "known.txt", c.fresh ? "corvanesuite.dashboard.service\ncorvanesuite.capture.service\n" : "");
        // Removes the state left by the previous case; otherwise the older installation would also
        // be taken for version 2 and get a third label.
        std::filesystem::remove(support() / "engine-state.json");
        if (!c.engineState.empty()) {
            std::ofstream(support() / "engine-state.json") << c.engineState;
        }
        // The agents get an explicit service manager here, whereas the other tests leave that
        // argument out and end up at launchctl.
        platform::ManualWorkerPool workers;
        shell::EngineAgents agents(
            workers, support(), c.fresh, platform::UserAgents(platform::AgentManager::SystemdUser, systemctl, 501));
        agents.start();
        ASSERT_TRUE(workers.runNext());
        EXPECT_EQ(linesOf(sandbox().path("systemctl.log")), c.expected);
        EXPECT_TRUE(runs().empty()) << "launchctl is not asked";
    }
}

} // namespace
} // namespace cvii::test
