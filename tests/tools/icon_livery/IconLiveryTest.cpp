// icon_livery run as the built binary against fixture applications sealed by the signature tool: every mode,
// sentence and status, and the icons read back.
#include "tools/icon_livery/IconLivery.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "cvii/BuildSettings.h"
#include "platform/finder/FinderAttributes.h"
#include "platform/finder/WorkspaceIcon.h"
#include "tests/platform/finder/IconFixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tools/icon_livery/Themes.h"

namespace cvii::icon_livery {
namespace {

namespace fs = std::filesystem;
namespace finder = platform::finder;
using test::Sandbox;
using test::ToolResult;

const fs::path kBinary = CVII_ICON_LIVERY_BIN;
const fs::path kBuiltThemeIcons = kBinary.parent_path() / "theme-icons";
const fs::path kSigningFixtures = CVII_SIGNING_FIXTURES;

// Whole sentences with their line break, compared against a complete stream. The first two belong
// on standard output with status 0, the other four on standard error with status 1.
constexpr const char* kUpdated = "App icon updated.\n";
constexpr const char* kProtected = "Protected signed app icon.\n";
constexpr const char* kUnavailable = "The themed app icon is unavailable.\n";
constexpr const char* kOccupied = "A different item already occupies the Desktop shortcut name.\n";
constexpr const char* kNotSet = "Finder could not set the app icon.\n";
constexpr const char* kUnknown = "Unknown theme\n";

// How a fixture bundle is sealed: not at all, ad hoc without a signer, or with one of two key
// files. The tests expect both keys to count as an identity and to protect the icon.
enum class Signing {
    None,
    AdHoc,
    Identity,
    UntrustedIdentity,
};

// Gives each test a home folder of its own in the sandbox, with the places where the tool looks
// for the application and its Desktop shortcut. A test builds a bundle with makeApp, puts a
// shortcut in place if it needs one, runs the tool with livery, then reads the result from disk
// with expectThemed or expectUntouched.
class IconLiveryTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        home_ = sandbox().makeFolder("home");
        app_ = home_ / "Applications/Corvane II.app";
        shortcut_ = home_ / "Desktop/Corvane II";
        // Only the Desktop folder is made here. Neither application nor shortcut exists until a
        // test creates it, which the test for a missing application relies on.
        fs::create_directories(shortcut_.parent_path());
    }

