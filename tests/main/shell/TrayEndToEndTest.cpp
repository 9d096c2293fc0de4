// The tray control end to end: the built application bundle (with its Traykey resource) against the built engine
// stand-in, in a drive world, with the built DriveCensus in the runtime folder. What the page is told is read from
// the UI journal; what reached the drive, from the world's log.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/Json.h"
#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kTrayBundle = CVII_CORVANEII_BUNDLE;
constexpr const char* kTrayRuntime = "home/Library/Application Support/Corvane II/Runtime";
constexpr std::string_view kTrayFunction = "window.updateTrayControl?.(";

class TrayEndToEndTest : public test::SandboxedTest {
protected:
    TrayEndToEndTest()
    {
        runtime_ = sandbox().makeFolder(kTrayRuntime);
        journal_ = sandbox().path("journal.jsonl");
    }

    // A runtime folder as the engine leaves it: configured with the capture drive's serial, on version II, with
    // its session token, lock file and the built inventory tool.
    void installEngine()
    {
        sandbox().writeFile(
            std::string(kTrayRuntime) + "/config.json",
            R"({"setup_required": false, "optical_drive_serial": "KLMN1234", "movies": ")" +
                sandbox().path("home/Movies").string() + R"("})");
        sandbox().writeFile(std::string(kTrayRuntime) + "/engine-state.json", R"({"version": "2"})");
        sandbox().writeFile(std::string(kTrayRuntime) + "/local-session.json", R"({"token": "tray-end-to-end"})");
        sandbox().writeFile(std::string(kTrayRuntime) + "/watcher.lock", "");
        fs::copy_file(CVII_DRIVECENSUS_BIN, runtime_ / "DriveCensus");
        // launchctl of the program table: every call logged; "print" answers that nothing is loaded, so the
        // application's own start of the agents bootstraps them and the only kickstart is the tray tool's.
        sandbox().writeScript(
            "system/bin/launchctl",
            "echo \"$*\" >> '" + sandbox().path("launchctl.log").string() + "'\n[ \"$1\" != print ]\n");
    }

    // The capture drive sr0 (serial word KLMN1234) with its tray open and no disc, and a second drive.
    void installWorld()
    {
        sandbox().writeFile("dev/sr0", "");
        sandbox().writeFile("dev/sr1", "");
        sandbox().writeFile(
            "world.json",
            R"({"dev": ")" + sandbox().path("dev").string() + R"(", "log": ")" + sandbox().path("tray.log").string() +
                R"(", "drives": [
                {"name": "sr0", "vendor": "HL-DT-ST", "product": "BD-RE BU40N", "serial": "HL-DT-ST KLMN1234",
                 "connection": "USB", "media": "empty", "tray_open": true},
                {"name": "sr1", "product": "DVD-ROM DH16", "serial": "ZX99", "media": "present"}]})");
    }

    // The engine stand-in on the engine's port, its dashboard asking for the tray state and then posting
    // `message` as the tray button does. Another test run on this machine may hold the port for a moment.
    bool startEngine(const std::string& message)
    {
        const fs::path printed = sandbox().path("standin.out");
        return test::waitFor(
            [&] {
                standInOutput_ = UniqueFd(::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
                ProcessSpec spec;
                spec.executable = CVII_ENGINE_STANDIN;
                spec.arguments = {"--runtime", runtime_.string(), "--post-ready", "--post", message};
                spec.output = {ProcessOutput::Kind::Descriptor, 0, standInOutput_.get()};
                auto child = ChildProcess::start(spec);
                if (!child) {
                    return false;
                }
                standIn_.emplace(std::move(*child));
                const bool listening = test::waitFor(
                    [&] {
                        return test::Sandbox::readFile(printed) == "listening on 127.0.0.1:8778\n" ||
                            standIn_->waitUntil(std::chrono::steady_clock::now()).has_value();
                    },
                    5s);
                if (listening && test::Sandbox::readFile(printed) == "listening on 127.0.0.1:8778\n") {
                    return true;
                }
                standIn_.reset();
                return false;
            },
            20s);
    }

    Result<ChildProcess> startApplication()
    {
        ProcessSpec spec;
        spec.executable = kTrayBundle / "Contents/MacOS/CorvaneII";
        spec.environment = test::withSanitizerEnvironment(
            {"PATH=/usr/bin:/bin",
             "HOME=" + sandbox().path("home").string(),
             "CORVANE_UI_JOURNAL=" + journal_.string(),
             "CORVANE_DRIVE_WORLD=" + sandbox().path("world.json").string(),
             "CORVANE_TEST_ROOT=" + sandbox().path("system").string()});
        spec.output = {ProcessOutput::Kind::Capture, 4096, -1};
        spec.error = {ProcessOutput::Kind::Capture, 4096, -1};
        return ChildProcess::start(spec);
    }

    // The journal's lines, parsed; a line being written is left out.
    std::vector<Json> journal() const
    {
        std::vector<Json> lines;
        if (!fs::exists(journal_)) {
            return lines;
        }
        std::istringstream text(test::Sandbox::readFile(journal_));
        for (std::string line; std::getline(text, line);) {
            if (auto parsed = parseJsonObject(line)) {
                lines.push_back(std::move(*parsed));
            }
        }
        return lines;
    }

    // The states the dashboard was given through its tray function, in order.
    std::vector<Json> trayStates() const
    {
        std::vector<Json> states;
        for (const Json& line : journal()) {
            const auto script = getString(line, "script");
            if (getString(line, "event") != "script" || !script || !script->starts_with(kTrayFunction) ||
                !script->ends_with(")")) {
                continue;
            }
            const std::string argument =
                script->substr(kTrayFunction.size(), script->size() - kTrayFunction.size() - 1);
            if (auto state = parseJsonObject(argument)) {
                states.push_back(std::move(*state));
            }
        }
        return states;
    }

    fs::path runtime_;
    fs::path journal_;
    UniqueFd standInOutput_;
    std::optional<ChildProcess> standIn_;
};

