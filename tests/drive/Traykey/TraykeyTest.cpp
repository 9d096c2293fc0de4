/*
 * Runs the tray tool's entry point in-process and checks what a user or the capture agent would
 * see: exit status, both output streams, alerts, the files in the runtime folder and the commands
 * sent to the drive and to launchctl. A test first writes a configuration, a lock file and a JSON
 * drive world, then calls the helper, which builds an Environment around them and passes it to
 * run(). The drive log and the launchctl log are files that outlive a single run, so tests that
 * loop over cases empty the ones they compare. The last tests call the selection, matching and
 * time functions directly, without a sandbox.
 */
#include "drive/Traykey/Traykey.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "platform/drive/DriveWorld.h"
#include "platform/testing/ManualClock.h"
#include "tests/drive/Traykey/TraykeyFixture.h"
#include "tests/support/ToolRun.h"

namespace cvii::traykey {
namespace {

using namespace std::chrono_literals;

// Both sentences are compared byte for byte with standard output and status.txt, where a newline
// follows them, and without one in the JSON state file. A change of wording in the tool has to be
// made here too.
constexpr std::string_view kOpened =
    "Tray open. Corvane armed — insert a disc, then double-click Traykey to close and start.";
constexpr std::string_view kClosed = "Tray closed. Corvane armed — waiting for the disc to be recognized.";

// Runs in-process on a manual clock: every wait of the tool moves the clock instead of sleeping.
class TraykeyTest : public test::TraykeyFixture {
protected:
    // With `outputCapacity`, standard output takes that many bytes and then fails.
    test::ToolResult traykey(
        const std::vector<std::string>& arguments,
        Timings timings = {},
        std::optional<std::size_t> outputCapacity = std::nullopt)
    {
        // Reads the file written last by world(), so a test must call world() or standard() before
        // this helper.
        platform::DriveWorld drives(worldFile());
        // The sleep advances the same clock the tool reads, so a polling loop reaches its deadline
        // without real time passing. The user id 501 given to the default agents is what appears
        // as "gui/501" in the expected kickstart lines.
        Environment environment{
            .root = root(),
            .drives = drives,
            .clock = clock_,
            .sleep = [this](std::chrono::milliseconds pause) { clock_.advance(pause); },
            .agents = agents_.value_or(platform::UserAgents(platform::AgentManager::Launchctl, launchctl(), 501)),
            .timings = timings,
            .showAlert =
                [this](const std::string& description) {
                    // Reports success, so an alert adds no error of its own to the run under test.
                    alerts.push_back(description);
                    return Status{};
                },
        };
        const auto tool = [&](Streams& streams) {
            return run(arguments, environment, streams);
        };
        // Both runners call the lambda before this function returns, which keeps its references to
        // the local environment and arguments valid.
        return outputCapacity ? test::runInProcessWithFailingOutput(tool, *outputCapacity) : test::runInProcess(tool);
    }

    // The usual installation: configured by serial, the control lock in place, one drive.
    void standard(const std::string& drive)
    {
        // Replaces the configuration, lock file and world, but leaves logs, state files, PAUSED
        // and recorded alerts as they are. `drive` is one JSON object; the brackets that make it a
        // list are added here.
        configure(R"({"optical_drive_serial":"KLMN1234"})");
        makeControlLock();
        world("[" + drive + "]");
    }

