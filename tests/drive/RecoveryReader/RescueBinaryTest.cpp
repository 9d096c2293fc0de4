// "rescue" through the built tool with the stand-in ddrescue: the refusals, the silent closes, the run's two
// lines and the ways the engine stops it.
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "tests/drive/RecoveryReader/RecoveryFixture.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {
namespace {

// Drives whole rescue runs through the built tool: a request goes in over the socket, the fixture
// ddrescue is started, and the outcome is read from the lines sent back, the log and the processes
// left. SetUp lays out the device, staging, configuration and tool, request() builds a request
// that passes, and a test then spoils a part of it or picks ddrescue's behaviour. Three outcomes
// are told apart: a running line with a finished line, this error line alone, or a close without a
// byte. Tests that interrupt a run wait for the running line first.
constexpr std::string_view kRefusal = "{\"state\":\"error\",\"returncode\":1}\n";
// Arrives once ddrescue has been started, so a test that has seen it can look up the tool's child
// process.
constexpr std::string_view kRunning = "{\"state\":\"running\"}\n";

class RescueBinaryTest : public SandboxedTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the members left unset here
        // are not used.
        if (!runsAsRoot()) {
            GTEST_SKIP() << "the raw device is a loop device's block node: needs root";
        }
        sandbox().makeFolder("tree");
        volume_ = LoopVolume::make(sandbox().path("tree"), sandbox().path("disc.img"), 8, std::nullopt);
        ASSERT_TRUE(volume_);
        world_ = writeDriveWorld(sandbox(), R"([{"name":"sr0","serial":"HL KLMN1234","media":"present"}])");
        // writeDriveWorld has made the dev folder, so the node comes after it.
        makeBlockNode(sandbox().path("dev/sr0"), volume_->number());
        staging_ = sandbox().makeFolder("staging").string();
        recovery_ = sandbox().makeFolder("staging/job-1/read-recovery").string();
        configure(R"({"optical_drive_serial":"KLMN1234","staging":")" + staging_ + R"("})");
        // Copied unchanged, because the tool checks the digest of ddrescue as well as its name,
        // and made executable so that it can be started.
        tool_ =
            sandbox().writeFile("engine/bin/ddrescue", Sandbox::readFile(fixturePath("drive/ddrescue")), 0755).string();
        // One listener serves the whole test; rescue can be called repeatedly without listening
        // again.
        engine_.listen(engine_.socketPath());
    }

    void configure(const std::string& json) { sandbox().writeFile(engine_.runtime().string() + "/config.json", json); }
    std::string device() { return sandbox().path("dev/sr0").string(); }

    // Passes the checks as it stands, so a test can change one field and know what caused the
    // refusal. The device has to be the selected drive's own path, and 1048576 bytes (1 MiB) fit
    // in the 8 MB image.
    Json request()
    {
        Json object = Json::object();
        object["operation"] = "rescue";
        object["device"] = device();
        object["tool"] = tool_;
        object["output"] = recovery_ + "/disc.iso";
        object["map"] = recovery_ + "/disc.map";
        object["size"] = 1048576;
        return object;
    }

    EngineExchange rescue(
        const Json& object, const std::string& mode = "", const std::function<void(int, EngineExchange&)>& during = {})
    {
        std::vector<std::string> variables{"CORVANE_DRIVE_WORLD=" + world_.string()};
        // The mode travels through the tool's environment to ddrescue. An empty mode leaves the
        // variable out, which gives a run that ends with status 0.
        if (!mode.empty()) {
            variables.push_back("FAKE_DDRESCUE=" + mode);
        }
        return engine_.run({engine_.socketPath().string()}, *writeJson(object), variables, during);
    }

    // Lies beside the image and the map. The refusal tests take its absence as the sign that no
    // run began.
    std::filesystem::path log() const { return std::filesystem::path(recovery_) / "ddrescue.log"; }

    // The lines the stand-in logged: its arguments.
    std::vector<std::string> loggedArguments() const
    {
        std::vector<std::string> lines;
        const std::string text = Sandbox::readFile(log());
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    EngineHarness engine_{sandbox()};
    std::unique_ptr<LoopVolume> volume_;
    std::filesystem::path world_;
    std::string staging_;
    std::string recovery_;
    std::string tool_;
};

