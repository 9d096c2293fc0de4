// Actions of Application: the responder chain, menu items and key equivalents.
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowDelegate.h"

namespace cvii::platform {

// The first match wins, searched from the innermost object outwards: the key window's first
// responder and its superviews, the window, its delegate, the application, the application's
// delegate. A view that responds to "hide:" therefore takes it before the application does.
// Without a key window the search starts at the application.
ActionTarget* Application::targetForAction(std::string_view action)
{
    if (action.empty()) {
        return nullptr;
    }
    if (keyWindow_ != nullptr) {
        for (View* view = keyWindow_->firstResponder(); view != nullptr; view = view->superview()) {
            if (view->respondsTo(action)) {
                return view;
            }
        }
        if (keyWindow_->respondsTo(action)) {
            return keyWindow_;
        }
        // A delegate joins the chain only if it also implements ActionTarget; the cast gives null
        // for one that does not, and for no delegate.
        if (auto* target = dynamic_cast<ActionTarget*>(keyWindow_->delegate());
            target != nullptr && target->respondsTo(action)) {
            return target;
        }
    }
    if (respondsTo(action)) {
        return this;
    }
    if (auto* target = dynamic_cast<ActionTarget*>(delegate_); target != nullptr && target->respondsTo(action)) {
        return target;
    }
    return nullptr;
}

bool Application::sendAction(std::string_view action, Target target, const ActionSender& sender)
{
    ActionTarget* handler = nullptr;
    switch (target.kind()) {
    case Target::Kind::ResponderChain:
        handler = targetForAction(action);
        break;
    case Target::Kind::Application:
        handler = this;
        break;
    case Target::Kind::Object:
        handler = target.object();
        break;
    }
    // A handler from the chain has already passed this test, but a fixed target may be null or not
    // know the action, and then the chain is not tried instead.
    if (handler == nullptr || action.empty() || !handler->respondsTo(action)) {
        return false;
    }
    handler->perform(action, sender);
    return true;
}

bool Application::isItemEnabled(const MenuItem& item)
{
    if (item.isSeparator() || !item.isEnabled()) {
        return false;
    }
    // These items count as enabled without a search for a handler, so performMenuItem() can still
    // return false for one.
    if (item.submenu() != nullptr || item.menu() == nullptr || !item.menu()->autoenablesItems()) {
        return true;
    }
    switch (item.target().kind()) {
    case Target::Kind::ResponderChain:
        return targetForAction(item.action()) != nullptr;
    case Target::Kind::Application:
        return respondsTo(item.action());
    case Target::Kind::Object:
        return item.target().object() != nullptr && item.target().object()->respondsTo(item.action());
    }
    return false;
}

bool Application::performMenuItem(MenuItem& item)
{
    if (!isItemEnabled(item)) {
        return false;
    }
    // Recorded before the action runs, so a picked "terminate:" item is journalled ahead of the
    // "terminated" entry that terminate() writes.
    recordMenuItem(kit_.journal(), item);
    return sendAction(item.action(), item.target(), ActionSender(&item));
}

bool Application::performKeyEquivalent(std::string_view key, KeyModifiers modifiers)
{
    if (!mainMenu_) {
        return false;
    }
    MenuItem* item = mainMenu_->itemForKeyEquivalent(key, modifiers);
    return item != nullptr && performMenuItem(*item);
}

// Keep these names in step with perform(), which ignores any other: sendAction() reports success
// once this returns true.
bool Application::respondsTo(std::string_view action) const
{
    return action == "terminate:" || action == "hide:" || action == "unhideAllApplications:" ||
        action == "arrangeInFront:";
}

void Application::perform(std::string_view action, const ActionSender& sender)
{
    if (action == "terminate:") {
        terminate(sender);
    } else if (action == "hide:") {
        hide();
    } else if (action == "unhideAllApplications:") {
        unhide();
    } else if (action == "arrangeInFront:") {
        // Every window of the application on the screen comes forward, keeping their order among themselves.
        const std::vector<Window*> front = orderedWindows();
        // Goes from back to front: with A, B, C on screen and A frontmost, raising C, B, then A
        // leaves A, B, C.
        for (auto it = front.rbegin(); it != front.rend(); ++it) {
            (*it)->orderFront();
        }
    }
}

} // namespace cvii::platform
