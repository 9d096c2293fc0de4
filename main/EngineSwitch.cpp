/*
 * Runs the engine's version switch script in the background and shows the user its outcome.
 * start() builds the command and hands it to a detached thread, which waits for the process and
 * turns its result into a report with engineSwitchReport. The report is then posted to the main
 * queue, where the host shows it and, if the report asks for it, polls. The main queue must
 * outlive the thread.
 */
#include "main/EngineSwitch.h"

#include <thread>
#include <utility>

#include "platform/core/MainQueue.h"

namespace cvii::shell {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Only the second byte's range depends on the lead byte. E0 80 80 is refused because low
        // is then 0xA0, and ED A0 80, which would be U+D800, because high is then 0x9F.
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, which also keeps text[i + k]
        // in bounds.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace

// Only a run that holds an error skips the poll; a process that ran and failed may still have
// changed something.
EngineSwitchReport engineSwitchReport(const Result<ProcessOutcome>& run)
{
    if (!run) {
        return {run.error().message, false};
    }
    const bool text = isUtf8(run->output);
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
    // The thread captures no this, and alive is tested on the main queue before the host is
    // touched.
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
