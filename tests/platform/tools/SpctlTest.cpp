// The assessment stand-in run as a child process on bundles sealed by the built signature tool: only a key
// signature by the built-in key and team over an intact bundle passes.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::test {
namespace {

namespace fs = std::filesystem;

// The build supplies this folder as a macro; key names such as "test-key.pem" are joined to it
// before they reach the signature tool.
const fs::path kSigningFixtures = CVII_SIGNING_FIXTURES;

class SpctlTest : public SandboxedTest {
protected:
    // Passes the one argument form the tool accepts here; tests of other forms call assessWith
    // directly.
    ToolResult assess(const fs::path& bundle) { return assessWith({"--assess", "--type", "execute", bundle.string()}); }
    ToolResult assessWith(const std::vector<std::string>& arguments) { return runBinary(CVII_SPCTL_TOOL, arguments); }

    // "App.app" with an executable named by Info.plist, sealed with `key` ("-" for ad hoc) and `extra` arguments.
    fs::path sealedBundle(const std::string& key, const std::vector<std::string>& extra = {})
    {
        // Everything the seal has to cover is written before the signature tool runs. The
        // CFBundleExecutable value, "App", must stay equal to the file name under Contents/MacOS.
        sandbox().writeFile(
            "App.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>App</string>\n</dict></plist>\n");
        sandbox().writeScript("App.app/Contents/MacOS/App", "exit 0\n");
        const fs::path bundle = sandbox().path("App.app");
        // "-" goes through untouched, because joining it to the fixture folder would turn the ad
        // hoc marker into the path of a key file.
        std::vector<std::string> arguments = {
            "--sign", key == "-" ? key : (kSigningFixtures / key).string(), "--identifier", "corvanesuite.mac"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The bundle path comes after the extra options, as in "--sign KEY --identifier
        // corvanesuite.mac --team ZZZZ99ZZZZ BUNDLE".
        arguments.push_back(bundle.string());
        const ToolResult sealed = runBinary(CVII_CODESIGN_TOOL, arguments);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void.
        // After a failed seal the test is marked failed but still runs on with the bundle.
        EXPECT_EQ(sealed.status, 0) << sealed.err;
        return bundle;
    }
};

TEST_F(SpctlTest, AcceptsAnIntactBundleSealedWithTheBuiltInKey)
{
    const fs::path bundle = sealedBundle("test-key.pem");
    const ToolResult result = assess(bundle);
    // Acceptance is silent: status 0 and nothing on either stream.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
}

// One way to lose acceptance. The bundle is sealed with `key` and `sealArguments`, then `change`
// alters it; a null `change` means the seal alone must be the ground for refusal.
struct Refusal {
    const char* label;
    std::string key;
    std::vector<std::string> sealArguments;
    std::function<void(const fs::path&)> change;
};

class SpctlRefusalTest
    : public SpctlTest
    , public ::testing::WithParamInterface<Refusal> {};

TEST_P(SpctlRefusalTest, RefusesWithOneLine)
{
    const Refusal& refusal = GetParam();
    const fs::path bundle = sealedBundle(refusal.key, refusal.sealArguments);
    // An empty std::function tests false, and calling it would throw std::bad_function_call.
    if (refusal.change) {
        refusal.change(bundle);
    }
    const ToolResult result = assess(bundle);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Only the path and the opening of the reason are fixed, so the wording inside the parentheses
    // may differ from case to case.
    EXPECT_TRUE(result.err.starts_with(bundle.string() + ": rejected (")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The label becomes the end of the test's name, as in
// Bundles/SpctlRefusalTest.RefusesWithOneLine/AdHocSeal, so labels must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Bundles,
    SpctlRefusalTest,
    ::testing::Values(
        Refusal{"AdHocSeal", "-", {}, nullptr},
        Refusal{"OtherKey", "other-key.pem", {}, nullptr},
        Refusal{"OtherTeam", "test-key.pem", {"--team", "ZZZZ99ZZZZ"}, nullptr},
        Refusal{
            "ChangedFile",
            "test-key.pem",
            {},
            [](const fs::path& bundle) {
                // The executable keeps its name and place and only its contents stop matching the
                // seal.
                fs::resize_file(bundle / "Contents/MacOS/App", 1);
            }},
        Refusal{
            "AddedFile",
            "test-key.pem",
            {},
            [](const fs::path& bundle) {
                // The copy repeats contents that are already sealed under another path, so what is
                // wrong is the extra path itself.
                fs::copy_file(bundle / "Contents/Info.plist", bundle / "Contents/extra");
            }},
        Refusal{
            "NoSeal",
            "test-key.pem",
            {},
            [](const fs::path& bundle) {
                // Runs after a good sealing, so the bundle differs from the accepted one only in
                // lacking its signature folder.
                fs::remove_all(bundle / "Contents/_CodeSignature");
            }}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.label); });

TEST_F(SpctlTest, RefusesAKeySealAroundANestedBundleSealedAdHoc)
{
    // The nested bundle verifies (its ad-hoc seal matches it) and the outer seal covers it, yet nobody vouches for
    // its code.
    const fs::path nested = sealedBundle("-");
    const fs::path outer = sandbox().path("Outer.app");
    sandbox().writeFile(
        "Outer.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
        "  <key>CFBundleExecutable</key>\n  <string>Outer</string>\n</dict></plist>\n");
    sandbox().writeScript("Outer.app/Contents/MacOS/Outer", "exit 0\n");
    fs::create_directories(outer / "Contents/Helpers");
    // The nested bundle is sealed at its first place and moved in before the outer sealing, so the
    // outer seal is made with it already inside. The Helpers folder must exist by then, as rename
    // creates no parent folders.
    fs::rename(nested, outer / "Contents/Helpers/App.app");
    const ToolResult sealed = runBinary(
        CVII_CODESIGN_TOOL,
        {"--sign", (kSigningFixtures / "test-key.pem").string(), "--identifier", "corvanesuite.mac", outer.string()});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    // Shows that both seals are intact, so the refusal below comes from who sealed the nested code
    // and not from damage.
    const ToolResult verified = runBinary(CVII_CODESIGN_TOOL, {"--verify", "--deep", "--strict", outer.string()});
    EXPECT_EQ(verified.status, 0) << "the signature tool accepts any intact seal: " << verified.err;

    const ToolResult result = assess(outer);
    EXPECT_EQ(result.status, 1);
    // The reason names the nested bundle by its path relative to the outer one, while the line
    // still starts with the path that was assessed.
    EXPECT_TRUE(result.err.starts_with(outer.string() + ": rejected (nested bundle Contents/Helpers/App.app: "))
        << result.err;
}

TEST_F(SpctlTest, MissingPathIsRefused)
{
    const fs::path missing = sandbox().path("Missing.app");
    const ToolResult result = assess(missing);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with(missing.string() + ": rejected (")) << result.err;
}

TEST_F(SpctlTest, UsageErrorsAreOneLineAndStatusOne)
{
    // The bundle is one that would be accepted, so each refusal below is due to the arguments
    // alone.
    const fs::path bundle = sealedBundle("test-key.pem");
    // In turn: nothing at all, no --assess, no --type, another type, no path, two paths, and an
    // option the tool does not know.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {},
             {bundle.string()},
             {"--assess", bundle.string()},
             {"--assess", "--type", "install", bundle.string()},
             {"--assess", "--type", "execute"},
             {"--assess", "--type", "execute", bundle.string(), bundle.string()},
             {"--assess", "--type", "execute", "--master-disable", bundle.string()},
         }) {
        const ToolResult result = assessWith(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "usage: spctl --assess --type execute [-v] PATH\n");
    }
}

} // namespace
} // namespace cvii::test
