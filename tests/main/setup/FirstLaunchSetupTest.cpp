// First-launch setup against fixture bundles sealed with the test key: the real signature tool and unpacker, and a
// fake engine interpreter that notes its arguments and then does what the test's scenario says.
#include "main/setup/FirstLaunchSetup.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Process.h"
#include "main/setup/EngineUpgradeServices.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/RecordingLog.h"
#include "platform/ui/UiApplication.h"
#include "tests/main/setup/SetupWindowJournal.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::setup {
namespace {

namespace fs = std::filesystem;

// These paths are relative to the sandbox root. Those starting with home/ fall under home_, which
// the fixture creates as the sandbox folder "home", so a folder the fake tool makes under its
// --home argument appears at kRuntime.
constexpr const char* kResources = "Corvane II.app/Contents/Resources";
constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";
constexpr const char* kLegacy = "home/Documents/Inkstead/Corvane II/Runtime";
// While this record exists setup runs again even beside a runtime folder; kCompleteSetup deletes
// it as its last step before reporting success.
constexpr const char* kRecord = "home/Library/Application Support/Corvane II/.initialization-transaction.json";
// Relative to the folder that holds the engine, so it is joined both to the staging copy and to
// the bundle's First Launch folder.
constexpr const char* kInterpreter = "Engines/x86_64/python/bin/python3.12";
// What a finished bootstrap leaves: the runtime folder, and no record. It cannot write the setup files: 21.
constexpr const char* kCompleteSetup = "support=\"$8/Library/Application Support/Corvane II\"\n"
                                       "mkdir -p \"$support/Runtime\" || exit 21\n"
                                       "rm -f \"$support/.initialization-transaction.json\"\n"
                                       "exit 0\n";

// Zips the folders of argv[1] into argv[2]; ZipFile.write keeps each entry's permission bits.
constexpr const char* kZipper = "import os, sys, zipfile\n"
                                "src, dst = sys.argv[1], sys.argv[2]\n"
                                "with zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                "    for folder, dirs, files in os.walk(src):\n"
                                "        dirs.sort()\n"
                                "        for name in sorted(dirs + files):\n"
                                "            full = os.path.join(folder, name)\n"
                                "            z.write(full, os.path.relpath(full, src))\n";

// How the engine is carried in the bundle's resources. None still gives an empty resources folder,
// which is a different failure (code 3) from having no resources folder at all (code 1).
enum class Layout {
    None,
    Folder,
    Archive,
    Both,
};

class FirstLaunchSetupTest : public test::SandboxedTest {
protected:
    FirstLaunchSetupTest()
    {
        home_ = sandbox().makeFolder("home");
        temporary_ = sandbox().makeFolder("tmp");
        // The extra staging level matters: copying or zipping the contents of staging puts a First
        // Launch folder at the top of the resources or the archive.
        writeEngine("staging/First Launch");
        setScenario(kCompleteSetup);
    }

    // The engine's resources in `folder`: the fake interpreter, which notes its arguments and the permissions of
    // the folder that holds the resources, and the bootstrap tool it is given.
    void writeEngine(const std::string& folder)
    {
        // Arguments are written one per line with a truncating redirect, so tool.args describes
        // the latest run. $6 is the value of --resources, and its parent's mode is noted now
        // because an unpacked copy is gone once setup returns. The scenario is sourced, not
        // started, so it sees the same arguments ($8 is the home) and its exit ends the tool.
        sandbox().writeScript(
            folder + "/" + kInterpreter,
            "printf '%s\\n' \"$@\" > '" + sandbox().path("tool.args").string() +
                "'\nstat -c %a \"$(dirname \"$6\")\" > '" + sandbox().path("tool.parent-mode").string() + "'\n. '" +
                sandbox().path("scenario.sh").string() + "'\n");
        sandbox().writeFile(folder + "/Bootstrap/bootstrap_cli.py", "# bootstrap\n");
    }
    // The scenario file lies outside the bundle, so it can be changed after sealing without
    // spoiling the signature.
    void setScenario(std::string_view body) { sandbox().writeFile("scenario.sh", body); }

