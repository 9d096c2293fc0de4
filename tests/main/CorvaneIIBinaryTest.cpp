// The built CorvaneII, copied into a fixture bundle and run with a sandbox home.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";
constexpr const char* kLegacy = "home/Documents/Inkstead/Corvane II/Runtime";

class CorvaneIIBinaryTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        home_ = sandbox().makeFolder("home");
        // A copy, not a link: the running program finds its bundle through /proc/self/exe, which resolves links.
        executable_ = sandbox().makeFolder("Corvane II.app/Contents/MacOS") / "CorvaneII";
        fs::copy_file(CVII_CORVANEII_BIN, executable_);
        fs::permissions(executable_, fs::perms::owner_all);
        sandbox().makeFolder("Corvane II.app/Contents/Resources");
        journal_ = sandbox().path("journal.jsonl");
    }

    void writeRuntime(const char* folder, const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            sandbox().writeFile(std::string(folder) + "/" + name, name == "config.json" ? "{}" : "");
        }
    }
    void installTraykey() { sandbox().writeFile("Corvane II.app/Contents/Resources/Traykey", "#!/bin/sh\n", 0755); }

    test::ToolResult run(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            executable_, arguments, {"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
    }
    std::string journal() const { return fs::exists(journal_) ? test::Sandbox::readFile(journal_) : std::string(); }

    fs::path home_;
    fs::path executable_;
    fs::path journal_;
};

TEST_F(CorvaneIIBinaryTest, DependencyCheck)
{
    const std::vector<std::string> complete = {"autorip.py", "library_finish.py", "folder_livery", "config.json"};
    struct Case {
        std::string name;
        std::function<void()> arrange;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"complete",
         [&] {
             writeRuntime(kRuntime, complete);
             installTraykey();
         },
         0,
         "Corvane dependencies verified\n",
         ""},
        {"complete in the older runtime folder",
         [&] {
             writeRuntime(kLegacy, complete);
             installTraykey();
         },
         0,
         "Corvane dependencies verified\n",
         ""},
        {"without folder_livery",
         [&] {
             writeRuntime(kRuntime, {"autorip.py", "library_finish.py", "config.json"});
             installTraykey();
         },
         1,
         "",
         "Missing app dependency\n"},
        {"without Traykey", [&] { writeRuntime(kRuntime, complete); }, 1, "", "Missing app dependency\n"},
        {"the files only in the older folder while the current one exists",
         [&] {
             sandbox().makeFolder(kRuntime);
             writeRuntime(kLegacy, complete);
             installTraykey();
         },
         1,
         "",
         "Missing app dependency\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::remove(sandbox().path("Corvane II.app/Contents/Resources/Traykey"));
        c.arrange();
        const auto result = run({"--self-test"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(journal(), "");
    }
}

TEST_F(CorvaneIIBinaryTest, SessionSelfTest)
{
    const auto result = run({"--self-test-session"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Local session cookie has no fixed expiry and is HTTP-only\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CorvaneIIBinaryTest, AnUpgradeThisBuildCannotCarryOutFailsWithTheGenericSentence)
{
    for (const char* option : {"--upgrade-preflight", "--apply-verified-update"}) {
        SCOPED_TRACE(option);
        const auto result = run({option});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "The update did not finish; settings and rollback copies were preserved.\n");
    }
}

TEST_F(CorvaneIIBinaryTest, AlertsOfTheStartAreRecordedInTheJournal)
{
    sandbox().makeSymlink("home/Library/Application Support/Corvane II/.upgrade-transaction.json", "/nonexistent");
    auto result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        journal(),
        R"({"event":"alert","message":"The update record needs attention","informative":"The update record was changed. Existing settings and media have been preserved; use the matching installer to repair the update.","buttons":["Quit"],"presentation":"modal","answer":"Quit"})"
        "\n");

    // A bundle with first-launch resources and a home without a runtime folder: this build cannot set up.
    fs::remove_all(home_ / "Library");
    fs::remove(journal_);
    sandbox().makeFolder("Corvane II.app/Contents/Resources/First Launch");
    result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        journal(),
        R"({"event":"alert","message":"Corvane II couldn’t finish setup","informative":"Quit and reopen Corvane II to resume setup. If it still cannot finish, check that this Mac has free storage. Existing settings and movie files have been preserved.","buttons":["Quit"],"presentation":"modal","answer":"Quit"})"
        "\n");
}

} // namespace
} // namespace cvii::shell