TEST_F(TrayEndToEndTest, TheBuiltBundleCarriesTraykeyForTheDependencyCheck)
{
    EXPECT_TRUE(fs::is_regular_file(kTrayBundle / "Contents/Resources/Traykey"));
    for (const char* name : {"autorip.py", "library_finish.py", "folder_livery"}) {
        sandbox().writeFile(std::string(kTrayRuntime) + "/" + name, "");
    }
    sandbox().writeFile(std::string(kTrayRuntime) + "/config.json", "{}");
    const auto result = test::runBinary(
        kTrayBundle / "Contents/MacOS/CorvaneII", {"--self-test"}, {"HOME=" + sandbox().path("home").string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Corvane dependencies verified\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(TrayEndToEndTest, TheDashboardsTrayButtonClosesTheTrayThroughTraykeyAndThePageFollows)
{
    installEngine();
    installWorld();
    ASSERT_TRUE(startEngine(R"({"action": "toggleTray"})")) << test::Sandbox::readFile(sandbox().path("standin.out"));
    auto application = startApplication();
    ASSERT_TRUE(application) << application.error().message;

    // The page is told the run is busy, and in the end that the drive is connected with its tray closed.
    const Json closed = {{"busy", false}, {"connected", true}, {"open", false}, {"paused", false}};
    const auto settled = [&] {
        const auto states = trayStates();
        bool busy = false;
        for (const Json& state : states) {
            busy = busy || getBool(state, "busy") == true;
            if (busy && state == closed) {
                return true;
            }
        }
        return false;
    };
    const bool reached = test::waitFor(settled, 40s);
    ASSERT_TRUE(application->sendSignal(SIGTERM));
    const auto outcome = application->waitUntil(test::deadlineIn(20s));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(reached) << test::Sandbox::readFile(journal_);
    EXPECT_EQ(outcome->status(), 0);
    EXPECT_EQ(outcome->output, "");
    EXPECT_EQ(outcome->error, "");

    // The first state before any sample: connected (the configuration names a drive), position not yet known.
    const auto states = trayStates();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), Json({{"busy", false}, {"connected", true}, {"open", nullptr}, {"paused", false}}));
    // The toggle went to the capture drive as a close, the world now has its tray closed, and the capture agent
    // was kickstarted once, by the tray tool.
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("tray.log")), "close sr0\n");
    const auto world = parseJsonObject(test::Sandbox::readFile(sandbox().path("world.json")));
    ASSERT_TRUE(world);
    EXPECT_EQ((*world)["drives"][0]["tray_open"], false);
    std::size_t kickstarts = 0;
    std::istringstream calls(test::Sandbox::readFile(sandbox().path("launchctl.log")));
    for (std::string line; std::getline(calls, line);) {
        if (line.starts_with("kickstart ")) {
            ++kickstarts;
            EXPECT_EQ(line, "kickstart gui/" + std::to_string(::getuid()) + "/local.welk.corvane-ii");
        }
    }
    EXPECT_EQ(kickstarts, 1U);
    EXPECT_EQ(
        test::Sandbox::readFile(runtime_ / "status.txt"),
        "Tray closed. Corvane armed — waiting for the disc to be recognized.\n");
    // Nothing failed: no alert.
    for (const Json& line : journal()) {
        EXPECT_NE(getString(line, "event"), "alert") << line.dump();
    }
}

} // namespace
} // namespace cvii::shell
