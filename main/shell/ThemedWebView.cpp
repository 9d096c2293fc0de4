/*
 * Keeps the pointer mode the page last asked for and applies it as a cursor whenever the pointer
 * is over the view. Requests, entries and cursor updates all go through restoreThemedPointer(),
 * which asks pointerInside() first, so a mode set while the pointer is elsewhere is stored and
 * takes effect on return. updateTrackingAreas() must have run before an exit can be recognised,
 * because mouseExited() compares the event's area with the boundary area installed there.
 */
#include "main/shell/ThemedWebView.h"

#include <algorithm>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"

namespace cvii::shell {

namespace {

bool isPointerMode(std::string_view mode)
{
    return mode == "point" || mode == "press" || mode == "text" || mode == "native";
}

// Gauntlet images are drawn at 48 x 48 points with the fingertip at (4, 5).
constexpr platform::Size kGauntletSize{48, 48};
constexpr platform::Point kGauntletHotSpot{4, 5};

} // namespace

ThemedWebView::ThemedWebView(
    platform::UiKit& kit,
    platform::WebContext& context,
    std::filesystem::path themeAssets,
    WebViewConfiguration configuration)
    : WebView(context, std::move(configuration))
    , kit_(kit)
    , themeAssets_(std::move(themeAssets))
{
}

void ThemedWebView::setThemedPointer(std::string_view mode)
{
    if (!isPointerMode(mode)) {
        return;
    }
    // A repeated "native" stops here, so the arrow is set only on the change to it and does not
    // overwrite a cursor the page has chosen since.
    if (mode == "native" && pointerMode_ == "native") {
        return;
    }
    pointerMode_ = std::string(mode);
    if (mode != "native") {
        restoreThemedPointer();
    } else if (pointerInside()) {
        kit_.pointer().set(platform::Cursor::arrow());
    }
}

bool ThemedWebView::pointerInside() const
{
    platform::Window* owner = window();
    if (owner == nullptr || !owner->isVisible()) {
        return false;
    }
    const platform::Point mouse = kit_.pointer().location();
    if (kit_.application().windowAt(mouse) != owner) {
        return false;
    }
    // The mouse is taken from screen to window content coordinates, then to the view's own.
    const platform::Rect content = owner->contentRect();
    const platform::Point inWindow{mouse.x - content.origin.x, mouse.y - content.origin.y};
    const platform::Point inView = convertFromWindow(inWindow);
    const platform::Rect area = bounds();
    // The right and bottom edges are outside: in a view 100 wide starting at 0, x = 0 is inside
    // and x = 100 is not.
    return inView.x >= area.origin.x && inView.y >= area.origin.y && inView.x < area.origin.x + area.size.width &&
        inView.y < area.origin.y + area.size.height;
}

void ThemedWebView::restoreThemedPointer()
{
    if (!pointerInside()) {
        return;
    }
    if (pointerMode_ == "text") {
        kit_.pointer().set(platform::Cursor::iBeam());
        return;
    }
    if (pointerMode_ != "point" && pointerMode_ != "press") {
        return; // "native": the page's own cursors apply
    }
    // Each gauntlet is loaded once per mode and kept, so later restores do not read the image
    // file.
    auto cached = gauntlets_.find(pointerMode_);
    if (cached == gauntlets_.end()) {
        const auto file = themeAssets_ / (pointerMode_ == "point" ? "gauntlet-point.png" : "gauntlet-press.png");
        auto image = platform::Image::fromFile(file);
        if (!image) {
            return; // looked for again at the next restore
        }
        image->setSize(kGauntletSize);
        cached = gauntlets_.emplace(pointerMode_, platform::Cursor(std::move(image).value(), kGauntletHotSpot)).first;
    }
    kit_.pointer().set(cached->second);
}

void ThemedWebView::removeTrackingArea(const std::shared_ptr<platform::TrackingArea>& area)
{
    if (area) {
        std::erase(trackingAreas_, area);
    }
}

void ThemedWebView::updateTrackingAreas()
{
    // The old pair goes first, so repeated calls leave two areas installed rather than a growing
    // list. On the first call both pointers are null and nothing is removed.
    removeTrackingArea(cursorTracking_);
    removeTrackingArea(boundaryTracking_);
    cursorTracking_ = std::make_shared<platform::TrackingArea>(platform::TrackingArea{
        bounds(),
        platform::tracking::kCursorUpdate | platform::tracking::kActiveInActiveApp |
            platform::tracking::kInVisibleRect});
    boundaryTracking_ = std::make_shared<platform::TrackingArea>(platform::TrackingArea{
        bounds(),
        platform::tracking::kMouseEnteredAndExited | platform::tracking::kActiveAlways |
            platform::tracking::kInVisibleRect | platform::tracking::kEnabledDuringMouseDrag});
    trackingAreas_.push_back(cursorTracking_);
    trackingAreas_.push_back(boundaryTracking_);
}

std::vector<std::shared_ptr<const platform::TrackingArea>> ThemedWebView::installedTrackingAreas() const
{
    return {trackingAreas_.begin(), trackingAreas_.end()};
}

void ThemedWebView::mouseEntered(const platform::MouseEvent& /*event*/)
{
    // A press does not survive crossing the boundary; the mode falls back before the restore below
    // picks the image.
    if (pointerMode_ == "press") {
        pointerMode_ = "point";
    }
    restoreThemedPointer();
}

void ThemedWebView::mouseExited(const platform::MouseEvent& event)
{
    if (pointerMode_ == "press") {
        pointerMode_ = "point";
    }
    // Exits from the cursor area are ignored, as is one reported while the pointer is still
    // inside. The null test is needed because an event without an area would equal a boundary area
    // not yet made.
    if (event.trackingArea && event.trackingArea == boundaryTracking_ && !pointerInside()) {
        evaluateJavaScript(std::string(kPointerExitScript));
    }
}

void ThemedWebView::cursorUpdate(const platform::MouseEvent& /*event*/)
{
    restoreThemedPointer();
}

} // namespace cvii::shell
