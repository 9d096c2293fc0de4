/*
 * Drives a TrayControl through a recording host, from a request to the scripts, alerts and polls
 * that come out of it, and also runs runTrayTool alone against fake tools. Requests are made on
 * the test's thread, the slow work goes to real worker threads, and results come back through a
 * main queue that the test has to pump. A test therefore prepares the runtime folder, tools and
 * drive world first, makes its request, and then pumps until the host has recorded the effect.
 * Files in the sandbox carry the state between control, tools and assertions, and a new poll marks
 * the end of a tray run.
 */
#include "main/shell/TrayControl.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include "common/Process.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/support/QueuePump.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitScale.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;

// Expected when a tool fails without a usable sentence: none at all, not UTF-8, too long, killed,
// or out of time.
constexpr std::string_view kNotOperated = "The tray could not be operated.";

// The tests compare whole calls, which also fixes the order of the keys: busy, connected, open,
// paused.
std::string trayScript(std::string_view state)
{
    return "window.updateTrayControl?.(" + std::string(state) + ")";
}

// The application's side, recorded: scripts run in the dashboard, alerts, polls, setup guides, watched
// descriptors. The main queue is a manual one on a manual clock; the workers are real threads.
class TrayHost final : public TrayControl::Host {
public:
    explicit TrayHost(std::filesystem::path runtime)
        : runtime_(std::move(runtime))
    {
    }

    std::filesystem::path runtimeFolder() const override { return runtime_; }
    std::filesystem::path traykeyPath() const override { return traykey; }
    platform::MainQueue& mainQueue() override { return queue; }
    platform::WorkerPool& workers() override { return pool; }
    platform::Clock& clock() override { return manualClock; }
    // The recorders below have no lock, so the control must call them on the thread that pumps the
    // queue, never from a worker.
    void evaluateDashboardScript(const std::string& script) override { scripts.push_back(script); }
    bool needsSetup() override { return setupNeeded; }
    void setupGuide() override { ++setupGuides; }
    void alert(std::string_view text) override { alerts.emplace_back(text); }
    void poll() override { ++polls; }
    // Nothing is watched here: the callback is kept, and a test calls onReadable by hand. The
    // returned function ends the watch by setting watched to -1; it captures this, so it must not
    // be called once the host is gone.
    std::function<void()> watchReadable(int descriptor, std::function<void()> readable) override
    {
        watched = descriptor;
        onReadable = std::move(readable);
        return [this] {
            watched = -1;
        };
    }

    std::filesystem::path traykey;
    // Must stand before queue, which is built from it. On destruction the order is reversed, so
    // the pool goes while queue and clock still exist.
    platform::ManualClock manualClock;
    platform::ManualMainQueue queue{manualClock};
    platform::ThreadWorkerPool pool{2};
    std::vector<std::string> scripts;
    std::vector<std::string> alerts;
    bool setupNeeded = false;
    int setupGuides = 0;
    int polls = 0;
    // -1 means that no descriptor is being watched.
    int watched = -1;
    std::function<void()> onReadable;

private:
    std::filesystem::path runtime_;
};

