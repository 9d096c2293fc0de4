/*
 * Drives the first-launch and upgrade entry points with a sandboxed home folder and a made-up
 * application bundle, then checks whether each call succeeds and, if not, which error domain and
 * code come back. The outcome depends on two inputs: what the bundle's resources folder holds and
 * what already lies in the home. Tests therefore rebuild the bundle and empty the home before each
 * row, and only then arrange files and call the services. The last test covers upgrades and how a
 * work result becomes a plain status.
 */
#include "main/setup/InterimUpgradeServices.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/RecordingLog.h"
#include "tests/support/Sandbox.h"

namespace cvii::setup {
namespace {

namespace fs = std::filesystem;

// These paths are relative to the sandbox root and begin with the same "home" that SetUp creates,
// so whatever is made through them lands inside home_.
constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";
constexpr const char* kLegacy = "home/Documents/Inkstead/Corvane II/Runtime";
// The record lies beside the Runtime folder rather than in it, so either can exist without the
// other.
constexpr const char* kRecord = "home/Library/Application Support/Corvane II/.initialization-transaction.json";

class InterimUpgradeServicesTest : public test::SandboxedTest {
protected:
    void SetUp() override { home_ = sandbox().makeFolder("home"); }

    // A bundle carrying `resource` ("First Launch", "First Launch.zip") in its resources folder, or nothing.
    platform::Bundle bundleWith(const std::string& resource)
    {
        // Without this removal a "First Launch" folder from one row would still be there when the
        // next row asks for the zip or for nothing.
        fs::remove_all(sandbox().path("Corvane II.app"));
        sandbox().makeFolder("Corvane II.app/Contents/Resources");
        if (resource == "First Launch") {
            sandbox().makeFolder("Corvane II.app/Contents/Resources/First Launch/Bootstrap");
        } else if (!resource.empty()) {
            // Two bytes are not a readable archive, so the expectations rest on the entry being
            // present, not on unpacking it.
            sandbox().writeFile("Corvane II.app/Contents/Resources/" + resource, "PK");
        }
        // No executable is created at this path; the bundle is worked out from the path and the
        // folders made above.
        return platform::Bundle::forExecutable(sandbox().path("Corvane II.app/Contents/MacOS/CorvaneII"));
    }
    void resetHome()
    {
        // Removing a symbolic link this way deletes the link itself, so the dangling-link row
        // leaves nothing behind.
        fs::remove_all(home_);
        fs::create_directories(home_);
    }

