// The web view that shows every engine page: the dashboard in the main window, the library and help pages in
// their own windows. On top of the headless web view it lets the page ask for a themed mouse pointer (an I-beam,
// or one of two gauntlet images of the engine's theme) and tells the page when the pointer has left the view.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiCursor.h"
#include "platform/ui/UiTrackingArea.h"
#include "platform/web/WebView.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::shell {

using platform::ScriptMessage;
using platform::ScriptMessageHandler;
using platform::UserContentController;
using platform::WebNavigationDelegate;
using platform::WebViewConfiguration;

// The page event sent when the pointer leaves the view.
inline constexpr std::string_view kPointerExitScript = "window.dispatchEvent(new Event('cvii-pointer-exit'))";

// Main thread only. Always made shared (std::make_shared).
class ThemedWebView : public platform::WebView {
public:
    // `themeAssets` is the runtime folder's "theme-assets/obsidian-sanctum" folder, where the gauntlet images are.
    ThemedWebView(
        platform::UiKit& kit,
        platform::WebContext& context,
        std::filesystem::path themeAssets,
        WebViewConfiguration configuration = {});

    // The page's pointer request: "point", "press", "text" or "native"; anything else is ignored.
    virtual void setThemedPointer(std::string_view mode);
    // Whether the pointer is over this view now: the view is in a visible window, that window is the frontmost
    // one under the mouse, and the mouse lies inside the view's bounds.
    virtual bool pointerInside() const;
    // Sets the cursor the page asked for, when the pointer is over the view.
    virtual void restoreThemedPointer();

    // The platform's events, as the kit delivers them.
    virtual void updateTrackingAreas();
    std::vector<std::shared_ptr<const platform::TrackingArea>> installedTrackingAreas() const override;
    void mouseEntered(const platform::MouseEvent& event) override;
    void mouseExited(const platform::MouseEvent& event) override;
    void cursorUpdate(const platform::MouseEvent& event) override;

    const std::string& pointerMode() const { return pointerMode_; }
    const std::shared_ptr<platform::TrackingArea>& cursorTracking() const { return cursorTracking_; }
    const std::shared_ptr<platform::TrackingArea>& boundaryTracking() const { return boundaryTracking_; }
    // Every tracking area of the view, in the order they were added.
    const std::vector<std::shared_ptr<platform::TrackingArea>>& trackingAreas() const { return trackingAreas_; }
    const std::map<std::string, platform::Cursor>& gauntlets() const { return gauntlets_; }

private:
    void removeTrackingArea(const std::shared_ptr<platform::TrackingArea>& area);

    platform::UiKit& kit_;
    const std::filesystem::path themeAssets_;
    std::shared_ptr<platform::TrackingArea> cursorTracking_;
    std::shared_ptr<platform::TrackingArea> boundaryTracking_;
    std::string pointerMode_ = "native";
    std::map<std::string, platform::Cursor> gauntlets_;
    std::vector<std::shared_ptr<platform::TrackingArea>> trackingAreas_;
};

} // namespace cvii::shell
