#include "updater/UpdateCommand.h"

#include <utility>

#include "common/Process.h"
#include "updater/UpdateError.h"

namespace cvii::updater {

namespace {

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it does not start with one.
std::size_t validSequenceLength(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

std::string replacingInvalidUTF8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = validSequenceLength(bytes.substr(at));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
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
