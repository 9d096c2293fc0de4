/*
 * Pins where each external program is run from, in a seam build and in a release, with and without
 * CORVANE_TEST_ROOT. One table of programs and paths drives most of the tests, and a helper turns
 * its rows into the expected location when no redirect applies. The preprocessor selects between
 * two sets of tests: with seams, the test root is put before the paths of all programs but the
 * three code guards; without seams, the variable changes nothing.
 */
#include "platform/system/SystemPrograms.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

struct Program {
    SystemProgram program;
    const char* path;
};

// The loops below check only what is listed here, so a new program needs a row in this table and
// in the table of shipped programs.
constexpr Program kPrograms[] = {
    {SystemProgram::Launchctl, "/bin/launchctl"},
    {SystemProgram::Systemctl, "/usr/bin/systemctl"},
    {SystemProgram::Osascript, "/usr/bin/osascript"},
    // The code guards' paths are build settings (the build's own tools in a seam build, none in a release).
    {SystemProgram::Codesign, build::kCodesignPath},
    {SystemProgram::Spctl, build::kSpctlPath},
    {SystemProgram::Ditto, build::kDittoPath},
    {SystemProgram::Open, "/usr/bin/open"},
    {SystemProgram::Ps, "/bin/ps"},
    {SystemProgram::XdgOpen, "/usr/bin/xdg-open"},
};

TEST(SystemPrograms, BuiltInPaths)
{
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(builtInProgramPath(p.program), p.path);
    }
    EXPECT_EQ(kLaunchctlPath, "/bin/launchctl");
    EXPECT_EQ(kXdgOpenPath, "/usr/bin/xdg-open");
#ifdef CORVANE_TEST_SEAMS
    // A seam build runs the signature tool, assessment tool and unpacker it built itself.
    EXPECT_TRUE(kCodesignPath.ends_with("/bin/codesign")) << kCodesignPath;
    EXPECT_TRUE(kSpctlPath.ends_with("/bin/spctl")) << kSpctlPath;
    EXPECT_NE(kSpctlPath, "/usr/sbin/spctl");
    EXPECT_TRUE(kDittoPath.ends_with("/bin/ditto")) << kDittoPath;
    // Needed beside the suffix check above, because "/usr/bin/codesign" also ends with
    // "/bin/codesign" and would pass it.
    EXPECT_NE(kCodesignPath, "/usr/bin/codesign");
#else
    // A release runs the copies it ships in its bundles.
    EXPECT_EQ(kSpctlPath, "");
    EXPECT_EQ(kCodesignPath, "");
    EXPECT_EQ(kDittoPath, "");
#endif
}

// Where the running build runs `program` from when no test root redirects it.
std::filesystem::path ownPath(const Program& p)
{
    // In a release a shipped program's place follows from the running bundle, not from the table.
    // Open shows the difference: its row says "/usr/bin/open", but a release is expected to run
    // its own copy. A seam build takes the table's path for every program.
    if (!hasTestSeams() && shippedWithRelease(p.program)) {
        const Result<Bundle> running = Bundle::current();
        // When the running bundle cannot be found the expectation is an empty path, so a fallback
        // to some other path would fail the test.
        return running ? shippedProgramPath(*running, p.program) : std::filesystem::path();
    }
    return p.path;
}

TEST(SystemPrograms, AReleaseShipsTheSignatureToolsTheUnpackerAndTheLauncher)
{
    // A null name marks a program that is not shipped. The shipped set is the three code guards
    // plus Open, so being shipped and being a guard are separate questions.
    const std::pair<SystemProgram, const char*> shipped[] = {
        {SystemProgram::Launchctl, nullptr},
        {SystemProgram::Systemctl, nullptr},
        {SystemProgram::Osascript, nullptr},
        {SystemProgram::Codesign, "codesign"},
        {SystemProgram::Spctl, "spctl"},
        {SystemProgram::Ditto, "ditto"},
        {SystemProgram::Open, "open"},
        {SystemProgram::Ps, nullptr},
        {SystemProgram::XdgOpen, nullptr},
    };
    for (const auto& [program, name] : shipped) {
        SCOPED_TRACE(builtInProgramPath(program));
        EXPECT_EQ(shippedWithRelease(program), name != nullptr);
        // `programName` is compared for shipped programs only, since the other rows have no name
        // to compare with.
        if (name != nullptr) {
            EXPECT_EQ(programName(program), name);
        }
    }
}

