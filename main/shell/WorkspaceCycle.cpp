/*
 * Steps the application's windows through five layouts, one per call of cycle(). Layout 0 gives
 * the main window its kept frame back, 1 and 2 add the movies window, 3 and 4 also a Finder window
 * driven by AppleScript, and 4 the duplicates window. All refusals come before the library windows
 * are hidden, and the step is stored last, so a refused call tries the same layout again next
 * time.
 */
#include "main/shell/WorkspaceCycle.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/Files.h"
#include "common/Paths.h"
#include "main/shell/LibraryPaths.h"
#include "main/shell/RuntimeValues.h"
#include "main/shell/WorkspaceLayouts.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"

namespace cvii::shell {
namespace {

constexpr std::string_view kTooSmallText = "This screen is too small for the next workspace layout.";
constexpr std::string_view kNoMoviesFolderText = "Choose a Movies library folder before using this workspace layout.";
constexpr std::string_view kAutomationText = "Allow Corvane II to arrange its Finder window in System Settings → "
                                             "Privacy & Security → Automation, then try again.";

// Restored when miniaturised, its minimum size lowered to fit, moved, and brought to the front (not key).
void place(platform::Window& window, const platform::Rect& frame)
{
    if (window.isMiniaturized()) {
        window.deminiaturize();
    }
    // The minimum is only ever lowered: 800 wide with a 640 wide frame becomes 640. Left at 800,
    // it could keep the window from fitting its frame.
    const platform::Size minimum = window.minSize();
    window.setMinSize(platform::Size{std::min(minimum.width, frame.width()), std::min(minimum.height, frame.height())});
    window.setFrame(frame);
    window.orderFront();
}

} // namespace

WorkspaceCycle::WorkspaceCycle(std::filesystem::path runtime, Host& host)
    : runtime_(std::move(runtime))
    , host_(host)
{
}

void WorkspaceCycle::cycle()
{
    platform::Window* main = host_.mainWindow();
    if (main == nullptr) {
        return;
    }
    const std::vector<platform::Screen> screens = main->kit().screens();
    std::optional<platform::Screen> screen = main->screen();
    if (!screen && !screens.empty()) {
        screen = screens.front();
    }
    if (!screen) {
        return;
    }
    // After layout 4 comes (4 + 1) % 5 = 0. Without a script runner, layout 2 is followed by 0.
    int next = (step_ + 1) % 5;
    if ((next == 3 || next == 4) && !appleScriptRunnerInstalled()) {
        next = 0; // the Finder layouts cannot be had here: back to the first
    }
    // Taken only when leaving layout 0, as in the others the frame is one set by this cycle.
    if (step_ == 0) {
        originalFrame_ = main->frame(); // kept even when the next layout is refused below
    }
    const std::vector<platform::Rect> frames = workspaceFrames(screen->visibleFrame, next);
    if (!workspaceFramesFit(frames)) {
        host_.alert(kTooSmallText);
        return;
    }
    if (next == 3 || next == 4) {
        auto bytes = readRegularFile(runtime_ / kEngineConfigurationFile, kMaxEngineFileBytes, Links::Follow);
        const auto folder = configuredLibraryPath(
            bytes ? std::optional<std::string>(std::move(bytes).value()) : std::nullopt, "movies");
        if (!folder) {
            host_.alert(kNoMoviesFolderText);
            return;
        }
        // The Finder frame is the last one in use: index 2 in layout 3, but 3 in layout 4, where 2
        // holds the duplicates window.
        const platform::Rect& finderFrame = frames[next == 3 ? 2 : 3];
        // Finder measures down from the top of the primary screen, so that screen's top edge is
        // needed even when the window is on another.
        const double primaryTop = (screens.empty() ? *screen : screens.front()).frame.maxY();
        const auto id = runAppleScript(finderWindowScript(finderId_, *folder, finderBounds(finderFrame, primaryTop)));
        if (!id) {
            host_.alert(kAutomationText);
            return;
        }
        finderId_ = id;
    }
    for (platform::Window* window : host_.libraryWindows()) {
        window->orderOut();
    }
    // Layouts 0 to 2 have no Finder window, so the one opened earlier is closed.
    if (next <= 2 && finderId_) {
        static_cast<void>(runAppleScript(finderCloseScript(*finderId_))); // forgotten whatever it answers
        finderId_.reset();
    }
    if (next == 0) {
        place(*main, originalFrame_.value_or(screen->visibleFrame));
    } else {
        platform::Window* movies = host_.browseLibrary("movies");
        place(*main, frames[0]);
        if (movies != nullptr) {
            place(*movies, frames[1]);
        }
        if (next == 4) {
            if (platform::Window* duplicates = host_.browseLibrary("duplicates")) {
                place(*duplicates, frames[2]);
            }
        }
    }
    step_ = next;
    main->makeKeyAndOrderFront();
    main->kit().application().activate(true);
}

} // namespace cvii::shell