    // Runs the built tool with HOME in the sandbox. `programName` is its argument 0 (the built binary's path when
    // absent), which tells it where its theme-icons are.
    ToolResult livery(
        const std::vector<std::string>& arguments,
        const std::optional<std::string>& programName = std::nullopt,
        const std::optional<fs::path>& folder = std::nullopt)
    {
        ProcessSpec spec;
        spec.executable = kBinary;
        // This changes only what the tool sees as argument 0; the program that runs is still
        // kBinary.
        spec.programName = programName;
        spec.arguments = arguments;
        // HOME is taken from home_ at each call, so a test can move the home folder between two
        // runs.
        spec.environment = test::withSanitizerEnvironment(
            {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC", "HOME=" + home_.string()});
        spec.workingDirectory = folder;
        spec.output = {ProcessOutput::Kind::Capture, 1 << 16, -1};
        spec.error = {ProcessOutput::Kind::Capture, 1 << 16, -1};
        spec.timeLimit = std::chrono::seconds(120);
        const Result<ProcessOutcome> outcome = runProcess(spec);
        // googletest builds the message only when the check fails, so error() is not asked of a
        // successful outcome.
        EXPECT_TRUE(outcome) << outcome.error().message;
        if (!outcome) {
            return {};
        }
        return {outcome->status(), outcome->output, outcome->error};
    }

    static ToolResult codesign(const std::vector<std::string>& arguments)
    {
        return test::runBinary(CVII_CODESIGN_TOOL, arguments);
    }

    // An application bundle at `bundle` whose executable is named after it, sealed as `signing` says.
    fs::path makeApp(const fs::path& bundle, Signing signing)
    {
        const std::string name = bundle.stem().string();
        const fs::path executable = bundle / "Contents/MacOS" / name;
        fs::create_directories(executable.parent_path());
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before the bundle is sealed.
        std::ofstream(executable) << "#!/bin/sh\nexit 0\n";
        fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        std::ofstream(bundle / "Contents/Resources.txt") << "resources";
        std::string key;
        // An unsigned bundle returns before the signature tool is called. "-" asks for an ad hoc
        // signature; the other keys are files.
        switch (signing) {
        case Signing::None:
            return bundle;
        case Signing::AdHoc:
            key = "-";
            break;
        case Signing::Identity:
            key = (kSigningFixtures / "test-key.pem").string();
            break;
        case Signing::UntrustedIdentity:
            key = (kSigningFixtures / "other-key.pem").string();
            break;
        }
        const ToolResult sealed = codesign({"--sign", key, "--identifier", "corvanesuite.mac", bundle.string()});
        EXPECT_EQ(sealed.status, 0) << sealed.err;
        return bundle;
    }

    // A folder standing in for the tool's own, holding "theme-icons" with the given built pictures (and `extra`
    // files); answers the argument 0 that puts the tool there.
    std::string toolFolderWith(
        const std::vector<std::string>& themes, const std::string& extraName = {}, const std::string& extraBytes = {})
    {
        // Call this once per test for a given theme: copy_file without an overwrite option throws
        // when the picture is already there.
        const fs::path icons = sandbox().makeFolder("tool/theme-icons");
        for (const std::string& theme : themes) {
            fs::copy_file(kBuiltThemeIcons / (theme + ".png"), icons / (theme + ".png"));
        }
        if (!extraName.empty()) {
            sandbox().writeFile("tool/theme-icons/" + extraName, extraBytes);
        }
        // Nothing is created at this path; the tool only derives its theme-icons folder from it.
        return sandbox().path("tool/icon_livery").string();
    }

    // The icon the tool sets for `theme`, as the built theme picture makes it.
    static std::string iconFor(const std::string& theme)
    {
        // The built picture is brought to kIconSide and encoded again, because the icon file is
        // compared byte for byte with that result, not with the built file itself.
        const Result<finder::IconImage> image =
            finder::loadIconImageToFit(kBuiltThemeIcons / (theme + ".png"), finder::kIconSide);
        EXPECT_TRUE(image) << theme;
        return finder::iconPng(image.value_or(finder::IconImage{})).value_or("?");
    }

    // A themed bundle shows it in three places that must agree: the icon file holds the PNG, the
    // resource fork of that file holds a record built from the same PNG, and the bundle itself
    // carries the custom-icon flag. The carriage return is part of the file's name.
    void expectThemed(const std::string& theme)
    {
        const fs::path iconFile = app_ / "Icon\r";
        // symlink_status does not follow links, so a link at this name would fail. ASSERT leaves
        // only this helper; the calling test goes on.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(iconFile)));
        const std::string png = Sandbox::readFile(iconFile);
        EXPECT_EQ(png, iconFor(theme)) << theme;
        EXPECT_EQ(
            finder::readAttribute(iconFile, finder::kResourceForkAttribute).value_or(""), finder::iconRecord(png));
        EXPECT_EQ(icon_fixtures::customIconFlag(app_), true);
    }

    // Neither half of the change may be there: no entry at the icon name, not even a dangling
    // link, and no Finder attribute on the bundle.
    void expectUntouched()
    {
        EXPECT_FALSE(fs::exists(fs::symlink_status(app_ / "Icon\r")));
        // ENODATA means that the bundle exists and lacks the attribute; reading from a missing
        // bundle would give another error, so that case is passed over.
        if (fs::exists(app_)) {
            EXPECT_EQ(finder::readAttribute(app_, finder::kFinderInfoAttribute).error().code, ENODATA);
        }
    }

    // SetUp derives app_ and shortcut_ from home_ once; assigning home_ later changes the tool's
    // HOME but does not move the other two.
    fs::path home_;
    fs::path app_;
    fs::path shortcut_;
};

// The tool asks the signature tool at its build-setting path: builds with test seams point it at the one they
// build, which seals the fixtures here. A release build asks the installed one, which these fixtures are not for.
class SignedIconLiveryTest : public IconLiveryTest {
protected:
    void SetUp() override
    {
        // The string_view makes this a comparison of text instead of two pointers. A skip in SetUp
        // also keeps the test body from running.
        if (std::string_view(build::kCodesignPath) != CVII_CODESIGN_TOOL) {
            GTEST_SKIP() << "the signature tool the tool asks is " << build::kCodesignPath
                         << ", not the one built here";
        }
        IconLiveryTest::SetUp();
    }
};

TEST_F(IconLiveryTest, ValidateAndThemeNamesFollowTheCommandLineRules)
{
    // Only the first name after --validate counts, and a missing one means sand-wash. Names must
    // match exactly, case included. --check-signature-policy needs exactly one path; with none or
    // two it ends as an unknown theme.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--validate"}, 0, "Known theme: sand-wash\n", ""},
        {{"--validate", "rose-wash"}, 0, "Known theme: rose-wash\n", ""},
        {{"--validate", "plum-wash", "ignored", "too"}, 0, "Known theme: plum-wash\n", ""},
        {{"--validate", "SAND-WASH"}, 1, "", kUnknown},
        {{"--validate", "Sand-wash"}, 1, "", kUnknown},
        {{"--validate", ""}, 1, "", kUnknown},
        {{"--validate", "sand-wash.png"}, 1, "", kUnknown},
        {{"--validate", "--validate"}, 1, "", kUnknown},
        {{"--check-signature-policy"}, 1, "", kUnknown},
        {{"--check-signature-policy", "a", "b"}, 1, "", kUnknown},
        {{"lavender-wash"}, 1, "", kUnknown},
        {{"SAND-WASH", "sand-wash"}, 1, "", kUnknown},
        {{"../sand-wash"}, 1, "", kUnknown},
    };
    for (const auto& c : cases) {
        const ToolResult result = livery(c.arguments);
        const std::string shown = c.arguments.empty() ? "" : c.arguments.front() + " ...";
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, c.err) << shown;
    }
    for (const std::string_view theme : kThemeNames) {
        const ToolResult result = livery({"--validate", std::string(theme)});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Known theme: " + std::string(theme) + "\n");
    }
    // Validation looks at no file and applies nothing, even with an application installed.
    makeApp(app_, Signing::None);
    EXPECT_EQ(livery({"--validate", "mint-wash"}, sandbox().path("nowhere/icon_livery").string()).status, 0);
    expectUntouched();
}

