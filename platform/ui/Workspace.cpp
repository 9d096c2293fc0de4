/*
 * Hands addresses and files to xdg-open, and starts application bundles as separate processes
 * whose end is reported on the main queue. Opening an application first turns the bundle into an
 * absolute path and an executable, journals the attempt, and then starts an instance or asks a
 * running copy to come forward. A ProcessExitSource holds the child until deliver() reaps it or
 * the destructor passes it to the background reaper, so exactly one of them deals with its end.
 */
#include "platform/ui/Workspace.h"

#include <cctype>
#include <string>
#include <utility>

#include "common/Json.h"
#include "common/Process.h"
#include "platform/system/SystemPrograms.h"
#include "platform/tools/support/BundleExecutable.h"
#include "platform/ui/ReopenRequests.h"

namespace cvii::platform {

namespace {

// True means that xdg-open was started, not that it managed to open anything: its exit status goes
// to the reaper and is not looked at here.
bool startOpener(std::string argument)
{
    ProcessSpec spec;
    spec.executable = systemProgramPath(SystemProgram::XdgOpen);
    spec.arguments = {std::move(argument)};
    auto child = ChildProcess::start(spec);
    if (!child) {
        return false;
    }
    // Somebody has to wait for the child, or it would stay a zombie after its end for as long as
    // this process runs.
    reapInBackground(std::move(child).value());
    return true;
}

} // namespace

bool openURL(std::string_view url, UiJournal& journal)
{
    // Recorded before the start, so the journal shows the attempt even when the opener cannot be
    // started.
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", std::string(url)}});
    return startOpener(std::string(url));
}

bool openFile(const std::filesystem::path& path, UiJournal& journal)
{
    // The journal gets the percent-encoded address, while xdg-open gets the plain path.
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", fileURL(path)}});
    return startOpener(path.string());
}

// The pid is read from child_, since the parameter has been moved from by then; this relies on
// child_ being declared before pid_. The copy keeps pid() usable after the child is released.
ProcessExitSource::ProcessExitSource(ChildProcess child, MainQueue& queue, Handler handler)
    : queue_(queue)
    , child_(std::move(child))
    , pid_(child_->pid())
    , handler_(std::move(handler))
{
    const int descriptor = child_->exitDescriptor();
    if (descriptor >= 0) {
        // A bare `this` is enough here because the destructor cancels the watch. The posted task
        // below cannot be cancelled that way, so it carries a lifetime watch.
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
    // Empty once deliver() has reaped the process, so a reported child is not handed on a second
    // time.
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
    // Zeroed after the cancel so that the destructor does not cancel the same watch again.
    if (watch_ != 0) {
        queue_.cancelWatch(watch_);
        watch_ = 0;
    }
    child_.reset();
    delivered_ = true;
    const int status = outcome->status();
    // Moved to a local so that the running function survives if it destroys the source that held
    // it.
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    // Last: the handler may destroy this source.
    if (handler) {
        handler(status);
    }
}

namespace {

// The bundle as an absolute path and its executable, or why it names none.
struct ApplicationPlace {
    std::filesystem::path bundle;
    Result<std::filesystem::path> executable;
};

// The bundle is filled in on failure too, because callers journal it before looking at the
// executable. Normalising is purely textual: "/apps/x/../Foo.app" becomes "/apps/Foo.app" without
// following links.
ApplicationPlace placeApplication(const std::filesystem::path& bundle)
{
    std::error_code error;
    std::filesystem::path where = std::filesystem::absolute(bundle, error).lexically_normal();
    if (error) {
        return {bundle, Error{"POSIX", error.value(), "cannot locate the application " + bundle.string()}};
    }
    Result<std::string> name = tools::bundleExecutableName(where);
    if (!name) {
        return {where, std::move(name).error()};
    }
    // Built before the return statement, which moves `where` away.
    std::filesystem::path executable = where / "Contents/MacOS" / *name;
    return {std::move(where), std::move(executable)};
}

OrderedJson openRecord(const std::filesystem::path& bundle, const std::vector<std::string>& arguments)
{
    OrderedJson listed = OrderedJson::array();
    for (const std::string& argument : arguments) {
        listed.push_back(argument);
    }
    return OrderedJson{{"url", fileURL(bundle)}, {"arguments", std::move(listed)}};
}

Result<std::unique_ptr<ProcessExitSource>> startInstance(
    const std::filesystem::path& executable,
    const std::vector<std::string>& arguments,
    MainQueue& queue,
    ProcessExitSource::Handler onExit)
{
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.newSession = true;
    Result<ChildProcess> child = ChildProcess::start(spec);
    if (!child) {
        return std::move(child).error();
    }
    return std::make_unique<ProcessExitSource>(std::move(child).value(), queue, std::move(onExit));
}

} // namespace

Result<std::unique_ptr<ProcessExitSource>> openApplication(
    const std::filesystem::path& bundle,
    const std::vector<std::string>& arguments,
    MainQueue& queue,
    UiJournal& journal,
    ProcessExitSource::Handler onExit)
{
    ApplicationPlace place = placeApplication(bundle);
    journal.record(ui_event::kWorkspaceOpen, openRecord(place.bundle, arguments));
    if (!place.executable) {
        return std::move(place.executable).error();
    }
    return startInstance(*place.executable, arguments, queue, std::move(onExit));
}

Result<std::unique_ptr<ProcessExitSource>> openOrReopenApplication(
    const std::filesystem::path& bundle, MainQueue& queue, UiJournal& journal, ProcessExitSource::Handler onExit)
{
    ApplicationPlace place = placeApplication(bundle);
    OrderedJson record = openRecord(place.bundle, {});
    if (!place.executable) {
        journal.record(ui_event::kWorkspaceOpen, record);
        return std::move(place.executable).error();
    }
    // A running copy knows itself by the kernel's name of its executable: the path with every link resolved. The
    // file itself may be gone (a failed update can leave the bundle without it) while the copy still runs.
    std::error_code error;
    // Resolves the links in the part of the path that exists and appends the rest as it stands. If
    // even that fails, no copy is asked and a new instance is started.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(*place.executable, error);
    if (!error && askRunningCopyToReopen(canonical)) {
        record["reopened"] = true;
        journal.record(ui_event::kWorkspaceOpen, record);
        // A null source is a success here, so callers must test the pointer as well as the Result.
        return std::unique_ptr<ProcessExitSource>();
    }
    journal.record(ui_event::kWorkspaceOpen, record);
    return startInstance(*place.executable, {}, queue, std::move(onExit));
}

std::string fileURL(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path.string()) {
        // A plain char may be negative, which std::isalnum does not accept and which would spoil
        // the shift used as an index below.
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
