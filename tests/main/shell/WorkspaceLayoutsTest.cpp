// The layouts' frames, the Finder scripts' text, and the scripts run through a fake osascript that logs its
// arguments and answers as told.
#include "main/shell/WorkspaceLayouts.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::shell {
namespace {

using platform::Rect;

// The gap comes off the area before it is halved: (1440 - 12) / 2 = 714 wide, so the right column
// starts at 714 + 12 = 726. Heights go the same way, (875 - 12) / 2 = 431.5, and the other row
// starts at 40 + 431.5 + 12 = 483.5.
TEST(WorkspaceFramesTest, HalvesAndQuartersLeaveTwelvePointsBetween)
{
    const Rect area(0, 40, 1440, 875);
    EXPECT_EQ(workspaceFrames(area, 1), (std::vector<Rect>{{0, 40, 714, 875}, {726, 40, 714, 875}}));
    // Here y grows upward, so the frame at 483.5 is the upper one. The order of the list matters
    // as much as the sizes: upper before lower, and left before right within a row.
    EXPECT_EQ(workspaceFrames(area, 2), (std::vector<Rect>{{0, 483.5, 1440, 431.5}, {0, 40, 1440, 431.5}}));
    EXPECT_EQ(
        workspaceFrames(area, 3),
        (std::vector<Rect>{{0, 40, 714, 875}, {726, 483.5, 714, 431.5}, {726, 40, 714, 431.5}}));
    EXPECT_EQ(
        workspaceFrames(area, 4),
        (std::vector<Rect>{
            {0, 483.5, 714, 431.5}, {726, 483.5, 714, 431.5}, {0, 40, 714, 431.5}, {726, 40, 714, 431.5}}));
    // Layout numbers outside 1 to 4 give an empty list, not an error.
    EXPECT_TRUE(workspaceFrames(area, 0).empty());
    EXPECT_TRUE(workspaceFrames(area, 5).empty());
}

TEST(WorkspaceFramesTest, FramesUnder480By300OrNotFiniteDoNotFit)
{
    // The limits themselves still fit: (972 - 12) / 2 = 480 and (612 - 12) / 2 = 300. One point
    // less gives 479.5 or 299.5, which the next two checks refuse.
    EXPECT_TRUE(workspaceFramesFit(workspaceFrames(Rect(0, 0, 972, 612), 4)));
    EXPECT_FALSE(workspaceFramesFit(workspaceFrames(Rect(0, 0, 971, 900), 1)));
    EXPECT_FALSE(workspaceFramesFit(workspaceFrames(Rect(0, 0, 1440, 611), 2)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A NaN compares false with everything, so a bare "smaller than the minimum" test would let it
    // through.
    EXPECT_FALSE(workspaceFramesFit({Rect(nan, 0, 800, 600)}));
    EXPECT_FALSE(workspaceFramesFit({Rect(0, 0, infinity, 600)}));
    EXPECT_FALSE(workspaceFramesFit({Rect(0, -infinity, 800, infinity)}));
}

TEST(FinderScriptTest, BoundsAreTopLeftAndTheFolderIsEscaped)
{
    // The result is left, top, right, bottom, measured down from a height of 900, with fractions
    // dropped: top is 900 - (40 + 431.5) = 428.5, so 428; bottom is 900 - 40 = 860; right is 726.7
    // + 714 = 1440.7, so 1440.
    const auto bounds = finderBounds(Rect(726.7, 40, 714, 431.5), 900);
    EXPECT_EQ(bounds, (std::array<std::int64_t, 4>{726, 428, 1440, 860}));
    EXPECT_EQ(appleScriptEscaped(R"(/Movies "A" \ B)"), R"(/Movies \"A\" \\ B)");
    // Without a known window the id is written as -1, so one script text serves both cases: an
    // empty match list leads to a new window.
    EXPECT_EQ(
        finderWindowScript(std::nullopt, R"(/Vol/"M")", {1, 2, 3, 4}),
        "tell application \"Finder\"\n set matches to every Finder window whose id is -1\n if (count matches) is 0 "
        "then\n  set w to make new Finder window to (POSIX file \"/Vol/\\\"M\\\"\")\n else\n  set w to item 1 of "
        "matches\n end if\n set bounds of w to {1, 2, 3, 4}\n return id of w\nend tell");
    EXPECT_NE(finderWindowScript(7, "/M", {1, 2, 3, 4}).find("whose id is 7\n"), std::string::npos);
    EXPECT_EQ(finderCloseScript(7), "tell application \"Finder\" to close (every Finder window whose id is 7)");
}

class AppleScriptRunTest : public test::SandboxedTest {
protected:
    AppleScriptRunTest() { environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string()); }
    // The fake logs the argument count, then each argument on its own line, and then runs `body`,
    // whose output and exit status are the answer.
    void fakeOsascript(std::string_view body)
    {
        sandbox().writeScript(
            "system/usr/bin/osascript",
            "printf '%s\\n' \"$#\" \"$@\" > \"" + sandbox().path("arguments").string() + "\"\n" + std::string(body));
    }

    test::ScopedEnvironment environment_;
};

TEST_F(AppleScriptRunTest, TheScriptGoesWholeAsOneArgumentAndAnIntegerComesBack)
{
    fakeOsascript("echo 4242");
    EXPECT_EQ(runAppleScript("line one\nline \"two\""), 4242);
    // The script's own line break also splits the log, so it is the leading count of 2 that proves
    // it came as a single argument.
    EXPECT_EQ(test::Sandbox::readFile(sandbox().path("arguments")), "2\n-e\nline one\nline \"two\"\n");
}

TEST_F(AppleScriptRunTest, AnythingButAnIntegerAfterStatusZeroIsAFailedScript)
{
    // One trailing newline is accepted, as `echo 4242` shows, but two are not. A good number with
    // a failing status, a number too large for 64 bits, 5000 digits and death by a signal all
    // count as failures too.
    const std::vector<std::string> failing{
        "echo 12; exit 1",
        "printf ''",
        "echo 'execution error: Not authorized to send Apple events to Finder. (-1743)'",
        "printf '12\\n\\n'",
        "echo 12abc",
        "echo 99999999999999999999999",
        "head -c 5000 /dev/zero | tr '\\0' '1'",
        "kill -TERM $$",
    };
    for (const auto& body : failing) {
        fakeOsascript(body);
        EXPECT_EQ(runAppleScript("return 1"), std::nullopt) << body;
    }
    // The `--` keeps printf from taking -5 for an option. The output has no newline, which is
    // accepted as well.
    fakeOsascript("printf -- '-5'");
    EXPECT_EQ(runAppleScript("return -5"), -5);
}

TEST_F(AppleScriptRunTest, AMissingProgramIsAFailedScript)
{
    // The fixture's constructor only sets the root; no program exists there until fakeOsascript
    // writes one.
    EXPECT_EQ(runAppleScript("return 1"), std::nullopt);
}

TEST_F(AppleScriptRunTest, TheRunnerIsInstalledWhenItIsAnExecutableFile)
{
    EXPECT_FALSE(appleScriptRunnerInstalled());
    sandbox().writeFile("system/usr/bin/osascript", "echo 1\n", 0644);
    EXPECT_FALSE(appleScriptRunnerInstalled()); // not executable
    fakeOsascript("echo 1");
    EXPECT_TRUE(appleScriptRunnerInstalled());
}

} // namespace
} // namespace cvii::shell
