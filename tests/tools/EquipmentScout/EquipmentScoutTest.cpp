/*
 * Runs the scout against small scripts and checks its exit status, both output streams and what
 * stays in the temporary folder. Most tests call run in-process through scout(); the tests of
 * installation and stop requests start the built binary instead. Three results recur: the script's
 * own object with status 0, the fallback object with status 0 when the child started but gave no
 * usable report, and status 1 when the child could not be started or the report could not be
 * stored or written. The script and runtime file are read from the engine folder, so a test sets
 * them up before each run.
 */
#include "tools/EquipmentScout/EquipmentScout.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "common/Process.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::equipment_scout {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Sandbox;

constexpr const char* kFallback =
    "{\"devices_controlled\":false,\"equipment\":[],\"media_server_count\":0,\"message\":\"No equipment was "
    "added.\",\"settings_changed\":false,\"warnings\":[\"Equipment discovery did not complete. Check local-network "
    "access and try again.\"]}";
constexpr const char* kUnavailable = "CVII equipment discovery unavailable\n";

// The tool is "installed" in sandbox/engine/ with the discovery script beside it. The script is a shell script and
// "scripting-runtime.json" names /bin/sh as the interpreter, so each test says exactly what the child does.
class EquipmentScoutTest : public test::SandboxedTest {
protected:
    // TMPDIR is remembered before it is pointed into the sandbox, so the emptiness checks see only
    // what a run leaves behind.
    void SetUp() override
    {
        if (const char* tmp = std::getenv("TMPDIR")) {
            savedTmp_ = tmp;
        }
        tmp_ = sandbox().makeFolder("tmp");
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        engine_ = sandbox().makeFolder("engine");
        setInterpreter("/bin/sh");
    }
    void TearDown() override
    {
        // The variable belongs to the whole process, so later tests would inherit the sandbox
        // path. One that was unset before is unset again rather than left empty.
        if (savedTmp_) {
            ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    void setInterpreter(const std::string& path)
    {
        // The path goes into the JSON unescaped, so it must hold no quotes or backslashes.
        sandbox().writeFile("engine/scripting-runtime.json", "{\"python\": \"" + path + "\"}");
    }
    void writeScript(const std::string& body) { sandbox().writeFile("engine/playback_discovery.py", body); }

    test::ToolResult scout(std::chrono::milliseconds watchdog = 25s)
    {
        Options options;
        // No file exists at this path in the in-process tests; its folder is what matters, as the
        // companion files are looked up from it.
        options.executable = engine_ / "EquipmentScout";
        options.watchdog = watchdog;
        return test::runInProcess([&](Streams& streams) { return run(options, streams); });
    }

    bool temporaryFolderIsEmpty() const { return fs::is_empty(tmp_); }

    fs::path engine_;
    fs::path tmp_;

private:
    std::optional<std::string> savedTmp_;
};

TEST_F(EquipmentScoutTest, PassesTheScriptsObjectOnByteForByte)
{
    // The uneven spacing, unsorted keys and final newline would not survive parsing and writing
    // the JSON anew, so equality shows that the original bytes were kept.
    const std::string report = "{ \"equipment\": [ {\"name\": \"Den TV\"} ],\n  \"b\": 1, \"a\": 2 }\n";
    sandbox().writeFile("report.json", report);
    // A wrong first argument makes the script exit with 9, which would turn the expected report
    // into the fallback.
    writeScript("[ \"$1\" = --local-scan ] || exit 9\ncat '" + sandbox().path("report.json").string() + "'\n");

    const auto result = scout();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(EquipmentScoutTest, ReportSizeLimitIsSixtyFourKibibytes)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool passedOn;
    };
    for (const Case c : {Case{"exactly 65536 bytes", 65536, true}, Case{"65537 bytes", 65537, false}}) {
        SCOPED_TRACE(c.name);
        // {"pad":"xxx...x"} padded to the exact size, with a trailing newline as the last byte.
        const std::string head = "{\"pad\":\"";
        const std::string tail = "\"}\n";
        // The head takes 8 bytes and the tail 3, so the 65536-byte case gets 65525 letters and the
        // other one more.
        const std::string report = head + std::string(c.size - head.size() - tail.size(), 'x') + tail;
        ASSERT_EQ(report.size(), c.size);
        sandbox().writeFile("report.json", report);
        writeScript("cat '" + sandbox().path("report.json").string() + "'\n");

        const auto result = scout();

        EXPECT_EQ(result.status, 0);
        // A report one byte over the limit is replaced as a whole, not cut short.
        EXPECT_EQ(result.out, c.passedOn ? report : std::string(kFallback));
        EXPECT_TRUE(temporaryFolderIsEmpty());
    }
}

TEST_F(EquipmentScoutTest, UnusableReportsGiveTheFallback)
{
    struct Case {
        const char* name;
        const char* script;
    };
    // In the UTF-8 case the shell's printf turns \377 into byte 255, which no valid UTF-8 text
    // contains. The last two cases print valid objects, so it is the way the child ends that makes
    // them unusable.
    const Case cases[] = {
        {"an array", "printf '[]'\n"},
        {"a bare value", "printf '42'\n"},
        {"broken JSON", "printf '{\"a\":'\n"},
        {"invalid UTF-8", "printf '{\"a\":\"\\377\"}'\n"},
        {"nothing", "exit 0\n"},
        {"an object but a failing status", "printf '{\"equipment\":[]}'\nexit 1\n"},
        {"killed by a signal", "printf '{}'\nkill -KILL $$\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeScript(c.script);
        const auto result = scout();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kFallback);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(temporaryFolderIsEmpty());
    }
}

TEST_F(EquipmentScoutTest, AHangingScriptIsTerminatedAndGivesTheFallback)
{
    // exec puts sleep in the shell's own process, so a signal to the child reaches sleep directly.
    // The object printed first is valid, so the fallback comes from the termination and not from
    // the text.
    writeScript("printf '{}'\nexec sleep 60\n");

    const auto result = scout(200ms);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kFallback);
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(EquipmentScoutTest, AScriptThatIgnoresTheTerminationRequestIsWaitedFor)
{
    // The request comes once; the script outlives it and still reports.
    const auto marker = sandbox().path("asked");
    // The trap only creates the marker, so the shell lives on after the request. The loop is
    // bounded at 500 rounds of 0.02 seconds, about ten seconds, so without a request the script
    // still ends and the marker check below fails. The further 0.3 seconds put the report clearly
    // after the request.
    writeScript(
        "trap 'touch " + marker.string() +
        "' TERM\n"
        "i=0\nwhile [ ! -e " +
        marker.string() +
        " ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
        "sleep 0.3\nprintf '{\"late\":true}'\n");

    const auto result = scout(100ms);

    EXPECT_TRUE(fs::exists(marker)) << "the watchdog asked the script to terminate";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"late\":true}");
}

