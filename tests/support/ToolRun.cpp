#include "tests/support/ToolRun.h"

#include "common/Process.h"

namespace cvii::test {

ToolResult runInProcess(const std::function<int(Streams&)>& run, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Streams streams{in, out, err};
    ToolResult result;
    result.status = run(streams);
    result.out = out.str();
    result.err = err.str();
    return result;
}

ToolResult runBinary(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment,
    const std::optional<std::filesystem::path>& workingDirectory,
    const std::string& input)
{
    ProcessSpec spec;
    spec.executable = binary;
    spec.arguments = arguments;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) { // NOLINT(concurrency-mt-unsafe)
            env.push_back(std::string(name) + "=" + value);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    spec.environment = env;
    spec.workingDirectory = workingDirectory;
    spec.input = {ProcessInput::Kind::Bytes, input, -1};
    spec.output = {ProcessOutput::Kind::Capture, 1 << 20, -1};
    spec.error = {ProcessOutput::Kind::Capture, 1 << 20, -1};
    spec.timeLimit = std::chrono::seconds(120);
    ToolResult result;
    auto outcome = runProcess(spec);
    if (!outcome) {
        result.err = outcome.error().message;
        return result;
    }
    result.status = outcome->status();
    result.out = outcome->output;
    result.err = outcome->error;
    return result;
}

} // namespace cvii::test