// Owns a host and one control on it. No tool is there at the start: traykey names a missing file
// and the runtime folder has no DriveCensus, so each test adds what it needs.
class TrayControlTest : public test::SandboxedTest {
protected:
    TrayControlTest()
    {
        runtime_ = sandbox().makeFolder("home/Library/Application Support/Corvane II/Runtime");
        // Set before the control is made. Child processes inherit these values, which point them
        // at the sandbox instead of the real home and system.
        environment_.set("HOME", sandbox().path("home").string());
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string());
        environment_.set("CORVANE_DRIVE_WORLD", sandbox().path("world.json").string());
        // This launchctl only appends its arguments to a log and ends with status 0, so callers
        // see success.
        sandbox().writeScript(
            "system/bin/launchctl", "echo \"$*\" >> '" + sandbox().path("launchctl.log").string() + "'\n");
        host_ = std::make_unique<TrayHost>(runtime_);
        host_->traykey = sandbox().path("missing/Traykey");
        control_ = std::make_unique<TrayControl>(*host_, limits_);
    }

    ~TrayControlTest() override
    {
        // The control works on *host_, so it has to be gone before the host is.
        control_.reset();
        host_.reset();
    }

    TrayHost& host() { return *host_; }
    TrayControl& control() { return *control_; }
    const std::filesystem::path& runtime() const { return runtime_; }
    void runtimeFile(std::string_view name, std::string_view text)
    {
        sandbox().writeFile(runtime_.string() + "/" + std::string(name), text);
    }
    // The engine is on version II and the capture drive is configured by its serial.
    void readyEngine()
    {
        // The version has to be the string "2"; the number 2 is refused like a missing file, as
        // SetupAndVersionChecksComeFirst shows.
        runtimeFile("engine-state.json", R"({"version":"2"})");
        runtimeFile("config.json", R"({"optical_drive_serial":"KLMN1234"})");
    }
    // `drives` is pasted in as JSON text and must be a whole array. A second call replaces the
    // world, which is how a test changes a drive halfway through.
    void world(const std::string& drives)
    {
        sandbox().makeFolder("dev");
        sandbox().writeFile(
            "world.json",
            R"({"dev":")" + sandbox().path("dev").string() + R"(","log":")" + sandbox().path("tray.log").string() +
                R"(","drives":)" + drives + "}");
    }
    // The built tools where the shell finds them.
    void installTools()
    {
        // copy_file throws if the target exists, so this can be called once per test. Traykey is
        // not copied; the host just gives out its built path.
        std::filesystem::copy_file(CVII_DRIVECENSUS_BIN, runtime_ / "DriveCensus");
        host_->traykey = CVII_TRAYKEY_BIN;
    }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        return test::pumpUntil(host_->queue, done, limit);
    }
    // Runs a tray operation and waits for its end (the poll that follows it).
    void operate(std::optional<bool> open)
    {
        // Compared with the count before the request, so earlier polls do not end the wait too
        // soon. A failed ASSERT leaves only this helper, and the test that called it runs on.
        const int polls = host_->polls;
        control().operateTray(open);
        ASSERT_TRUE(pump([&] { return host_->polls > polls; }));
    }

    // Passed to the control in the constructor. A test that needs other limits sets them and
    // builds a control of its own.
    TrayToolLimits limits_{};

private:
    test::ScopedEnvironment environment_;
    std::filesystem::path runtime_;
    std::unique_ptr<TrayHost> host_;
    std::unique_ptr<TrayControl> control_;
};

// Without config.json no drive is named, hence connected false and open null. Between the two
// scripts only the PAUSED file changes, and its existence alone makes paused true.
TEST_F(TrayControlTest, WithoutASelectionThePageHearsUnavailableAndNoInventoryRuns)
{
    // Leaves the file "ran" behind if the census is ever started.
    sandbox().writeScript(runtime().string() + "/DriveCensus", "touch '" + sandbox().path("ran").string() + "'\n");
    control().publishTray();
    runtimeFile("PAUSED", "");
    control().publishTray();
    host().queue.runUntilIdle();
    EXPECT_EQ(
        host().scripts,
        (std::vector<std::string>{
            trayScript(R"({"busy":false,"connected":false,"open":null,"paused":false})"),
            trayScript(R"({"busy":false,"connected":false,"open":null,"paused":true})")}));
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("ran")));
}

TEST_F(TrayControlTest, TheBuiltCensusInTheRuntimeFolderGivesTheTrayPosition)
{
    readyEngine();
    installTools();
    // The drive reports its serial with a prefix, "HL-DT-ST KLMN1234", and still has to match the
    // configured KLMN1234.
    world(R"([{"name":"sr0","serial":"HL-DT-ST KLMN1234","tray_open":true,"media":"empty"}])");
    control().publishTray();
    // One script is there before the queue is pumped. The configured serial is enough for
    // connected true, while open stays null until the census has answered with the second script.
    ASSERT_EQ(host().scripts.size(), 1U);
    EXPECT_EQ(host().scripts[0], trayScript(R"({"busy":false,"connected":true,"open":null,"paused":false})"));
    ASSERT_TRUE(pump([&] { return host().scripts.size() == 2; }));
    EXPECT_EQ(host().scripts[1], trayScript(R"({"busy":false,"connected":true,"open":true,"paused":false})"));
}

