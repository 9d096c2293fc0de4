// Where the controller's commands start work beyond its own windows and pages: the updater, the barcode camera,
// the player hand-off, the playback-history panels, the tray tools and the Finder's workspace layouts. The
// controller's collaborators do this work; a test that drives the controller's pages and menus gives one of its
// own that notes each start instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cvii::shell {

class ThemedWebView;

// Main thread only. Each operation is described where the controller declares it (AppDelegate.h).
class OutsideWork {
public:
    using StringMap = std::map<std::string, std::string>;

    OutsideWork() = default;
    OutsideWork(const OutsideWork&) = delete;
    OutsideWork& operator=(const OutsideWork&) = delete;
    virtual ~OutsideWork() = default;

    virtual void installAvailableUpdate(std::string_view build) = 0;
    virtual void chooseUpdateInstaller(std::string_view build) = 0;
    virtual void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) = 0;
    virtual void openLibraryPlayback(
        std::string_view action, std::string_view path, std::string_view title, ThemedWebView& source) = 0;
    virtual void importPlaybackHistory(ThemedWebView& source) = 0;
    virtual void exportPlaybackBackup(std::string_view id, ThemedWebView& source) = 0;
    virtual void publishTray() = 0;
    virtual void toggleTray() = 0;
    virtual void operateTray(std::optional<bool> open) = 0;
    virtual void togglePause() = 0;
    virtual void cycleWorkspace() = 0;
};

} // namespace cvii::shell
