// The unpacked application's checks on bundles sealed at test time by the built signature tool with the test key,
// assessed by the built assessment tool.
#include "updater/UpdateVerification.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;

// The build supplies this folder. It holds the signing keys that seal() names.
const fs::path kFixtures = CVII_SIGNING_FIXTURES;

// Builds a property list whose values are all strings, in the order given. Keys and values are
// inserted without escaping, so they must not contain characters special to XML such as & or <.
std::string plist(const std::vector<std::pair<std::string, std::string>>& strings)
{
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : strings) {
        text += "<key>" + key + "</key><string>" + value + "</string>\n";
    }
    return text + "</dict></plist>\n";
}

// Each test writes a bundle, usually seals it, then asks verifiedUpdateApplication for build 120,
// version 1.2.3. The defaults of writeApplication describe a bundle that passes once sealed with
// the default key, so a refusal test has to change one thing and can blame the refusal on it.
class UpdateVerificationTest : public test::SandboxedTest {
protected:
    // A developer application of build 120, version 1.2.3, at `relative`.
    fs::path writeApplication(
        const std::string& relative,
        const std::string& channel = R"({"flavor":"developer","protocol":1})",
        const std::string& shortVersion = "1.2.3")
    {
        sandbox().writeFile(
            relative + "/Contents/Info.plist",
            plist(
                {{"CFBundleExecutable", "CorvaneII"},
                 {"CFBundleIdentifier", "corvanesuite.mac"},
                 {"CFBundleVersion", "120"},
                 {"CFBundleShortVersionString", shortVersion}}));
        sandbox().writeFile(relative + "/Contents/Resources/UpdateChannel.json", channel);
        sandbox().writeScript(relative + "/Contents/MacOS/CorvaneII", "exit 0\n");
        return sandbox().path(relative);
    }

    // Call this after the bundle's files are written, because a file added later breaks the seal.
    // A key of "-" asks for an ad hoc signature and is passed through as it is; other names are
    // joined to the fixtures folder. A failed assertion here leaves this function but not the
    // calling test.
    void seal(const fs::path& bundle, const std::string& key = "test-key.pem")
    {
        const test::ToolResult sealed = test::runBinary(
            CVII_CODESIGN_TOOL,
            {"--sign",
             key == "-" ? key : (kFixtures / key).string(),
             "--identifier",
             "corvanesuite.mac",
             bundle.string()});
        ASSERT_EQ(sealed.status, 0) << sealed.err;
    }

    // The requested build and version are fixed, so the cause must lie in the bundle, the kind or
    // the edition. The message is compared as well as the domain, because it tells which check
    // refused and so shows the order of the checks.
    void expectRefused(
        const fs::path& root,
        const char* message,
        std::string_view kind = "application",
        std::string_view edition = "developer")
    {
        const Result<fs::path> application = verifiedUpdateApplication(root, edition, 120, "1.2.3", kind);
        ASSERT_FALSE(application) << *application;
        EXPECT_EQ(application.error().domain, kUpdateErrorDomain);
        EXPECT_EQ(application.error().message, message);
    }
};

TEST_F(UpdateVerificationTest, AcceptsTheMakersApplication)
{
    const fs::path root = writeApplication("Verified/Corvane II.app");
    seal(root);
    const Result<fs::path> application = verifiedUpdateApplication(root, "developer", 120, "1.2.3", "application");
    ASSERT_TRUE(application) << application.error().message;
    EXPECT_EQ(*application, root);
}

TEST_F(UpdateVerificationTest, ProtocolAsFloatPasses)
{
    // A protocol of 1.0 is equal to 1 and is accepted, whereas the table further down expects true
    // to be refused.
    const fs::path root = writeApplication("Verified/Corvane II.app", R"({"flavor":"developer","protocol":1.0})");
    seal(root);
    EXPECT_TRUE(verifiedUpdateApplication(root, "developer", 120, "1.2.3", "application"));
}

TEST_F(UpdateVerificationTest, RefusesALinkBeforeAnySignatureTest)
{
    const fs::path root = writeApplication("Verified/Corvane II.app");
    seal(root);
    // The link points to its neighbour inside the bundle, so even an internal link is refused.
    // Adding it after sealing also breaks the signature; getting the link message shows that the
    // file scan runs first.
    fs::create_symlink("CorvaneII", root / "Contents/MacOS/Current");
    expectRefused(root, kUpdateLinkedFile);
}

TEST_F(UpdateVerificationTest, RefusesAFifo)
{
    const fs::path root = writeApplication("Verified/Corvane II.app");
    // The bundle is left unsealed, yet the expected message is the one for links, so the scan
    // comes before the signature test here too. Opening a FIFO for reading can block until a
    // writer appears, so it has to be recognised by its type.
    sandbox().makeFifo("Verified/Corvane II.app/Contents/Resources/pipe");
    expectRefused(root, kUpdateLinkedFile);
}

