/*
 * Checks the marks that a program appends to the file named by an environment variable, one name
 * and number to a line. Each test sets the variable first, then marks, then looks at the file or
 * at its absence. The cases that expect a written file are compiled only with CORVANE_TEST_SEAMS;
 * without it, another case checks that even a set variable writes nothing. The case with the
 * variable unset or empty runs in both builds.
 */
#include "platform/core/TimeMarks.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

// The same unit and epoch as the number markTime writes, so the two can be compared directly.
std::int64_t wallNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class TimeMarksTest : public test::SandboxedTest {};

#ifdef CORVANE_TEST_SEAMS

TEST_F(TimeMarksTest, MarksAppendTheirNameWithTheWallClockOrTheValueOneLineEach)
{
    const std::filesystem::path file = sandbox().writeFile("marks", "earlier 1\n");
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TIME_MARKS", file.string());
    ASSERT_TRUE(timeMarksOn());

    // Readings on both sides of the call bound the written time without needing an exact value.
    const std::int64_t before = wallNanoseconds();
    markTime("play-requested");
    const std::int64_t after = wallNanoseconds();
    markValue("frame-drop-count", 7);
    markValue("vo-delayed-frame-count", -1);

    std::istringstream lines(test::Sandbox::readFile(file));
    std::string name;
    std::int64_t number = 0;
    ASSERT_TRUE(lines >> name >> number);
    EXPECT_EQ(name, "earlier"); // kept: marks only append
    ASSERT_TRUE(lines >> name >> number);
    EXPECT_EQ(name, "play-requested");
    EXPECT_GE(number, before);
    EXPECT_LE(number, after);
    ASSERT_TRUE(lines >> name >> number);
    EXPECT_EQ(name + " " + std::to_string(number), "frame-drop-count 7");
    ASSERT_TRUE(lines >> name >> number);
    EXPECT_EQ(name + " " + std::to_string(number), "vo-delayed-frame-count -1");
    // Reading one more name must fail: the old line and the three marks are all the file holds.
    EXPECT_FALSE(lines >> name);
}

TEST_F(TimeMarksTest, AMissingMarksFileIsCreatedForTheOwnerOnly)
{
    const std::filesystem::path file = sandbox().path("new-marks");
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TIME_MARKS", file.string());
    markValue("decoder-frame-drop-count", 0);
    EXPECT_EQ(test::Sandbox::readFile(file), "decoder-frame-drop-count 0\n");
    struct stat status{};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions, here read and
    // write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777U, 0600U);
}

TEST_F(TimeMarksTest, AMarksFileThatCannotBeOpenedIsLeftAloneQuietly)
{
    test::ScopedEnvironment environment;
    // The parent folder does not exist, so the file cannot be created; the marks must neither fail
    // loudly nor make the folder.
    environment.set("CORVANE_TIME_MARKS", sandbox().path("no-such-folder/marks").string());
    markTime("play-requested");
    markValue("frame-drop-count", 1);
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("no-such-folder")));
}

#endif

TEST_F(TimeMarksTest, MarksAreOffWithoutTheVariableOrWithItEmpty)
{
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
    // the loop's list without one common type.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        test::ScopedEnvironment environment;
        environment.set("CORVANE_TIME_MARKS", value == nullptr ? std::nullopt : std::optional<std::string>(value));
        EXPECT_FALSE(timeMarksOn());
        markTime("play-requested"); // nothing to write to, nothing written
    }
}

#ifndef CORVANE_TEST_SEAMS
TEST_F(TimeMarksTest, ABuildWithoutTheSeamsWritesNoMarks)
{
    const std::filesystem::path file = sandbox().path("marks");
    test::ScopedEnvironment environment;
    environment.set("CORVANE_TIME_MARKS", file.string());
    EXPECT_FALSE(timeMarksOn());
    markTime("play-requested");
    markValue("frame-drop-count", 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}
#endif

} // namespace
} // namespace cvii::platform
