// The updater's entry: the isolated update test when any argument is "--self-test-update", else the application
// mode with its window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::updater {

inline constexpr const char* kIsolatedTestPassed = "Isolated one-click update and automatic reopen handoff passed.";
inline constexpr const char* kIsolatedTestFailedPrefix = "Isolated update refused or failed: ";

// `argv` with the program at 0. Returns the process's exit status.
int runUpdater(const std::vector<std::string>& argv, Streams& streams);

// The isolated update test: the pipeline against the fixture origin in a temporary home, without a window, a lock or
// a result.json; its own result file at position 8. `temporary` (resolved) and `realHome` are the platform's.
int runIsolatedUpdateTest(
    const std::vector<std::string>& argv,
    Streams& streams,
    const std::filesystem::path& temporary,
    const std::filesystem::path& realHome);

} // namespace cvii::updater
