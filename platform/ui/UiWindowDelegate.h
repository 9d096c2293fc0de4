// What a window tells the object that manages it (its controller).
#pragma once

namespace cvii::platform {

class Window;

// Every method has a default that does nothing (or allows). Called on the main thread, synchronously, from the
// window operation named. A delegate that also implements ActionTarget is part of the responder chain after its
// window (see Application::targetForAction).
class WindowDelegate {
public:
    WindowDelegate() = default;
    WindowDelegate(const WindowDelegate&) = default;
    WindowDelegate& operator=(const WindowDelegate&) = default;
    virtual ~WindowDelegate() = default;

    // Asked by performClose() (the close button, Command-W), not by close(). False keeps the window open.
    virtual bool windowShouldClose(Window& window);
    // close() is about to take the window off the screen.
    virtual void windowWillClose(Window& window);
    virtual void windowDidBecomeKey(Window& window);
    virtual void windowDidResignKey(Window& window);
    virtual void windowWillMiniaturize(Window& window);
    virtual void windowDidDeminiaturize(Window& window);
    virtual void windowDidEnterFullScreen(Window& window);
    virtual void windowDidExitFullScreen(Window& window);
};

} // namespace cvii::platform
