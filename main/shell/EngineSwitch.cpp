#include "main/shell/EngineSwitch.h"

#include <thread>
#include <utility>

#include "common/Utf8.h"
#include "platform/core/MainQueue.h"

namespace cvii::shell {
namespace {

// Output cut at the limit can end inside a character; without that last partial character a long text stays text.
// Only a lead byte followed by fewer continuation bytes than it announces is dropped: any other ill-formed ending is
// kept, for the UTF-8 check to refuse.
std::string_view withoutCutCharacter(std::string_view output)
{
    for (std::size_t back = 1; back <= 3 && back <= output.size(); ++back) {
        const auto byte = static_cast<unsigned char>(output[output.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for its lead
        }
        const std::size_t announced = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        const bool lead = byte >= 0xC2 && byte <= 0xF4;
        return lead && back < announced ? output.substr(0, output.size() - back) : output;
    }
    return output;
}

} // namespace

EngineSwitchReport engineSwitchReport(const Result<ProcessOutcome>& run)
{
    if (!run) {
        return {run.error().message, false};
    }
    std::string output = run->outputTruncated ? std::string(withoutCutCharacter(run->output)) : run->output;
    const bool text = isValidUtf8(output);
    if (run->succeeded()) {
        return {text ? std::move(output) : std::string("Version switch finished"), true};
    }
    if (!text || output.empty()) {
        return {"The version switch did not finish.", true};
    }
    return {std::move(output), true};
}

EngineSwitch::EngineSwitch(
    std::filesystem::path interpreter, std::filesystem::path runtime, platform::MainQueue& mainQueue, Host& host)
    : interpreter_(std::move(interpreter))
    , runtime_(std::move(runtime))
    , mainQueue_(mainQueue)
    , host_(host)
{
}

void EngineSwitch::start(std::string_view version)
{
    ProcessSpec spec;
    spec.executable = interpreter_;
    spec.arguments = {"-E", "-s", "-B", (runtime_ / "switch_engine.py").string(), std::string(version)};
    spec.input.kind = ProcessInput::Kind::Inherit;
    spec.output = {ProcessOutput::Kind::Capture, kEngineSwitchOutputLimit};
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    std::thread([spec = std::move(spec), &queue = mainQueue_, &host = host_, alive = lifetime_.watch()] {
        auto report = engineSwitchReport(runProcess(spec));
        queue.post([&host, alive, report = std::move(report)] {
            if (!alive) {
                return;
            }
            host.alert(report.text);
            if (report.poll) {
                host.poll();
            }
        });
    }).detach();
}

} // namespace cvii::shell
