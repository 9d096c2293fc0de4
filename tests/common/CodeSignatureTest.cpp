// Signature checks through the built signature tool on bundles sealed with the committed test keys, and through
// small fake tools where the tool's own answers have to be chosen.
#include "common/CodeSignature.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cvii/BuildSettings.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture for checks that run against either the real tool or a scripted one. Tests on real seals
// call makeBundle first and seal second, because the seal covers the files as they stand at that
// moment. Both kinds of tool work inside the same sandbox.
class CodeSignatureTest : public test::SandboxedTest {
protected:
    // "App.app" with an executable that its Info.plist names and one resource; not sealed.
    fs::path makeBundle()
    {
        // CFBundleExecutable says "App", so the script written next has to sit at
        // Contents/MacOS/App under that very name for the two to agree.
        sandbox().writeFile(
            "App.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>App</string>\n</dict></plist>\n");
        sandbox().writeScript("App.app/Contents/MacOS/App", "exit 0\n");
        sandbox().writeFile("App.app/Contents/Resources/data.txt", "data\n");
        return sandbox().path("App.app");
    }

    // Seals `bundle` with a key file of the fixtures, or "-" for an ad-hoc seal.
    static void seal(const fs::path& bundle, const std::string& key)
    {
        // "-" is codesign's own spelling for an ad-hoc identity and goes through untouched; any
        // other key is taken as a file name below the fixtures folder.
        const std::string keyArgument = key == "-" ? key : (fs::path(CVII_SIGNING_FIXTURES) / key).string();
        const test::ToolResult sealed = test::runBinary(
            CVII_CODESIGN_TOOL, {"--sign", keyArgument, "--identifier", "corvanesuite.mac", bundle.string()});
        // A fatal assertion leaves only this helper. The calling test is marked as failed but runs
        // on with an unsealed bundle, so later failures there may just follow from this one.
        ASSERT_EQ(sealed.status, 0) << sealed.err;
    }

    static SignatureTool realTool() { return {CVII_CODESIGN_TOOL, std::nullopt}; }

    // A fake signature tool: notes each run's arguments in "runs.log", then runs `body`.
    SignatureTool fakeTool(const std::string& body)
    {
        // The log line is appended before the body runs, so a body that exits early is still
        // recorded. "$*" joins the arguments with single spaces, giving one line per run.
        const fs::path tool = sandbox().writeScript(
            "fake-codesign", "printf '%s\\n' \"$*\" >> '" + sandbox().path("runs.log").string() + "'\n" + body);
        return {tool, std::nullopt};
    }
    std::string runs()
    {
        // No log means that the tool never ran, which reads as an empty string instead of a
        // failure to open the file.
        return fs::exists(sandbox().path("runs.log")) ? test::Sandbox::readFile(sandbox().path("runs.log")) : "";
    }
};

TEST_F(CodeSignatureTest, SealedBundleIsIntactAndTheMakers)
{
    const fs::path bundle = makeBundle();
    seal(bundle, "test-key.pem");

    // The fallback in value_or is the opposite of the expected answer throughout these tests, so a
    // check that could not be carried out fails the expectation instead of passing for a real
    // answer.
    EXPECT_EQ(isSignatureIntact(realTool(), bundle).value_or(false), true);
    EXPECT_EQ(isSignedByTeam(realTool(), bundle, build::kTeamIdentifier).value_or(false), true);
    EXPECT_EQ(isSignedByTeam(realTool(), bundle, "ZZZZZZZZZZ").value_or(true), false);
}

TEST_F(CodeSignatureTest, ChangedUnsealedOrForeignBundlesAreNotIntact)
{
    const fs::path changed = makeBundle();
    seal(changed, "test-key.pem");
    // Rewriting a resource after sealing leaves the seal in place but makes the content differ
    // from what it recorded.
    sandbox().writeFile("App.app/Contents/Resources/data.txt", "changed\n");
    EXPECT_EQ(isSignatureIntact(realTool(), changed).value_or(true), false);
    EXPECT_EQ(isSignedByTeam(realTool(), changed, build::kTeamIdentifier).value_or(true), false);

    // The second bundle uses the same path, so the old tree has to go first; otherwise the earlier
    // seal would still lie inside the "unsealed" one.
    fs::remove_all(changed);
    const fs::path unsealed = makeBundle();
    EXPECT_EQ(isSignatureIntact(realTool(), unsealed).value_or(true), false);

    // Sealing succeeds with this key too, so the refusal below comes from who sealed the bundle
    // and not from a missing or broken seal.
    seal(unsealed, "other-key.pem");
    EXPECT_EQ(isSignatureIntact(realTool(), unsealed).value_or(true), false);
}

TEST_F(CodeSignatureTest, AdHocSealIsIntactButNamesNoTeam)
{
    const fs::path bundle = makeBundle();
    seal(bundle, "-");

    EXPECT_EQ(isSignatureIntact(realTool(), bundle).value_or(false), true);
    // Runs the display step directly to see the tool's text. display.error() is the reason the
    // tool could not be run, while display->error is what the tool printed on its error stream.
    const auto display = runSignatureCheck(realTool(), SignatureCheck::Display, bundle);
    ASSERT_TRUE(display) << display.error().message;
    EXPECT_EQ(display->status(), 0);
    EXPECT_NE(display->error.find("TeamIdentifier=not set"), std::string::npos) << display->error;
    EXPECT_EQ(isSignedByTeam(realTool(), bundle, build::kTeamIdentifier).value_or(true), false);
}

