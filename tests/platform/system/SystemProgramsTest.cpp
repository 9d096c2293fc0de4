#include "platform/system/SystemPrograms.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

struct Program {
    SystemProgram program;
    const char* path;
};

constexpr Program kPrograms[] = {
    {SystemProgram::Launchctl, "/bin/launchctl"},
    {SystemProgram::Osascript, "/usr/bin/osascript"},
    // The code guards' paths are build settings (the build's own tools in a seam build).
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
    EXPECT_NE(kCodesignPath, "/usr/bin/codesign");
#else
    EXPECT_EQ(kSpctlPath, "/usr/sbin/spctl");
    EXPECT_EQ(kCodesignPath, "/usr/bin/codesign");
    EXPECT_EQ(kDittoPath, "/usr/bin/ditto");
#endif
}

TEST(SystemPrograms, WithoutTestRootEveryProgramRunsFromItsOwnPath)
{
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TEST_ROOT", std::nullopt);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(systemProgramPath(p.program), std::filesystem::path(p.path));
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
        const bool guard = p.program == SystemProgram::Codesign || p.program == SystemProgram::Spctl ||
            p.program == SystemProgram::Ditto;
        EXPECT_EQ(guardsCodeExecution(p.program), guard);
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
    EXPECT_FALSE(hasTestSeams());
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TEST_ROOT", "/tmp/sandbox");
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(systemProgramPath(p.program), std::filesystem::path(p.path));
    }
}

#endif

} // namespace
} // namespace cvii::platform