    fs::path home_;
    platform::RecordingLog log_{"corvanesuite.mac", "Upgrade"};
};

TEST_F(InterimUpgradeServicesTest, SetupIsLeftAloneWhenThereIsNothingToSetUpOrNothingToSetUpFrom)
{
    struct Case {
        std::string name;
        std::string resource;
        std::function<void(test::Sandbox&)> arrange;
        std::optional<int> setupCode; // nullopt: nothing to do
    };
    // The rows pair up to show which input wins. An unfinished record means nothing without
    // first-launch resources, but with them it outweighs an existing runtime folder and gives code
    // 1. The dangling link counts as a runtime folder although its target is missing, which a
    // check that follows links would report as absent.
    const std::vector<Case> cases = {
        {"no first-launch resources, empty home", "", [](test::Sandbox&) {}, std::nullopt},
        {"no first-launch resources, unfinished setup",
         "",
         [](test::Sandbox& s) { s.writeFile(kRecord, "{}"); },
         std::nullopt},
        {"runtime folder", "First Launch.zip", [](test::Sandbox& s) { s.makeFolder(kRuntime); }, std::nullopt},
        {"older runtime folder", "First Launch", [](test::Sandbox& s) { s.makeFolder(kLegacy); }, std::nullopt},
        {"dangling link as runtime folder",
         "First Launch",
         [](test::Sandbox& s) { s.makeSymlink(kRuntime, "/nonexistent"); },
         std::nullopt},
        {"empty home needs setup", "First Launch.zip", [](test::Sandbox&) {}, 1},
        {"unfinished setup beside a runtime folder",
         "First Launch",
         [](test::Sandbox& s) {
             // The folder alone is enough for success in an earlier row, so the record added next
             // is what turns this result into an error.
             s.makeFolder(kRuntime);
             s.writeFile(kRecord, "{}");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome();
        const platform::Bundle bundle = bundleWith(c.resource);
        // This has to come after resetHome(), which would delete the arranged files, and before
        // the call that inspects the home.
        c.arrange(sandbox());
        InterimUpgradeServices services(bundle, log_);
        const Status prepared = services.prepareFirstLaunchWithProgress(home_);
        // An empty setupCode means success is expected: nullopt gives true here, while 1 gives
        // false and leads on to the error checks.
        EXPECT_EQ(prepared.has_value(), !c.setupCode);
        if (c.setupCode) {
            EXPECT_EQ(prepared.error().domain, "CVII.Setup");
            EXPECT_EQ(prepared.error().code, *c.setupCode);
        }
    }
}

TEST_F(InterimUpgradeServicesTest, ResourcesAreNeverReportedAsVerified)
{
    struct Case {
        std::string resource;
        int code;
    };
    // An empty resources folder gives 3, while a folder or a zip being present still fails, with
    // 1.
    for (const auto& [resource, code] : std::vector<Case>{{"", 3}, {"First Launch", 1}, {"First Launch.zip", 1}}) {
        SCOPED_TRACE(resource);
        const platform::Bundle bundle = bundleWith(resource);
        InterimUpgradeServices services(bundle, log_);
        const auto verified = services.verifiedBootstrapResources(bundle);
        ASSERT_FALSE(verified);
        // The message is copied from the actual error, so this comparison pins down the domain and
        // code and leaves the wording free.
        EXPECT_EQ(verified.error(), (Error{"CVII.Setup", code, verified.error().message}));

        // A home that needs setup gets the same answer; one that does not is left as it is.
        resetHome();
        const Status initialized = services.initializeFirstLaunch(bundle, home_);
        ASSERT_FALSE(initialized);
        EXPECT_EQ(initialized.error().code, code);
        // The same services object now succeeds, even in the row without resources, so the home
        // must be looked at on each call and not remembered from the failure just above.
        sandbox().makeFolder(kRuntime);
        EXPECT_TRUE(services.initializeFirstLaunch(bundle, home_));
    }

    // This path has no Contents folder around it, which separates a missing resources folder (1)
    // from one that exists but is empty (3).
    const platform::Bundle outside = platform::Bundle::forExecutable(sandbox().path("bin/CorvaneII"));
    InterimUpgradeServices services(outside, log_);
    const auto verified = services.verifiedBootstrapResources(outside);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code, 1); // no resources folder at all
}

TEST_F(InterimUpgradeServicesTest, UpgradesFailAndTheWorkStatusPassesThroughTheProgressStep)
{
    InterimUpgradeServices services(bundleWith("First Launch.zip"), log_);
    const auto upgraded = services.updateExistingInstallation(home_, "recover", TestMode::Off);
    ASSERT_FALSE(upgraded);
    EXPECT_EQ(upgraded.error().domain, "CVII.Upgrade");
    EXPECT_EQ(upgraded.error().code, 1);
    // The fixture is built anew for each test, so this single entry covers everything logged since
    // the services were constructed.
    EXPECT_EQ(log_.entries().size(), 1u);

    // A value comes back unchanged, be it 23 or 0, while an error is flattened to a plain number,
    // 1 in the third call.
    EXPECT_EQ(services.showUpgradeProgress([] { return Result<int>(23); }), 23);
    EXPECT_EQ(services.showUpgradeProgress([] { return Result<int>(0); }), 0);
    EXPECT_EQ(services.showUpgradeProgress([] { return Result<int>(Error{"CVII.Upgrade", 1, ""}); }), 1);
}

} // namespace
} // namespace cvii::setup