TEST_F(TrayControlTest, TheBuiltTraykeyMovesTheTrayWhileThePageShowsBusy)
{
    readyEngine();
    installTools();
    runtimeFile("watcher.lock", "");
    runtimeFile("PAUSED", "");
    world(R"([{"name":"sr0","serial":"KLMN1234"}])");
    operate(true);
    EXPECT_TRUE(host().alerts.empty());
    EXPECT_FALSE(control().trayBusy());
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("tray.log")), "open sr0\n");
    // The run that opened the tray also ended the pause; the first script below still says paused
    // true because it was sent before that.
    EXPECT_FALSE(std::filesystem::exists(runtime() / "PAUSED"));
    ASSERT_GE(host().scripts.size(), 2U);
    EXPECT_EQ(host().scripts.front(), trayScript(R"({"busy":true,"connected":true,"open":null,"paused":true})"));
    // Only busy is checked, since the census may or may not have filled in the position by now.
    EXPECT_NE(host().scripts.back().find(R"("busy":false)"), std::string::npos);
    // The next refresh (half a second on, as the status poll brings it), once the census that started with the
    // operation has ended, runs the census again, which sees the open tray.
    ASSERT_TRUE(pump([&] { return !control().trayProbe()->running(); }));
    // The manual clock stands still on its own. Moving it 1 s, past the half second, lets the next
    // publishTray start a new census.
    host().manualClock.advance(1s);
    control().publishTray();
    ASSERT_TRUE(pump([&] {
        return host().scripts.back() == trayScript(R"({"busy":false,"connected":true,"open":true,"paused":false})");
    }));
}

TEST_F(TrayControlTest, TraykeysRefusalWithItsLineEndIsTheAlert)
{
    readyEngine();
    installTools();
    runtimeFile("watcher.lock", "");
    world(R"([{"name":"sr0","serial":"KLMN1234"}])");
    // The engine holds its lock, as util-linux flock does.
    ProcessSpec engine;
    engine.executable = "/usr/bin/flock";
    engine.arguments = {(runtime() / "watcher.lock").string(), "sleep", "30"};
    auto holder = ChildProcess::start(engine);
    ASSERT_TRUE(holder);
    // A started process does not yet hold the lock. The probe asks for it without waiting (-n) and
    // fails once the holder has it; without this wait Traykey could win the lock and open the
    // tray.
    ASSERT_TRUE(test::waitFor([&] {
        return ::system(("/usr/bin/flock -n '" + (runtime() / "watcher.lock").string() + "' true").c_str()) != 0;
    }));
    // No direction is given, so this is the toggle.
    operate(std::nullopt);
    EXPECT_EQ(
        host().alerts,
        std::vector<std::string>{
            "A disc capture is running. Let capture finish or cancel it before opening the tray.\n"});
    // The refusal came before any command reached the drive.
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("tray.log")));
}

TEST_F(TrayControlTest, ASecondRequestWhileOneRunsIsDropped)
{
    readyEngine();
    // The sleep keeps the first run going while the next two requests arrive.
    host().traykey = sandbox().writeScript(
        "Traykey", "echo \"$*\" >> '" + sandbox().path("traykey.log").string() + "'\nsleep 0.3\n");
    control().operateTray(false);
    control().operateTray(true);
    control().toggleTray();
    EXPECT_TRUE(control().trayBusy());
    ASSERT_TRUE(pump([&] { return host().polls == 1; }));
    // Finishes all pending work and then drains the queue. Had a later request been accepted, its
    // log line or a second poll would show up in the checks below.
    host().pool.shutdown(platform::ThreadWorkerPool::Pending::Run);
    host().queue.runUntilIdle();
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("traykey.log")), "--quiet --close\n");
    EXPECT_EQ(host().polls, 1);
    EXPECT_FALSE(control().trayBusy());
}

TEST_F(TrayControlTest, SetupAndVersionChecksComeFirst)
{
    // One refused situation with the alert that each of the two entry points gives. An empty
    // engineState means that no file is written.
    struct Case {
        std::string_view name;
        bool setup;
        std::string_view engineState;
        std::string_view trayAlert;
        std::string_view pauseAlert;
    };
    // The first row has a valid version, so only the setup flag can cause its refusal. In the last
    // row the version is right in value but of the wrong JSON type.
    const auto cases = std::to_array<Case>({
        {"setup needed",
         true,
         R"({"version":"2"})",
         "Complete setup before using CVII’s tray controls. No capture has started.",
         "Complete setup before arming capture."},
        {"no engine state",
         false,
         "",
         "Click Use Version II before operating the tray here. The original Corvane remains available.",
         "Click Use Version II to select this version first."},
        {"version 1",
         false,
         R"({"version":"1"})",
         "Click Use Version II before operating the tray here. The original Corvane remains available.",
         "Click Use Version II to select this version first."},
        {"version as a number",
         false,
         R"({"version":2})",
         "Click Use Version II before operating the tray here. The original Corvane remains available.",
         "Click Use Version II to select this version first."},
    });
    host().traykey = sandbox().writeScript("Traykey", "touch '" + sandbox().path("ran").string() + "'\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, so that "no engine state" really has none. Removing
        // a file that is not there is no error.
        std::filesystem::remove(runtime() / "engine-state.json");
        if (!c.engineState.empty()) {
            runtimeFile("engine-state.json", c.engineState);
        }
        host().setupNeeded = c.setup;
        host().alerts.clear();
        host().setupGuides = 0;
        control().operateTray(true);
        control().togglePause();
        EXPECT_EQ(host().alerts, (std::vector<std::string>{std::string(c.trayAlert), std::string(c.pauseAlert)}));
        // Two guides, one from operateTray and one from togglePause; a wrong version opens none.
        EXPECT_EQ(host().setupGuides, c.setup ? 2 : 0);
        EXPECT_FALSE(control().trayBusy());
        EXPECT_FALSE(std::filesystem::exists(runtime() / "PAUSED"));
    }
    // Lets any queued work finish first, so a tool started by mistake would have left its mark.
    host().pool.shutdown(platform::ThreadWorkerPool::Pending::Run);
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("ran")));
    EXPECT_EQ(host().polls, 0);
}

