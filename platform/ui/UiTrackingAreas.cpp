/*
 * Turns pointer positions into entered, exited and cursor-update calls on views. Each move walks
 * the window's view tree to collect its tracking areas, compares them with the set kept from the
 * move before, stores the new set, and only then calls the views. The set holds weak pointers, so
 * it keeps no area alive.
 */
#include "platform/ui/UiTrackingAreas.h"

#include <algorithm>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

struct Installed {
    View* view = nullptr;
    std::shared_ptr<const TrackingArea> area;
    Rect rect; // in the window's content coordinates
    bool shown = true;
};

Rect inWindow(const View& view, Rect rect)
{
    // Converting the origin is enough, because views are only offset from one another, never
    // scaled.
    return Rect(view.convertToWindow(rect.origin), rect.size);
}

// The view's bounds clipped by every superview, in the window's content coordinates.
Rect visibleRect(const View& view)
{
    Rect visible = inWindow(view, view.bounds());
    for (const View* above = view.superview(); above != nullptr; above = above->superview()) {
        visible = visible.intersection(inWindow(*above, above->bounds()));
    }
    return visible;
}

void collect(View& view, std::vector<Installed>& installed)
{
    // A hidden view's areas are collected too, marked as not shown, so that follow() can still
    // report an exit for one the pointer was in.
    const bool shown = !view.isHiddenOrHasHiddenAncestor();
    for (auto& area : view.installedTrackingAreas()) {
        if (!area) {
            continue;
        }
        const Rect rect =
            (area->options & tracking::kInVisibleRect) != 0 ? visibleRect(view) : inWindow(view, area->rect);
        installed.push_back(Installed{&view, std::move(area), rect, shown});
    }
    // A view comes before its subviews, and this order carries through to the order of the
    // reports.
    for (const auto& subview : view.subviews()) {
        collect(*subview, installed);
    }
}

bool takesPart(const TrackingArea& area, const Window& window, bool buttonDown)
{
    if (buttonDown && (area.options & tracking::kEnabledDuringMouseDrag) == 0) {
        return false;
    }
    if ((area.options & tracking::kActiveAlways) != 0) {
        return true;
    }
    if ((area.options & tracking::kActiveInActiveApp) != 0) {
        return window.kit().application().isActive();
    }
    return window.isKeyWindow();
}

// Whether `view` is still in `window`'s tree (compared by address only: a view gone is never touched).
bool stillIn(const Window& window, const View* view)
{
    std::vector<const View*> pending{&window.contentView()};
    while (!pending.empty()) {
        const View* next = pending.back();
        pending.pop_back();
        if (next == view) {
            return true;
        }
        for (const auto& subview : next->subviews()) {
            pending.push_back(subview.get());
        }
    }
    return false;
}

// One call still to be made. The direction is kept because exits and entries end up in a single
// list.
struct Report {
    View* view = nullptr;
    MouseEvent event;
    bool entered = false;
};

} // namespace

void TrackingAreaMonitor::pointerMoved(Window& window, Point location, bool buttonDown)
{
    follow(window, location, buttonDown, false);
}

void TrackingAreaMonitor::pointerLeft(Window& window, Point location, bool buttonDown)
{
    follow(window, location, buttonDown, true);
}

bool TrackingAreaMonitor::isInside(const TrackingArea& area) const
{
    // An entry whose area is gone locks to null, so a new area at the same address is not mistaken
    // for it.
    return std::any_of(inside_.begin(), inside_.end(), [&](const auto& kept) { return kept.lock().get() == &area; });
}

void TrackingAreaMonitor::follow(Window& window, Point location, bool buttonDown, bool left)
{
    std::vector<Installed> installed;
    collect(window.contentView(), installed);
    std::vector<std::weak_ptr<const TrackingArea>> inside;
    std::vector<Report> exits;
    std::vector<Report> entries;
    for (const Installed& each : installed) {
        const bool was = isInside(*each.area);
        bool now = was;
        if (takesPart(*each.area, window, buttonDown)) {
            now = !left && each.shown && each.rect.contains(location);
        }
        if (now) {
            inside.push_back(each.area);
        }
        if (now != was) {
            (now ? entries : exits).push_back(Report{each.view, MouseEvent{each.area, location, buttonDown}, now});
        }
    }
    // Stored before any handler runs, so isInside() asked from a handler already answers for this
    // position. An area no longer collected drops out here without an exit.
    inside_ = std::move(inside);
    // Exits go first: moving from area A to area B calls mouseExited for A, then mouseEntered for
    // B.
    exits.insert(exits.end(), entries.begin(), entries.end());
    for (const Report& report : exits) {
        // A handler may change the tree: a view gone from the window hears nothing more.
        if (!stillIn(window, report.view)) {
            continue;
        }
        const unsigned options = report.event.trackingArea->options;
        if (!report.entered) {
            if ((options & tracking::kMouseEnteredAndExited) != 0) {
                report.view->mouseExited(report.event);
            }
            continue;
        }
        if ((options & tracking::kMouseEnteredAndExited) != 0) {
            report.view->mouseEntered(report.event);
        }
        // Checked again because mouseEntered may just have removed the view.
        if ((options & tracking::kCursorUpdate) != 0 && stillIn(window, report.view)) {
            report.view->cursorUpdate(report.event);
        }
    }
}

} // namespace cvii::platform
