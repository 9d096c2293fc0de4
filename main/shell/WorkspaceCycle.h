// The five window layouts that "workspaceCycle" steps through on the main window's screen: the main window alone,
// beside or stacked with the Movies window, and two layouts that add a Finder window at the Movies library folder
// (the last also the Duplicates window). The fifth request returns to the first and puts the main window back.
// Where no Finder script runner is installed, the two Finder layouts are skipped: the request after the third layout
// returns to the first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "main/shell/CollaboratorHost.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::platform {
class Window;
} // namespace cvii::platform

namespace cvii::shell {

// Main thread only. The Finder scripts run synchronously through runAppleScript (bounded to 30 seconds each).
class WorkspaceCycle {
public:
    class Host : public CollaboratorHost {
    public:
        // The main window; nullptr before the launch made it.
        virtual platform::Window* mainWindow() = 0;
        // Every library and help window made so far.
        virtual std::vector<platform::Window*> libraryWindows() = 0;
        // Shows the library window of `kind`, making it when needed; nullptr when it cannot be had.
        virtual platform::Window* browseLibrary(std::string_view kind) = 0;
        // The controller's failure alert on the main window.
        virtual void alert(std::string_view text) = 0;
    };

    // `runtime` is the runtime folder, whose "config.json" names the Movies library folder.
    WorkspaceCycle(std::filesystem::path runtime, Host& host);

    // Moves to the next layout, passing over the Finder layouts when no script runner is installed; a layout that
    // cannot be shown (a screen too small, no Movies folder, a Finder script that fails or is not allowed) shows why
    // and leaves the step where it was.
    void cycle();

    // The layout shown now, 0 to 4.
    int step() const { return step_; }
    // The Finder window the layouts made or reused; nothing when none.
    const std::optional<std::int64_t>& finderId() const { return finderId_; }
    // The main window's frame when it last left the first layout.
    const std::optional<platform::Rect>& originalFrame() const { return originalFrame_; }

private:
    std::filesystem::path runtime_;
    Host& host_;
    int step_ = 0;
    std::optional<std::int64_t> finderId_;
    std::optional<platform::Rect> originalFrame_;
};

} // namespace cvii::shell
