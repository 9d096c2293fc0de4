// The programs a release runs to check seals, assess, unpack and launch ship inside the built bundles, where the
// release looks for them (relative to the running executable's bundle), and they are the built programs themselves:
// each is run from there on a bundle sealed at test time.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cvii/BuildSettings.h"
#include "platform/system/Bundle.h"
#include "platform/system/SystemPrograms.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii {
namespace {

namespace fs = std::filesystem;
using platform::SystemProgram;

// Pairs each built executable with the helper programs its bundle must carry, and then exercises
// those copies instead of the ones in the build folder. One test compares the copies with the
// built programs, one seals, verifies and assesses a sample bundle with them, and one unpacks an
// archive and launches the sample. The sample is written afresh in each test's sandbox, and the
// signing rounds share it, so the old seal is removed before each new one.
struct ShippingBundle {
    const char* executable; // below the build's executable folder
    std::vector<SystemProgram> programs;
};

// The application must stay first: the tests take front() when they need its Ditto and Open, and
// Open is listed for no other bundle.
const std::vector<ShippingBundle>& shippingBundles()
{
    static const std::vector<ShippingBundle> bundles = {
        {"Corvane II.app/Contents/MacOS/CorvaneII",
         {SystemProgram::Codesign, SystemProgram::Ditto, SystemProgram::Open}},
        {"Corvane II.app/Contents/Resources/Update CVII.app/Contents/MacOS/Update CVII",
         {SystemProgram::Codesign, SystemProgram::Spctl, SystemProgram::Ditto}},
        {"Update CVII.app/Contents/MacOS/Update CVII",
         {SystemProgram::Codesign, SystemProgram::Spctl, SystemProgram::Ditto}},
        {"Install Corvane II Beta.app/Contents/MacOS/Install Corvane II Beta", {SystemProgram::Codesign}},
    };
    return bundles;
}

// The path comes from the platform's own lookup, starting from the executable, so a helper copied
// to a different place than the lookup expects makes the tests fail.
fs::path shipped(const ShippingBundle& bundle, SystemProgram program)
{
    return platform::shippedProgramPath(
        platform::Bundle::forExecutable(fs::path(CVII_BIN_FOLDER) / bundle.executable), program);
}

class ShippedProgramsTest : public test::SandboxedTest {
protected:
    // A small application bundle whose program leaves a mark when it runs.
    fs::path writeSample()
    {
        // CFBundleExecutable must equal the name of the script written below, since that is how
        // the bundle names its program.
        sandbox().writeFile(
            "Sample.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Sample</string>"
            "</dict></plist>\n");
        // The mark lies beside Sample.app, not in it, so running the program does not change the
        // bundle's contents. The quotes keep a sandbox path with spaces in one piece.
        sandbox().writeScript("Sample.app/Contents/MacOS/Sample", "touch \"" + mark().string() + "\"\n");
        return sandbox().path("Sample.app");
    }
    fs::path mark() { return sandbox().path("sample-ran"); }
};

TEST_F(ShippedProgramsTest, EachBundleCarriesTheBuiltProgramsItRuns)
{
    for (const ShippingBundle& bundle : shippingBundles()) {
        for (const SystemProgram program : bundle.programs) {
            const fs::path path = shipped(bundle, program);
            SCOPED_TRACE(path.string());
            EXPECT_EQ(path.parent_path().filename(), "Helpers");
            // A missing helper ends the whole test here, because the checks below need the file's
            // mode and contents.
            ASSERT_TRUE(fs::is_regular_file(path));
            // Equal bytes would not reveal a copy that lost its execute permission, so the owner's
            // bit is checked separately.
            EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
            EXPECT_EQ(
                test::Sandbox::readFile(path),
                test::Sandbox::readFile(fs::path(CVII_BIN_FOLDER) / platform::programName(program)))
                << "the shipped copy is the built program";
        }
    }
}

TEST_F(ShippedProgramsTest, TheShippedSignatureToolsSealVerifyAndAssess)
{
    const fs::path sample = writeSample();
    const fs::path key = fs::path(CVII_SIGNING_FIXTURES) / "test-key.pem";
    for (const ShippingBundle& bundle : shippingBundles()) {
        SCOPED_TRACE(bundle.executable);
        const fs::path codesign = shipped(bundle, SystemProgram::Codesign);
        // Drops the seal left by the previous bundle's codesign, so that each round verifies a
        // seal its own tool made. In the first round there is nothing to remove, which remove_all
        // accepts.
        fs::remove_all(sample / "Contents/_CodeSignature");
        const test::ToolResult sealed = test::runBinary(
            codesign,
            {"--sign",
             key.string(),
             "--identifier",
             "corvanesuite.sample",
             "--team",
             build::kTeamIdentifier,
             sample.string()});
        // Everything after this in the round reads the seal, so a failed signing stops the test.
        ASSERT_EQ(sealed.status, 0) << sealed.err;
        const test::ToolResult verified =
            test::runBinary(codesign, {"--verify", "--deep", "--strict", sample.string()});
        EXPECT_EQ(verified.status, 0) << verified.err;
        const test::ToolResult shown = test::runBinary(codesign, {"-d", "--verbose=2", sample.string()});
        EXPECT_EQ(shown.status, 0);
        // The details are looked for in the error stream, which is where codesign writes its
        // display output. The team must be the one passed to --team above.
        EXPECT_NE(shown.err.find(std::string("TeamIdentifier=") + build::kTeamIdentifier), std::string::npos);
        // Only the two updater entries list Spctl, so the assessment runs in two of the four
        // rounds.
        if (std::find(bundle.programs.begin(), bundle.programs.end(), SystemProgram::Spctl) != bundle.programs.end()) {
            const test::ToolResult assessed = test::runBinary(
                shipped(bundle, SystemProgram::Spctl), {"--assess", "--type", "execute", sample.string()});
            EXPECT_EQ(assessed.status, 0) << assessed.err;
        }
    }
    // The sample still carries the seal of the last round, made by the installer's codesign. A
    // file added under Resources is not covered by it, so the application's codesign must answer
    // with status 1.
    sandbox().writeFile("Sample.app/Contents/Resources/added", "after sealing");
    const test::ToolResult tampered = test::runBinary(
        shipped(shippingBundles().front(), SystemProgram::Codesign),
        {"--verify", "--deep", "--strict", sample.string()});
    EXPECT_EQ(tampered.status, 1);
}

TEST_F(ShippedProgramsTest, TheShippedUnpackerAndLauncherRun)
{
    const fs::path sample = writeSample();
    // An archive of the sample, made by Python's zipfile (the project's own test dependency).
    const fs::path archive = sandbox().path("sample.zip");
    // The entries are stored under Sample.app/, so unpacking into "unpacked" yields
    // unpacked/Sample.app. With -c, sys.argv[1] is the archive and sys.argv[2] the sample folder.
    const test::ToolResult zipped = test::runBinary(
        "/usr/bin/python3",
        {"-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    z.write(sys.argv[2] + '/Contents/MacOS/Sample', 'Sample.app/Contents/MacOS/Sample')\n"
         "    z.write(sys.argv[2] + '/Contents/Info.plist', 'Sample.app/Contents/Info.plist')\n",
         archive.string(),
         sample.string()});
    ASSERT_EQ(zipped.status, 0) << zipped.err;
    const ShippingBundle& application = shippingBundles().front();
    const test::ToolResult unpacked = test::runBinary(
        shipped(application, SystemProgram::Ditto),
        {"-x", "-k", archive.string(), sandbox().path("unpacked").string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(
        test::Sandbox::readFile(sandbox().path("unpacked/Sample.app/Contents/Info.plist")),
        test::Sandbox::readFile(sample / "Contents/Info.plist"));

    // The original sample is launched, not the unpacked copy, so this step does not depend on the
    // file modes that unpacking restored. Status 0 alone does not show that the program ran; the
    // mark does.
    const test::ToolResult opened = test::runBinary(shipped(application, SystemProgram::Open), {"-n", sample.string()});
    ASSERT_EQ(opened.status, 0) << opened.err;
    // The instance is detached and leaves only its mark, then ends.
    EXPECT_TRUE(test::waitFor([&] { return fs::exists(mark()); }));
}

} // namespace
} // namespace cvii
