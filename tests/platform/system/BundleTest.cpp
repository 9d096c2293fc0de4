/*
 * Checks how the bundle layout around an executable is worked out, first from path strings alone
 * and then in a real process. The string tests use made-up paths, so the rules can be seen without
 * files in place. The process tests copy a probe program into a sandbox, run it there and compare
 * the JSON object it prints with the expected layout. The copy matters because a program finds
 * itself through /proc/self/exe, so the place it is started from decides the answer.
 */
#include "platform/system/Bundle.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;

TEST(Bundle, FindsTheBundleAroundItsExecutable)
{
    // One executable path and the layout expected for it; `folder` is set in every row, as the
    // executable's folder is known with or without a bundle.
    struct Case {
        const char* name;
        const char* executable;
        const char* bundle; // nullptr: not in a bundle
        const char* folder;
    };
    // A path counts as bundled only when the file lies directly in Contents/MacOS of a folder with
    // a name before ".app", with matching case. In "/x/Y.app/Contents/MacOS/bin/y" the file's
    // folder is bin, so Y.app further up does not count. The nested row must give the inner
    // Traykey.app, not Outer.app.
    const Case cases[] = {
        {"bundle",
         "/Applications/Corvane II.app/Contents/MacOS/CorvaneII",
         "/Applications/Corvane II.app",
         "/Applications/Corvane II.app/Contents/MacOS"},
        {"nested bundle",
         "/a/Outer.app/Contents/Resources/Traykey.app/Contents/MacOS/Traykey",
         "/a/Outer.app/Contents/Resources/Traykey.app",
         "/a/Outer.app/Contents/Resources/Traykey.app/Contents/MacOS"},
        {"dots are normalised", "/x/./Y.app/Contents/Other/../MacOS/y", "/x/Y.app", "/x/Y.app/Contents/MacOS"},
        {"build tree", "/work/build/bin/CorvaneII", nullptr, "/work/build/bin"},
        {"folder not named .app", "/x/Y/Contents/MacOS/y", nullptr, "/x/Y/Contents/MacOS"},
        {"bare .app", "/x/.app/Contents/MacOS/y", nullptr, "/x/.app/Contents/MacOS"},
        {"lower-case contents", "/x/Y.app/contents/MacOS/y", nullptr, "/x/Y.app/contents/MacOS"},
        {"one level too deep", "/x/Y.app/Contents/MacOS/bin/y", nullptr, "/x/Y.app/Contents/MacOS/bin"},
        {"MacOS at the root", "/Contents/MacOS/y", nullptr, "/Contents/MacOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle = Bundle::forExecutable(c.executable);
        EXPECT_EQ(bundle.executableFolder, fs::path(c.folder));
        EXPECT_FALSE(bundle.executableDeleted);
        if (c.bundle == nullptr) {
            EXPECT_FALSE(bundle.inBundle);
            EXPECT_EQ(bundle.bundlePath, fs::path());
            EXPECT_EQ(bundle.resourcePath, fs::path());
            EXPECT_EQ(bundle.infoPlistPath, fs::path());
            // Leaves before the std::string below is built from `c.bundle`, which is undefined for
            // a null pointer.
            continue;
        }
        const std::string app = c.bundle;
        EXPECT_TRUE(bundle.inBundle);
        EXPECT_EQ(bundle.bundlePath, fs::path(app));
        EXPECT_EQ(bundle.contentsPath, fs::path(app + "/Contents"));
        EXPECT_EQ(bundle.resourcePath, fs::path(app + "/Contents/Resources"));
        EXPECT_EQ(bundle.infoPlistPath, fs::path(app + "/Contents/Info.plist"));
    }
}

TEST(Bundle, ReadsTheDeletedMarkerOfTheExecutableLink)
{
    // The second argument says whether the link's text, taken literally, names the running
    // executable. With false, a trailing " (deleted)" is the kernel's marker and is cut off, so
    // the bundle is found from what remains.
    const Bundle deleted = Bundle::forExecutableLink("/A/X.app/Contents/MacOS/x (deleted)", false);
    EXPECT_TRUE(deleted.executableDeleted);
    EXPECT_EQ(deleted.executablePath, fs::path("/A/X.app/Contents/MacOS/x"));
    EXPECT_EQ(deleted.bundlePath, fs::path("/A/X.app"));

    // A file really named "... (deleted)" that is the running executable keeps its name.
    const Bundle named = Bundle::forExecutableLink("/bin/tool (deleted)", true);
    EXPECT_FALSE(named.executableDeleted);
    EXPECT_EQ(named.executablePath, fs::path("/bin/tool (deleted)"));

    // False alone does not mean deleted: without the suffix the path stays whole and the flag
    // stays off.
    const Bundle plain = Bundle::forExecutableLink("/bin/tool", false);
    EXPECT_FALSE(plain.executableDeleted);
    EXPECT_EQ(plain.executablePath, fs::path("/bin/tool"));
}

// Starts the probe as a child process, because the layout of a running program can only be checked
// from an executable at the wanted place.
class BundleProbeTest : public test::SandboxedTest {
protected:
    // Places a copy of the probe program at `relative` in the sandbox.
    fs::path placeProbe(std::string_view relative)
    {
        const fs::path target = sandbox().path(relative);
        fs::create_directories(target.parent_path());
        // Without options copy_file refuses an existing target, so a test can place a probe only
        // once at each path.
        fs::copy_file(CVII_BUNDLE_PROBE, target);
        return target;
    }

    // Returns the object the probe printed, or a default Json when it could not be run or its
    // output did not parse. The checks are EXPECTs because a fatal ASSERT needs a function
    // returning void.
    Json runProbe(const fs::path& executable, std::vector<std::string> arguments = {})
    {
        ProcessSpec spec;
        spec.executable = executable;
        spec.arguments = std::move(arguments);
        spec.output = ProcessOutput{ProcessOutput::Kind::Capture, 64 * 1024, -1};
        spec.timeLimit = std::chrono::seconds(30);
        auto outcome = runProcess(spec);
        EXPECT_TRUE(outcome);
        if (!outcome) {
            return Json();
        }
        EXPECT_TRUE(outcome->succeeded()) << outcome->status();
        auto parsed = parseJsonObject(outcome->output);
        EXPECT_TRUE(parsed) << outcome->output;
        return parsed ? *parsed : Json();
    }
};

TEST_F(BundleProbeTest, RunningProgramFindsItsBundle)
{
    const fs::path executable = placeProbe("Corvane II.app/Contents/MacOS/CorvaneII");
    const std::string app = sandbox().path("Corvane II.app").string();
    EXPECT_EQ(
        runProbe(executable),
        (Json{
            {"executablePath", executable.string()},
            {"executableFolder", app + "/Contents/MacOS"},
            {"executableDeleted", false},
            {"inBundle", true},
            {"bundlePath", app},
            {"resourcePath", app + "/Contents/Resources"},
            {"infoPlistPath", app + "/Contents/Info.plist"},
        }));
}

TEST_F(BundleProbeTest, ProgramOutsideABundleKnowsItsFolder)
{
    const fs::path executable = placeProbe("bin/probe");
    EXPECT_EQ(
        runProbe(executable),
        (Json{
            {"executablePath", executable.string()},
            {"executableFolder", sandbox().path("bin").string()},
            {"executableDeleted", false},
            {"inBundle", false},
            {"bundlePath", ""},
            {"resourcePath", ""},
            {"infoPlistPath", ""},
        }));
}

TEST_F(BundleProbeTest, SymbolicLinkInABundleLeadsOutOfIt)
{
    // The kernel resolves links in /proc/self/exe, which is why bundles hold copies of their executables.
    const fs::path real = placeProbe("build/probe");
    sandbox().makeSymlink("X.app/Contents/MacOS/x", real);
    const Json layout = runProbe(sandbox().path("X.app/Contents/MacOS/x"));
    EXPECT_EQ(layout.value("executablePath", ""), real.string());
    // The fallback is the opposite of the expected value, so a missing key fails the check instead
    // of passing as the right answer.
    EXPECT_EQ(layout.value("inBundle", true), false);
}

TEST_F(BundleProbeTest, DeletedExecutableStillFindsItsBundle)
{
    const fs::path executable = placeProbe("Y.app/Contents/MacOS/y");
    // The process keeps running after its file is unlinked, but the link then reads as the old
    // path plus " (deleted)". The reported path must come without that suffix.
    const Json layout = runProbe(executable, {"--delete-self"});
    EXPECT_FALSE(fs::exists(executable));
    EXPECT_EQ(layout.value("executablePath", ""), executable.string());
    EXPECT_EQ(layout.value("executableDeleted", false), true);
    EXPECT_EQ(layout.value("bundlePath", ""), sandbox().path("Y.app").string());
}

} // namespace
} // namespace cvii::platform