    // "Corvane II.app" with fresh resources that hold the engine in `layout`; no resources folder at all when
    // `withResources` is false. Not sealed yet.
    void makeBundle(Layout layout, bool withResources = true)
    {
        // Without this, a folder or archive from the previous case would remain and turn, for
        // example, Folder into Both.
        fs::remove_all(sandbox().path(kResources)); // the executable stays
        sandbox().writeFile(
            "Corvane II.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>CorvaneII</string>\n</dict></plist>\n");
        // FirstLaunchBinaryTest copies the built application here before calling makeBundle; the
        // placeholder script must not replace it.
        if (!fs::exists(sandbox().path("Corvane II.app/Contents/MacOS/CorvaneII"))) {
            sandbox().writeScript("Corvane II.app/Contents/MacOS/CorvaneII", "exit 0\n");
        }
        if (!withResources) {
            return;
        }
        sandbox().makeFolder(kResources);
        if (layout == Layout::Folder || layout == Layout::Both) {
            // Copying a folder onto an existing one copies its contents, so the result is
            // Resources/First Launch with no staging level between.
            fs::copy(sandbox().path("staging"), sandbox().path(kResources), fs::copy_options::recursive);
        }
        if (layout == Layout::Archive || layout == Layout::Both) {
            zip(sandbox().path("staging"), sandbox().path(kResources) / "First Launch.zip");
        }
    }

    // Entry names are relative to source, so the source folder's own name is not in the archive.
    // An existing archive is overwritten. The ASSERT leaves only this helper: a failed zip marks
    // the test as failed, but the caller goes on.
    void zip(const fs::path& source, const fs::path& archive)
    {
        const test::ToolResult zipped = test::runBinary("/usr/bin/python3", {"-c", kZipper, source, archive});
        ASSERT_EQ(zipped.status, 0) << zipped.err;
    }

    // Signs the bundle as it is now, so it has to come after each change that should count as
    // genuine. Calling it again after a change signs the new contents.
    void seal()
    {
        const test::ToolResult sealed = test::runBinary(
            CVII_CODESIGN_TOOL,
            {"--sign",
             (fs::path(CVII_SIGNING_FIXTURES) / "test-key.pem").string(),
             "--identifier",
             "corvanesuite.mac",
             bundlePath().string()});
        ASSERT_EQ(sealed.status, 0) << sealed.err;
    }

    void resetHome()
    {
        // Write permission comes back first: a case may have left the home read-only, and then its
        // entries could not be removed.
        fs::permissions(home_, fs::perms::owner_all);
        fs::remove_all(home_);
        fs::create_directories(home_);
        // toolRan only looks for this file, so a leftover from the previous case would count as a
        // run.
        fs::remove(sandbox().path("tool.args"));
    }

    fs::path bundlePath() { return sandbox().path("Corvane II.app"); }
    platform::Bundle bundle() { return platform::Bundle::forExecutable(bundlePath() / "Contents/MacOS/CorvaneII"); }
    // The real signature tool and unpacker, with a temporary folder of the sandbox's own, so that
    // temporaryIsEmpty can notice anything setup leaves behind.
    FirstLaunchTools tools() const { return {CVII_CODESIGN_TOOL, CVII_DITTO_TOOL, temporary_}; }

