/*
 * Drives a window's life on the screen: showing, hiding, miniaturising, closing, taking input and
 * swapping its root view. Two flags hold the state: onScreen_ and miniaturized_, which the
 * operations here never leave both set. An operation that changes them tells the application,
 * writes a journal entry when the window really changed state, and has the backend read the window
 * again through notifyBackend(). Delegate calls run synchronously in between, so a delegate sees
 * the flags as they stand at that step.
 */
#include "platform/ui/UiWindow.h"

#include "platform/core/MainThread.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiCursor.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindowDelegate.h"

namespace cvii::platform {

// Members are initialised in the order they are declared, so style_ must stay declared before
// frame_: frameForContentRect() reads it to decide whether to add the title bar.
Window::Window(UiKit& kit, Rect contentRect, WindowStyleMask style, BackingStore backing, bool defer)
    : kit_(kit)
    , style_(style)
    , backing_(backing)
    , deferred_(defer)
    , frame_(frameForContentRect(contentRect))
    , content_(std::make_shared<View>(Rect(Point{}, contentRect.size)))
{
    CVII_ASSERT_MAIN_THREAD();
    // The root view's link back to its window. It is a raw pointer and the view is shared, so the
    // destructor and setContentView() clear it before letting the view go.
    content_->window_ = this;
    kit_.application().addWindow(*this);
}

Window::~Window()
{
    if (sheetParent_ != nullptr) {
        sheetParent_->forgetSheetWindow(*this);
    }
    // Sheets waiting on this window are dropped without their completions: whoever waits for them is gone.
    for (SheetSession& session : sheets_) {
        if (session.window != nullptr) {
            // Cleared so that the sheet's own destructor does not call forgetSheetWindow() on a
            // parent that no longer exists.
            session.window->sheetParent_ = nullptr;
            if (session.window->onScreen_) {
                session.window->takeOffScreen();
            }
        }
    }
    sheets_.clear();
    content_->window_ = nullptr;
    kit_.application().removeWindow(*this);
    kit_.backend().windowDestroyed(*this);
}

void Window::setTitle(std::string title)
{
    title_ = std::move(title);
    notifyBackend();
}

void Window::setContentView(std::shared_ptr<View> view)
{
    if (!view || view == content_) {
        return;
    }
    if (view->superview() != nullptr) {
        view->removeFromSuperview();
    }
    // The nested call goes one level deep, since the fresh view has no superview and no window. It
    // also clears the other window's first responder if that lies inside the moved view.
    if (view->window_ != nullptr) {
        // The view was another window's content: that window gets an empty content view.
        view->window_->setContentView(std::make_shared<View>());
    }
    // firstResponder_ does not own its view, and the old tree may be destroyed when content_ is
    // replaced below. The check has to run while content_ is still the old root.
    if (firstResponder_ != nullptr && firstResponder_->isDescendantOf(*content_)) {
        firstResponder_ = nullptr;
    }
    content_->window_ = nullptr;
    content_ = std::move(view);
    content_->window_ = this;
    content_->setFrame(Rect(Point{}, contentRect().size));
    notifyBackend();
}

bool Window::makeFirstResponder(View* view)
{
    if (view != nullptr && (view->window() != this || !view->acceptsFirstResponder())) {
        return false;
    }
    firstResponder_ = view;
    return true;
}

void Window::sendEvent(const InputEvent& event)
{
    if (event.type == EventType::KeyDown) {
        if (firstResponder_ != nullptr) {
            firstResponder_->keyDown(event);
        }
        return;
    }
    // Locations are relative to the content area, while the pointer lives in screen coordinates.
    // With the content's corner at (100, 200), an event at (10, 20) moves the pointer to (110,
    // 220).
    if (event.type == EventType::MouseMoved || event.type == EventType::LeftMouseDragged ||
        event.type == EventType::RightMouseDragged || event.type == EventType::OtherMouseDragged) {
        const Rect content = contentRect();
        kit_.pointer().moveTo(
            Point{content.minX() + event.locationInWindow.x, content.minY() + event.locationInWindow.y});
    }
}

void Window::makeKeyAndOrderFront()
{
    orderFront();
    // Tested after orderFront(), which sets onScreen_. In a hidden application the window is
    // ordered front but does not become key.
    if (isVisible() && canBecomeKeyWindow()) {
        kit_.application().setKeyWindow(this);
    }
}

void Window::orderFront()
{
    if (miniaturized_) {
        deminiaturize();
        return;
    }
    // Remembered so that ordering a window front again only raises it, without a second "shown"
    // entry.
    const bool wasOnScreen = onScreen_;
    onScreen_ = true;
    kit_.application().windowOrderedFront(*this);
    if (!wasOnScreen) {
        recordWindow(kit_.journal(), "shown", *this);
    }
    notifyBackend();
}

void Window::orderOut()
{
    if (miniaturized_) {
        // A miniaturised window ordered out leaves the Dock as well.
        miniaturized_ = false;
    } else if (!onScreen_) {
        return;
    } else {
        takeOffScreen();
    }
    recordWindow(kit_.journal(), "hidden", *this);
    notifyBackend();
}

void Window::close()
{
    // windowWillClose() may destroy this window. The watch tells, after the call, whether members
    // can still be touched.
    const LifetimeWatch alive = lifetime_.watch();
    if (delegate_ != nullptr) {
        delegate_->windowWillClose(*this);
        if (!alive) {
            return;
        }
    }
    // Read after the delegate's call and before the flags are cleared: a window that was never
    // shown, or that the delegate ordered out, is closed without a "closed" entry, yet the
    // application still hears of it.
    const bool wasShown = onScreen_ || miniaturized_;
    miniaturized_ = false;
    if (onScreen_) {
        takeOffScreen();
    }
    if (wasShown) {
        recordWindow(kit_.journal(), "closed", *this);
    }
    notifyBackend();
    kit_.application().windowClosed();
}

void Window::performClose()
{
    if (!style_.includes(WindowStyle::Closable)) {
        return;
    }
    if (delegate_ != nullptr && !delegate_->windowShouldClose(*this)) {
        return;
    }
    close();
}

void Window::miniaturize()
{
    if (miniaturized_ || !onScreen_) {
        return;
    }
    // Told while the window is still on the screen; windowDidDeminiaturize() comes after the whole
    // change instead.
    if (delegate_ != nullptr) {
        delegate_->windowWillMiniaturize(*this);
    }
    takeOffScreen();
    miniaturized_ = true;
    recordWindow(kit_.journal(), "miniaturized", *this);
    notifyBackend();
}

void Window::deminiaturize()
{
    if (!miniaturized_) {
        return;
    }
    miniaturized_ = false;
    onScreen_ = true;
    kit_.application().windowOrderedFront(*this);
    if (isVisible() && canBecomeKeyWindow()) {
        kit_.application().setKeyWindow(this);
    }
    recordWindow(kit_.journal(), "deminiaturized", *this);
    notifyBackend();
    if (delegate_ != nullptr) {
        delegate_->windowDidDeminiaturize(*this);
    }
}

bool Window::isVisible() const
{
    // Hiding the application leaves onScreen_ as it is, so the window counts as visible again once
    // the application is unhidden.
    return onScreen_ && !kit_.application().isHidden();
}

bool Window::isKeyWindow() const
{
    return kit_.application().keyWindow() == this;
}

bool Window::respondsTo(std::string_view action) const
{
    if (action == "performClose:") {
        return style_.includes(WindowStyle::Closable);
    }
    if (action == "performMiniaturize:") {
        return style_.includes(WindowStyle::Miniaturizable);
    }
    if (action == "performZoom:") {
        return style_.includes(WindowStyle::Resizable);
    }
    return false;
}

// miniaturize() and zoom() do not look at the style, so callers ask respondsTo() first;
// performClose() checks it itself.
void Window::perform(std::string_view action, const ActionSender& /*sender*/)
{
    if (action == "performClose:") {
        performClose();
    } else if (action == "performMiniaturize:") {
        miniaturize();
    } else if (action == "performZoom:") {
        zoom();
    }
}

// Leaves the journal and the backend to the caller, as the same step serves hiding, closing and
// miniaturising, which are recorded under different names.
void Window::takeOffScreen()
{
    onScreen_ = false;
    kit_.application().windowLeftScreen(*this);
}

void Window::notifyBackend()
{
    kit_.backend().windowChanged(*this);
}

} // namespace cvii::platform
