/*
 * Turns each mark into one line of text at the end of a file named by the environment. Both kinds
 * of mark ask timeMarksOn() first and then share appendLine(), which looks the name up again and
 * opens the file for that line alone, so nothing is kept between calls.
 */
#include "platform/core/TimeMarks.h"

#ifdef CORVANE_TEST_SEAMS
#include <chrono>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#endif

namespace cvii::platform {

namespace {

#ifdef CORVANE_TEST_SEAMS
// The file named by CORVANE_TIME_MARKS (read at each mark: marks are few); empty when marks are off.
std::string marksFile()
{
    const char* named = std::getenv("CORVANE_TIME_MARKS");
    return named != nullptr ? std::string(named) : std::string();
}

void appendLine(std::string_view name, std::int64_t number)
{
    // The newline is joined on first so that one write() carries the whole line: "frames" and 3
    // give "frames 3".
    const std::string line = std::string(name) + " " + std::to_string(number) + "\n";
    const UniqueFd fd(::open(marksFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd.get(), line.data(), line.size());
    }
}
#endif

} // namespace

bool timeMarksOn()
{
#ifdef CORVANE_TEST_SEAMS
    return !marksFile().empty();
#else
    return false;
#endif
}

void markTime(std::string_view name)
{
#ifdef CORVANE_TEST_SEAMS
    if (timeMarksOn()) {
        // Read before the file is opened, so the mark's time leaves out the cost of writing it.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        appendLine(name, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
#else
    (void)name;
#endif
}

void markValue(std::string_view name, std::int64_t value)
{
#ifdef CORVANE_TEST_SEAMS
    if (timeMarksOn()) {
        appendLine(name, value);
    }
#else
    (void)name;
    (void)value;
#endif
}

} // namespace cvii::platform
