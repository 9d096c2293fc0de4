/*
 * Checks how printOutcome turns a tool's outcome into text on two streams and an exit status. The
 * outcome's own status is returned unless a success could not be written whole; then the
 * UnwrittenResult supplies the status and the sentence. The last test builds its streams by hand
 * so that standard error can fail.
 */
#include "common/Streams.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ToolRun.h"

namespace cvii {
namespace {

// No outcome below has status 7 itself, so a 7 can come only from this fallback.
constexpr UnwrittenResult kUnwritten{7, "The result could not be written."};

TEST(PrintOutcome, WritesBothTextsAndKeepsTheStatus)
{
    const auto result = test::runInProcess(
        [](Streams& streams) { return printOutcome(ToolOutcome{3, "partial", "A sentence.\n"}, streams, kUnwritten); });
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "partial");
    EXPECT_EQ(result.err, "A sentence.\n");
}

TEST(PrintOutcome, ASuccessWhoseResultIsNotWrittenWholeFails)
{
    struct Case {
        std::size_t capacity;
        std::string result;
    };
    // Nothing taken at all, and a short write.
    for (const Case& c : std::vector<Case>{{0, "{\"trashed\":true}"}, {4, "{\"trashed\":true}"}}) {
        SCOPED_TRACE(c.capacity);
        const auto result = test::runInProcessWithFailingOutput(
            [&](Streams& streams) { return printOutcome(ToolOutcome{0, c.result, ""}, streams, kUnwritten); },
            c.capacity);
        EXPECT_EQ(result.status, 7);
        EXPECT_EQ(result.out, c.result.substr(0, c.capacity));
        // The sentence in kUnwritten has no newline; the one expected here is added when it is
        // printed.
        EXPECT_EQ(result.err, "The result could not be written.\n");
    }

    const auto silent = test::runInProcessWithFailingOutput(
        [](Streams& streams) { return printOutcome(ToolOutcome{0, "result", ""}, streams, UnwrittenResult{1, ""}); });
    // An empty sentence prints nothing, not even a newline.
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "");

    // A tool with nothing to print succeeds whatever its standard output is.
    const auto nothing = test::runInProcessWithFailingOutput(
        [](Streams& streams) { return printOutcome(ToolOutcome{0, "", ""}, streams, kUnwritten); });
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.err, "");
}

TEST(PrintOutcome, AFailureKeepsItsOwnStatusWhateverTheStreamsTake)
{
    const auto result = test::runInProcessWithFailingOutput(
        [](Streams& streams) { return printOutcome(ToolOutcome{2, "", "Refused.\n"}, streams, kUnwritten); });
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Refused.\n");
}

TEST(PrintOutcome, WhatASuccessSaysOnStandardErrorMustBeWrittenToo)
{
    std::istringstream in;
    std::ostringstream out;
    std::ostream err(nullptr); // every write fails
    Streams streams{in, out, err};
    // The output text is empty, so the unwritten standard error is the sole cause of the 7.
    EXPECT_EQ(printOutcome(ToolOutcome{0, "", "Identifier=x\n"}, streams, kUnwritten), 7);
    // err has been in a failed state since its construction, so testing that state without having
    // text to write would wrongly fail this outcome.
    EXPECT_EQ(printOutcome(ToolOutcome{0, "done", ""}, streams, kUnwritten), 0);
    EXPECT_EQ(out.str(), "done");
}

} // namespace
} // namespace cvii