TEST_F(TrayControlTest, PauseTogglesTheFlagAndPolls)
{
    readyEngine();
    control().togglePause();
    EXPECT_TRUE(std::filesystem::exists(runtime() / "PAUSED"));
    EXPECT_EQ(test::Sandbox::readFile(runtime() / "PAUSED"), "");
    control().togglePause();
    EXPECT_FALSE(std::filesystem::exists(runtime() / "PAUSED"));
    // One poll for each successful toggle, whether the flag was set or cleared.
    EXPECT_EQ(host().polls, 2);
    EXPECT_TRUE(host().alerts.empty());

    // A flag that cannot be removed (a folder with something in it) is reported, and no poll follows.
    sandbox().writeFile(runtime().string() + "/PAUSED/inside", "");
    control().togglePause();
    ASSERT_EQ(host().alerts.size(), 1U);
    // This is the system's own text for unlinking a folder on Linux, passed on in the alert.
    EXPECT_NE(host().alerts[0].find("Is a directory"), std::string::npos) << host().alerts[0];
    EXPECT_EQ(host().polls, 2);
}

TEST_F(TrayControlTest, DriveChangesPublishTheTray)
{
    readyEngine();
    installTools();
    world(R"([{"name":"sr0","serial":"KLMN1234"}])");
    ASSERT_TRUE(control().createOpticalTrayObserver());
    ASSERT_GE(host().watched, 0);
    EXPECT_EQ(host().watched, control().opticalTrayObserver()->descriptor());
    ASSERT_TRUE(host().onReadable);

    // Rewriting the world file is the drive change that should make the watched descriptor
    // readable.
    world(R"([{"name":"sr0","serial":"KLMN1234","tray_open":true}])");
    pollfd watched{host().watched, POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 5000), 1);
    // The host does not watch by itself, so the test waits with poll for up to 5 s and then plays
    // the event loop's part.
    host().onReadable();
    ASSERT_FALSE(host().scripts.empty());
    // Looks at the newest script only, since those sent before the census ends still have open
    // null.
    ASSERT_TRUE(pump([&] {
        return host().scripts.back() == trayScript(R"({"busy":false,"connected":true,"open":true,"paused":false})");
    }));
}

// The faults of tray tool runs, each with a fake tool: none may keep the control busy.
class TrayToolRunTest : public test::SandboxedTest {
protected:
    // A run that ignores the polite signal lasts about 300 + 200 = 500 ms with these. The size
    // limit keeps its default.
    TrayToolLimits shortLimits() const
    {
        TrayToolLimits limits;
        limits.timeLimit = 300ms;
        limits.killGrace = 200ms;
        return limits;
    }
};

