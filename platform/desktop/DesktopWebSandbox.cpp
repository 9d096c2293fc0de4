#include "platform/desktop/DesktopWebSandbox.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Process.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::platform {

namespace {

constexpr std::string_view kBubblewrap = kBubblewrapPath;
constexpr std::size_t kKeptWords = 1024;

Error sandboxError(std::string why)
{
    return Error{"DesktopWebSandbox", 1, "The web sandbox cannot start: " + std::move(why)};
}

// bubblewrap's first line, without its program name ("bwrap: Creating new namespace failed: ...").
std::string firstLine(std::string_view text)
{
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("bwrap: ")) {
        text.remove_prefix(7);
    }
    return std::string(text);
}

} // namespace

Status desktopWebSandboxCanStart()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the main thread before the first web view
    if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        off != nullptr && std::string_view(off) != "0") {
        return {};
    }
    ProcessSpec spec;
    spec.executable = kBubblewrap;
    // The namespaces the engine gives a web process, around a program that does nothing.
    spec.arguments = {
        "--ro-bind",
        "/",
        "/",
        "--unshare-pid",
        "--unshare-ipc",
        "--unshare-uts",
        "--unshare-net",
        "--die-with-parent",
        "/bin/true"};
    spec.environment = std::vector<std::string>{};
    spec.output = ProcessOutput{ProcessOutput::Kind::Null};
    spec.error = ProcessOutput{ProcessOutput::Kind::Capture, kKeptWords};
    spec.timeLimit = std::chrono::seconds(10);
    const auto outcome = runProcess(spec);
    if (!outcome) {
        return sandboxError(std::string(kBubblewrap) + " cannot run (" + outcome.error().message + ").");
    }
    if (outcome->ending == ProcessOutcome::Ending::Exited && outcome->exitStatus == 0) {
        return {};
    }
    const std::string said = firstLine(outcome->error);
    return sandboxError(said.empty() ? "bubblewrap failed." : said + ".");
}

} // namespace cvii::platform
