// Running a tool in-process with captured streams, or its built binary as a child process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/Streams.h"

namespace cvii::test {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls `run` with captured standard streams (standard input reads `input`).
ToolResult runInProcess(const std::function<int(Streams&)>& run, const std::string& input = {});

// The same with a standard output that takes `capacity` bytes and then fails, as a full disk or a pipe whose
// reader has gone does: `out` holds what it took. With 0 even an empty flush fails.
ToolResult runInProcessWithFailingOutput(
    const std::function<int(Streams&)>& run, std::size_t capacity = 0, const std::string& input = {});

// Where a built tool's standard output goes when it cannot be written.
enum class UnwritableOutput {
    FullDisk, // /dev/full: every write fails with ENOSPC
    ClosedPipe, // a pipe whose read end is closed: every write fails with EPIPE (or raises SIGPIPE)
};

// This process's sanitizer settings ("ASAN_OPTIONS=…", "UBSAN_OPTIONS=…", "LSAN_OPTIONS=…", those that are set), to
// pass on to a child that runs with an environment of its own.
std::vector<std::string> sanitizerEnvironment();
// `environment` followed by this process's sanitizer settings: the whole environment of a child that gets no other.
std::vector<std::string> withSanitizerEnvironment(std::vector<std::string> environment);

// Runs `binary` with `arguments` and `environment` ("NAME=value" entries added to a minimal base of PATH, LC_ALL
// and TZ), `input` on its standard input, returning its exit status (128 + N for a signal) and exact output bytes.
ToolResult runBinary(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment = {},
    const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
    const std::string& input = {});

// Runs `binary` as runBinary does, with its standard output on `output`; `out` stays empty.
ToolResult runBinaryWithUnwritableOutput(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    UnwritableOutput output,
    const std::vector<std::string>& environment = {},
    const std::string& input = {});

// True when `pid` names no live process (gone, or a zombie nobody reaped yet): for a program's children and
// helpers that must not outlive it.
bool processGone(pid_t pid);

} // namespace cvii::test
