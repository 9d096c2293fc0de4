/*
 * Checks how readRuntimeValues turns a home folder into the application's runtime values: which
 * runtime folder it picks, what it takes from the JSON files there, and which defaults stand in
 * for absent or unusable content. The tests arrange files in the sandbox, read the values afresh
 * and compare fields, so nothing carries over between reads except what is on disk. Tests that put
 * different kinds of entry at one path empty the home folder before each case, while those that
 * only change a file's text write over it.
 */
#include "main/shell/RuntimeValues.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

namespace fs = std::filesystem;

// Both paths start at the sandbox root and so include the home folder itself, while
// readRuntimeValues gets that folder and has to add the rest.
constexpr const char* kValuesRuntime = "home/Library/Application Support/Corvane II/Runtime";
constexpr const char* kLegacy = "home/Documents/Inkstead/Corvane II/Runtime";

class RuntimeValuesTest : public test::SandboxedTest {
protected:
    void SetUp() override { home_ = sandbox().makeFolder("home"); }

    // Writes `name` into the application runtime folder.
    fs::path writeRuntimeFile(const std::string& name, std::string_view bytes)
    {
        return sandbox().writeFile(std::string(kValuesRuntime) + "/" + name, bytes);
    }

    fs::path home_;
};

TEST_F(RuntimeValuesTest, TheApplicationFolderWinsWhenAnythingIsAtItsPath)
{
    struct Case {
        std::string name;
        std::function<void(test::Sandbox&)> arrange;
        const char* expected;
    };
    // The dangling links are the telling cases: a check that follows links would find nothing
    // there, yet the link still counts as present. So a broken link at the application path beats
    // a real older folder, and a broken link at the older path beats an absent application folder.
    const std::vector<Case> cases = {
        {"neither", [](test::Sandbox&) {}, kValuesRuntime},
        {"only the older folder", [](test::Sandbox& s) { s.makeFolder(kLegacy); }, kLegacy},
        {"both",
         [](test::Sandbox& s) {
             s.makeFolder(kValuesRuntime);
             s.makeFolder(kLegacy);
         },
         kValuesRuntime},
        {"a dangling link at the application path",
         [](test::Sandbox& s) {
             s.makeSymlink(kValuesRuntime, "/nonexistent/runtime");
             s.makeFolder(kLegacy);
         },
         kValuesRuntime},
        {"a file at the application path",
         [](test::Sandbox& s) {
             s.writeFile(kValuesRuntime, "");
             s.makeFolder(kLegacy);
         },
         kValuesRuntime},
        {"a dangling link at the older path",
         [](test::Sandbox& s) { s.makeSymlink(kLegacy, "/nonexistent/runtime"); },
         kLegacy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Links, files and folders from the case before sit at the same paths and would decide the
        // next result. The home folder itself goes too, so it is made again.
        fs::remove_all(home_);
        fs::create_directories(home_);
        c.arrange(sandbox());
        const RuntimeValues values = readRuntimeValues(home_);
        EXPECT_EQ(values.support, sandbox().path(c.expected));
        // Both candidate paths are reported whichever of them was chosen as support.
        EXPECT_EQ(values.applicationRuntime, sandbox().path(kValuesRuntime));
        EXPECT_EQ(values.legacyRuntime, sandbox().path(kLegacy));
    }
}

TEST_F(RuntimeValuesTest, WithoutFilesEveryValueTakesItsDefault)
{
    const RuntimeValues values = readRuntimeValues(home_);
    EXPECT_EQ(values.statusURL, "http://127.0.0.1:8778/api/workspace");
    EXPECT_EQ(values.dashboardURL, "http://127.0.0.1:8778/");
    EXPECT_EQ(values.runtimeConfiguration, Json::object());
    EXPECT_FALSE(values.freshInstallation);
    EXPECT_FALSE(values.localSession);
    // Tests for an absent token, not an empty one: an optional holding an empty string would fail
    // here.
    EXPECT_FALSE(values.localSessionToken);
    EXPECT_EQ(values.scriptingRuntime, Json::object());
    EXPECT_EQ(values.pythonExecutable, "/usr/bin/python3");
    EXPECT_EQ(
        values.libraryMovieExtensions,
        (std::set<std::string>{"mkv", "mp4", "m4v", "mov", "avi", "webm", "m2ts", "mts", "ts", "mpg", "mpeg", "vob"}));
}

TEST_F(RuntimeValuesTest, TheSessionTokenNeedsAnObjectOfStringsOnly)
{
    struct Case {
        std::string file;
        bool sessionPresent;
        std::optional<std::string> token;
    };
    // A single value that is not a string discards the whole session, even beside a good token:
    // with "expires":5 both the session and "abc" are lost. An object of strings without a token
    // still counts as a session, and an empty token is kept as empty instead of being treated as
    // missing.
    const std::vector<Case> cases = {
        {R"({"token":"abc","user":"me"})", true, "abc"},
        {R"({"token":"abc","expires":5})", false, std::nullopt},
        {R"({"token":"abc","nested":{"a":"b"}})", false, std::nullopt},
        {R"({"token":"abc","none":null})", false, std::nullopt},
        {R"({"user":"me"})", true, std::nullopt},
        {R"({})", true, std::nullopt},
        {R"({"token":""})", true, ""},
        {R"({"token":7})", false, std::nullopt},
        {R"(["abc"])", false, std::nullopt},
        {R"("abc")", false, std::nullopt},
        {"{\"token\":\"abc\"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeRuntimeFile("local-session.json", c.file);
        const RuntimeValues values = readRuntimeValues(home_);
        EXPECT_EQ(values.localSession.has_value(), c.sessionPresent);
        EXPECT_EQ(values.localSessionToken, c.token);
    }
}

TEST_F(RuntimeValuesTest, OnlyTheExactStringFreshIsAFreshInstallation)
{
    // The comparison allows no other case, no trailing space and no other type, and a
    // setup_required key does not count as fresh.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"installation":"fresh"})", true},
        {R"({"installation":"Fresh"})", false},
        {R"({"installation":"fresh "})", false},
        {R"({"installation":true})", false},
        {R"({"installation":["fresh"]})", false},
        {R"({"setup_required":true})", false},
        {R"(["installation","fresh"])", false},
    };
    for (const auto& [file, fresh] : cases) {
        SCOPED_TRACE(file);
        writeRuntimeFile("config.json", file);
        EXPECT_EQ(readRuntimeValues(home_).freshInstallation, fresh);
    }
}

TEST_F(RuntimeValuesTest, ThePythonOfTheScriptingRuntimeIsTakenOnlyAsAString)
{
    // An empty string is still a string, so it is kept and does not fall back to the default. A
    // wrong type, a missing key and text that is not JSON do fall back.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"python":"/opt/engine/bin/python3"})", "/opt/engine/bin/python3"},
        {R"({"python":""})", ""},
        {R"({"python":3})", "/usr/bin/python3"},
        {R"({"python":null})", "/usr/bin/python3"},
        {R"({"interpreter":"/opt/python"})", "/usr/bin/python3"},
        {"python", "/usr/bin/python3"},
    };
    for (const auto& [file, python] : cases) {
        SCOPED_TRACE(file);
        writeRuntimeFile("scripting-runtime.json", file);
        EXPECT_EQ(readRuntimeValues(home_).pythonExecutable, python);
    }
}

