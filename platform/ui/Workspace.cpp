#include "platform/ui/Workspace.h"

#include <cctype>
#include <string>
#include <utility>

#include "common/Json.h"
#include "common/Process.h"
#include "platform/system/SystemPrograms.h"
#include "platform/tools/support/BundleExecutable.h"

namespace cvii::platform {

namespace {

bool startOpener(std::string argument)
{
    ProcessSpec spec;
    spec.executable = systemProgramPath(SystemProgram::XdgOpen);
    spec.arguments = {std::move(argument)};
    auto child = ChildProcess::start(spec);
    if (!child) {
        return false;
    }
    reapInBackground(std::move(child).value());
    return true;
}

} // namespace

bool openURL(std::string_view url, UiJournal& journal)
{
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", std::string(url)}});
    return startOpener(std::string(url));
}

bool openFile(const std::filesystem::path& path, UiJournal& journal)
{
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", fileURL(path)}});
    return startOpener(path.string());
}

ProcessExitSource::ProcessExitSource(ChildProcess child, MainQueue& queue, Handler handler)
    : queue_(queue)
    , child_(std::move(child))
    , pid_(child_->pid())
    , handler_(std::move(handler))
{
    const int descriptor = child_->exitDescriptor();
    if (descriptor >= 0) {
        watch_ = queue_.watchReadable(descriptor, kCommonModes, [this] { deliver(); });
        return;
    }
    // Gone before it could be watched: report it on the next turn, unless the source has gone by then.
    queue_.post([this, alive = lifetime_.watch()] {
        if (alive) {
            deliver();
        }
    });
}

ProcessExitSource::~ProcessExitSource()
{
    if (watch_ != 0) {
        queue_.cancelWatch(watch_);
    }
    if (child_) {
        reapInBackground(std::move(*child_));
    }
}

void ProcessExitSource::deliver()
{
    if (delivered_ || !child_) {
        return;
    }
    // The pidfd is readable, so the process has ended: one look reaps it without blocking.
    std::optional<ProcessOutcome> outcome = child_->waitUntil(std::chrono::steady_clock::now());
    if (!outcome) {
        return; // not ended after all; the watch stays armed
    }
    if (watch_ != 0) {
        queue_.cancelWatch(watch_);
        watch_ = 0;
    }
    child_.reset();
    delivered_ = true;
    const int status = outcome->status();
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    // Last: the handler may destroy this source.
    if (handler) {
        handler(status);
    }
}

Result<std::unique_ptr<ProcessExitSource>> openApplication(
    const std::filesystem::path& bundle,
    const std::vector<std::string>& arguments,
    MainQueue& queue,
    UiJournal& journal,
    ProcessExitSource::Handler onExit)
{
    std::error_code error;
    const std::filesystem::path where = std::filesystem::absolute(bundle, error).lexically_normal();
    OrderedJson listed = OrderedJson::array();
    for (const std::string& argument : arguments) {
        listed.push_back(argument);
    }
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", fileURL(where)}, {"arguments", std::move(listed)}});
    if (error) {
        return Error{"POSIX", error.value(), "cannot locate the application " + bundle.string()};
    }
    Result<std::string> name = tools::bundleExecutableName(where);
    if (!name) {
        return std::move(name).error();
    }
    ProcessSpec spec;
    spec.executable = where / "Contents/MacOS" / *name;
    spec.arguments = arguments;
    spec.newSession = true;
    Result<ChildProcess> child = ChildProcess::start(spec);
    if (!child) {
        return std::move(child).error();
    }
    return std::make_unique<ProcessExitSource>(std::move(child).value(), queue, std::move(onExit));
}

std::string fileURL(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

} // namespace cvii::platform
