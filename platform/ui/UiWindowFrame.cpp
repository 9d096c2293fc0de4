// The geometry of Window: frames, centring, screens, full screen, zoom and the saved frame.
#include <cmath>

#include "common/Json.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowDelegate.h"

namespace cvii::platform {

namespace {

// Shared by saving and restoring so that both use one key: "Main" gives "Window Frame Main".
std::string defaultsKey(std::string_view name)
{
    return "Window Frame " + std::string(name);
}

double area(const Rect& rect)
{
    return rect.isEmpty() ? 0 : rect.width() * rect.height();
}

} // namespace

void Window::setFrame(Rect frame)
{
    frame_ = frame;
    frameChanged();
}

// Only the height changes: y grows upwards and the title bar is at the top, so the content keeps
// the frame's origin. frameForContentRect() is the inverse.
Rect Window::contentRectForFrame(Rect frame) const
{
    if (style_.includes(WindowStyle::Titled)) {
        frame.size.height -= kTitleBarHeight;
    }
    return frame;
}

Rect Window::frameForContentRect(Rect content) const
{
    if (style_.includes(WindowStyle::Titled)) {
        content.size.height += kTitleBarHeight;
    }
    return content;
}

void Window::setContentSize(Size size)
{
    Rect frame = frameForContentRect(Rect(frame_.origin, size));
    // The origin is the bottom edge, so it must move to hold the top still. A frame at y 100 with
    // height 300 has its top at 400; a new height of 200 puts y at 200.
    frame.origin.y = frame_.maxY() - frame.height();
    setFrame(frame);
}

void Window::resizeByUser(Size size)
{
    // Limited before the origin is worked out, or the top edge would shift. With a minimum height
    // of 200 and the top at 500, asking for 150 gives height 200 and y 300.
    size.width = std::max(size.width, minSize_.width);
    size.height = std::max(size.height, minSize_.height);
    setFrame(Rect(frame_.minX(), frame_.maxY() - size.height, size.width, size.height));
}

void Window::center()
{
    const Rect visible = screen().value_or(kit_.mainScreen()).visibleFrame;
    const double x = std::floor(visible.minX() + (visible.width() - frame_.width()) / 2);
    double y = std::floor(visible.minY() + (visible.height() - frame_.height()) / 2);
    // Reached when the window is taller than the visible frame. For a frame from 0 to 800 and a
    // window 1000 high, centring gives y -100 and a top at 900; y becomes -200, so the bottom is
    // what gets cut off.
    if (y + frame_.height() > visible.maxY()) {
        y = visible.maxY() - frame_.height();
    }
    setFrame(Rect(Point{x, y}, frame_.size));
}

std::optional<Screen> Window::screen() const
{
    std::optional<Screen> best;
    double bestArea = 0;
    for (const Screen& candidate : kit_.screens()) {
        const double shared = area(candidate.frame.intersection(frame_));
        // Strictly greater, from a start of 0: a window that overlaps no screen gives nullopt, and
        // of two equal shares the earlier screen wins.
        if (shared > bestArea) {
            bestArea = shared;
            best = candidate;
        }
    }
    return best;
}

bool Window::setFrameUsingName(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    const auto saved = kit_.defaults().value(defaultsKey(name));
    if (!saved) {
        return false;
    }
    const auto x = getNumber(*saved, "x");
    const auto y = getNumber(*saved, "y");
    const auto width = getNumber(*saved, "width");
    const auto height = getNumber(*saved, "height");
    // Everything is checked before setFrame(), so a partly valid entry changes nothing.
    if (!x || !y || !width || !height || !std::isfinite(*x) || !std::isfinite(*y) || !std::isfinite(*width) ||
        !std::isfinite(*height) || !(*width > 0) || !(*height > 0)) {
        return false;
    }
    setFrame(Rect(*x, *y, *width, *height));
    if (!screen()) {
        // A frame saved on a screen that is gone: bring the window back where it can be seen.
        center();
    }
    return true;
}

bool Window::setFrameAutosaveName(std::string name)
{
    // Windows without a name all hold an empty one, so it is exempt from the uniqueness check.
    // Setting a window's own name again is allowed.
    if (!name.empty()) {
        for (const Window* other : kit_.application().windows()) {
            if (other != this && other->autosaveName_ == name) {
                return false;
            }
        }
    }
    autosaveName_ = std::move(name);
    // The frame is the same, but this writes it under the new name at once, unless the window is
    // full screen.
    frameChanged();
    return true;
}

void Window::frameChanged()
{
    content_->setFrame(Rect(Point{}, contentRect().size));
    // A full-screen frame is not the window's own place: the frame to come back to stays saved.
    if (!autosaveName_.empty() && !savedFrame_) {
        Json value = Json::object();
        value["x"] = frame_.minX();
        value["y"] = frame_.minY();
        value["width"] = frame_.width();
        value["height"] = frame_.height();
        // A frame that cannot be saved only means the next run starts at the default place.
        static_cast<void>(kit_.defaults().set(defaultsKey(autosaveName_), std::move(value)));
    }
    notifyBackend();
}

void Window::toggleFullScreen()
{
    if (savedFrame_) {
        const Rect back = *savedFrame_;
        // Cleared before setFrame() so that frameChanged() saves the restored frame again.
        savedFrame_.reset();
        setFrame(back);
        if (delegate_ != nullptr) {
            delegate_->windowDidExitFullScreen(*this);
        }
        return;
    }
    const Screen target = screen().value_or(kit_.mainScreen());
    // Set before setFrame(), as frameChanged() skips autosaving while it holds a value; otherwise
    // the screen-sized frame would overwrite the saved one.
    savedFrame_ = frame_;
    setFrame(target.frame);
    if (delegate_ != nullptr) {
        delegate_->windowDidEnterFullScreen(*this);
    }
}

// Switches between the screen's visible frame and the frame before. Unlike full screen, a zoomed
// frame is autosaved, because savedFrame_ stays empty.
void Window::zoom()
{
    if (unzoomedFrame_) {
        const Rect back = *unzoomedFrame_;
        unzoomedFrame_.reset();
        setFrame(back);
        return;
    }
    unzoomedFrame_ = frame_;
    setFrame(screen().value_or(kit_.mainScreen()).visibleFrame);
}

} // namespace cvii::platform
