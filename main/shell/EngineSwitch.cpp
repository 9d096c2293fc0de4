#include "main/shell/EngineSwitch.h"

#include <thread>
#include <utility>

#include "common/Utf8.h"
#include "platform/core/MainQueue.h"

namespace cvii::shell {
namespace {

} // namespace

EngineSwitchReport engineSwitchReport(const Result<ProcessOutcome>& run)
{
    if (!run) {
        return {run.error().message, false};
    }
    const bool text = isValidUtf8(run->output);
    if (run->succeeded()) {
        return {text ? run->output : std::string("Version switch finished"), true};
    }
    if (!text || run->output.empty()) {
        return {"The version switch did not finish.", true};
    }
    return {run->output, true};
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
