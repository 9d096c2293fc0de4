// The upgrade services as the built application uses them: copied into a fixture bundle and run with a sandbox
// home, the UI journal recording what it shows.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::setup {
namespace {

namespace fs = std::filesystem;

class EngineUpgradeServicesTest : public test::SandboxedTest {
protected:
    EngineUpgradeServicesTest()
    {
        home_ = sandbox().makeFolder("home");
        executable_ = sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
        // The engine's resources with a tool that would leave a mark if it ever ran unverified.
        sandbox().writeScript(
            "Corvane II.app/Contents/Resources/First Launch/Engines/x86_64/python/bin/python3.12",
            ": > '" + sandbox().path("tool-ran").string() + "'\n");
        journal_ = sandbox().path("journal.jsonl");
    }

    test::ToolResult run(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            executable_, arguments, {"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()});
    }

    std::vector<std::string> windowLines() const
    {
        std::vector<std::string> lines;
        if (!fs::exists(journal_)) {
            return lines;
        }
        std::istringstream journal(test::Sandbox::readFile(journal_));
        for (std::string line; std::getline(journal, line);) {
            if (line.starts_with(R"({"event":"window")")) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    fs::path home_;
    fs::path executable_;
    fs::path journal_;
};

TEST_F(EngineUpgradeServicesTest, UpgradesRunBehindTheProgressWindowOnlyWhereTheyShouldAndNeverUnverified)
{
    struct Case {
        std::string option;
        bool window;
    };
    const std::vector<Case> cases = {
        {"--upgrade-existing", true},
        {"--recover-upgrade", true},
        {"--restore-previous-version", true},
        {"--upgrade-preflight", false},
        {"--apply-verified-update", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove(journal_);
        const auto result = run({c.option});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "The update did not finish; settings and rollback copies were preserved.\n");
        if (c.window) {
            EXPECT_EQ(
                windowLines(),
                (std::vector<std::string>{
                    R"({"event":"window","action":"shown","title":"Updating Corvane II","frame":[700,431,520,193]})",
                    R"({"event":"window","action":"hidden","title":"Updating Corvane II","frame":[700,431,520,193]})",
                }));
        } else {
            EXPECT_TRUE(windowLines().empty());
        }
    }
    // This build cannot check the bundle's signature yet, so the engine's tool is never started.
    EXPECT_FALSE(fs::exists(sandbox().path("tool-ran")));

    // The self-tests print nothing and show nothing either.
    fs::remove(journal_);
    const auto selfTest = run({"--self-test-upgrade", home_.string()});
    EXPECT_EQ(selfTest.status, 1);
    EXPECT_EQ(selfTest.out, "");
    EXPECT_EQ(selfTest.err, "");
    EXPECT_TRUE(windowLines().empty());
}

} // namespace
} // namespace cvii::setup
