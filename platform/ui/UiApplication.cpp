/*
 * Holds the application's state: policy, appearance, icon, menu bar, activation, and the windows
 * with their stacking order and key window. Application-wide changes follow one pattern: store the
 * new state, record it in the journal, then let the backend read it from this object. Windows
 * report their own life through the private methods, which keep one list in creation order and one
 * from front to back, and pass the key role on when its holder leaves.
 */
#include "platform/ui/UiApplication.h"

#include <algorithm>

#include "common/Json.h"
#include "platform/ui/UiBackend.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowDelegate.h"

namespace cvii::platform {

namespace {

// The first form that applies wins: file path, symbol name, then the PNG's size alone, so 2048
// bytes are journalled as "png:2048" and no image as null.
OrderedJson imageDescription(const std::optional<Image>& image)
{
    if (!image) {
        return nullptr;
    }
    if (image->file()) {
        return image->file()->string();
    }
    if (!image->symbolName().empty()) {
        return image->symbolName();
    }
    return "png:" + std::to_string(image->pngBytes().size());
}

} // namespace

std::string_view activationPolicyName(ActivationPolicy policy)
{
    switch (policy) {
    case ActivationPolicy::Regular:
        return "regular";
    case ActivationPolicy::Accessory:
        return "accessory";
    case ActivationPolicy::Prohibited:
        return "prohibited";
    }
    return "unknown";
}

Application::Application(UiKit& kit)
    : kit_(kit)
{
}

Application::~Application() = default;

void Application::setActivationPolicy(ActivationPolicy policy)
{
    // Setting the current value again returns here, so the journal and the backend see real
    // changes only.
    if (policy == policy_) {
        return;
    }
    policy_ = policy;
    recordApplication(kit_.journal(), "activation-policy", {{"policy", std::string(activationPolicyName(policy))}});
    applicationChanged();
}

void Application::setAppearance(Appearance appearance)
{
    if (appearance == appearance_) {
        return;
    }
    appearance_ = appearance;
    recordApplication(kit_.journal(), "appearance", {{"appearance", std::string(appearanceName(appearance))}});
    applicationChanged();
}

void Application::setApplicationIconImage(std::optional<Image> image)
{
    // Recorded on every call, also for the same image: setting it again is a visible redraw of the icon.
    icon_ = std::move(image);
    recordApplication(kit_.journal(), "dock-icon", {{"image", imageDescription(icon_)}});
    applicationChanged();
}

void Application::setMainMenu(std::unique_ptr<Menu> menu)
{
    mainMenu_ = std::move(menu);
    if (mainMenu_) {
        recordMainMenu(kit_.journal(), *mainMenu_);
        // Installed after the summary is recorded, so that later title changes are journalled one
        // by one. The callback holds the journal by reference, which must therefore outlive the
        // menu's use of it.
        mainMenu_->setTitleObserver(
            [&journal = kit_.journal()](const MenuItem& item) { recordMenuTitle(journal, item); });
    }
    applicationChanged();
}

std::vector<Window*> Application::orderedWindows() const
{
    std::vector<Window*> visible;
    std::copy_if(order_.begin(), order_.end(), std::back_inserter(visible), [](const Window* window) {
        return window->isVisible();
    });
    return visible;
}

Window* Application::windowAt(Point point) const
{
    for (Window* window : order_) {
        if (window->isVisible() && window->frame().contains(point)) {
            return window;
        }
    }
    return nullptr;
}

void Application::activate(bool /*ignoringOtherApps*/)
{
    // Without other applications there is nobody to ignore: activating always succeeds.
    if (hidden_) {
        // Comes before the active check because hide() also clears active_: activating a hidden
        // application records "unhidden" and then "activated".
        unhide();
    }
    if (active_) {
        return;
    }
    active_ = true;
    recordApplication(kit_.journal(), "activated");
    applicationChanged();
}

void Application::simulateDeactivate()
{
    if (!active_) {
        return;
    }
    active_ = false;
    recordApplication(kit_.journal(), "deactivated");
    applicationChanged();
}

void Application::hide()
{
    if (hidden_) {
        return;
    }
    hidden_ = true;
    // Hiding ends activation without a "deactivated" record, and unhide() does not restore it;
    // only activate() does.
    active_ = false;
    recordApplication(kit_.journal(), "hidden");
    applicationChanged();
}

void Application::unhide()
{
    if (!hidden_) {
        return;
    }
    hidden_ = false;
    recordApplication(kit_.journal(), "unhidden");
    applicationChanged();
}

void Application::addWindow(Window& window)
{
    windows_.push_back(&window);
}

void Application::removeWindow(Window& window)
{
    std::erase(windows_, &window);
    std::erase(order_, &window);
    if (keyWindow_ == &window) {
        keyWindow_ = nullptr; // no resign notification for a window being destroyed
    }
    for (ModalSession* session : modalSessions_) {
        if (session->window == &window) {
            // The session outlives its window here, so its pointer is cleared. A response already
            // set stands; otherwise the session ends as aborted, and stopping the queue lets its
            // loop return.
            session->window = nullptr;
            if (!session->response) {
                session->response = kModalResponseAbort;
                kit_.mainQueue().stop();
            }
        }
    }
}

void Application::windowOrderedFront(Window& window)
{
    // Removing the window first keeps it in the list once: with A, B, C on screen, ordering C
    // front gives C, A, B.
    std::erase(order_, &window);
    order_.insert(order_.begin(), &window);
}

void Application::windowLeftScreen(Window& window)
{
    // Taken out before the search below, so the leaving window cannot be chosen as its own
    // successor. The list runs front to back, so the key role goes to the frontmost visible window
    // that accepts it, or to none.
    std::erase(order_, &window);
    if (keyWindow_ != &window) {
        return;
    }
    const auto next = std::find_if(order_.begin(), order_.end(), [](const Window* candidate) {
        return candidate->isVisible() && candidate->canBecomeKeyWindow();
    });
    setKeyWindow(next == order_.end() ? nullptr : *next);
}

void Application::setKeyWindow(Window* window)
{
    if (window == keyWindow_) {
        return;
    }
    Window* previous = keyWindow_;
    // Stored before any delegate is called, so a delegate that asks for the key window, or sets
    // another one from its callback, works from the new state.
    keyWindow_ = window;
    if (previous != nullptr && previous->delegate() != nullptr) {
        previous->delegate()->windowDidResignKey(*previous);
    }
    // The resign notification may have changed the key window again; only a window still key hears of it.
    if (window != nullptr && keyWindow_ == window && window->delegate() != nullptr) {
        window->delegate()->windowDidBecomeKey(*window);
    }
}

void Application::applicationChanged()
{
    // The backend gets the whole object and no hint of what changed, so callers must update their
    // fields before calling this.
    kit_.backend().applicationChanged(*this);
}

} // namespace cvii::platform