TEST_F(IconLiveryTest, AnAnswerThatCannotBeWrittenIsAFailure)
{
    const std::vector<std::string> env = {"HOME=" + home_.string()};
    for (const auto output : {test::UnwritableOutput::FullDisk, test::UnwritableOutput::ClosedPipe}) {
        SCOPED_TRACE(static_cast<int>(output));
        // This request and the policy one below answer with status 0 when their output can be
        // written, so status 1 here comes from the failed write alone. Standard error stays empty.
        const ToolResult known = test::runBinaryWithUnwritableOutput(kBinary, {"--validate", "rose-wash"}, output, env);
        EXPECT_EQ(known.status, 1);
        EXPECT_EQ(known.err, "");
        const ToolResult policy = test::runBinaryWithUnwritableOutput(
            kBinary, {"--check-signature-policy", sandbox().path("missing.app").string()}, output, env);
        EXPECT_EQ(policy.status, 1);
        EXPECT_EQ(policy.err, "");
        // A refusal says so on standard error, as ever.
        const ToolResult unknown =
            test::runBinaryWithUnwritableOutput(kBinary, {"--validate", "lavender"}, output, env);
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err, kUnknown);
    }
}

// Only a bundle that is plainly unsigned or ad hoc signed may be changed; an identity, a damaged
// signature, a missing path or something that is no application all count as protected. The answer
// goes to standard output with status 0 either way.
TEST_F(SignedIconLiveryTest, SignaturePolicyFollowsTheSignersIdentity)
{
    const fs::path apps = sandbox().makeFolder("apps");
    makeApp(apps / "Unsigned.app", Signing::None);
    makeApp(apps / "AdHoc.app", Signing::AdHoc);
    makeApp(apps / "Identity.app", Signing::Identity);
    makeApp(apps / "Untrusted.app", Signing::UntrustedIdentity);
    // A later change to a file does not change who signed it.
    makeApp(apps / "Changed.app", Signing::Identity);
    std::ofstream(apps / "Changed.app/Contents/Resources.txt", std::ios::app) << "changed";
    makeApp(apps / "Damaged.app", Signing::AdHoc);
    // Intact, this ad hoc bundle would be customizable like AdHoc.app; without its signature file
    // the answer must turn to protected instead of passing for unsigned.
    fs::remove(apps / "Damaged.app/Contents/_CodeSignature/CodeSignature");
    makeApp(apps / "-x.app", Signing::AdHoc);
    makeApp(apps / "-u.app", Signing::None);
    makeApp(apps / "--verify.app", Signing::Identity);
    sandbox().writeFile("apps/notes.txt", "not an application");
    sandbox().makeFolder("apps/Plain folder");
    sandbox().makeSymlink("apps/Link.app", apps / "AdHoc.app");

    const struct {
        std::string path;
        const char* answer;
    } cases[] = {
        {(apps / "Missing.app").string(), "protected"},
        {(apps / "Unsigned.app").string(), "customizable"},
        {(apps / "AdHoc.app").string(), "customizable"},
        {(apps / "Identity.app").string(), "protected"},
        {(apps / "Untrusted.app").string(), "protected"},
        {(apps / "Changed.app").string(), "protected"},
        {(apps / "Damaged.app").string(), "protected"},
        {(apps / "notes.txt").string(), "protected"},
        {(apps / "Plain folder").string(), "protected"},
        {(apps / "Link.app").string(), "customizable"},
        // Relative to the working folder; a name that starts with "-" is never read as an option.
        {"AdHoc.app", "customizable"},
        {"Identity.app", "protected"},
        {"-x.app", "customizable"},
        {"-u.app", "customizable"},
        {"--verify.app", "protected"},
        {"./Missing.app", "protected"},
        {"", "protected"},
    };
    for (const auto& c : cases) {
        const ToolResult result = livery({"--check-signature-policy", c.path}, std::nullopt, apps);
        EXPECT_EQ(result.status, 0) << c.path;
        EXPECT_EQ(result.out, std::string(c.answer) + "\n") << c.path;
        EXPECT_EQ(result.err, "") << c.path;
    }
    EXPECT_FALSE(preservesAppSignature(apps / "AdHoc.app"));
    EXPECT_TRUE(preservesAppSignature(apps / "Identity.app"));
    EXPECT_TRUE(preservesAppSignature(apps / "Missing.app"));
}

