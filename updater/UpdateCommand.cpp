#include "updater/UpdateCommand.h"

#include <utility>

#include "common/Process.h"
#include "common/Utf8.h"
#include "updater/UpdateError.h"

namespace cvii::updater {

std::string replacingInvalidUTF8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto scalar = utf8ScalarAt(bytes.substr(at));
        if (!scalar) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(bytes.substr(at, scalar->length));
            at += scalar->length;
        }
    }
    return out;
}

Result<UpdateCommandResult> updateCommand(
    const std::filesystem::path& executable,
    const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout,
    const std::function<void(const std::string&)>& onLine)
{
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.input.kind = ProcessInput::Kind::Inherit;
    spec.output.kind = ProcessOutput::Kind::Capture;
    spec.output.limit = kUpdateCommandMaxOutput;
    if (onLine) {
        spec.onOutputLine = [&onLine](std::string_view line) {
            onLine(replacingInvalidUTF8(line));
        };
    }
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    spec.timeLimit = timeout;
    spec.killGrace = std::chrono::seconds(5);
    Result<ProcessOutcome> outcome = runProcess(spec);
    if (!outcome) {
        return std::move(outcome).error();
    }
    if (outcome->timedOut) {
        return updateFailure(kUpdateTookTooLong);
    }
    return UpdateCommandResult{outcome->status(), replacingInvalidUTF8(outcome->output)};
}

} // namespace cvii::updater
