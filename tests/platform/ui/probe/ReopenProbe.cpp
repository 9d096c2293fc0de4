// cvii-reopen-probe: a windowed program for the workspace's reopen tests, started from a copy inside a test bundle.
// Its UiSession listens for reopen requests. Once it has finished launching it appends its process id to
// "$CVII_REOPEN_PROBE_OUT/started", and a line to "$CVII_REOPEN_PROBE_OUT/reopened" at each reopen; it runs until a
// signal ends it.
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/SyslogLog.h"
#include "platform/session/UiSession.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiKit.h"

namespace {

void appendLine(const char* file, const std::string& line)
{
    const char* folder = std::getenv("CVII_REOPEN_PROBE_OUT"); // NOLINT(concurrency-mt-unsafe)
    if (folder == nullptr) {
        return;
    }
    const std::string path = std::string(folder) + "/" + file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); // NOLINT
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)::write(fd, text.data(), text.size());
    ::close(fd);
}

class ProbeDelegate final : public cvii::platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching(cvii::platform::Application& /*application*/) override
    {
        appendLine("started", std::to_string(::getpid()));
    }
    bool applicationShouldHandleReopen(cvii::platform::Application& /*application*/, bool /*visible*/) override
    {
        appendLine("reopened", std::to_string(::getpid()));
        return true;
    }
};

} // namespace

int main()
{
    cvii::platform::SyslogLog log("cvii.reopen-probe", "Probe");
    cvii::platform::UiSession session = cvii::platform::UiSession::start("cvii.reopen-probe", log).value();
    ProbeDelegate delegate;
    session.kit().application().setDelegate(&delegate);
    session.kit().application().run();
    return 0;
}