TEST_F(SignedIconLiveryTest, ThemesAnUnsignedOrAdHocApplication)
{
    makeApp(app_, Signing::None);
    ToolResult result = livery({});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kUpdated);
    EXPECT_EQ(result.err, "");
    expectThemed("sand-wash");
    EXPECT_FALSE(fs::exists(fs::symlink_status(shortcut_))); // the shortcut is never created

    // The themes go onto the same bundle one after another, so each run also has to replace the
    // icon and record left by the one before.
    for (const std::string_view theme : kThemeNames) {
        result = livery({std::string(theme), "ignored"});
        EXPECT_EQ(result.status, 0) << theme << ": " << result.err;
        EXPECT_EQ(result.out, kUpdated);
        expectThemed(std::string(theme));
    }

    fs::remove_all(app_);
    makeApp(app_, Signing::AdHoc);
    result = livery({"teal-wash"});
    EXPECT_EQ(result.status, 0) << result.err;
    expectThemed("teal-wash");
}

TEST_F(SignedIconLiveryTest, IdentitySignedApplicationKeepsItsIcon)
{
    makeApp(app_, Signing::Identity);
    // The second round runs from a folder that holds only mint-wash. copper-wash would be
    // unavailable there, yet the answer is still kProtected, so the signature has to be checked
    // before the picture is looked up.
    for (const auto& programName :
         {std::optional<std::string>(), std::optional<std::string>(toolFolderWith({"mint-wash"}))}) {
        // The theme's picture is not even needed.
        const ToolResult result = livery({"copper-wash"}, programName);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kProtected);
        EXPECT_EQ(result.err, "");
        expectUntouched();
    }
    EXPECT_EQ(codesign({"--verify", "--deep", "--strict", app_.string()}).status, 0);
    // An unknown theme is refused before anything else.
    EXPECT_EQ(livery({"copper"}).err, kUnknown);
}

