// Running a built program in a child process of its own and reading the most memory it held.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cvii::test {

struct MeasuredRun {
    int status = -1; // the exit status, 128 + N for a signal, -1 when the child could not be made
    long peakKiB = 0; // the child's largest resident set, in KiB
};

// Runs `binary` with `arguments` and this process's environment, its standard streams on /dev/null, and waits for
// it. The child is made by fork, not vfork: a vfork child reports at least its parent's peak as its own. A forked
// child still starts from this process's resident set, so the figure is an upper bound of the program's own.
MeasuredRun runMeasuringPeak(const std::filesystem::path& binary, const std::vector<std::string>& arguments);

// Whether this build runs under a sanitizer, whose shadow memory and quarantine make resident sets meaningless.
bool underSanitizer();

} // namespace cvii::test