TEST_F(RuntimeValuesTest, EngineFilesAreReadOnlyAsRegularFilesOfAtMostOneMebibyte)
{
    const std::string fresh = R"({"installation":"fresh"})";
    // Builds valid JSON of exactly the given size. The opening text takes 31 bytes and the closing
    // quote and brace 2, so 1048576 gets 1048543 filler characters. A size below 33 would wrap the
    // unsigned subtraction.
    const auto padded = [&](std::size_t size) {
        std::string text = R"({"installation":"fresh","pad":")";
        text.append(size - text.size() - 2, 'x');
        return text + "\"}";
    };
    struct Case {
        std::string name;
        std::function<void(test::Sandbox&)> arrange;
        bool fresh;
    };
    // The oversized files are valid and say fresh, so a false result can come only from their
    // size. A file that is not read shows up here as not fresh.
    const std::vector<Case> cases = {
        {"exactly 1 MiB",
         [&](test::Sandbox& s) { s.writeFile(std::string(kValuesRuntime) + "/config.json", padded(1048576)); },
         true},
        {"one byte more",
         [&](test::Sandbox& s) { s.writeFile(std::string(kValuesRuntime) + "/config.json", padded(1048577)); },
         false},
        {"2 MiB",
         [&](test::Sandbox& s) { s.writeFile(std::string(kValuesRuntime) + "/config.json", padded(2 * 1048576)); },
         false},
        {"a link to a regular file is followed",
         [&](test::Sandbox& s) {
             // The target lies outside the home folder, so it outlasts the clearing between cases;
             // only the link is removed.
             s.makeSymlink(std::string(kValuesRuntime) + "/config.json", s.writeFile("engine/config.json", fresh));
         },
         true},
        {"a folder", [&](test::Sandbox& s) { s.makeFolder(std::string(kValuesRuntime) + "/config.json"); }, false},
        {"a link to a folder",
         [&](test::Sandbox& s) { s.makeSymlink(std::string(kValuesRuntime) + "/config.json", s.makeFolder("engine")); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_);
        fs::create_directories(home_);
        c.arrange(sandbox());
        EXPECT_EQ(readRuntimeValues(home_).freshInstallation, c.fresh);
    }
}

TEST_F(RuntimeValuesTest, AFifoReadsAsEmptyWithoutWaitingForAWriter)
{
    // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does here.
    // All three files are FIFOs, so one blocking read among them is enough to fail the test.
    sandbox().makeFifo(std::string(kValuesRuntime) + "/config.json");
    sandbox().makeFifo(std::string(kValuesRuntime) + "/local-session.json");
    sandbox().makeFifo(std::string(kValuesRuntime) + "/scripting-runtime.json");
    // On a thread of its own, so a read that blocks fails the test instead of hanging it.
    std::packaged_task<RuntimeValues()> task([home = home_] { return readRuntimeValues(home); });
    // The future has to be taken before the task is moved into the thread.
    auto values = task.get_future();
    // Detached because joining a stuck thread would hang the test after all. The task holds its
    // own copy of the home path, so it does not reach into the fixture if it outlives the test.
    std::thread(std::move(task)).detach();
    // An assertion that ends the test, since get() below would wait without limit on a reader that
    // is still blocked.
    ASSERT_EQ(values.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RuntimeValues read = values.get();
    EXPECT_EQ(read.runtimeConfiguration, Json::object());
    EXPECT_FALSE(read.localSession);
    EXPECT_EQ(read.pythonExecutable, "/usr/bin/python3");
}

} // namespace
} // namespace cvii::shell