TEST_F(TrayToolRunTest, MessagesFromTheToolsEnding)
{
    // An empty message stands for success, where the user is told nothing.
    struct Case {
        std::string_view name;
        std::string script;
        std::optional<std::string> message;
    };
    // The exit status decides before the text does: noise on standard error with status 0 is still
    // a success. A message may have 65,536 bytes; with one more it is replaced by the general
    // sentence, not cut. The byte written as \377 cannot occur in UTF-8.
    const auto cases = std::to_array<Case>({
        {"success", "echo 'Tray closed.'\n", std::nullopt},
        {"success with noise on standard error", "echo noise >&2\n", std::nullopt},
        {"its sentence with the line end",
         "echo 'The drive did not confirm.' >&2\nexit 1\n",
         "The drive did not confirm.\n"},
        {"no sentence", "exit 1\n", std::string(kNotOperated)},
        {"not UTF-8", "printf 'bad \\377 bytes' >&2\nexit 1\n", std::string(kNotOperated)},
        {"exactly 64 KiB", "head -c 65536 /dev/zero | tr '\\0' x >&2\nexit 1\n", std::string(65'536, 'x')},
        {"more than 64 KiB", "head -c 65537 /dev/zero | tr '\\0' x >&2\nexit 1\n", std::string(kNotOperated)},
        {"killed", "kill -9 $$\n", std::string(kNotOperated)},
        // Far more than a pipe holds, on both streams: the tool is never stuck writing.
        {"chatty on standard output", "head -c 4000000 /dev/zero\nexit 0\n", std::nullopt},
        {"chatty on both",
         "head -c 4000000 /dev/zero\nhead -c 4000000 /dev/zero >&2\nexit 1\n",
         std::string(kNotOperated)},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = sandbox().writeScript("Traykey", c.script);
        const auto started = std::chrono::steady_clock::now();
        // Both streams have to be read while the tool runs. Otherwise the 4,000,000 bytes would
        // fill the pipe, and the tool that should succeed would be ended at the 300 ms limit.
        EXPECT_EQ(runTrayTool(tool, false, shortLimits()), c.message);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST_F(TrayToolRunTest, ArgumentsForEachDirection)
{
    const auto tool =
        sandbox().writeScript("Traykey", "echo \"$*\" >> '" + sandbox().path("args.log").string() + "'\n");
    // Each run appends its arguments, so the log shows the three calls in this order; nullopt adds
    // no direction.
    EXPECT_FALSE(runTrayTool(tool, std::nullopt).has_value());
    EXPECT_FALSE(runTrayTool(tool, true).has_value());
    EXPECT_FALSE(runTrayTool(tool, false).has_value());
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("args.log")), "--quiet\n--quiet --open\n--quiet --close\n");
}

TEST_F(TrayToolRunTest, AHangingToolIsEndedAtTheLimit)
{
    // An ignored TERM stays ignored across exec, so the sleep that replaces the shell can be ended
    // only by KILL.
    const auto tool = sandbox().writeScript("Traykey", "trap '' TERM\necho 'still here' >&2\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    // The tool did write a line, but after a timeout its text is not used.
    EXPECT_EQ(runTrayTool(tool, true, shortLimits()), std::string(kNotOperated));
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound is the 300 ms limit plus the 200 ms grace, which shows that the tool was
    // given both.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, cvii::test::patience(5s));
}

TEST_F(TrayToolRunTest, AChildLeftHoldingStandardErrorDoesNotHoldTheRun)
{
    // The background child inherits standard error and holds the pipe open for 3 s. Reading to the
    // end of the pipe would take that long, over the 2 s bound below, and would add "late" to the
    // message.
    const auto tool =
        sandbox().writeScript("Traykey", "(sleep 3; echo late >&2) &\necho 'A disc capture is running.' >&2\nexit 1\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runTrayTool(tool, false), "A disc capture is running.\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(TrayToolRunTest, AToolThatCannotStartGivesTheStartError)
{
    // Nothing was written at this path. The start fails, and the system's reason is returned in
    // place of the general sentence.
    const auto message = runTrayTool(sandbox().path("Resources/Traykey"), true);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("No such file or directory"), std::string::npos) << *message;
}

TEST_F(TrayControlTest, AHangingTraykeyLeavesTheControlFree)
{
    // In order: the time limit, the grace before KILL, and the largest message in bytes.
    limits_ = TrayToolLimits{300ms, 200ms, 65'536};
    // The fixture's control was built before the limits changed, so this one takes its place on
    // the same host. It hides control() in this scope and is destroyed before the host.
    TrayControl control(host(), limits_);
    readyEngine();
    host().traykey = sandbox().writeScript("Traykey", "trap '' TERM\nexec sleep 30\n");
    const int polls = host().polls;
    control.operateTray(true);
    EXPECT_TRUE(control.trayBusy());
    // The tool would sleep for 30 s, so a poll within 5 s can only come from the run being cut
    // off.
    ASSERT_TRUE(pump([&] { return host().polls > polls; }, 5s));
    EXPECT_FALSE(control.trayBusy());
    EXPECT_EQ(host().alerts, std::vector<std::string>{std::string(kNotOperated)});
    EXPECT_NE(host().scripts.back().find(R"("busy":false)"), std::string::npos) << host().scripts.back();
}

} // namespace
} // namespace cvii::shell