// Two messages are kept apart. A missing seal, a seal by another key and a file added after
// sealing all fail as signatures. An ad hoc seal gets past that test and is refused for its
// publisher.
TEST_F(UpdateVerificationTest, SignatureAndPublisher)
{
    const fs::path unsealed = writeApplication("a/Corvane II.app");
    expectRefused(unsealed, kUpdateSignatureFailed);

    const fs::path otherKey = writeApplication("b/Corvane II.app");
    seal(otherKey, "other-key.pem");
    expectRefused(otherKey, kUpdateSignatureFailed);

    const fs::path adHoc = writeApplication("c/Corvane II.app");
    seal(adHoc, "-");
    expectRefused(adHoc, kUpdatePublisherFailed);

    const fs::path changed = writeApplication("d/Corvane II.app");
    seal(changed);
    sandbox().writeFile("d/Corvane II.app/Contents/Resources/extra", "added after sealing");
    expectRefused(changed, kUpdateSignatureFailed);
}

TEST_F(UpdateVerificationTest, RefusesAnotherEditionOrBuild)
{
    struct Case {
        const char* label;
        std::string channel;
        std::string shortVersion;
        std::string edition;
    };
    // Every row differs from the accepted bundle in one respect. In the last row the bundle is the
    // ordinary developer one and the request asks for the consumer edition.
    const std::vector<Case> cases = {
        {"protocol 2", R"({"flavor":"developer","protocol":2})", "1.2.3", "developer"},
        {"protocol true", R"({"flavor":"developer","protocol":true})", "1.2.3", "developer"},
        {"other flavor", R"({"flavor":"consumer","protocol":1})", "1.2.3", "developer"},
        {"other version", R"({"flavor":"developer","protocol":1})", "1.2.4", "developer"},
        {"other edition", R"({"flavor":"developer","protocol":1})", "1.2.3", "consumer"},
    };
    int index = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // The index gives each case its own folder, so no files or seals carry over from the case
        // before.
        const fs::path root =
            writeApplication("case" + std::to_string(index++) + "/Corvane II.app", item.channel, item.shortVersion);
        // Sealing with the right key gets the bundle past the signature and publisher tests, so
        // the edition check is the one that answers.
        seal(root);
        expectRefused(root, kUpdateOtherEdition, "application", item.edition);
    }
}

// Covers the other kind of package, an installer application that carries the real application and
// a description of it in its payload folder.
class InstallerVerificationTest : public UpdateVerificationTest {
protected:
    fs::path writeInstaller(const std::string& preview)
    {
        const std::string root = "Verified/Install Corvane II Beta.app";
        sandbox().writeFile(
            root + "/Contents/Info.plist",
            plist(
                {{"CFBundleExecutable", "Installer"},
                 {"CFBundleIdentifier", "corvanesuite.beta-installer"},
                 {"CFBundleVersion", "120"}}));
        sandbox().writeScript(root + "/Contents/MacOS/Installer", "exit 0\n");
        sandbox().writeFile(root + "/Contents/Resources/Beta Payload/preview-information.json", preview);
        const fs::path inner = writeApplication(
            root + "/Contents/Resources/Beta Payload/Corvane II.app", R"({"flavor":"consumer","protocol":1})");
        // The inner application is sealed first because it lies within the outer bundle. Sealing
        // it afterwards would change files that the outer seal already covers.
        seal(inner);
        seal(sandbox().path(root));
        return sandbox().path(root);
    }
};

TEST_F(InstallerVerificationTest, AnswersTheApplicationInThePayload)
{
    const fs::path root = writeInstaller(R"({"flavor":"consumer","build":"120","upgrade_supported":true})");
    const Result<fs::path> application = verifiedUpdateApplication(root, "consumer", 120, "1.2.3", "installer");
    ASSERT_TRUE(application) << application.error().message;
    // The answer is the application inside the payload and not the installer that was passed in.
    EXPECT_EQ(*application, root / "Contents/Resources/Beta Payload/Corvane II.app");
}

TEST_F(InstallerVerificationTest, RefusesAPayloadDescriptionThatDoesNotMatch)
{
    // Differs from the accepted description just in the build, which is the number 120 here and
    // the string "120" there. The type has to match as well as the value.
    const fs::path root = writeInstaller(R"({"flavor":"consumer","build":120,"upgrade_supported":true})");
    expectRefused(root, kUpdateOtherEdition, "installer", "consumer");
}

} // namespace
} // namespace cvii::updater