// Keys in alphabetical order and the line feed included, because raw bytes are compared. The code
// is ddrescue's exit status, or the signal's number when a signal ended it: SIGTERM gives 15.
std::string finished(int code)
{
    return R"({"returncode":)" + std::to_string(code) + R"(,"state":"finished"})" + "\n";
}

// The process `parent` started first (ddrescue, for the tool), or -1.
pid_t firstChild(pid_t parent)
{
    // The kernel lists the children of the main thread here, separated by blanks.
    const std::string children =
        Sandbox::readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    // stoi stops at the first blank, so "4312 4313 " gives 4312.
    return children.empty() ? -1 : std::stoi(children);
}

// No longer running: absent, or a zombie its new parent has not reaped yet.
bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A process that is absent has no stat file, so the failed read is itself the answer.
    if (!std::getline(stat, text)) {
        return true;
    }
    // The command name stands in parentheses and may hold blanks or a ")" of its own, so the
    // search runs from the end. In "412 (a) b) Z 1" the last ")" is followed by a blank and then
    // the state letter Z.
    const std::size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && (text[name + 2] == 'Z' || text[name + 2] == 'X');
}

// Ends whatever a failed check left running, so that no test leaves a process behind.
void endIfRunning(pid_t pid)
{
    // The check for a positive id matters: kill with 0 would signal this test's own process group,
    // and with -1 every process it may signal.
    if (pid > 0 && !processGone(pid)) {
        ::kill(pid, SIGKILL);
    }
}

