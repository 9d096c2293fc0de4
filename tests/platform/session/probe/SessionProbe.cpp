// A windowed program in miniature for the backend choice tests: it starts a UI session as the programs do and says
// which backend draws its windows ("desktop" or "headless") on standard output; the session's log lines go to
// standard error, each as "log: <message>".
#include <cstdio>
#include <string>

#include "common/Streams.h"
#include "platform/core/Log.h"
#include "platform/session/UiSession.h"

namespace {

class StandardErrorLog final : public cvii::platform::Log {
public:
    void write(cvii::platform::LogLevel /*level*/, std::string_view message) override
    {
        std::fprintf(stderr, "log: %.*s\n", static_cast<int>(message.size()), message.data());
    }
};

} // namespace

int main()
{
    StandardErrorLog log;
    auto streams = cvii::processStreams();
    const auto session = cvii::platform::UiSession::start("cvii.session-probe", log);
    if (!session) {
        return cvii::platform::UiSession::printStartFailure(session.error(), streams);
    }
    std::puts(session->isDesktop() ? "desktop" : "headless");
    return 0;
}