    // The fake tool writes this file before it sources the scenario, so the answer is true even
    // for a run that fails or kills itself.
    bool toolRan() { return fs::exists(sandbox().path("tool.args")); }
    // Splits at line ends, so blanks inside paths such as "First Launch" survive. Call it only
    // after a run, when the file exists.
    std::vector<std::string> toolArguments()
    {
        std::vector<std::string> lines;
        std::istringstream text(test::Sandbox::readFile(sandbox().path("tool.args")));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The order is part of the check, and the fake tool relies on it too: root is at index 5 (the
    // shell's $6) and home at index 7 ($8).
    std::vector<std::string> expectedArguments(const fs::path& root, const fs::path& home)
    {
        return {
            "-E",
            "-s",
            "-B",
            (root / "Bootstrap/bootstrap_cli.py").string(),
            "--resources",
            root.string(),
            "--home",
            home.string(),
            "--app",
            bundlePath().string(),
            "--architecture",
            "x86_64",
        };
    }
    bool temporaryIsEmpty() const { return fs::is_empty(temporary_); }

    fs::path home_;
    fs::path temporary_;
};

// For each layout, checks the verified path, then the tool's arguments, then that a second start
// does nothing. The archive case also shows that the unpacked copy is private while in use and
// removed afterwards.
TEST_F(FirstLaunchSetupTest, EitherLayoutIsSetUpWithTheShippedInterpreterAndTheArchiveIsPreferred)
{
    struct Case {
        std::string name;
        Layout layout;
        bool unpacked;
    };
    const std::vector<Case> cases = {
        {"folder", Layout::Folder, false},
        {"archive", Layout::Archive, true},
        {"both: the archive is used", Layout::Both, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome();
        makeBundle(c.layout);
        seal();

        const auto verified = verifiedBootstrapResources(bundle(), tools());
        ASSERT_TRUE(verified) << verified.error().message;
        // Verification names the resource chosen inside the bundle, so for the archive it is the
        // zip itself and not an unpacked folder.
        EXPECT_EQ(*verified, sandbox().path(kResources) / (c.unpacked ? "First Launch.zip" : "First Launch"));

        const Status done = initializeFirstLaunch(bundle(), home_, tools());
        ASSERT_TRUE(done) << done.error().message;
        const std::vector<std::string> arguments = toolArguments();
        // Stops here when the count is wrong, because index 5 is read below.
        ASSERT_EQ(arguments.size(), 12U);
        fs::path root = sandbox().path(kResources) / "First Launch";
        if (c.unpacked) {
            // The unpacked folder has a random name, so it is taken from the tool's own argument.
            // The pattern below checks its form, and the full comparison then checks that the
            // script path lies under the same root.
            root = arguments[5];
            EXPECT_TRUE(std::regex_match(
                root.parent_path().string(),
                std::regex(
                    temporary_.string() + "/CVII-setup-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
                << root;
            EXPECT_EQ(root.filename(), "First Launch");
            // Mode 700 gives access to the owner alone. The tool noted it while running, as the
            // folder no longer exists at this point.
            EXPECT_EQ(test::Sandbox::readFile(sandbox().path("tool.parent-mode")), "700\n");
        }
        EXPECT_EQ(arguments, expectedArguments(root, home_));
        EXPECT_TRUE(fs::is_directory(sandbox().path(kRuntime)));
        EXPECT_TRUE(temporaryIsEmpty());

        // Set up now: the next start leaves it alone.
        fs::remove(sandbox().path("tool.args"));
        // The first run created the runtime folder, so this call must succeed without starting the
        // tool; tool.args was removed just before so that a new run would show.
        EXPECT_TRUE(initializeFirstLaunch(bundle(), home_, tools()));
        EXPECT_FALSE(toolRan());
    }
}

// The rule under test: setup runs when neither runtime folder exists, or whenever the record does.
// Links count as present even when their target is missing, for the folder and for the record. The
// cases change only the home, so one sealed bundle serves them all.
TEST_F(FirstLaunchSetupTest, SetupRunsOnlyWithoutEitherRuntimeFolderOrWithTheRecord)
{
    makeBundle(Layout::Folder);
    seal();
    struct Case {
        std::string name;
        std::function<void(test::Sandbox&)> arrange;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"empty home", [](test::Sandbox&) {}, true},
        {"runtime folder", [](test::Sandbox& s) { s.makeFolder(kRuntime); }, false},
        {"only the older runtime folder", [](test::Sandbox& s) { s.makeFolder(kLegacy); }, false},
        {"a dangling link as the runtime folder",
         [](test::Sandbox& s) { s.makeSymlink(kRuntime, "/nonexistent"); },
         false},
        {"the record beside a runtime folder",
         [](test::Sandbox& s) {
             s.makeFolder(kRuntime);
             s.writeFile(kRecord, "{}");
         },
         true},
        {"the record as a dangling link beside a runtime folder",
         [](test::Sandbox& s) {
             s.makeFolder(kRuntime);
             s.makeSymlink(kRecord, "/nonexistent");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome();
        c.arrange(sandbox());
        // Skipping setup is a success as well, so the status cannot tell the two apart; toolRan
        // does.
        const Status done = initializeFirstLaunch(bundle(), home_, tools());
        EXPECT_TRUE(done) << done.error().message;
        EXPECT_EQ(toolRan(), c.runs);
    }
}

// Codes 1 to 3 concern the bundle and its resources, 5 the unpacking, and the rest the tool's own
// result: its exits 20 and 21 are passed on, while exits 1 and 7 and death by a signal all become
// 4.
TEST_F(FirstLaunchSetupTest, EachFailureHasItsCodeRunsNothingItShouldNotAndLeavesNoTemporaryFolder)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
        int code;
        bool toolRuns;
    };
    // Returns the arrangement instead of performing it, since the table is built before the loop
    // resets the home. The layout is captured by value because the inner function outlives this
    // call.
    const auto sealed = [this](Layout layout) {
        return [this, layout] {
            makeBundle(layout);
            seal();
        };
    };
    // As above, with a scenario that replaces the default one the loop sets before arranging.
    const auto failingWith = [this](Layout layout, std::string scenario) {
        return [this, layout, scenario] {
            makeBundle(layout);
            seal();
            setScenario(scenario);
        };
    };
    const std::vector<Case> cases = {
        {"a resource changed after sealing",
         [this] {
             makeBundle(Layout::Folder);
             seal();
             // The file is changed after seal, so the signature no longer matches the contents and
             // the code is 2. The cases below that change files before seal pass the signature
             // check and fail later.
             sandbox().writeFile(std::string(kResources) + "/First Launch/Bootstrap/bootstrap_cli.py", "# changed\n");
         },
         2,
         false},
        {"an unsealed bundle", [this] { makeBundle(Layout::Archive); }, 2, false},
        {"no resources folder",
         [this] {
             makeBundle(Layout::None, false);
             seal();
         },
         1,
         false},
        {"neither resource", sealed(Layout::None), 3, false},
        {"an interpreter that is not executable",
         [this] {
             makeBundle(Layout::Folder);
             // Removes the execute permission before sealing, so the refusal is due to the
             // interpreter and not to the signature.
             fs::permissions(
                 sandbox().path(kResources) / "First Launch" / kInterpreter,
                 fs::perms::owner_read | fs::perms::owner_write);
             seal();
         },
         3,
         false},
        {"no bootstrap tool",
         [this] {
             makeBundle(Layout::Folder);
             fs::remove(sandbox().path(kResources) / "First Launch/Bootstrap/bootstrap_cli.py");
             seal();
         },
         3,
         false},
        {"an archive without a First Launch folder",
         [this] {
             makeBundle(Layout::None);
             // Renames the staged engine for the time of zipping, so the archive's top folder is
             // Engine. The name is put back at once because later cases build from the same
             // staging folder.
             fs::rename(sandbox().path("staging/First Launch"), sandbox().path("staging/Engine"));
             zip(sandbox().path("staging"), sandbox().path(kResources) / "First Launch.zip");
             fs::rename(sandbox().path("staging/Engine"), sandbox().path("staging/First Launch"));
             seal();
         },
         3,
         false},
        {"an archive that cannot be unpacked",
         [this] {
             makeBundle(Layout::None);
             // The broken archive is sealed as it is: verification accepts the bundle and the
             // failure comes from the unpacker, hence 5 and not 2.
             sandbox().writeFile(std::string(kResources) + "/First Launch.zip", "PK, but no archive");
             seal();
         },
         5,
         false},
        {"the tool ran out of storage", failingWith(Layout::Archive, "exit 20\n"), 20, true},
        {"the tool cannot write the setup files", failingWith(Layout::Archive, "exit 21\n"), 21, true},
        {"the tool failed otherwise", failingWith(Layout::Archive, "exit 7\n"), 4, true},
        {"the tool failed from the folder", failingWith(Layout::Folder, "exit 1\n"), 4, true},
        {"the tool was killed", failingWith(Layout::Archive, "kill -KILL $$\n"), 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome();
        // Set before arrange, which may choose another scenario; the other way round each failing
        // tool would succeed. It also clears the scenario of the case before.
        setScenario(kCompleteSetup);
        c.arrange();
        const Status done = initializeFirstLaunch(bundle(), home_, tools());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().domain, "CVII.Setup");
        EXPECT_EQ(done.error().code, c.code) << done.error().message;
        // Even an early failure is checked here: with codes 1, 2, 3 and 5 the interpreter must not
        // have been started.
        EXPECT_EQ(toolRan(), c.toolRuns);
        EXPECT_TRUE(temporaryIsEmpty());
        if (c.code <= 3) { // the verification alone answers the same
            const auto verified = verifiedBootstrapResources(bundle(), tools());
            // Verification on its own must refuse with the same code for 1, 2 and the empty
            // resources folder. For the other cases with code 3 its answer is not checked.
            if (c.code < 3 || c.name == "neither resource") {
                ASSERT_FALSE(verified);
                EXPECT_EQ(verified.error().code, c.code);
            }
        }
    }
}

TEST_F(FirstLaunchSetupTest, AnAccountThatCannotWriteItsHomeGetsTheSetupFilesError)
{
    // Permission bits do not hold root back, so the setup would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes a read-only folder";
    }
    makeBundle(Layout::Archive);
    seal();
    // The home can be read and entered, but nothing can be created in it; kCompleteSetup answers
    // 21 when its mkdir fails.
    fs::permissions(home_, fs::perms::owner_read | fs::perms::owner_exec);
    const Status done = initializeFirstLaunch(bundle(), home_, tools());
    // Restored before the first assertion, because ASSERT_FALSE may leave the test, and a
    // read-only home would hinder the sandbox's removal.
    fs::permissions(home_, fs::perms::owner_all);
    ASSERT_FALSE(done);
    // The message is compared with itself, so in effect only the domain and the code 21 are
    // checked, not the wording.
    EXPECT_EQ(done.error(), (Error{"CVII.Setup", 21, done.error().message}));
    EXPECT_FALSE(fs::exists(sandbox().path(kRuntime)));
    EXPECT_TRUE(temporaryIsEmpty());
}

// A missing program or temporary folder is reported as the system's own error, domain POSIX with
// ENOENT, and not as one of the CVII.Setup codes. The bundle is sound and no case gets as far as
// the tool, so the home needs no reset between them.
TEST_F(FirstLaunchSetupTest, ProgramsThatCannotStartAndAMissingTemporaryFolderGiveTheirOwnErrors)
{
    makeBundle(Layout::Archive);
    seal();
    struct Case {
        std::string name;
        FirstLaunchTools tools;
    };
    const std::vector<Case> cases = {
        {"signature tool", {sandbox().path("missing/codesign"), CVII_DITTO_TOOL, temporary_}},
        {"unpacker", {CVII_CODESIGN_TOOL, sandbox().path("missing/ditto"), temporary_}},
        {"temporary folder", {CVII_CODESIGN_TOOL, CVII_DITTO_TOOL, sandbox().path("missing/tmp")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status done = initializeFirstLaunch(bundle(), home_, c.tools);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().domain, "POSIX");
        EXPECT_EQ(done.error().code, ENOENT);
        EXPECT_FALSE(toolRan());
        EXPECT_TRUE(temporaryIsEmpty());
    }
}

// The services the application uses: the decision is made before any window, the setup runs behind the window.
class FirstLaunchProgressTest : public FirstLaunchSetupTest {
protected:
    // Runs the decision and the setup as the application does. The callback hands out the user
    // interface on demand, so counting its calls tells whether a progress window was asked for.
    Status prepare()
    {
        EngineUpgradeServices services(bundle(), log_, {"CorvaneII"}, relay_, [this] {
            ++windows_;
            return ProgressUi{kit_.kit, workers_};
        });
        return services.prepareFirstLaunchWithProgress(home_);
    }

    platform::RecordingLog log_{"corvanesuite.mac", "Upgrade"};
    std::ostringstream relay_;
    int windows_ = 0;
    // The order of these members matters: the queue is built on the clock, and the kit on both.
    // They are destroyed in reverse, so nothing loses what it refers to.
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
    test::ShellKit kit_{queue_, clock_, sandbox().path("defaults.json")};
    platform::ThreadWorkerPool workers_{1};
};

// Without an engine in the bundle the services succeed and do nothing, even with an unfinished
// setup's record, whereas initializeFirstLaunch alone fails with code 3 on such a bundle. With an
// engine, the home decides as before.
TEST_F(FirstLaunchProgressTest, SetupIsShownOnlyWhenTheEngineIsCarriedAndTheHomeNeedsIt)
{
    struct Case {
        std::string name;
        Layout layout;
        std::function<void(test::Sandbox&)> arrange;
        std::string scenario;
        std::optional<int> code; // the setup's error; nullopt: it succeeds or does not run
        bool runs;
    };
    const std::vector<Case> cases = {
        {"no engine, empty home", Layout::None, [](test::Sandbox&) {}, kCompleteSetup, std::nullopt, false},
        {"no engine, unfinished setup",
         Layout::None,
         [](test::Sandbox& s) { s.writeFile(kRecord, "{}"); },
         kCompleteSetup,
         std::nullopt,
         false},
        {"runtime folder",
         Layout::Archive,
         [](test::Sandbox& s) { s.makeFolder(kRuntime); },
         kCompleteSetup,
         std::nullopt,
         false},
        {"older runtime folder",
         Layout::Folder,
         [](test::Sandbox& s) { s.makeFolder(kLegacy); },
         kCompleteSetup,
         std::nullopt,
         false},
        {"empty home", Layout::Archive, [](test::Sandbox&) {}, kCompleteSetup, std::nullopt, true},
        {"unfinished setup that fails again",
         Layout::Folder,
         [](test::Sandbox& s) {
             s.makeFolder(kRuntime);
             s.writeFile(kRecord, "{}");
         },
         "exit 21\n",
         21,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome();
        makeBundle(c.layout);
        seal();
        c.arrange(sandbox());
        setScenario(c.scenario);
        // The count belongs to the fixture and would otherwise add up over the cases.
        windows_ = 0;
        const Status prepared = prepare();
        // A case without a code expects success, whether setup ran or was not needed.
        EXPECT_EQ(prepared.has_value(), !c.code);
        if (c.code) {
            EXPECT_EQ(prepared.error().domain, "CVII.Setup");
            EXPECT_EQ(prepared.error().code, *c.code);
        }
        EXPECT_EQ(toolRan(), c.runs);
        // One window for a run and none otherwise: a start that needs no setup must not even ask
        // for the user interface.
        EXPECT_EQ(windows_, c.runs ? 1 : 0);
        // The window must be gone by the time the call returns, after a failed setup as well as a
        // finished one.
        EXPECT_EQ(kit_.kit.application().modalWindow(), nullptr);
        EXPECT_TRUE(kit_.kit.application().orderedWindows().empty());
    }
}

// The built application in a sealed bundle: the bootstrap self-tests and a failed setup at an ordinary start.
class FirstLaunchBinaryTest : public FirstLaunchSetupTest {
protected:
    FirstLaunchBinaryTest()
    {
        // Has to happen before makeBundle, which writes its placeholder only when no executable is
        // there.
        sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
        journal_ = sandbox().path("journal.jsonl");
    }

    test::ToolResult run(const std::vector<std::string>& arguments)
    {
        // HOME and TMPDIR point into the sandbox, so the application works on home_ and
        // temporaryIsEmpty covers what it unpacks. The journal records the windows and alerts it
        // shows.
        return test::runBinary(
            bundlePath() / "Contents/MacOS/CorvaneII",
            arguments,
            {"HOME=" + home_.string(), "TMPDIR=" + temporary_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
    }

    fs::path journal_;
};

TEST_F(FirstLaunchBinaryTest, BootstrapSelfTestsAnswerWithTheirLines)
{
    makeBundle(Layout::Archive);
    seal();
    // The blank in the name checks that the path reaches the tool as a single argument.
    const fs::path disposable = sandbox().makeFolder("disposable home");

    test::ToolResult result = run({"--self-test-bootstrap"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Signed first-launch resources verified; no setup or services started.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(toolRan());

    result = run({"--self-test-bootstrap-initialize", disposable.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "First launch completed in the requested test home; no services started.\n");
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(toolRan());
    const std::vector<std::string> arguments = toolArguments();
    ASSERT_EQ(arguments.size(), 12U);
    // The root comes from the tool's arguments because its folder name is random; the comparison
    // still checks the script path, the disposable home and the rest.
    EXPECT_EQ(arguments, expectedArguments(arguments[5], disposable));
    EXPECT_TRUE(fs::is_directory(disposable / "Library/Application Support/Corvane II/Runtime"));
    EXPECT_TRUE(fs::is_empty(home_)); // the real home plays no part
    EXPECT_TRUE(temporaryIsEmpty());

    // A changed resource: both refuse, and nothing runs.
    fs::remove_all(disposable / "Library");
    // Together with removing Library above, this makes the home need setup again and clears the
    // proof of the earlier run. Otherwise a missing run below could simply mean that setup was
    // already done.
    fs::remove(sandbox().path("tool.args"));
    sandbox().writeFile(std::string(kResources) + "/First Launch.zip", "PK, changed");
    result = run({"--self-test-bootstrap"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "First-launch resources failed verification.\n");
    result = run({"--self-test-bootstrap-initialize", disposable.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Isolated first-launch test failed.\n");
    EXPECT_FALSE(toolRan());
}

// The upgrade check uses the same sealed archive as first-launch setup, but unpacks into a folder
// starting with CVII-upgrade- and runs upgrade_cli.py.
TEST_F(FirstLaunchBinaryTest, UpgradesRunFromTheSameVerifiedResources)
{
    makeBundle(Layout::Archive);
    seal();
    sandbox().writeFile("staging/First Launch/Bootstrap/upgrade_cli.py", "# upgrade\n");
    // makeBundle zipped the engine before upgrade_cli.py was staged, so the archive is made again,
    // and then sealed again because it changed.
    zip(sandbox().path("staging"), sandbox().path(kResources) / "First Launch.zip");
    seal();
    setScenario("exit 24\n");

    test::ToolResult result = run({"--self-test-upgrade-check", home_.string()});
    // The tool's own status 24 comes through unchanged, unlike in first-launch setup, where an
    // unlisted status such as 7 becomes 4.
    EXPECT_EQ(result.status, 24) << result.err;
    ASSERT_TRUE(toolRan());
    const std::vector<std::string> arguments = toolArguments();
    ASSERT_GE(arguments.size(), 14U);
    EXPECT_TRUE(arguments[3].ends_with("/First Launch/Bootstrap/upgrade_cli.py")) << arguments[3];
    EXPECT_TRUE(arguments[3].starts_with(temporary_.string() + "/CVII-upgrade-")) << arguments[3];
    EXPECT_TRUE(temporaryIsEmpty());

    // Changed after sealing: refused before anything is unpacked or run.
    fs::remove(sandbox().path("tool.args"));
    // Not sealed again on purpose. Status 1 in place of the scenario's 24, together with the
    // absent tool.args, shows that the refusal came before the tool.
    sandbox().writeFile(std::string(kResources) + "/First Launch.zip", "PK, changed");
    result = run({"--self-test-upgrade-check", home_.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(toolRan());
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(FirstLaunchBinaryTest, AFailedSetupAtAnOrdinaryStartShowsTheWindowThenTheAlertForItsCause)
{
    makeBundle(Layout::Folder);
    seal();
    setScenario("exit 21\n");
    const test::ToolResult result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(toolRan());
    // The whole journal is compared, so an extra event, a missing one or another order fails the
    // test. Exit 21 selects the text about saving the setup files.
    EXPECT_EQ(
        test::Sandbox::readFile(journal_),
        test::failedSetupJournal(
            "This account cannot save CVII’s setup files. Check access to your Library/Application Support folder, "
            "then reopen the app. Your existing settings and movie files have been preserved."));
}

// For each signal, waits until the tool and its helper are running, signals the application alone,
// and then expects a normal exit with both processes gone.
TEST_F(FirstLaunchBinaryTest, EndingTheApplicationDuringSetupEndsTheToolWithEverythingItStarted)
{
    makeBundle(Layout::Folder);
    seal();
    // A tool that would outlive the application: it starts a helper that ignores the terminate request, notes both
    // process ids, and waits.
    const fs::path group = sandbox().path("tool-group");
    // An ignored signal stays ignored across exec, so the sleep cannot be ended by a terminate
    // request. exec also keeps the process id, so $! names the sleep itself, and $$ is the tool's
    // shell because the scenario is sourced. wait keeps the tool alive until it is ended.
    setScenario("(trap '' TERM; exec sleep 300) &\necho $$ $! > '" + group.string() + "'\nwait\n");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        resetHome();
        // The ids of the previous round would otherwise satisfy the wait below before the new tool
        // has started.
        fs::remove(group);
        fs::remove(journal_);
        ProcessSpec spec;
        spec.executable = bundlePath() / "Contents/MacOS/CorvaneII";
        spec.environment = test::withSanitizerEnvironment(
            {"PATH=/usr/bin:/bin",
             "HOME=" + home_.string(),
             "TMPDIR=" + temporary_.string(),
             "CORVANE_UI_JOURNAL=" + journal_.string()});
        auto application = ChildProcess::start(spec);
        ASSERT_TRUE(application) << application.error().message;
        std::vector<pid_t> pids;
        const bool started = test::waitFor([&] {
            // The check is repeated until it holds, so each try starts from an empty list. A file
            // that is missing or still empty yields no ids and the wait goes on.
            pids.clear();
            std::istringstream ids(fs::exists(group) ? test::Sandbox::readFile(group) : std::string());
            for (pid_t pid = 0; ids >> pid;) {
                pids.push_back(pid);
            }
            return pids.size() == 2;
        });

        // Sent before started is asserted, so that the application is asked to end even when the
        // tool never appeared.
        ASSERT_TRUE(application->sendSignal(signal));
        const auto ended = application->waitUntil(test::deadlineIn(std::chrono::seconds(60)));
        ASSERT_TRUE(started) << "the tool did not start";
        ASSERT_TRUE(ended) << "the application did not end";
        // Being asked to end counts as an ordinary quit, so the status is 0 although setup was cut
        // short; a failed setup gives 1.
        EXPECT_EQ(ended->status(), 0);
        for (const pid_t pid : pids) {
            // Polled, because a process may take a moment to disappear after the application has
            // ended.
            EXPECT_TRUE(test::waitFor([&] { return test::processGone(pid); })) << "left running: " << pid;
        }
        // Asked to end, it ends as a quit does: no alert about the setup.
        EXPECT_EQ(test::Sandbox::readFile(journal_).find(R"("event":"alert")"), std::string::npos);
    }
}

} // namespace
} // namespace cvii::setup