TEST_F(SignedIconLiveryTest, MissingApplicationOrPictureIsUnavailable)
{
    ToolResult result = livery({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kUnavailable);
    EXPECT_EQ(result.out, "");

    makeApp(app_, Signing::None);
    // Two ways to lack a picture: sand-wash.png is absent, and rose-wash.png exists but is no
    // image.
    const std::string tool = toolFolderWith({"mint-wash"}, "rose-wash.png", "no picture here");
    for (const char* theme : {"sand-wash", "rose-wash"}) {
        result = livery({theme}, tool);
        EXPECT_EQ(result.status, 1) << theme;
        EXPECT_EQ(result.err, kUnavailable) << theme;
        expectUntouched();
    }
    // The folder of argument 0 is where the pictures are looked for, a relative one against the working folder.
    result = livery({"mint-wash"}, tool);
    EXPECT_EQ(result.status, 0) << result.err;
    expectThemed("mint-wash");
    // From the sandbox root this leads to tool/theme-icons. In the next run the bare name leads
    // there from inside tool; sand-wash is missing there but present beside the built binary, so
    // kUnavailable shows which folder was searched.
    result = livery({"mint-wash"}, "tool/icon_livery", sandbox().root());
    EXPECT_EQ(result.status, 0) << result.err;
    result = livery({"sand-wash"}, "icon_livery", sandbox().path("tool"));
    EXPECT_EQ(result.err, kUnavailable);
}

TEST_F(SignedIconLiveryTest, DesktopShortcutMustLeadToTheApplication)
{
    makeApp(app_, Signing::None);
    const auto other = makeApp(home_ / "Applications/Other.app", Signing::None);

    // The functions run in the loop below, one at a time, because each puts its occupant at the
    // same name. The rule is that the shortcut must lead to the application itself: another
    // application, the folder above it or a file within it is not enough.
    const std::vector<std::pair<std::string, std::function<void()>>> occupants = {
        {"a folder",
         [&] {
             fs::create_directory(shortcut_);
         }},
        {"a file",
         [&] {
             std::ofstream(shortcut_) << "bookmark";
         }},
        {"a link to another application",
         [&] {
             fs::create_symlink(other, shortcut_);
         }},
        {"a link to the Applications folder",
         [&] {
             fs::create_symlink(app_.parent_path(), shortcut_);
         }},
        {"a link to a file inside the application",
         [&] {
             fs::create_symlink(app_ / "Contents/Resources.txt", shortcut_);
         }},
    };
    for (const auto& [what, make] : occupants) {
        make();
        const ToolResult result = livery({"forest-wash"});
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(result.err, kOccupied) << what;
        EXPECT_EQ(result.out, "") << what;
        expectUntouched();
        // remove_all deletes a link and not what it points to, so the application survives for the
        // next round.
        fs::remove_all(shortcut_);
    }
}

TEST_F(SignedIconLiveryTest, AShortcutThatLeadsNowhereIsNoShortcut)
{
    makeApp(app_, Signing::None);
    // A link to an application since removed, and one that leads only to itself: nothing is there, so the
    // application is themed alone and the link is left as it is.
    const struct {
        const char* what;
        fs::path target;
    } links[] = {
        {"dangling", home_ / "Applications/Gone.app"},
        {"a loop", "Corvane II"},
    };
    for (const auto& link : links) {
        // The target of the loop is relative, so it is resolved within Desktop and names the
        // shortcut itself.
        fs::create_symlink(link.target, shortcut_);
        const ToolResult result = livery({"forest-wash"});
        EXPECT_EQ(result.status, 0) << link.what;
        EXPECT_EQ(result.out, kUpdated) << link.what;
        EXPECT_EQ(result.err, "") << link.what;
        expectThemed("forest-wash");
        EXPECT_EQ(fs::read_symlink(shortcut_), link.target) << link.what;
        EXPECT_FALSE(fs::exists(home_ / "Applications/Gone.app"));
        fs::remove(shortcut_);
        // Removing the icon file makes the next round write it anew; the flag on the bundle stays
        // set from the first.
        fs::remove(app_ / "Icon\r");
    }
}

TEST_F(SignedIconLiveryTest, ShortcutToTheApplicationIsThemedWithIt)
{
    makeApp(app_, Signing::AdHoc);
    // Three spellings of one place. The relative one is resolved from the Desktop folder, and the
    // last differs from app_ in text, trailing slash included, so the check has to compare where a
    // link leads and not how it is written.
    const struct {
        const char* what;
        fs::path target;
    } links[] = {
        {"absolute", app_},
        {"relative", "../Applications/Corvane II.app"},
        {"with . and ..", home_ / "Applications/./../Applications/Corvane II.app/"},
    };
    for (const auto& link : links) {
        fs::create_symlink(link.target, shortcut_);
        const ToolResult result = livery({"ocean-wash"});
        EXPECT_EQ(result.status, 0) << link.what << ": " << result.err;
        EXPECT_EQ(result.out, kUpdated) << link.what;
        expectThemed("ocean-wash");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shortcut_)));
        fs::remove(shortcut_);
        fs::remove(app_ / "Icon\r");
    }
    // A chain of links, and a home folder reached through a link of its own.
    fs::create_symlink(app_, home_ / "Desktop/step");
    fs::create_symlink("step", shortcut_);
    const fs::path linkedHome = sandbox().makeSymlink("linked-home", home_);
    // HOME now goes through linked-home while the chain ends at the real path, so the two match
    // only once both are resolved. shortcut_ still names the same place on disk.
    home_ = linkedHome;
    const ToolResult result = livery({"slate-wash"});
    EXPECT_EQ(result.status, 0) << result.err;
    app_ = home_ / "Applications/Corvane II.app";
    expectThemed("slate-wash");
}

