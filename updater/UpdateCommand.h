// Runs one outside program for the updater (the unpacker, the signature and assessment tools, the new
// application's apply mode) under a time limit, with its standard output and standard error in one pipe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace cvii::updater {

inline constexpr std::size_t kUpdateCommandMaxOutput = 16384;
inline constexpr const char* kUpdateTookTooLong =
    "The update took too long. Your saved settings and recovery copies are kept.";

struct UpdateCommandResult {
    int status = 0; // the exit status, or 128 + the signal number for a child ended by a signal
    std::string output; // the first 16,384 bytes of both streams together, invalid UTF-8 replaced
};

// Runs `executable` with `arguments`; the child inherits this process's environment, working folder and standard
// input. Each complete line of the kept output goes to `onLine` (invalid UTF-8 replaced) while the child runs, on
// the calling thread. After the child's end the call waits up to 5 seconds more for the end of the output, so that
// what something the child started writes just after it is kept; a grandchild that holds the pipe longer is left
// to run and loses what it writes after that. At the time limit the child's process group is asked to terminate
// and killed 5 seconds later; the call then fails without waiting for the output's end.
// Errors: the start's own error (domain "POSIX"), or an updateFailure with kUpdateTookTooLong. A non-zero status
// is not an error here.
Result<UpdateCommandResult> updateCommand(
    const std::filesystem::path& executable,
    const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout = std::chrono::seconds(180),
    const std::function<void(const std::string&)>& onLine = nullptr);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string replacingInvalidUTF8(std::string_view bytes);

} // namespace cvii::updater
