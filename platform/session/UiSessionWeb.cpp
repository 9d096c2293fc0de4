// The session's web engines: the part of UiSession that links the browser engine, in a library of its own
// (cvii_platform_session_web) so that programs without web pages do not map it at start.
#include <memory>

#include "platform/desktop/DesktopWebEngines.h"
#include "platform/desktop/DesktopWebSandbox.h"
#include "platform/session/UiSession.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/UnavailableWebEngine.h"

namespace cvii::platform {

WebEngineFactory UiSession::webEngineFactory()
{
    const WebEngineParts parts = webEngineParts();
    if (!parts.isDesktop) {
        return &HeadlessWebEngine::make;
    }
    if (parts.problem) {
        return UnavailableWebEngine::factory(*parts.problem);
    }
    if (!parts.engines) {
        if (Status sandbox = desktopWebSandboxCanStart(); !sandbox) {
            parts.problem = sandbox.error();
            return UnavailableWebEngine::factory(sandbox.error());
        }
        parts.engines = std::make_shared<DesktopWebEngines>();
    }
    return static_cast<DesktopWebEngines*>(parts.engines.get())->factory();
}

} // namespace cvii::platform
