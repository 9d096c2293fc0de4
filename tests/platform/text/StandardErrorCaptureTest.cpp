#include "tests/support/text/StandardErrorCapture.h"

#include <cstdio>
#include <iostream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/Sandbox.h"

namespace cvii::test {
namespace {

class StandardErrorCaptureTest : public SandboxedTest {};

// The checks that the tool leaves standard error empty mean something only if the capture sees every way of
// writing there.
TEST_F(StandardErrorCaptureTest, CatchesStdioStreamsAndRawWrites)
{
    StandardErrorCapture capture(sandbox().path("stderr"));
    (void)std::fputs("stdio ", stderr);
    std::cerr << "stream ";
    ASSERT_EQ(::write(STDERR_FILENO, "raw", 3), 3);
    EXPECT_EQ(capture.finish(), "stdio stream raw");
    EXPECT_EQ(capture.finish(), "stdio stream raw");
}

TEST_F(StandardErrorCaptureTest, PutsStandardErrorBack)
{
    {
        StandardErrorCapture capture(sandbox().path("first"));
        (void)std::fputs("first", stderr);
    }
    StandardErrorCapture second(sandbox().path("second"));
    (void)std::fputs("second", stderr);
    EXPECT_EQ(second.finish(), "second");
    EXPECT_EQ(Sandbox::readFile(sandbox().path("first")), "first");
}

} // namespace
} // namespace cvii::test
