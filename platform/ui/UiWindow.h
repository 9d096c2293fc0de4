// A window: a frame on a screen, a title, a tree of views, and sheets.
//
// Geometry: frame() is the whole window in screen coordinates, including a title bar of kTitleBarHeight points
// for a titled window; the content rectangle is the frame less the title bar. The kit has no window server: a
// frame is what was last set, and "visible" means ordered onto the screen, not miniaturised, in an application
// that is not hidden.
//
// Frame autosave: setFrameAutosaveName(name) saves the frame to the kit's UserDefaults at once and after every
// later change, under the key "Window Frame <name>" as {"x":..,"y":..,"width":..,"height":..} (points);
// setFrameUsingName(name) restores such a frame.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Lifetime.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiEvent.h"
#include "platform/ui/UiEventQueue.h"
#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiModalResponse.h"
#include "platform/ui/UiScreen.h"
#include "platform/ui/UiStyle.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindowStyle.h"

namespace cvii::platform {

class Alert;
class SavePanel;
class UiKit;
class WindowDelegate;

// Main thread only. Owned by whoever made it; the application lists it from construction to destruction.
// Destroying a window takes it off the screen without the close notifications and drops its sheets (their
// completions are not called); a sheet window destroyed while attached leaves its parent.
class Window : public ActionTarget {
public:
    // A window that is not shown yet, with the content area `contentRect` in screen coordinates.
    Window(
        UiKit& kit,
        Rect contentRect,
        WindowStyleMask style,
        BackingStore backing = BackingStore::Buffered,
        bool defer = false);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() override;

    UiKit& kit() const { return kit_; }
    WindowStyleMask styleMask() const { return style_; }
    BackingStore backing() const { return backing_; }
    bool isDeferred() const { return deferred_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const Color& backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = std::move(color); }
    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance appearance) { appearance_ = appearance; }
    // The smallest frame size a person can resize the window to (see resizeByUser).
    Size minSize() const { return minSize_; }
    void setMinSize(Size size) { minSize_ = size; }
    // Kept as set (default true). This kit's windows are owned by C++ objects, so closing never destroys one.
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
    WindowDelegate* delegate() const { return delegate_; }
    // `delegate` is not owned; it must outlive the window or be replaced (nullptr) first.
    void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }

    Rect frame() const { return frame_; }
    // Moves and resizes the window as given (the minimum size is not applied to a program's own frames).
    void setFrame(Rect frame);
    Rect contentRect() const { return contentRectForFrame(frame_); }
    Rect contentRectForFrame(Rect frame) const;
    Rect frameForContentRect(Rect content) const;
    // Resizes the content area, keeping the window's top-left corner in place.
    void setContentSize(Size size);
    // Test driver: a person drags the bottom-right corner so that the frame gets `size`, which is kept at or
    // above minSize(); the top-left corner stays in place.
    void resizeByUser(Size size);
    // Places the window centred in the visible frame of its screen (else the main screen), keeping its top edge
    // within that frame. Coordinates are rounded down to whole points.
    void center();
    // The screen showing the largest part of the window; nullopt when it is on none.
    std::optional<Screen> screen() const;

    // Restores the frame saved under `name` (see above); false, changing nothing, when none is saved or the
    // saved value is not a frame with a positive size. A restored frame that lies on no screen is centred.
    bool setFrameUsingName(std::string_view name);
    // Saves the frame under `name` now and after every change; an empty name stops saving. False, changing
    // nothing, when another window already uses the name.
    bool setFrameAutosaveName(std::string name);
    const std::string& frameAutosaveName() const { return autosaveName_; }

    // The root of the view tree: a plain view the size of the content area until replaced.
    View& contentView() const { return *content_; }
    void setContentView(std::shared_ptr<View> view);
    // The view that gets keys first; nullptr when the window itself does.
    View* firstResponder() const { return firstResponder_; }
    // Makes `view` (in this window, accepting first responder) or, with nullptr, the window the first responder.
    bool makeFirstResponder(View* view);
    // The mouse events waiting for this window; a control's tracking loop takes them (see UiEventQueue.h).
    EventQueue& mouseEvents() { return mouseEvents_; }

    // Test driver and dispatch: an input event for this window. The base dispatch gives a key down to the first
    // responder (which passes what it does not handle up its superviews), and a mouse movement moves the pointer
    // (which ends hiding until the mouse moves). A subclass may look at events first and drop some.
    virtual void sendEvent(const InputEvent& event);

    // Orders the window onto the screen in front of the others and makes it the key window.
    void makeKeyAndOrderFront();
    void orderFront();
    // Takes the window off the screen without closing it.
    void orderOut();
    // Tells the delegate (windowWillClose) and takes the window off the screen.
    void close();
    // The close button: nothing for a window without Closable; asks the delegate (windowShouldClose) first.
    void performClose();
    void miniaturize();
    void deminiaturize();
    // Fills the screen's frame, or returns to the frame before.
    void toggleFullScreen();

    bool isVisible() const;
    bool isOnScreen() const { return onScreen_; }
    bool isKeyWindow() const;
    bool isMiniaturized() const { return miniaturized_; }
    bool isFullScreen() const { return savedFrame_.has_value(); }
    // Titled windows can be key; borderless ones cannot.
    bool canBecomeKeyWindow() const { return style_.includes(WindowStyle::Titled); }

    // Shows `sheet` over this window (after any sheets already attached or waiting end) and calls `completion`
    // with the code given to endSheet. `sheet` is not owned.
    void beginSheet(Window& sheet, std::function<void(ModalResponse)> completion = {});
    // Ends `sheet` (attached or waiting) with `code`.
    void endSheet(Window& sheet, ModalResponse code = kModalResponseStop);
    // Ends the attached sheet, whatever it is (a window, an alert, a panel), with `code`.
    void endAttachedSheet(ModalResponse code = kModalResponseStop);
    bool hasAttachedSheet() const { return !sheets_.empty(); }
    Window* attachedSheetWindow() const;
    Alert* attachedAlert() const;
    SavePanel* attachedPanel() const;
    // The window this one is, or waits to be, a sheet on; nullptr otherwise.
    Window* sheetParent() const { return sheetParent_; }

    // "performClose:", "performMiniaturize:" and "performZoom:", when the style allows them.
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const ActionSender& sender) override;