TEST_F(CodeSignatureTest, ChecksRunWithTheirFixedArguments)
{
    // The echo is the script's last command, so both runs end with status 0 and both print the
    // team line.
    const SignatureTool tool = fakeTool("echo 'TeamIdentifier=ABCDE12345' >&2\n");
    // The bundle need not exist, since the fake never looks at it. The space in its name shows
    // that the path reaches the tool unescaped and without added quotes.
    const fs::path bundle = sandbox().path("Some App.app");

    EXPECT_EQ(isSignedByTeam(tool, bundle, "ABCDE12345").value_or(false), true);
    // Two lines in this order pin the sequence: verification first, then the display that supplies
    // the team.
    EXPECT_EQ(runs(), "--verify --deep --strict " + bundle.string() + "\n-d --verbose=2 " + bundle.string() + "\n");
}

TEST_F(CodeSignatureTest, FailedVerificationSkipsTheDisplay)
{
    const SignatureTool tool = fakeTool("echo 'TeamIdentifier=ABCDE12345' >&2\nexit 1\n");

    EXPECT_EQ(isSignedByTeam(tool, sandbox().path("App.app"), "ABCDE12345").value_or(true), false);
    // A single logged run proves that the display was never asked for, although the fake would
    // have printed the matching team.
    EXPECT_EQ(runs(), "--verify --deep --strict " + sandbox().path("App.app").string() + "\n");
}

TEST_F(CodeSignatureTest, DisplayThatFailsDoesNotCountEvenWithTheTeamLine)
{
    // Passes the verification, fails the display while printing the right line.
    const SignatureTool tool = fakeTool("[ \"$1\" = -d ] || exit 0\necho 'TeamIdentifier=ABCDE12345' >&2\nexit 3\n");

    // The first run has --verify as its first argument and leaves with 0; the second has -d,
    // prints the team and ends with 3. The status must therefore be looked at before the text.
    EXPECT_EQ(isSignedByTeam(tool, sandbox().path("App.app"), "ABCDE12345").value_or(true), false);
}

TEST_F(CodeSignatureTest, ToolEndedBySignalOrTimeLimitIsNotAPass)
{
    // The script kills its own shell, so there is no ordinary exit status to compare with 0.
    EXPECT_EQ(isSignatureIntact(fakeTool("kill -KILL $$\n"), sandbox().path("App.app")).value_or(true), false);

    // exec puts sleep in the shell's place, so ending the tool's process ends the sleep itself and
    // leaves no child running for the rest of the 30 seconds.
    SignatureTool slow = fakeTool("exec sleep 30\n");
    slow.timeLimit = 200ms;
    // Running out of time is an outcome with a flag, not an error: the tool did start.
    const auto outcome = runSignatureCheck(slow, SignatureCheck::Verify, sandbox().path("App.app"));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->timedOut);
    EXPECT_EQ(isSignatureIntact(slow, sandbox().path("App.app")).value_or(true), false);
}

TEST_F(CodeSignatureTest, ToolThatCannotStartIsAnError)
{
    // The folder "no" is never created, so the start itself fails with ENOENT.
    const SignatureTool missing{sandbox().path("no/codesign"), std::nullopt};

    const auto intact = isSignatureIntact(missing, sandbox().path("App.app"));
    ASSERT_FALSE(intact);
    EXPECT_EQ(intact.error().domain, "POSIX");
    EXPECT_EQ(intact.error().code, ENOENT);
    // This tests the result object, not a bool inside it: the start failure must come through as
    // an error and not turn into "not signed by this team".
    EXPECT_FALSE(isSignedByTeam(missing, sandbox().path("App.app"), "ABCDE12345"));
}

TEST(NamesSigningTeam, MatchesOnlyTheWholeTrimmedLine)
{
    struct Case {
        const char* text;
        bool matches;
    };
    // The expected team has ten characters, so the entries with eleven and nine catch prefix
    // matching in either direction. The "Authority=" and "X " entries catch a search that accepts
    // the text in the middle of a line.
    const std::vector<Case> cases = {
        {"Identifier=x\nTeamIdentifier=ABCDE12345\n", true},
        {"TeamIdentifier=ABCDE12345", true},
        {" \tTeamIdentifier=ABCDE12345\t \nOther=1", true},
        {"\n\n\nTeamIdentifier=ABCDE12345\n\n", true},
        {"TeamIdentifier=ABCDE12345\r\n", true}, // the pair is trimmed with the rest of the line
        {"Identifier=x\r\nTeamIdentifier=ABCDE12345", false}, // CR LF splits nothing: one longer line
        {"TeamIdentifier=abcde12345", false},
        {"teamidentifier=ABCDE12345", false},
        {"TeamIdentifier=ABCDE123456", false},
        {"TeamIdentifier=ABCDE1234", false},
        {"TeamIdentifier = ABCDE12345", false},
        {"X TeamIdentifier=ABCDE12345", false},
        {"Authority=TeamIdentifier=ABCDE12345", false},
        {"TeamIdentifier=not set", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(namesSigningTeam(c.text, "ABCDE12345"), c.matches);
    }
    // An empty team matches nothing, even though the line would equal "TeamIdentifier=" plus the
    // empty string.
    EXPECT_FALSE(namesSigningTeam("TeamIdentifier=\n", ""));
}

} // namespace
} // namespace cvii
