// The web engines on a display (DesktopWebEngine, WebKitGTK 6.0 drawing each page in a GTK widget of the view's
// window): their shared part, whose factory a web context takes. The web sandbox must be able to start first: ask
// desktopWebSandboxCanStart() (DesktopWebSandbox.h) before making the engines.
#pragma once

#include <memory>

#include "platform/web/WebEngine.h"

namespace cvii::platform {

// The engines' shared part: the engine's web context and one network session per data store. Main thread only;
// GTK must have been started. Outlives every engine it made (and so the web context whose factory it is).
class DesktopWebEngines {
public:
    DesktopWebEngines();
    DesktopWebEngines(const DesktopWebEngines&) = delete;
    DesktopWebEngines& operator=(const DesktopWebEngines&) = delete;
    ~DesktopWebEngines();

    // The factory for a WebContext: each web view gets a WebKit engine.
    WebEngineFactory factory();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