private:
    friend class Alert;
    friend class SavePanel;
    friend class Application;
    friend class View;

    struct SheetSession {
        std::uint64_t id = 0;
        Window* window = nullptr;
        Alert* alert = nullptr;
        SavePanel* panel = nullptr;
        std::shared_ptr<void> keepAlive;
        std::function<void(std::uint64_t id)> present; // shows the sheet once it is attached
        // Takes the sheet down (when it was presented) and reports the code.
        std::function<void(ModalResponse, bool presented)> finished;
        bool presented = false;
    };

    std::uint64_t beginSheetSession(SheetSession session);
    void endSheetSession(std::uint64_t id, ModalResponse code);
    bool hasSheetSession(std::uint64_t id) const;
    void forgetSheetWindow(const Window& sheet);
    void presentFrontSheet();
    void placeAsSheet(Window& sheet);
    void frameChanged();
    void takeOffScreen();
    void notifyBackend();
    void zoom();

    UiKit& kit_;
    WindowStyleMask style_;
    BackingStore backing_;
    bool deferred_;
    std::string title_;
    Color background_ = Color::windowBackground();
    Appearance appearance_ = Appearance::Inherited;
    Size minSize_;
    bool releasedWhenClosed_ = true;
    WindowDelegate* delegate_ = nullptr;
    Rect frame_;
    std::optional<Rect> savedFrame_; // the frame before full screen
    std::optional<Rect> unzoomedFrame_;
    std::string autosaveName_;
    std::shared_ptr<View> content_;
    View* firstResponder_ = nullptr;
    EventQueue mouseEvents_;
    bool onScreen_ = false;
    bool miniaturized_ = false;
    std::deque<SheetSession> sheets_; // the front one is attached, the others wait
    std::uint64_t lastSheetId_ = 0;
    Window* sheetParent_ = nullptr;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