TEST_F(EquipmentScoutTest, AnInterpreterThatCannotStartIsUnavailable)
{
    // Mode 0644 lacks the execute bit, so this file exists but cannot be started. The other two
    // cases are a path that does not exist and a relative one.
    const auto notExecutable = sandbox().writeFile("bin/python3", "#!/bin/sh\n", 0644);
    for (const std::string& interpreter :
         {std::string("/nonexistent/python3"), notExecutable.string(), std::string("relative/python")}) {
        SCOPED_TRACE(interpreter);
        setInterpreter(interpreter);
        writeScript("printf '{}'\n");
        const auto result = scout();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kUnavailable);
        EXPECT_TRUE(temporaryFolderIsEmpty());
    }
}

TEST_F(EquipmentScoutTest, AMissingScriptWithAWorkingInterpreterGivesTheFallback)
{
    // No script was written, so /bin/sh starts and then fails to open its file. That counts as a
    // failed discovery with status 0, unlike an interpreter that cannot start.
    const auto result = scout();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kFallback);
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(EquipmentScoutTest, AnUnwritableTemporaryFolderIsUnavailable)
{
    ::setenv("TMPDIR", sandbox().path("no-such-folder").c_str(), 1);
    writeScript("printf '{}'\n");

    const auto result = scout();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kUnavailable);
}

TEST_F(EquipmentScoutTest, ScriptingRuntimeWithoutAUsablePythonMeansTheDefaultInterpreter)
{
    if (!fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    // Null means no file at all. Two entries mention /bin/sh in the wrong place, in an array and
    // under another key, so accepting either would run the shell.
    const char* runtimes[] = {nullptr, "not json", "[\"/bin/sh\"]", "{\"python\": 3}", "{\"other\": \"/bin/sh\"}"};
    // This script is Python, which the shell cannot run, so the expected output proves which
    // interpreter was used.
    writeScript("import sys\nsys.stdout.write('{\"interpreter\":\"python\"}')\n");
    for (const char* runtime : runtimes) {
        SCOPED_TRACE(runtime ? runtime : "missing");
        // SetUp has already written this file, so it must go for the missing case to be real.
        fs::remove(engine_ / "scripting-runtime.json");
        if (runtime != nullptr) {
            sandbox().writeFile("engine/scripting-runtime.json", runtime);
        }
        const auto result = scout();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "{\"interpreter\":\"python\"}");
    }
}

TEST(EquipmentScoutFolders, CompanionFilesLieBesideTheBundleOrTheExecutable)
{
    // In a bundle the search leaves Contents/MacOS and the .app folder, giving /opt/engine. The
    // third path has Contents/MacOS but no .app folder above it, so the executable's own folder
    // counts.
    EXPECT_EQ(companionFolder("/opt/engine/EquipmentScout.app/Contents/MacOS/EquipmentScout"), "/opt/engine");
    EXPECT_EQ(companionFolder("/opt/engine/EquipmentScout"), "/opt/engine");
    EXPECT_EQ(companionFolder("/opt/engine/Contents/MacOS/EquipmentScout"), "/opt/engine/Contents/MacOS");
}

