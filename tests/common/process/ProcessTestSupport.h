// Shared pieces of the process runner's tests: specs for the test child program and scripts, and checks on
// processes by pid.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/Process.h"

namespace cvii::test {

// tests/support/child's program (see TestChild.cpp for its commands).
inline std::filesystem::path childProgram()
{
    return CVII_TEST_CHILD;
}

inline ProcessOutput captured(std::size_t limit = std::size_t{16} << 20U)
{
    ProcessOutput output;
    output.kind = ProcessOutput::Kind::Capture;
    output.limit = limit;
    return output;
}

// The test child running `arguments`, with both output streams captured.
inline ProcessSpec childSpec(std::vector<std::string> arguments)
{
    ProcessSpec spec;
    spec.executable = childProgram();
    spec.arguments = std::move(arguments);
    spec.output = captured();
    spec.error = captured();
    return spec;
}

// An executable (a script, say) with both output streams captured.
inline ProcessSpec programSpec(const std::filesystem::path& executable, std::vector<std::string> arguments = {})
{
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = std::move(arguments);
    spec.output = captured();
    spec.error = captured();
    return spec;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or 0 when there is no such process.
inline char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return 0;
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return 0;
    }
    return text[close + 2];
}

// Whether `pid` has a handler installed for `signal` (the SigCgt mask of /proc/<pid>/status).
inline bool catchesSignal(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> static_cast<unsigned>(signal - 1)) & 1U) != 0;
        }
    }
    return false;
}

// No longer running: absent, or a zombie nobody has reaped yet.
inline bool processGone(pid_t pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// The first line of a file, once it has one (a script writes a pid there), or "".
inline std::string firstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

inline std::chrono::milliseconds since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace cvii::test
