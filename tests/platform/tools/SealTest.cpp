// The signature tool's core in process: what its inventory holds, folders sealed like files, and its command line
// printing through one place.
#include "platform/tools/codesign/Seal.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/tools/codesign/Codesign.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::codesign {
namespace {

namespace fs = std::filesystem;

// Calls the sealing, inventory and verification functions directly, and then the command line
// through in-process streams. The fixture leaves the application unsealed with an already sealed
// framework inside, so a test seals the outer bundle itself before it inspects or alters it. All
// seals here are ad hoc and need no key file. Folders get the closest attention: they are recorded
// with their modes, and adding or removing one breaks the seal.
class SealTest : public test::SandboxedTest {
protected:
    // "Corvane II.app" with its executable, a resource folder and a sealed nested framework.
    fs::path makeBundle()
    {
        sandbox().writeScript("Corvane II.app/Contents/MacOS/Corvane II", "exit 0\n");
        sandbox().writeFile("Corvane II.app/Contents/Resources/First Launch/setup.txt", "setup");
        sandbox().writeFile("Kit.framework/Contents/MacOS/Kit", "kit", 0755);
        const fs::path bundle = sandbox().path("Corvane II.app");
        const fs::path kit = bundle / "Contents/Frameworks/Kit.framework";
        // rename does not create missing parents, so Frameworks must exist before the framework is
        // moved in.
        fs::create_directories(kit.parent_path());
        fs::rename(sandbox().path("Kit.framework"), kit);
        // The nested bundle has to be sealed before the outer one, whose seal covers it.
        EXPECT_TRUE(sealBundle(kit, SealRequest{"-", "corvanesuite.kit", ""}));
        ::chmod((bundle / "Contents/Resources").c_str(), 0750);
        return bundle;
    }
};

TEST_F(SealTest, TheInventoryHoldsEveryFolderWithItsModeButTheSealsAndTheNestedBundles)
{
    const fs::path bundle = makeBundle();
    // Sealing first puts the seal's own folder into the bundle, so the list below can show that it
    // is left out.
    ASSERT_TRUE(sealBundle(bundle, SealRequest{"-", "corvanesuite.mac", ""}));
    const Result<Inventory> inventory = inventoryOf(bundle);
    ASSERT_TRUE(inventory) << inventory.error().message;
    std::vector<std::string> folders;
    for (const auto& [path, record] : inventory->folders) {
        folders.push_back(path);
    }
    // The comparison depends on order, so the records must come out sorted by path. The bundle's
    // root is not listed, nor is anything from inside Kit.framework.
    EXPECT_EQ(
        folders,
        (std::vector<std::string>{
            "Contents",
            "Contents/Frameworks",
            "Contents/MacOS",
            "Contents/Resources",
            "Contents/Resources/First Launch"}));
    // The fixture set this unusual mode with chmod, so a fixed default could not pass for the real
    // one.
    EXPECT_EQ(inventory->folders.at("Contents/Resources").mode, 0750U);
    // The framework is recorded as a nested bundle instead of folder by folder.
    EXPECT_TRUE(inventory->bundles.contains("Contents/Frameworks/Kit.framework"));
}

TEST_F(SealTest, AnEmptyFolderAddedAfterSealingFailsVerification)
{
    const fs::path bundle = makeBundle();
    ASSERT_TRUE(sealBundle(bundle, SealRequest{"-", "corvanesuite.mac", ""}));
    // Confirms a good seal before the change, so the later refusal is due to the new folder alone.
    ASSERT_TRUE(verifyBundle(bundle));

    // What would derail the first-launch setup: a folder where its archive is looked for.
    const fs::path planted = bundle / "Contents/Resources/First Launch.zip";
    // The folder is empty, so a check of files alone would see no difference.
    fs::create_directory(planted);
    const Status refused = verifyBundle(bundle);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a folder was added: Contents/Resources/First Launch.zip");

    // Sealed with the folder, the bundle verifies; taking it away again is a change too.
    ASSERT_TRUE(sealBundle(bundle, SealRequest{"-", "corvanesuite.mac", ""}));
    // The new seal replaces the old and takes the folder in as legitimate content.
    EXPECT_TRUE(verifyBundle(bundle));
    fs::remove(planted);
    // The record of the folder is now in the seal while the folder is gone, so the comparison must
    // work in both directions.
    EXPECT_FALSE(verifyBundle(bundle));
}

TEST_F(SealTest, TheCommandLineAnswersThroughOnePlace)
{
    const fs::path bundle = makeBundle();
    ASSERT_TRUE(sealBundle(bundle, SealRequest{"-", "corvanesuite.mac", ""}));

    // The details go to the error stream in process as well, in the form the child process prints.
    const test::ToolResult shown =
        test::runInProcess([&](Streams& streams) { return run({"-d", "--verbose=2", bundle.string()}, streams); });
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(
        shown.err,
        "Executable=" + (bundle / "Contents/MacOS/Corvane II").string() +
            "\nIdentifier=corvanesuite.mac\nSignature=adhoc\nTeamIdentifier=not set\n");

    // A command without a bundle gets the usage text and status 1.
    const test::ToolResult usage = test::runInProcess([](Streams& streams) { return run({"--verify"}, streams); });
    EXPECT_EQ(usage.status, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the usage text free.
    EXPECT_EQ(usage.err.rfind("usage: codesign ", 0), 0U) << usage.err;

    fs::create_directory(bundle / "Contents/Extra");
    const test::ToolResult refused =
        test::runInProcess([&](Streams& streams) { return run({"--verify", bundle.string()}, streams); });
    EXPECT_EQ(refused.status, 1);
    // verifyBundle's own message names only the path inside the bundle; the command line puts the
    // bundle's path in front and ends the line.
    EXPECT_EQ(refused.err, bundle.string() + ": a folder was added: Contents/Extra\n");
}

} // namespace
} // namespace cvii::codesign