TEST_F(EquipmentScoutTest, TheBuiltToolFindsItsScriptBesideItself)
{
    const fs::path installed = engine_ / "EquipmentScout";
    // The binary is copied so that its own location leads it to the sandbox's script and runtime
    // file.
    fs::copy_file(CVII_EQUIPMENTSCOUT_BIN, installed);
    writeScript("printf '{\"equipment\":[]}'\n");

    const auto passed = test::runBinary(installed, {}, {"TMPDIR=" + tmp_.string()});
    EXPECT_EQ(passed.status, 0);
    EXPECT_EQ(passed.out, "{\"equipment\":[]}");
    EXPECT_EQ(passed.err, "");

    setInterpreter("/nonexistent/python3");
    const auto unavailable = test::runBinary(installed, {}, {"TMPDIR=" + tmp_.string()});
    EXPECT_EQ(unavailable.status, 1);
    EXPECT_EQ(unavailable.out, "");
    EXPECT_EQ(unavailable.err, kUnavailable);
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(EquipmentScoutTest, AReportThatCannotBeWrittenIsUnavailableWithNothingMoreSaid)
{
    writeScript("printf '{\"equipment\":[]}'\n");
    Options options;
    options.executable = engine_ / "EquipmentScout";
    // Output fails after 5 bytes, which leaves exactly {"equ on the stream. The status still turns
    // to 1, but no message follows on standard error.
    const auto cut = test::runInProcessWithFailingOutput([&](Streams& streams) { return run(options, streams); }, 5);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "{\"equ");
    EXPECT_EQ(cut.err, "");
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(EquipmentScoutTest, AStopRequestEndsTheChildRemovesTheReportFileAndExitsWith128PlusItsNumber)
{
    const fs::path installed = engine_ / "EquipmentScout";
    fs::copy_file(CVII_EQUIPMENTSCOUT_BIN, installed);
    // The script writes its number under another name and renames it, so once this file exists the
    // number is complete. exec keeps the process number, so it later names sleep.
    const fs::path childPid = sandbox().path("child.pid");
    struct Case {
        const char* name;
        int signal;
        const char* childPrelude; // how the child takes the signal
    };
    // An ignored signal stays ignored across exec, so in the third case sleep itself ignores
    // SIGTERM and the tool must end it by other means. The expected statuses are 128 + 15 = 143
    // for SIGTERM and 128 + 2 = 130 for SIGINT.
    const Case cases[] = {
        {"SIGTERM", SIGTERM, ""},
        {"SIGINT", SIGINT, ""},
        {"SIGTERM, the child ignoring it", SIGTERM, "trap '' TERM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left from the previous case would end the wait below at once and supply an old
        // process number.
        fs::remove(childPid);
        // The child writes part of a report, says who it is and waits.
        writeScript(
            std::string(c.childPrelude) + "printf '{\"equipment\":'\necho $$ > '" + childPid.string() + ".new'\nmv '" +
            childPid.string() + ".new' '" + childPid.string() + "'\nexec sleep 60\n");
        ProcessSpec spec;
        spec.executable = installed;
        spec.environment = test::withSanitizerEnvironment({"PATH=/usr/bin:/bin", "TMPDIR=" + tmp_.string()});
        spec.output = {ProcessOutput::Kind::Capture, 1 << 16, -1};
        spec.error = {ProcessOutput::Kind::Capture, 1 << 16, -1};
        auto tool = ChildProcess::start(spec);
        ASSERT_TRUE(tool) << tool.error().message;
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(childPid); }));
        const pid_t pid = std::stoi(Sandbox::readFile(childPid));
        ASSERT_FALSE(temporaryFolderIsEmpty()) << "the report file is there while the child runs";

        ASSERT_TRUE(tool->sendSignal(c.signal));
        // The 30-second limit is shorter than the child's 60-second sleep, so a tool that merely
        // waited for the child would fail here.
        const auto outcome = tool->waitUntil(test::deadlineIn(30s));

        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited);
        EXPECT_EQ(outcome->status(), 128 + c.signal);
        EXPECT_EQ(outcome->output, "");
        EXPECT_EQ(outcome->error, "");
        EXPECT_TRUE(temporaryFolderIsEmpty());
        // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it does
        // not. The wait is needed because an ended process still counts until it has been reaped.
        const bool childGone = test::waitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5s);
        EXPECT_TRUE(childGone);
        if (!childGone) {
            ::kill(pid, SIGKILL);
        }
        // Files left by a failed case are cleared so that they do not fail the next one too.
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            fs::remove(entry.path());
        }
    }
}

} // namespace
} // namespace cvii::equipment_scout
