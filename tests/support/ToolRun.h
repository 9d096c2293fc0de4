// Running a tool in-process with captured streams, or its built binary as a child process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::test {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls `run` with captured standard streams (standard input reads `input`).
ToolResult runInProcess(const std::function<int(Streams&)>& run, const std::string& input = {});

// Runs `binary` with `arguments` and `environment` ("NAME=value" entries added to a minimal base of PATH, LC_ALL
// and TZ), `input` on its standard input, returning its exit status (128 + N for a signal) and exact output bytes.
ToolResult runBinary(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment = {},
    const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
    const std::string& input = {});

} // namespace cvii::test