    // Grows over the runs of one test, so a loop that checks it must clear it between cases.
    std::vector<std::string> alerts;
    // Shared by the runs of a test and never reset, so durations are measured as differences. The
    // time stamp expected in the first test rests on this clock's starting value.
    platform::ManualClock clock_;
    std::optional<platform::UserAgents> agents_; // none: the launchctl form with the fake launchctl
};

// With no argument the tool toggles, so an open tray gets a close command. The serial "HL
// KLMN1234" also shows that a prefix before the configured serial is accepted.
TEST_F(TraykeyTest, ATrayOpenClosesRearmsAndKickstartsTheCaptureAgent)
{
    standard(R"({"name":"sr0","serial":"HL KLMN1234","tray_open":true})");
    // Put there so that its removal by a successful run can be observed.
    sandbox().writeFile(root().string() + "/PAUSED", "");
    const auto result = traykey({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(kClosed) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(trayLog(), "close sr0\n");
    EXPECT_EQ(launchctlLog(), "kickstart gui/501/local.welk.corvane-ii\n");
    // Re-arming means forgetting the last disc: no fingerprint and nothing present. The JSON files
    // end without a newline, unlike status.txt.
    EXPECT_EQ(runtimeFile("watcher-state.json"), "{\n  \"fingerprint\": null,\n  \"present\": false\n}");
    EXPECT_FALSE(exists("PAUSED"));
    EXPECT_EQ(runtimeFile("status.txt"), std::string(kClosed) + "\n");
    EXPECT_EQ(
        runtimeFile("tray-button-state.json"),
        "{\n  \"armed\": true,\n  \"message\": \"" + std::string(kClosed) +
            "\",\n  \"time\": \"2026-01-01T00:00:00Z\",\n  \"tray_open\": false\n}");
    // The tool locks this file but must not delete it, since the engine locks the same path.
    EXPECT_TRUE(exists("watcher.lock"));
}

TEST_F(TraykeyTest, ATrayClosedOpensAndStartsNothing)
{
    standard(R"({"name":"sr0","serial":"KLMN1234"})");
    const auto result = traykey({"--quiet"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(kOpened) + "\n");
    EXPECT_EQ(trayLog(), "open sr0\n");
    // Only the closing direction starts the capture agent; after opening there is no disc to read
    // yet.
    EXPECT_EQ(launchctlLog(), "");
    EXPECT_EQ(*parseJson(runtimeFile("tray-button-state.json")).value().find("tray_open"), true);
}

TEST_F(TraykeyTest, DirectionsAndTheCommandsTheySend)
{
    struct Case {
        std::string_view name;
        bool trayOpen;
        std::vector<std::string> arguments;
        std::string_view commands;
        std::string_view sentence;
        std::string_view kickstarts;
    };
    // Expected wherever the run ends with a closed tray, even if no command had to be sent to get
    // there.
    const std::string kick = "kickstart gui/501/local.welk.corvane-ii\n";
    // A direction that is already reached skips the drive command but still does the rest: the
    // sentence, the state files and, for close, the kickstart. When both directions are given,
    // open wins whatever their order.
    const auto cases = std::to_array<Case>({
        {"open on an open tray sends nothing", true, {"--open"}, "", kOpened, ""},
        {"close on a closed tray sends nothing", false, {"--close"}, "", kClosed, kick},
        {"open wins over close", false, {"--close", "--open"}, "open sr0\n", kOpened, ""},
        {"icon as the last word toggles", true, {"--quiet", "--icon"}, "close sr0\n", kClosed, kick},
        {"the order and repetition of words do not matter",
         true,
         {"--close", "--quiet", "--close"},
         "close sr0\n",
         kClosed,
         kick},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standard(
            std::string(R"({"name":"sr0","serial":"KLMN1234","tray_open":)") + (c.trayOpen ? "true" : "false") + "}");
        // Without this the logs would carry over: the fourth case would read "open sr0" from the
        // third before its own "close sr0".
        sandbox().writeFile("tray.log", "");
        sandbox().writeFile("launchctl.log", "");
        // Each successful run removes the file, so it has to be put back for the next case to
        // prove anything.
        sandbox().writeFile(root().string() + "/PAUSED", "");
        const auto result = traykey(c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(c.sentence) + "\n");
        EXPECT_EQ(trayLog(), c.commands);
        EXPECT_EQ(launchctlLog(), c.kickstarts);
        EXPECT_FALSE(exists("PAUSED"));
        EXPECT_EQ(runtimeFile("status.txt"), std::string(c.sentence) + "\n");
    }
}

TEST_F(TraykeyTest, AFreshInstallationKickstartsItsOwnLabel)
{
    // The "installation" value picks the agent's label; the configurations without it, used
    // elsewhere here, get the older one. The drive is found by product alone, because "BD-RE
    // BU40N" contains "BU40N".
    configure(R"({"installation":"fresh","drive_product":"BU40N"})");
    makeControlLock();
    world(R"([{"name":"sr2","product":"BD-RE BU40N","tray_open":true}])");
    EXPECT_EQ(traykey({}).status, 0);
    EXPECT_EQ(launchctlLog(), "kickstart gui/501/corvanesuite.capture\n");
}

TEST_F(TraykeyTest, AReleaseKickstartsTheCaptureAgentsUnitThroughTheUsersServiceManager)
{
    // The stand-in (the recording launchctl script, here in systemctl's place) logs its arguments the same way.
    agents_.emplace(platform::AgentManager::SystemdUser, launchctl(), 501);
    // The unit is the same label as under launchctl with ".service" added, and the user id is not
    // part of the command. In the last case the command is still logged, because the script writes
    // its log line before it exits with 5.
    const struct {
        const char* installation;
        const char* exit;
        int status;
        const char* run;
    } cases[] = {
        {"fresh", "exit 0", 0, "--user start corvanesuite.capture.service\n"},
        {"older", "exit 0", 0, "--user start local.welk.corvane-ii.service\n"},
        {"fresh", "exit 5", 1, "--user start corvanesuite.capture.service\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installation) + " " + c.exit);
        configure(std::string(R"({"installation":")") + c.installation + R"(","drive_product":"BU40N"})");
        makeControlLock();
        world(R"([{"name":"sr2","product":"BD-RE BU40N","tray_open":true}])");
        sandbox().writeFile("launchctl.log", "");
        setLaunchctl(std::string(c.exit) + "\n");
        const auto result = traykey({"--quiet"});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(launchctlLog(), c.run);
    }
}

TEST_F(TraykeyTest, OpenFallsBackToEjectingTheMedium)
{
    // The drive refuses the open command, which is logged all the same. The eject that follows
    // opens the tray, so the run counts as a success.
    standard(R"({"name":"sr0","serial":"KLMN1234","open_ok":false})");
    const auto result = traykey({"--open"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(trayLog(), "open sr0\neject sr0\n");
}

TEST_F(TraykeyTest, EachRefusalIsItsSentenceAndChangesNoFile)
{
    // An empty `configuration` means no config.json at all, and `lock` false means no
    // watcher.lock. `commands` holds what reached the drive before the refusal.
    struct Case {
        std::string_view name;
        std::string configuration;
        std::string drives;
        bool lock;
        std::vector<std::string> arguments;
        std::string_view sentence;
        std::string_view commands;
    };
    const std::string serial = R"({"optical_drive_serial":"KLMN1234"})";
    const std::string one = R"([{"name":"sr0","serial":"KLMN1234"}])";
    // The first nine cases are refused before a command is sent, the last three after. A numeric 1
    // counts as setup required, just like true. "BU40N" is found in both "BD-RE BU40N" and "BU40N
    // rev 2", so the choice is ambiguous and neither drive is touched. A refused open has tried
    // eject as well, while a refused close has no second attempt.
    const auto cases = std::to_array<Case>({
        {"no configuration",
         "",
         one,
         true,
         {},
         "Choose a capture drive in Settings → Capture System before operating the tray. No tray has moved.",
         ""},
        {"blank selection",
         R"({"drive_product":"  ","optical_drive_serial":"\n"})",
         one,
         true,
         {},
         "Choose a capture drive in Settings → Capture System before operating the tray. No tray has moved.",
         ""},
        {"setup required",
         R"({"setup_required":true,"optical_drive_serial":"KLMN1234"})",
         one,
         true,
         {},
         "Complete CVII setup before operating the tray. No capture has started.",
         ""},
        {"setup required as 1",
         R"({"setup_required":1,"optical_drive_serial":"KLMN1234"})",
         one,
         true,
         {},
         "Complete CVII setup before operating the tray. No capture has started.",
         ""},
        {"not connected",
         serial,
         R"([{"name":"sr0","serial":"OTHER"}])",
         true,
         {},
         "The configured optical drive isn’t connected. Connect and power it on, then try again.",
         ""},
        {"serial in other letters",
         serial,
         R"([{"name":"sr0","serial":"klmn1234"}])",
         true,
         {},
         "The configured optical drive isn’t connected. Connect and power it on, then try again.",
         ""},
        {"unlisted drive",
         serial,
         R"([{"name":"sr0","serial":"KLMN1234","listed":false}])",
         true,
         {},
         "The configured optical drive isn’t connected. Connect and power it on, then try again.",
         ""},
        {"two drives by product",
         R"({"drive_product":"BU40N"})",
         R"([{"name":"sr0","product":"BD-RE BU40N"},{"name":"sr1","product":"BU40N rev 2"}])",
         true,
         {},
         "More than one matching drive is connected. Select a specific capture drive in Settings → Capture System before using this button.",
         ""},
        {"no control lock", serial, one, false, {}, "Couldn’t access the corvane’s control lock.", ""},
        {"open refused",
         serial,
         R"([{"name":"sr0","serial":"KLMN1234","open_ok":false,"eject_ok":false}])",
         true,
         {},
         "The drive couldn’t open its tray. If a disc is in use by another application, close it and try again.",
         "open sr0\neject sr0\n"},
        {"close refused",
         serial,
         R"([{"name":"sr0","serial":"KLMN1234","tray_open":true,"close_ok":false}])",
         true,
         {},
         "The drive couldn’t close its tray. If a disc is in use by another application, close it and try again.",
         "close sr0\n"},
        {"tray never moves",
         serial,
         R"([{"name":"sr0","serial":"KLMN1234","moves":false}])",
         true,
         {"--open"},
         "The drive did not confirm its tray position. Check the tray before trying again.",
         "open sr0\n"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are left over from the case before and would hide the cases that need them
        // absent. Removing a file that does not exist is not an error.
        std::filesystem::remove(root() / "config.json");
        std::filesystem::remove(root() / "watcher.lock");
        if (!c.configuration.empty()) {
            configure(c.configuration);
        }
        if (c.lock) {
            makeControlLock();
        }
        world(c.drives);
        sandbox().writeFile("tray.log", "");
        sandbox().writeFile(root().string() + "/PAUSED", "");
        alerts.clear();
        const auto result = traykey(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string(c.sentence) + "\n");
        // Without --quiet the same sentence goes to standard error and to exactly one alert.
        EXPECT_EQ(alerts, std::vector<std::string>{std::string(c.sentence)});
        EXPECT_EQ(trayLog(), c.commands);
        // PAUSED stays and no state file appears, even where a command was sent but the position
        // never confirmed: the tool changes its files only after confirmation. Neither the state
        // files nor the launchctl log are reset in this loop, so a stray write in one case also
        // fails the later ones.
        EXPECT_TRUE(exists("PAUSED"));
        EXPECT_FALSE(exists("watcher-state.json"));
        EXPECT_FALSE(exists("status.txt"));
        EXPECT_FALSE(exists("tray-button-state.json"));
        EXPECT_EQ(launchctlLog(), "");
    }
}

TEST_F(TraykeyTest, ATrayThatMovesLateIsConfirmedWithinTheLimit)
{
    standard(R"({"name":"sr0","serial":"KLMN1234","moves":false})");
    // The tray reaches its position after the second look: a sleep that moves the world's tray.
    platform::DriveWorld drives(worldFile());
    int sleeps = 0;
    // Built by hand rather than through traykey(), because this test needs a sleep that also
    // changes the world. No alert is expected, so showAlert stays empty.
    Environment environment{
        .root = root(),
        .drives = drives,
        .clock = clock_,
        .sleep =
            [&](std::chrono::milliseconds pause) {
                clock_.advance(pause);
                // world() rewrites the same file that `drives` was built from, and the next look
                // sees the open tray.
                if (++sleeps == 2) {
                    world(R"([{"name":"sr0","serial":"KLMN1234","tray_open":true}])");
                }
            },
        .agents = platform::UserAgents(platform::AgentManager::Launchctl, launchctl(), 501),
        .timings = {},
        .showAlert = {},
    };
    const auto start = clock_.steadyNow();
    const auto result =
        test::runInProcess([&](Streams& streams) { return run({"--open", "--quiet"}, environment, streams); });
    EXPECT_EQ(result.status, 0) << result.err;
    // Two pauses of 200 ms: look, pause, look, pause during which the tray opens, and a third look
    // that confirms it.
    EXPECT_EQ(clock_.steadyNow() - start, 400ms);
}

TEST_F(TraykeyTest, TheConfirmationWaitsTwentyFourSecondsInFifthsOfASecond)
{
    standard(R"({"name":"sr0","serial":"KLMN1234","moves":false})");
    const auto start = clock_.steadyNow();
    EXPECT_EQ(traykey({"--open", "--quiet"}).status, 1);
    // At 200 ms a pause this is 120 pauses, all on the manual clock.
    EXPECT_EQ(clock_.steadyNow() - start, 24s);
}

TEST_F(TraykeyTest, ALockTheEngineHoldsRefusesAfterOneSecond)
{
    standard(R"({"name":"sr0","serial":"KLMN1234"})");
    // The engine's side: util-linux flock holds the lock while it runs.
    ProcessSpec engine;
    engine.executable = "/usr/bin/flock";
    engine.arguments = {(root() / "watcher.lock").string(), "/bin/sh", "-c", "echo locked; exec sleep 30"};
    engine.output = {ProcessOutput::Kind::Capture, 64, -1};
    auto holder = ChildProcess::start(engine);
    ASSERT_TRUE(holder) << holder.error().message;
    // The child needs a moment to take the lock, and the tool could otherwise get it first. `flock
    // -n` exits with 1 when the lock is held by someone else, which is the signal to go on.
    ASSERT_TRUE(test::waitFor([&] {
        return test::runBinary("/usr/bin/flock", {"-n", (root() / "watcher.lock").string(), "true"}).status == 1;
    }));
    const auto start = clock_.steadyNow();
    const auto result = traykey({"--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "A disc capture is running. Let capture finish or cancel it before opening the tray.\n");
    // The tool keeps trying for one second of manual time before it gives up, and the drive
    // receives no command.
    EXPECT_EQ(clock_.steadyNow() - start, 1s);
    EXPECT_EQ(trayLog(), "");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(TraykeyTest, TheLockIsReleasedBeforeTheKickstart)
{
    standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
    // launchctl tries the engine's lock itself: it gets it only if the tool has let go.
    setLaunchctl("/usr/bin/flock -n '" + (root() / "watcher.lock").string() + "' true || exit 9\n");
    // If the tool still held the lock, the script would exit with 9 and the run would report a
    // failed kickstart. The agent being started needs this lock for its own work.
    const auto result = traykey({"--quiet"});
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(TraykeyTest, AFailedKickstartLeavesTheTrayClosedAndSaysSo)
{
    struct Case {
        std::string_view name;
        std::string launchctl;
    };
    // In the second case the ignored SIGTERM stays ignored across exec, so `sleep` does not react
    // to it either and has to be killed once the grace period is over.
    const auto cases = std::to_array<Case>({
        {"exits with a failure", "exit 3\n"},
        {"hangs past its limit, deaf to SIGTERM", "trap '' TERM\nexec sleep 30\n"},
    });
    // The child process runs in real time, not on the manual clock, so the limits are cut short to
    // keep the test quick.
    Timings shortLimits;
    shortLimits.kickstartLimit = 200ms;
    shortLimits.kickstartGrace = 100ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
        setLaunchctl(c.launchctl);
        const auto started = std::chrono::steady_clock::now();
        const auto result = traykey({}, shortLimits);
        // Well under the 30 seconds the hanging script would take if nobody ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(result.status, 1);
        // The tray did close, so that sentence is printed and kept in status.txt; the failure is
        // added on standard error and in the exit status.
        EXPECT_EQ(result.out, std::string(kClosed) + "\n");
        EXPECT_EQ(
            result.err,
            "The tray closed, but the automatic corvane service could not be started. The disc has not been ripped "
            "yet.\n");
        EXPECT_EQ(alerts.size(), 1U);
        alerts.clear();
        EXPECT_EQ(runtimeFile("status.txt"), std::string(kClosed) + "\n");
    }
}

TEST_F(TraykeyTest, WhatALaunchctlLeavesBehindHoldsNothing)
{
    Timings shortLimits;
    shortLimits.kickstartLimit = 300ms;
    shortLimits.kickstartGrace = 200ms;
    const std::string pidFile = sandbox().path("left.pid").string();

    // A kickstart that succeeds and leaves a process running: the tool does not wait for it.
    standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
    setLaunchctl("sleep 3 </dev/null >/dev/null 2>&1 &\nexit 0\n");
    auto started = std::chrono::steady_clock::now();
    auto result = traykey({"--quiet"}, shortLimits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kClosed) + "\n");

    // One that hangs with a child deaf to SIGTERM: at the limit the whole group ends, the child with it.
    standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
    // The inner shell ignores SIGTERM, records its own process id and then becomes `sleep`, which
    // keeps that id. The single quotes leave `$$` to the inner shell, and `wait` keeps the outer
    // one hanging until the limit.
    setLaunchctl("sh -c 'trap \"\" TERM; echo $$ > \"" + pidFile + "\"; exec sleep 30' &\nwait\n");
    started = std::chrono::steady_clock::now();
    result = traykey({"--quiet"}, shortLimits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.err,
        "The tray closed, but the automatic corvane service could not be started. The disc has not been ripped "
        "yet.\n");
    // The id must be on disk before the limit ends the group, or there is nothing to look for
    // below.
    ASSERT_TRUE(std::filesystem::exists(pidFile));
    const pid_t left = std::stoi(test::Sandbox::readFile(pidFile));
    // Gone, or at most a zombie until whoever adopted it reaps it.
    EXPECT_TRUE(test::waitFor([&] {
        const std::string stat = "/proc/" + std::to_string(left) + "/stat";
        if (!std::filesystem::exists(stat)) {
            return true;
        }
        // The line reads like "4321 (sleep) Z 1": the state letter stands two characters after the
        // closing parenthesis. The search runs from the end because the process name may itself
        // contain parentheses, and the size check covers a short or empty read.
        const std::string text = test::Sandbox::readFile(stat);
        const std::size_t name = text.rfind(')');
        return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'Z';
    }));
}

TEST_F(TraykeyTest, ALaunchctlThatCannotStartIsTheFailure)
{
    standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
    // The kickstart is the last step, so the tray has closed and its sentence is out before the
    // missing program is noticed. The error is the system's text, not one of the tool's sentences.
    std::filesystem::remove(launchctl());
    const auto result = traykey({"--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string(kClosed) + "\n");
    EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
}

TEST_F(TraykeyTest, AStateFileThatCannotBeWrittenEndsTheRunWithThePlatformsError)
{
    standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
    // A folder with something in it cannot be replaced by a file, so writing status.txt fails.
    sandbox().makeFolder(root().string() + "/status.txt/inside");
    const auto result = traykey({"--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Is a directory"), std::string::npos) << result.err;
    // Shows the order of the steps: watcher-state.json is written before status.txt,
    // tray-button-state.json after it, and the printed sentence and the kickstart come later
    // still. A failure stops everything that follows.
    EXPECT_TRUE(exists("watcher-state.json"));
    EXPECT_FALSE(exists("tray-button-state.json"));
    EXPECT_EQ(launchctlLog(), "");
}

TEST_F(TraykeyTest, ASentenceThatDoesNotGetOutWholeFailsTheRunAfterItsWork)
{
    standard(R"({"name":"sr0","serial":"KLMN1234","tray_open":true})");
    // Ten bytes let "Tray close" through. The state files and the kickstart are still completed;
    // only the exit status reports the loss.
    const auto result = traykey({"--quiet"}, {}, 10);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string(kClosed).substr(0, 10));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(runtimeFile("status.txt"), std::string(kClosed) + "\n");
    EXPECT_EQ(launchctlLog(), "kickstart gui/501/local.welk.corvane-ii\n");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(TraykeyTest, StatusReportsThePositionAndNothingElse)
{
    // Status needs neither a finished setup nor the control lock, which is not created here. The
    // blanks around the configured serial are trimmed before it is compared.
    configure(R"({"setup_required":true,"optical_drive_serial":" KLMN1234\n"})");
    world(R"([{"name":"sr0","serial":"HL-DT-ST KLMN1234","tray_open":true}])");
    auto result = traykey({"--status"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Tray open\n");
    world(R"([{"name":"sr0","serial":"HL-DT-ST KLMN1234"}])");
    EXPECT_EQ(traykey({"--status"}).out, "Tray closed\n");
    EXPECT_EQ(trayLog(), "");
    EXPECT_FALSE(exists("status.txt"));

    world(R"([{"name":"sr0","serial":"OTHER"}])");
    result = traykey({"--status"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The configured optical drive isn’t connected. Connect and power it on, then try again.\n");
    // A failed status query raises no alert, even without --quiet.
    EXPECT_TRUE(alerts.empty());
}

TEST(TraykeySelection, TheConfiguredCaptureDrive)
{
    struct Case {
        std::string_view name;
        std::string_view configuration;
        std::optional<CaptureDrive> selection;
    };
    // Values are trimmed at both ends, and one that is blank or not a string counts as missing. A
    // missing product becomes an empty string and a missing serial an empty optional; with both
    // missing there is no selection at all.
    const auto cases = std::to_array<Case>({
        {"both", R"({"drive_product":" BU40N ","optical_drive_serial":"\tK1\n"})", CaptureDrive{"BU40N", "K1"}},
        {"product only",
         R"({"drive_product":"BU40N","optical_drive_serial":" "})",
         CaptureDrive{"BU40N", std::nullopt}},
        {"serial only", R"({"optical_drive_serial":"K1"})", CaptureDrive{"", "K1"}},
        {"not strings", R"({"drive_product":7,"optical_drive_serial":["K1"]})", std::nullopt},
        {"empty", "{}", std::nullopt},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(configuredCaptureDrive(*parseJson(c.configuration)), c.selection);
    }
}

TEST(TraykeySelection, MatchingByLastSerialWordOrProductSubstring)
{
    struct Case {
        std::string_view name;
        platform::OpticalDrive drive;
        CaptureDrive selection;
        bool matches;
    };
    // In the positional drive values the first is the name, the third the product and the fifth
    // the serial. Only the last word of the serial counts: "HL-DT-ST KLMN1234" gives "KLMN1234",
    // but "KLMN1234 X" gives "X". Once a serial is configured, a product that would match cannot
    // make up for a wrong serial.
    const auto cases = std::to_array<Case>({
        {"serial with a vendor prefix", {"sr0", "", "P", "", "HL-DT-ST KLMN1234", ""}, {"", "KLMN1234"}, true},
        {"serial in other letters", {"sr0", "", "P", "", "klmn1234", ""}, {"", "KLMN1234"}, false},
        {"serial not the last word", {"sr0", "", "P", "", "KLMN1234 X", ""}, {"", "KLMN1234"}, false},
        {"no serial word", {"sr0", "", "KLMN1234", "", " ", ""}, {"", "KLMN1234"}, false},
        {"with a serial the product is not used", {"sr0", "", "BU40N", "", "X", ""}, {"BU40N", "K"}, false},
        {"product contains", {"sr0", "", "BD-RE BU40N", "", "", ""}, {"BU40N", std::nullopt}, true},
        {"product case-sensitive", {"sr0", "", "BD-RE bu40n", "", "", ""}, {"BU40N", std::nullopt}, false},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchesCaptureDrive(c.drive, c.selection), c.matches);
    }
}

TEST(TraykeyTime, InternetTimeInUtcWholeSeconds)
{
    using std::chrono::system_clock;
    EXPECT_EQ(internetTime(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // The fraction is cut off, not rounded: 999 ms past second 09 still prints 09.
    EXPECT_EQ(internetTime(system_clock::time_point{1769882709s + 999ms}), "2026-01-31T18:05:09Z");
    // A leap day in a century year that is divisible by 400.
    EXPECT_EQ(internetTime(system_clock::time_point{951782400s}), "2000-02-29T00:00:00Z");
}

} // namespace
} // namespace cvii::traykey
