// Time marks for the benchmarks that time the application from outside: in a build with the test seams, when the
// environment variable CORVANE_TIME_MARKS names a file, each mark appends one line to it with one write() on a
// descriptor opened with O_APPEND (created with mode 0600 when missing, never truncated):
//
//     <name> <nanoseconds of the wall clock since 1970>     (markTime)
//     <name> <value>                                        (markValue)
//
// In a build without the seams, or without the variable (or with it empty), a mark does nothing. A line that cannot
// be written is dropped: marks never disturb the application. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvii::platform {

// True when marks are written (a seam build with CORVANE_TIME_MARKS set), so that a caller can skip the work of
// making one.
bool timeMarksOn();

// Marks that `name` happened now. `name` is one word.
void markTime(std::string_view name);

// Records `value` under `name` (one word).
void markValue(std::string_view name, std::int64_t value);

} // namespace cvii::platform
