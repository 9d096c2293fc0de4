// What the application tells the object that runs it (the program's controller).
#pragma once

namespace cvii::platform {

class Application;

// Every method has a default. Called on the main thread. A delegate that also implements ActionTarget is the
// last link of the responder chain (see Application::targetForAction).
class ApplicationDelegate {
public:
    ApplicationDelegate() = default;
    ApplicationDelegate(const ApplicationDelegate&) = default;
    ApplicationDelegate& operator=(const ApplicationDelegate&) = default;
    virtual ~ApplicationDelegate() = default;

    // The first thing run() does, from the main queue: the application is ready for windows and menus.
    virtual void applicationDidFinishLaunching(Application& application);
    // The Dock icon was clicked while the application runs. True (the default) lets the application bring back
    // a miniaturised window when none is visible; false means the delegate took care of it.
    virtual bool applicationShouldHandleReopen(Application& application, bool hasVisibleWindows);
    // Asked after the last visible window was closed; true ends the run (default false).
    virtual bool applicationShouldTerminateAfterLastWindowClosed(Application& application);
    // terminate() is about to end the run.
    virtual void applicationWillTerminate(Application& application);
};

} // namespace cvii::platform
