// The leak checker in the desktop tests: a program that draws through GL ends clean of the GL driver's own leak,
// and a leak of the program's own is still reported there (the suppression in tests/lsan.supp names the driver,
// never a caller of ours).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ToolRun.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform {
namespace {

class DesktopLeakCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display = test::XvfbDisplay::start(); }
    static void TearDownTestSuite() { display.reset(); }
    static inline std::unique_ptr<test::XvfbDisplay> display;

    void SetUp() override
    {
#if !defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "only a build with the leak checker checks leaks";
#endif
        ASSERT_NE(display, nullptr);
    }

    static test::ToolResult runProbe(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            CVII_LEAK_PROBE,
            arguments,
            test::withSanitizerEnvironment({"DISPLAY=" + display->name(), "GDK_BACKEND=x11", "HOME=/nonexistent"}));
    }
};

TEST_F(DesktopLeakCheckTest, AProgramDrawingThroughGLEndsCleanAndItsOwnLeakIsStillReported)
{
    const auto clean = runProbe({});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_NE(clean.out.find("GL"), std::string::npos) << "drawn by " << clean.out;
    EXPECT_EQ(clean.err.find("LeakSanitizer"), std::string::npos) << clean.err;

    const auto leaking = runProbe({"--leak"});
    EXPECT_NE(leaking.status, 0);
    EXPECT_NE(leaking.out.find("GL"), std::string::npos) << "drawn by " << leaking.out;
    EXPECT_NE(leaking.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << leaking.err;
    EXPECT_NE(leaking.err.find("leakDeliberately"), std::string::npos) << leaking.err;
    EXPECT_EQ(leaking.err.find("swrast_dri"), std::string::npos) << "the driver's own leak is suppressed";
}

} // namespace
} // namespace cvii::platform