TEST(SystemPrograms, ShippedProgramsLieInTheRunningBundleOrBesideATool)
{
    // Helpers is a sibling of MacOS under Contents, so the program is looked up one level above
    // the executable's folder.
    const Bundle application = Bundle::forExecutable("/home/u/Applications/Corvane II.app/Contents/MacOS/CorvaneII");
    EXPECT_EQ(
        shippedProgramPath(application, SystemProgram::Codesign),
        std::filesystem::path("/home/u/Applications/Corvane II.app/Contents/Helpers/codesign"));
    const Bundle updater = Bundle::forExecutable("/w/Update CVII.app/Contents/MacOS/Update CVII");
    EXPECT_EQ(
        shippedProgramPath(updater, SystemProgram::Spctl),
        std::filesystem::path("/w/Update CVII.app/Contents/Helpers/spctl"));
    // A tool outside any bundle finds the program beside itself, never in a system folder.
    const Bundle tool = Bundle::forExecutable("/home/u/Runtime/icon_livery");
    EXPECT_EQ(shippedProgramPath(tool, SystemProgram::Codesign), std::filesystem::path("/home/u/Runtime/codesign"));
    EXPECT_EQ(shippedProgramPath(tool, SystemProgram::Open), std::filesystem::path("/home/u/Runtime/open"));
}

TEST(SystemPrograms, WithoutTestRootEveryProgramRunsFromItsOwnPath)
{
    test::ScopedEnvironment environment;
    // nullopt unsets the variable, so a root inherited from the shell that started the tests
    // cannot redirect the paths.
    environment.set("CORVANE_TEST_ROOT", std::nullopt);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(systemProgramPath(p.program), ownPath(p));
    }
}

#ifdef CORVANE_TEST_SEAMS

TEST(SystemPrograms, TestRootRedirectsAllButTheCodeGuardsInASeamBuild)
{
    EXPECT_TRUE(hasTestSeams());
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TEST_ROOT", "/tmp/sandbox");
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        // The expected set is written out here, not asked of `guardsCodeExecution`, so that
        // function is tested too.
        const bool guard = p.program == SystemProgram::Codesign || p.program == SystemProgram::Spctl ||
            p.program == SystemProgram::Ditto;
        EXPECT_EQ(guardsCodeExecution(p.program), guard);
        // The root and the path are joined as text: "/tmp/sandbox" and "/bin/ps" give
        // "/tmp/sandbox/bin/ps". The path operator / would drop the root, because the right side
        // is absolute.
        EXPECT_EQ(
            systemProgramPath(p.program),
            std::filesystem::path(guard ? std::string(p.path) : std::string("/tmp/sandbox") + p.path));
    }
}

TEST(SystemPrograms, OnlyAnAbsoluteTestRootRedirects)
{
    struct Case {
        const char* name;
        const char* root;
        const char* expected;
    };
    // The root "/" gives the same path with and without a redirect. Relative and empty roots are
    // ignored, so the result does not depend on the working directory.
    const Case cases[] = {
        {"absolute", "/sb", "/sb/bin/launchctl"},
        {"trailing slashes", "/sb//", "/sb/bin/launchctl"},
        {"the root folder", "/", "/bin/launchctl"},
        {"relative", "sb", "/bin/launchctl"},
        {"empty", "", "/bin/launchctl"},
    };
    test::ScopedEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.set("CORVANE_TEST_ROOT", c.root);
        EXPECT_EQ(systemProgramPath(SystemProgram::Launchctl), std::filesystem::path(c.expected));
    }
}

#else

TEST(SystemPrograms, TestRootIsIgnoredWithoutTestSeams)
{
    // Shows that this build really is one without seams before the variable is set; the same root
    // that redirects in a seam build must have no effect here.
    EXPECT_FALSE(hasTestSeams());
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TEST_ROOT", "/tmp/sandbox");
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(systemProgramPath(p.program), ownPath(p));
    }
}

#endif

} // namespace
} // namespace cvii::platform
