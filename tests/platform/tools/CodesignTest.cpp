// The signature tool run as a child process: sealing with the test key, what verification refuses, and the exact
// display lines that the application's publisher check reads.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "cvii/BuildSettings.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::test {
namespace {

namespace fs = std::filesystem;

// Drives the signature tool as a child process on small bundles built in a sandbox, and judges it
// by exit status and error stream. makeBundle writes an application with a nested framework and
// seals the inner bundle before the outer; the tests then alter the result, reseal it or write its
// seal files by hand, and run verify and display on it. A seal is two files in
// Contents/_CodeSignature: CodeResources, the manifest of the contents, and CodeSignature, which
// vouches for that manifest. Tests that build App.app more than once remove the old one first, as
// leftovers would be sealed into the next.
const fs::path kFixtures = CVII_SIGNING_FIXTURES;

// Works out the Authority value that display must print for the built-in key, from the key itself,
// so the expectation follows the build setting. The value is a fingerprint: the first 16 hex
// digits, or 8 bytes, of the key's SHA-256.
std::string trustedAuthority()
{
    const std::string hex = build::kSigningPublicKey;
    std::string raw;
    // Two hex digits make one byte: "0f" becomes the single byte 15. For 64 digits, i goes from 0
    // to 62 and raw ends with 32 bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // The digest is taken over the decoded bytes. Hashing the hex text instead would give another
    // fingerprint and the display test would fail.
    return "ed25519:" + sha256Hex(raw).substr(0, 16);
}

// Counts newline characters, so a last line without one is not counted. A result of 1 therefore
// also shows that the message was ended properly.
int lineCount(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class CodesignTest : public SandboxedTest {
protected:
    ToolResult codesign(const std::vector<std::string>& arguments) { return runBinary(CVII_CODESIGN_TOOL, arguments); }

    // Signs through the command line. A key of "-" is passed on as it is and asks for an ad-hoc
    // seal; other names are taken as files in the fixtures folder. The result is returned
    // unchecked, since several tests expect sealing to fail.
    ToolResult seal(
        const fs::path& bundle,
        const std::string& key,
        const std::string& identifier,
        const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments = {
            "--sign", key == "-" ? key : (kFixtures / key).string(), "--identifier", identifier};
        // Extra options such as --team go in before the bundle, which stays the last argument.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(bundle.string());
        return codesign(arguments);
    }

    // Status 0 with nothing printed means the bundle is intact and trusted; a refusal gives status
    // 1 and its reason on the error stream.
    ToolResult verify(const fs::path& bundle) { return codesign({"--verify", "--deep", "--strict", bundle.string()}); }
    // Reads the seal's details. They arrive in err, not in out, even on success.
    ToolResult display(const fs::path& bundle) { return codesign({"-d", "--verbose=2", bundle.string()}); }

    // "App.app" with an executable named by Info.plist, a resource, a link, an empty folder and a sealed nested
    // framework.
    fs::path makeBundle(const std::string& key = "test-key.pem")
    {
        // The plist holds the executable's name with an escaped ampersand. The tool must decode it
        // to "Corvane & Co" to find the script written next; taken literally, the name would match
        // no file and sealing would fail.
        sandbox().writeFile(
            "App.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>Corvane &amp; Co</string>\n</dict></plist>\n");
        sandbox().writeScript("App.app/Contents/MacOS/Corvane & Co", "exit 0\n");
        sandbox().writeFile("App.app/Contents/Resources/data.txt", "resource bytes");
        // The target is relative to the link's own folder, so the link stays inside the bundle and
        // can be sealed.
        sandbox().makeSymlink("App.app/Contents/Resources/current", "data.txt");
        // No file record mentions this folder, so its removal can be noticed only through a record
        // of the folder itself.
        sandbox().makeFolder("App.app/Contents/Resources/Empty");
        sandbox().writeFile("App.app/Contents/Frameworks/Kit.framework/Contents/MacOS/Kit", "kit code", 0755);
        const fs::path bundle = sandbox().path("App.app");
        // The inner bundle is sealed first because the outer seal covers the inner one: resealing
        // the framework later breaks the application's seal. EXPECT is used because ASSERT cannot
        // appear in a function that returns a value.
        EXPECT_EQ(seal(bundle / "Contents/Frameworks/Kit.framework", key, "corvanesuite.kit").status, 0);
        const ToolResult sealed = seal(bundle, key, "corvanesuite.mac");
        EXPECT_EQ(sealed.status, 0) << sealed.err;
        return bundle;
    }
};

TEST_F(CodesignTest, SealedBundleVerifiesAndDisplaysItsPublisher)
{
    const fs::path bundle = makeBundle();
    const ToolResult verified = verify(bundle);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    // The nested framework has a complete seal of its own and verifies without the application
    // around it.
    EXPECT_EQ(verify(bundle / "Contents/Frameworks/Kit.framework").status, 0);

    const ToolResult shown = display(bundle);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "");
    // The whole text is compared, so the order of the lines, their spelling and the absence of
    // others are all fixed. The team was not given when sealing; the tool fills in the built-in
    // one for this key.
    EXPECT_EQ(
        shown.err,
        "Executable=" + (bundle / "Contents/MacOS/Corvane & Co").string() +
            "\n"
            "Identifier=corvanesuite.mac\n"
            "Authority=" +
            trustedAuthority() + "\nTeamIdentifier=" + build::kTeamIdentifier + "\n");

    // Sealing again over an existing seal gives a seal that still verifies.
    ASSERT_EQ(seal(bundle, "test-key.pem", "corvanesuite.mac").status, 0);
    // The first seal's files were already in the bundle when the second was made. Had they been
    // taken for contents, replacing them would have broken the new seal.
    EXPECT_EQ(verify(bundle).status, 0);
}

// The update path end to end: a sealed bundle packed by another archiver (no links: the unpacker refuses them),
// unpacked by ditto, still verifies, so contents and modes came through exactly.
TEST_F(CodesignTest, SealSurvivesPackingAndUnpacking)
{
    const fs::path bundle = makeBundle();
    // Taking the link out breaks the seal that makeBundle made, so the bundle must be sealed again
    // before it is packed.
    fs::remove(bundle / "Contents/Resources/current");
    ASSERT_EQ(seal(bundle, "test-key.pem", "corvanesuite.mac").status, 0);
    const fs::path archive = sandbox().path("update.zip");
    // Folders are written as entries too, because the seal covers their modes and the empty ones.
    // Names are relative to the bundle's parent, so they start with "App.app/" and unpacking
    // recreates the bundle below the destination. The root folder gets no entry of its own.
    const std::string pack = R"(
import os, sys, zipfile, stat
root, out = sys.argv[1], sys.argv[2]
base = os.path.dirname(root)
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(folder, name)
            z.write(path, os.path.relpath(path, base))
)";
    ToolResult result = runBinary("/usr/bin/python3", {"-c", pack, bundle.string(), archive.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // This folder does not exist yet; the unpacker has to create it.
    const fs::path unpacked = sandbox().path("Verified");
    result = runBinary(CVII_DITTO_TOOL, {"-x", "-k", archive.string(), unpacked.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    result = verify(unpacked / "App.app");
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(CodesignTest, RefusesEveryChangeAfterSealing)
{
    // One alteration and the answer it must get. The change runs on a freshly sealed bundle, and
    // reason is a piece of the message, not the whole line.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* reason;
    };
    // The reasons are specific on purpose: a refusal for some other cause would hide that the
    // intended check no longer works. The first case keeps the length at 14 bytes, so comparing
    // sizes would not catch it.
    const std::vector<Case> cases = {
        {"changed file, same size",
         [](const fs::path& b) { std::ofstream(b / "Contents/Resources/data.txt") << "resource bytez"; },
         "modified: Contents/Resources/data.txt"},
        {"added file",
         [](const fs::path& b) { std::ofstream(b / "Contents/Resources/extra") << "x"; },
         "added: Contents/Resources/extra"},
        {"file added beside the seal",
         [](const fs::path& b) { std::ofstream(b / "Contents/_CodeSignature/more") << "x"; },
         "added: Contents/_CodeSignature/more"},
        {"removed file",
         [](const fs::path& b) { fs::remove(b / "Contents/Resources/data.txt"); },
         "missing: Contents/Resources/data.txt"},
        {"changed mode",
         [](const fs::path& b) {
             // The bytes stay as sealed, so only the recorded mode can give this away.
             fs::permissions(b / "Contents/Resources/data.txt", fs::perms::owner_exec, fs::perm_options::add);
         },
         "mode was changed: Contents/Resources/data.txt"},
        {"empty folder added",
         [](const fs::path& b) { fs::create_directory(b / "Contents/Resources/First Launch.zip"); },
         "a folder was added: Contents/Resources/First Launch.zip"},
        {"empty folder removed",
         [](const fs::path& b) { fs::remove(b / "Contents/Resources/Empty"); },
         "a sealed folder is missing: Contents/Resources/Empty"},
        {"folder's mode changed",
         [](const fs::path& b) {
             // No file or name changes here, which leaves the folder's own record as the only
             // evidence.
             fs::permissions(b / "Contents/Resources", fs::perms::others_write, fs::perm_options::add);
         },
         "a folder's mode was changed: Contents/Resources"},
        {"link retargeted",
         [](const fs::path& b) {
             // The old link must go first, as create_symlink fails on an existing name. The new
             // target is Contents/Info.plist, still inside the bundle, so the refusal is about the
             // changed target and not about a link that leads out.
             fs::remove(b / "Contents/Resources/current");
             fs::create_symlink("../Info.plist", b / "Contents/Resources/current");
         },
         "link was changed: Contents/Resources/current"},
        {"nested bundle's file changed",
         [](const fs::path& b) { std::ofstream(b / "Contents/Frameworks/Kit.framework/Contents/MacOS/Kit") << "evil"; },
         "nested bundle Contents/Frameworks/Kit.framework: a file was modified"},
        {"nested bundle resealed",
         [](const fs::path& b) {
             // After the ad-hoc reseal the framework is consistent in itself, so checking it alone
             // would find nothing wrong. Only the application's record of the nested seal shows
             // the exchange.
             std::ofstream(b / "Contents/Frameworks/Kit.framework/Contents/MacOS/Kit") << "evil";
             runBinary(
                 CVII_CODESIGN_TOOL,
                 {"--sign", "-", "--identifier", "x", (b / "Contents/Frameworks/Kit.framework").string()});
         },
         "nested bundle's seal was changed"},
        {"manifest edited",
         [](const fs::path& b) {
             const fs::path manifest = b / "Contents/_CodeSignature/CodeResources";
             std::string text = Sandbox::readFile(manifest);
             // The old and new identifiers are both 16 characters and the JSON stays well formed.
             // The manifest therefore still parses, and the signature over its exact bytes is what
             // fails.
             text.replace(text.find("corvanesuite.mac"), 16, "corvanesuite.max");
             fs::remove(manifest);
             std::ofstream(manifest) << text;
         },
         "signature is invalid"},
        {"manifest of the format that sealed no folders",
         [](const fs::path& b) {
             const fs::path manifest = b / "Contents/_CodeSignature/CodeResources";
             std::string text = Sandbox::readFile(manifest);
             // Replaces the 10 characters of "format":2, quotes included. The edit also breaks the
             // signature, so the expected reason shows that an old format is reported ahead of an
             // invalid signature.
             text.replace(text.find("\"format\":2"), 10, "\"format\":1");
             fs::remove(manifest);
             std::ofstream(manifest) << text;
         },
         "older format"},
        {"manifest unparsable",
         [](const fs::path& b) {
             fs::remove(b / "Contents/_CodeSignature/CodeResources");
             // The object is never closed. The expected answer is the parse failure, not the older
             // format that the readable beginning names.
             std::ofstream(b / "Contents/_CodeSignature/CodeResources") << "{\"format\":1,";
         },
         "does not parse"},
        {"signature removed",
         [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/CodeSignature"); },
         "signature is missing"},
        {"special file added",
         [](const fs::path& b) { ASSERT_EQ(mkfifo((b / "Contents/Resources/pipe").c_str(), 0644), 0); },
         "special file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path bundle = makeBundle();
        // Shows that the bundle was good beforehand, so the refusal below can only come from the
        // change.
        ASSERT_EQ(verify(bundle).status, 0);
        c.change(bundle);
        const ToolResult result = verify(bundle);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        // One fault must give one line, even where the message comes from inside a nested bundle.
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
        // Without this, an added file or a pipe would still be there when the next case seals its
        // bundle.
        fs::remove_all(bundle);
    }
}

TEST_F(CodesignTest, RefusesAnotherSignerOrTeam)
{
    // Sealed by a key that is not the built-in one: neither verification nor the display accepts it.
    fs::path bundle = makeBundle("other-key.pem");
    // Sealing with this key succeeded in makeBundle; who signed is judged only when the seal is
    // read.
    ToolResult result = verify(bundle);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not signed by a trusted authority"), std::string::npos) << result.err;
    result = display(bundle);
    EXPECT_EQ(result.status, 1);
    // Not even a partial display may contain a team line, since that is the line the publisher
    // check reads.
    EXPECT_EQ(result.err.find("TeamIdentifier="), std::string::npos) << result.err;
    fs::remove_all(bundle);

    // The trusted key, but another team: verification refuses, and the display names the other team, so the
    // publisher check cannot match either.
    bundle = makeBundle();
    // Replaces only the application's seal; the framework inside keeps the built-in team.
    ASSERT_EQ(seal(bundle, "test-key.pem", "corvanesuite.mac", {"--team", "ZZZZ99ZZZZ"}).status, 0);
    result = verify(bundle);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("team identifier"), std::string::npos) << result.err;
    result = display(bundle);
    // Display succeeds where verification failed: the signer is trusted and the signature holds,
    // and display does not judge the team.
    EXPECT_EQ(result.status, 0);
    // The newlines at both ends make this match a complete line, not a fragment of another value.
    EXPECT_NE(result.err.find("\nTeamIdentifier=ZZZZ99ZZZZ\n"), std::string::npos) << result.err;

    // A changed copy sealed by another key, whose signature file claims the trusted key: the signature fails.
    const fs::path other = sandbox().makeFolder("Other.app");
    // Other.app already exists, so the contents are copied straight into it. Links are copied as
    // links; otherwise "current" would turn into a regular file.
    fs::copy(bundle, other, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The change comes before sealing, so the digests in the new manifest are right and only the
    // signer is wrong.
    std::ofstream(other / "Contents/Resources/data.txt") << "planted";
    const ToolResult otherSeal = seal(other, "other-key.pem", "corvanesuite.mac");
    ASSERT_EQ(otherSeal.status, 0) << otherSeal.err;
    std::string signature = Sandbox::readFile(other / "Contents/_CodeSignature/CodeSignature");
    // The searched text is 13 characters long, so this is the position of the first hex digit of
    // the key.
    const std::size_t key = signature.find("\"publicKey\":\"") + 13;
    // A 32-byte key takes 64 hex digits, so exactly the old key is overwritten and the rest of the
    // file stays as it was.
    signature.replace(key, 64, build::kSigningPublicKey);
    fs::remove(other / "Contents/_CodeSignature/CodeSignature");
    std::ofstream(other / "Contents/_CodeSignature/CodeSignature") << signature;
    result = verify(other);
    EXPECT_EQ(result.status, 1);
    // The claimed key passes the trust check, but the signature was made with another private key
    // and does not match it. The message therefore differs from the one for an unknown signer.
    EXPECT_NE(result.err.find("signature is invalid"), std::string::npos) << result.err;
}

TEST_F(CodesignTest, AdhocSealChecksIntegrityButNamesNoTeam)
{
    sandbox().writeScript("Plain.app/Contents/MacOS/Plain", "exit 0\n"); // no Info.plist: named after the bundle
    const fs::path bundle = sandbox().path("Plain.app");
    ASSERT_EQ(seal(bundle, "-", "corvanesuite.plain").status, 0);
    EXPECT_EQ(verify(bundle).status, 0);
    const ToolResult shown = display(bundle);
    EXPECT_EQ(shown.status, 0);
    // An ad-hoc seal has a Signature line in place of Authority, and its team reads "not set".
    EXPECT_EQ(
        shown.err,
        "Executable=" + (bundle / "Contents/MacOS/Plain").string() +
            "\nIdentifier=corvanesuite.plain\nSignature=adhoc\nTeamIdentifier=not set\n");

    // Appending keeps the earlier bytes and the mode, so this is a pure change of content.
    std::ofstream(bundle / "Contents/MacOS/Plain", std::ios::app) << "echo changed\n";
    EXPECT_EQ(verify(bundle).status, 1);
    // A team may not be claimed without a signing key, even when it is the built-in one.
    EXPECT_EQ(seal(bundle, "-", "x", {"--team", build::kTeamIdentifier}).status, 1);
}

// An ad-hoc seal is something anyone can make; it must not be able to forge the display's team line.
TEST_F(CodesignTest, NoSealCanForgeADisplayLine)
{
    // The leading newline is the point: printed unchecked after "Executable=.../App" or
    // "Identifier=corvanesuite.mac", the rest would stand as a line of its own and read like the
    // real team line.
    const std::string forged = std::string("\nTeamIdentifier=") + build::kTeamIdentifier;
    sandbox().writeFile(
        "App.app/Contents/Info.plist",
        "<plist><dict><key>CFBundleExecutable</key><string>App" + forged + "</string></dict></plist>");
    // The file exists under the odd name, so sealing cannot be refused merely because the
    // executable is missing.
    sandbox().writeScript("App.app/Contents/MacOS/App" + forged, "exit 0\n");
    const fs::path bundle = sandbox().path("App.app");
    EXPECT_EQ(seal(bundle, "-", "corvanesuite.mac").status, 1);
    EXPECT_EQ(seal(bundle, "-", "corvanesuite.mac" + forged).status, 1);

    // Seals written by hand, their ad-hoc digests right.
    fs::remove_all(bundle);
    // With no Info.plist the executable is App, after the bundle, and the manifest records
    // Contents/MacOS/App, the text replaced below.
    sandbox().writeScript("App.app/Contents/MacOS/App", "exit 0\n");
    // A genuine seal supplies the manifest that the loop then edits.
    ASSERT_EQ(seal(bundle, "-", "corvanesuite.mac").status, 0);
    const fs::path manifestPath = bundle / "Contents/_CodeSignature/CodeResources";
    const std::string original = Sandbox::readFile(manifestPath);
    // The doubled backslash puts the two characters \n into the JSON text. The manifest stays
    // valid JSON, and a real newline appears only once the value is decoded, so a check on the raw
    // text would miss it.
    for (const auto& [what, from, to] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"identifier",
              "\"identifier\":\"corvanesuite.mac\"",
              "\"identifier\":\"corvanesuite.mac\\nTeamIdentifier=" + std::string(build::kTeamIdentifier) + "\""},
             {"executable",
              "\"executable\":\"Contents/MacOS/App\"",
              "\"executable\":\"Contents/MacOS/App\\nTeamIdentifier=" + std::string(build::kTeamIdentifier) + "\""},
         }) {
        SCOPED_TRACE(what);
        // Starts from the genuine manifest again, so the second round tests the executable alone.
        std::string manifest = original;
        // Makes sure the edit really happens; a changed manifest layout would otherwise leave
        // nothing to replace.
        ASSERT_NE(manifest.find(from), std::string::npos);
        manifest.replace(manifest.find(from), from.size(), to);
        fs::remove(manifestPath);
        std::ofstream(manifestPath) << manifest;
        fs::remove(bundle / "Contents/_CodeSignature/CodeSignature");
        // An ad-hoc signature is only the manifest's SHA-256, so one written here matches the
        // edited text. The refusal has to come from the values themselves.
        std::ofstream(bundle / "Contents/_CodeSignature/CodeSignature")
            << "{\"format\":1,\"kind\":\"adhoc\",\"sha256\":\"" << sha256Hex(manifest) << "\"}\n";
        const ToolResult shown = display(bundle);
        EXPECT_EQ(shown.status, 1);
        // The leading newline limits the search to the start of a line; an error that quotes the
        // value within its own line would be acceptable.
        EXPECT_EQ(shown.err.find("\nTeamIdentifier=" + std::string(build::kTeamIdentifier)), std::string::npos)
            << shown.err;
        EXPECT_EQ(verify(bundle).status, 1);
    }
}

TEST_F(CodesignTest, RefusesUnsealedAndUnsealableBundles)
{
    sandbox().writeScript("App.app/Contents/MacOS/App", "exit 0\n");
    const fs::path bundle = sandbox().path("App.app");
    // Both commands must give the same exact line for a bundle that was never sealed.
    for (const ToolResult& result : {verify(bundle), display(bundle)}) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, bundle.string() + ": code object is not signed at all\n");
    }

    // A link that leads out of the bundle cannot be sealed; nor can a bundle without its executable.
    sandbox().makeSymlink("App.app/Contents/Resources/escape", "../../../outside");
    // From Contents/Resources, three steps up end in the folder that holds App.app. Nothing named
    // "outside" exists there; what counts is where the link leads.
    ToolResult result = seal(bundle, "test-key.pem", "corvanesuite.mac");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("leads outside the bundle"), std::string::npos) << result.err;
    // The link is taken away so that the next refusal can only be about the executable.
    fs::remove(bundle / "Contents/Resources/escape");
    fs::remove(bundle / "Contents/MacOS/App");
    result = seal(bundle, "test-key.pem", "corvanesuite.mac");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("main executable is missing"), std::string::npos) << result.err;
    EXPECT_EQ(codesign({"--verify", bundle.string(), bundle.string()}).status, 1);
}

} // namespace
} // namespace cvii::test