TEST_F(RescueBinaryTest, ARunLogsItsTenArgumentsAndReportsItsStatus)
{
    const auto exchange = rescue(request());
    EXPECT_EQ(exchange.status, 0);
    EXPECT_EQ(exchange.received, std::string(kRunning) + finished(0));
    EXPECT_TRUE(exchange.descriptors.empty());
    // The order counts as well as the values: options first, then the device, the image and the
    // map as ddrescue takes them. The size option comes from the request's 1048576.
    const std::vector<std::string> expected{
        "--sector-size=2048",
        "--no-scrape",
        "--retry-passes=1",
        "--timeout=60s",
        "--max-read-errors=1000",
        "--mapfile-interval=5s",
        "--size=1048576",
        device(),
        recovery_ + "/disc.iso",
        recovery_ + "/disc.map",
    };
    EXPECT_EQ(loggedArguments(), expected);
    struct stat entry{};
    ASSERT_EQ(::stat(log().c_str(), &entry), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly read and write
    // for the owner.
    EXPECT_EQ(entry.st_mode & 07777, 0600U);

    // A second run in the same folder, with the first log still there. A non-zero status is passed
    // on as it is and still counts as finished, not as an error.
    EXPECT_EQ(rescue(request(), "exit:3").received, std::string(kRunning) + finished(3));
}

TEST_F(RescueBinaryTest, DdrescueGetsTheCheckedFolderAndAnEmptiedPrivateLog)
{
    // "output" reaches the folder through a link; ddrescue gets the folder itself.
    sandbox().makeSymlink("staging/job-1/via", recovery_);
    Json object = request();
    object["output"] = staging_ + "/job-1/via/disc.iso";
    // The old line and the wider mode must both be gone afterwards: a log that was appended to
    // would have 11 lines, and one merely emptied would keep 0644.
    sandbox().writeFile(log().string(), "an old run's lines\n", 0644);
    EXPECT_EQ(rescue(object).received, std::string(kRunning) + finished(0));
    const auto arguments = loggedArguments();
    ASSERT_EQ(arguments.size(), 10U);
    EXPECT_EQ(arguments[8], recovery_ + "/disc.iso");
    EXPECT_EQ(arguments[9], recovery_ + "/disc.map");
    struct stat entry{};
    ASSERT_EQ(::stat(log().c_str(), &entry), 0);
    EXPECT_EQ(entry.st_mode & 07777, 0600U);
}

TEST_F(RescueBinaryTest, RefusedRequestsGetTheErrorLineAndNoRun)
{
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"output directly in staging",
         [&](Json& r) {
             r["output"] = staging_ + "/disc.iso";
             r["map"] = staging_ + "/disc.map";
         }},
        {"map in another folder",
         [&](Json& r) {
             r["map"] = staging_ + "/job-1/disc.map";
         }},
        {"a folder only named like read-recovery",
         [&](Json& r) {
             sandbox().makeFolder("staging/job-1/read-recovery-old");
             r["output"] = staging_ + "/job-1/read-recovery-old/disc.iso";
             r["map"] = staging_ + "/job-1/read-recovery-old/disc.map";
         }},
        // The folder passes its check but cannot take the log: ddrescue cannot be started.
        {"a recovery folder that does not exist",
         [&](Json& r) {
             r["output"] = recovery_ + "/missing/disc.iso";
             r["map"] = recovery_ + "/missing/disc.map";
         }},
        {"another image name",
         [&](Json& r) {
             r["output"] = recovery_ + "/image.iso";
         }},
        {"a tool not named ddrescue",
         [&](Json& r) {
             // The bytes are those of the accepted tool, so just the name is wrong.
             r["tool"] = sandbox().writeFile("engine/bin/ddrescue2", Sandbox::readFile(tool_), 0755).string();
         }},
        {"a ddrescue with another digest",
         [&](Json& r) {
             // The name is right and the added line changes the digest.
             r["tool"] = sandbox().writeFile("other/ddrescue", Sandbox::readFile(tool_) + "# changed\n", 0755).string();
         }},
        {"a missing ddrescue",
         [&](Json& r) {
             r["tool"] = sandbox().path("missing/ddrescue").string();
         }},
        {"a FIFO named ddrescue",
         [&](Json& r) {
             // Opening a FIFO for reading normally waits for a writer, and none comes, so the
             // refusal must not depend on such an open.
             r["tool"] = sandbox().makeFifo("fifo/ddrescue").string();
         }},
        {"a link to /dev/zero named ddrescue",
         [&](Json& r) {
             // /dev/zero has no end, so a digest taken over it would not finish.
             r["tool"] = sandbox().makeSymlink("zero/ddrescue", "/dev/zero").string();
         }},
        {"size 0",
         [&](Json& r) {
             r["size"] = 0;
         }},
        {"no size",
         [&](Json& r) {
             r.erase("size");
         }},
        {"size above 2^39",
         [&](Json& r) {
             // 2^39 + 1, one above the largest size.
             r["size"] = 549755813889ULL;
         }},
        {"size as text",
         [&](Json& r) {
             r["size"] = "1048576";
         }},
        {"size as a Boolean",
         [&](Json& r) {
             r["size"] = true;
         }},
        {"staging resolving to the root",
         [&](Json& r) {
             // Runs after the loop has written the usual configuration, so this one is in force
             // when the tool starts.
             configure(R"({"optical_drive_serial":"KLMN1234","staging":"/"})");
             r["output"] = "/read-recovery/disc.iso";
             r["map"] = "/read-recovery/disc.map";
         }},
        {"an empty staging",
         [&](Json&) {
             configure(R"({"optical_drive_serial":"KLMN1234","staging":""})");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because the last two replace it with another staging.
        configure(R"({"optical_drive_serial":"KLMN1234","staging":")" + staging_ + R"("})");
        Json object = request();
        c.change(object);
        const auto exchange = rescue(object);
        EXPECT_EQ(exchange.status, 0);
        EXPECT_EQ(exchange.received, kRefusal);
        // The log stays absent across the whole loop, so a run started by one case would also show
        // in the cases after it.
        EXPECT_FALSE(std::filesystem::exists(log()));
    }
}

TEST_F(RescueBinaryTest, MalformedRequestsAndUnsafeFilesCloseWithoutAWord)
{
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"another device",
         [&](Json& r) {
             // A well-formed path, but not that of the drive the configuration selects. This
             // closes silently, where a bad size or folder gets the error line.
             r["device"] = "/dev/sr0";
         }},
        {"no tool",
         [&](Json& r) {
             r.erase("tool");
         }},
        {"an output that is no string",
         [&](Json& r) {
             r["output"] = 1;
         }},
        {"no map",
         [&](Json& r) {
             r.erase("map");
         }},
        {"no staging",
         [&](Json&) {
             configure(R"({"optical_drive_serial":"KLMN1234"})");
         }},
        {"an output that is a link",
         [&](Json&) {
             // Cuts the sandbox's root and the slash after it off the path: with a root of
             // "/tmp/s", 6 + 1 = 7 characters go and "staging/job-1/read-recovery" is left. The
             // link's target does not exist.
             sandbox().makeSymlink(
                 recovery_.substr(sandbox().root().string().size() + 1) + "/disc.iso", sandbox().path("elsewhere.iso"));
         }},
        {"a map that is a folder",
         [&](Json&) {
             sandbox().makeFolder(recovery_.substr(sandbox().root().string().size() + 1) + "/disc.map");
         }},
        {"a log that is a FIFO",
         [&](Json&) {
             // Opening a FIFO for writing normally waits for a reader, so a tool that opened its
             // log that way would hang here instead of closing.
             sandbox().makeFifo(recovery_.substr(sandbox().root().string().size() + 1) + "/ddrescue.log");
         }},
        {"a log that is a link",
         [&](Json&) {
             // Following the link would empty or overwrite this file; its text is checked after
             // the loop.
             sandbox().writeFile("victim", "keep me");
             sandbox().makeSymlink(
                 recovery_.substr(sandbox().root().string().size() + 1) + "/ddrescue.log", sandbox().path("victim"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(R"({"optical_drive_serial":"KLMN1234","staging":")" + staging_ + R"("})");
        // Removes the link, folder or FIFO the previous case left, which would otherwise decide
        // the next one too.
        std::filesystem::remove_all(recovery_);
        std::filesystem::create_directories(recovery_);
        Json object = request();
        c.change(object);
        const auto exchange = rescue(object);
        EXPECT_EQ(exchange.status, 0);
        // Tells a silent close from a tool that did not connect, since both leave nothing
        // received.
        EXPECT_TRUE(exchange.connected);
        EXPECT_EQ(exchange.received, "");
    }
    EXPECT_EQ(Sandbox::readFile(sandbox().path("victim")), "keep me");
}

TEST_F(RescueBinaryTest, TheEngineStopsARunBySendingOrHangingUp)
{
    // A stand-in that exits 7 on SIGTERM, stopped by a message once it is in its loop.
    const auto polite = rescue(request(), "polite", [&](int socket, EngineExchange& exchange) {
        // A failed ASSERT in here leaves just the lambda; the harness then still reads to the end
        // and waits for the tool.
        ASSERT_TRUE(EngineHarness::receiveUntil(socket, exchange, kRunning));
        // The running line can arrive before ddrescue has reached its own code. Without this wait
        // SIGTERM could end it before it is able to answer with 7.
        ASSERT_TRUE(waitFor([&] { return loggedArguments().size() == 10; }));
        ASSERT_EQ(::send(socket, "stop", 4, MSG_NOSIGNAL), 4);
    });
    EXPECT_EQ(polite.received, std::string(kRunning) + finished(7));

    // One that SIGTERM ends, stopped by the engine closing its end.
    const auto hungUp = rescue(request(), "run", [](int socket, EngineExchange& exchange) {
        ASSERT_TRUE(EngineHarness::receiveUntil(socket, exchange, kRunning));
        // Closes one direction: the tool reads end of file but can still send its finished line.
        ASSERT_EQ(::shutdown(socket, SHUT_WR), 0);
    });
    EXPECT_EQ(hungUp.received, std::string(kRunning) + finished(SIGTERM));
    EXPECT_EQ(hungUp.status, 0);
}

TEST_F(RescueBinaryTest, AToolAskedToEndStopsDdrescueAndReportsFirst)
{
    struct Case {
        int signal;
        std::string mode;
        int returncode;
    };
    // In the SIGHUP row the tool gets one signal and ddrescue reports another, 15, so the tool
    // stops its child with SIGTERM and does not pass on what it received. The "polite" mode turns
    // that SIGTERM into exit status 7.
    const Case cases[] = {
        {SIGTERM, "run", SIGTERM},
        {SIGINT, "polite", 7},
        {SIGHUP, "run", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        pid_t ddrescue = -1;
        const auto exchange = rescue(request(), c.mode, [&](int socket, EngineExchange& progress) {
            ASSERT_TRUE(EngineHarness::receiveUntil(socket, progress, kRunning));
            // Read while the tool is alive, because its /proc entry goes when it ends.
            ddrescue = firstChild(engine_.toolPid());
            ASSERT_GT(ddrescue, 0);
            ASSERT_TRUE(waitFor([&] { return loggedArguments().size() == 10; }));
            ASSERT_EQ(::kill(engine_.toolPid(), c.signal), 0);
        });
        // ddrescue was stopped and reaped by the tool, which reported and then ended by the signal it was sent.
        EXPECT_EQ(exchange.received, std::string(kRunning) + finished(c.returncode));
        // 128 plus the signal is the shell's way of writing death by signal: 143 for SIGTERM. An
        // ordinary exit after the report would give another number.
        EXPECT_EQ(exchange.status, 128 + c.signal);
        // Checked at once, without waitFor, because the tool does not end before ddrescue has.
        EXPECT_TRUE(processGone(ddrescue));
        endIfRunning(ddrescue);
    }
}

TEST_F(RescueBinaryTest, DdrescueEndsWithAToolThatIsKilled)
{
    pid_t ddrescue = -1;
    const auto exchange = rescue(request(), "stubborn", [&](int socket, EngineExchange& progress) {
        ASSERT_TRUE(EngineHarness::receiveUntil(socket, progress, kRunning));
        ddrescue = firstChild(engine_.toolPid());
        ASSERT_GT(ddrescue, 0);
        // SIGKILL cannot be caught, so the tool gets no chance to stop ddrescue or to report.
        // Whatever ends ddrescue must have been arranged before this moment.
        ASSERT_EQ(::kill(engine_.toolPid(), SIGKILL), 0);
    });
    // The running line stands alone, since no one was left to send the finished one.
    EXPECT_EQ(exchange.received, kRunning);
    EXPECT_EQ(exchange.status, 128 + SIGKILL);
    // ddrescue ends on its own time after the tool, so this has to wait.
    EXPECT_TRUE(waitFor([&] { return processGone(ddrescue); }));
    endIfRunning(ddrescue);
}

TEST_F(RescueBinaryTest, DdrescueHoldsNoSocketOrDeviceOfTheTool)
{
    // The tool itself inherits a descriptor that is not close-on-exec.
    const auto inherited = sandbox().writeFile("inherited", "");
    // Both execs keep the same process, so toolPid still names the tool, and descriptor 7 stays
    // open across the second one. "$@" is the tool's path with its arguments.
    engine_.startThrough(sandbox().writeScript("wrapper", "exec 7<'" + inherited.string() + "'\nexec \"$@\"\n"));
    std::vector<std::string> targets;
    const auto exchange = rescue(request(), "run", [&](int socket, EngineExchange& progress) {
        ASSERT_TRUE(EngineHarness::receiveUntil(socket, progress, kRunning));
        const pid_t tool = engine_.toolPid();
        const std::string children =
            Sandbox::readFile("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children");
        const pid_t ddrescue = std::stoi(children);
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(ddrescue) + "/fd")) {
            std::error_code error;
            // The error code keeps a descriptor that closes between listing and reading from
            // throwing; it is then recorded as an empty path.
            targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
        }
        // Sent after the descriptors have been read, because it ends the run.
        ASSERT_EQ(::send(socket, "x", 1, MSG_NOSIGNAL), 1);
    });
    EXPECT_EQ(exchange.received, std::string(kRunning) + finished(SIGTERM));
    // With no targets the loop below would pass without having checked one.
    ASSERT_FALSE(targets.empty());
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        // Linux shows an open socket as "socket:[number]", so the prefix is enough to find one.
        EXPECT_EQ(target.find("socket:"), std::string::npos);
        EXPECT_NE(target, device());
        EXPECT_NE(target, inherited.string());
    }
}

TEST_F(RescueBinaryTest, AnIgnoredSigchldDoesNotLoseTheStatus)
{
    // Whoever starts the tool may leave SIGCHLD ignored, which the tool inherits.
    // (The shell's own trap would not reach the program it runs; Python's does.)
    engine_.startThrough(sandbox().writeScript(
        "wrapper",
        "exec /usr/bin/python3 -c 'import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
        "os.execv(sys.argv[1], sys.argv[1:])' \"$@\"\n"));
    // An ignored signal stays ignored across exec. With SIGCHLD ignored the kernel discards a
    // child's status and waitpid fails with ECHILD, so receiving 3 shows that the tool does not
    // run ddrescue under the inherited setting.
    EXPECT_EQ(rescue(request(), "exit:3").received, std::string(kRunning) + finished(3));
}

} // namespace
} // namespace cvii::test