TEST_F(SignedIconLiveryTest, AnIconTheWorkspaceRefusesIsReportedAndChangesNothing)
{
    makeApp(app_, Signing::None);
    // Whatever is called "Icon\r" inside the application as a folder is nobody's icon file and is left alone.
    fs::create_directory(app_ / "Icon\r");
    const ToolResult result = livery({"indigo-wash"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kNotSet);
    EXPECT_EQ(result.out, "");
    // expectUntouched would not do here, since it demands that nothing is at the icon name; the
    // folder and the absent attribute are checked one by one instead.
    EXPECT_TRUE(fs::is_directory(app_ / "Icon\r"));
    EXPECT_EQ(finder::readAttribute(app_, finder::kFinderInfoAttribute).error().code, ENODATA);
}

TEST(ThemePicturesTest, TwelvePicturesAreBuiltBesideTheTool)
{
    std::size_t count = 0;
    // Each file must be named after a known theme, and names in one folder are distinct, so an
    // equal count proves that no theme is missing.
    for (const auto& entry : fs::directory_iterator(kBuiltThemeIcons)) {
        const std::string name = entry.path().stem().string();
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
        EXPECT_NE(std::find(kThemeNames.begin(), kThemeNames.end(), name), kThemeNames.end()) << name;
        ++count;
    }
    EXPECT_EQ(count, kThemeNames.size());
    // Each one is a picture of its own.
    std::vector<std::string> seen;
    for (const std::string_view theme : kThemeNames) {
        const std::string png = Sandbox::readFile(kBuiltThemeIcons / (std::string(theme) + ".png"));
        EXPECT_EQ(icon_fixtures::pngSize(png), (std::pair{512, 512})) << theme;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), png), seen.end()) << theme;
        seen.push_back(png);
    }
}

} // namespace
} // namespace cvii::icon_livery
