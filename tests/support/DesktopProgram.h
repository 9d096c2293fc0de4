// What the black-box tests of the built programs on the desktop backend share: the settings that put a child on a
// private X server with the desktop backend, the X windows a child has on the screen (found by xdotool through
// _NET_WM_PID, named by their X window name, which is the kit window's title), a person's key presses and clicks
// (xdotool), the pictures CORVANE_TEST_SNAPSHOTS leaves, and a journal read for comparison with a headless run.
//
//     auto display = test::XvfbDisplay::start();
//     spec.environment = test::withSanitizerEnvironment(test::desktopSettings(*display, sandbox().root(), base));
//     auto child = ChildProcess::start(spec);
//     const auto window = test::waitForWindow(*display, child->pid(), "Corvane II");
//     test::pressKeys(*display, *window, {"ctrl+q"});
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cvii::test {

class XvfbDisplay;

// `environment` and the settings of a program drawn on `display` by the desktop backend: DISPLAY, GDK_BACKEND=x11,
// GTK_A11Y=none, CORVANE_UI_BACKEND=desktop and XDG_RUNTIME_DIR (a private folder made under `scratch`).
std::vector<std::string> desktopSettings(
    const XvfbDisplay& display, const std::filesystem::path& scratch, std::vector<std::string> environment);

// The X windows `pid` shows on `display` now (mapped ones), in xdotool's order.
std::vector<std::string> visibleWindows(const XvfbDisplay& display, pid_t pid);
// The X window name of `window`; empty when it has none or is gone.
std::string windowName(const XvfbDisplay& display, const std::string& window);
// The size of `window` in pixels (xdotool getwindowgeometry); nullopt when it cannot be read.
struct WindowSize {
    int width = 0;
    int height = 0;
};
std::optional<WindowSize> windowSize(const XvfbDisplay& display, const std::string& window);
// Waits up to `limit` for `pid` to show a window named `name`; its id, or nullopt.
std::optional<std::string> waitForWindow(
    const XvfbDisplay& display,
    pid_t pid,
    const std::string& name,
    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Waits up to `limit` for `pid` to show a window that is not in `known` (a dialog has no title to look for).
std::optional<std::string> waitForNewWindow(
    const XvfbDisplay& display,
    pid_t pid,
    const std::vector<std::string>& known,
    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Gives `window` the keyboard focus (there is no window manager to do it) and types `keys` (xdotool key names such
// as "Return" or "ctrl+q"), one after the other. False when xdotool fails.
bool pressKeys(const XvfbDisplay& display, const std::string& window, const std::vector<std::string>& keys);
// Clicks the left button at (`x`, `y`) inside `window`. False when xdotool fails.
bool clickInWindow(const XvfbDisplay& display, const std::string& window, int x, int y);

// The non-empty pictures of windows titled `title` in `folder` (as DesktopSnapshots names them: "<n>-<title>.png",
// or "end-<n>-<title>.png" for those taken as the program ended when `atEnd`), sorted.
std::vector<std::filesystem::path> picturesOf(
    const std::filesystem::path& folder, const std::string& title, bool atEnd = false);

// The lines of the journal `file` without those of the kinds in `leftOut` (for example the page scripts' "script"
// lines, whose number depends on timing), each with its line feed.
std::string journalWithout(const std::filesystem::path& file, const std::vector<std::string>& leftOut);

// A line's text that differs between a headless run and the same run on the desktop backend, and why.
struct BackendDifference {
    std::string headless;
    std::string desktop;
    std::string why;
};
// `journal` of a headless run as the desktop backend writes it: each difference's headless text replaced by its
// desktop text. A listed text that `journal` does not hold fails the current test (the list stays true).
std::string asOnTheDesktop(std::string journal, const std::vector<BackendDifference>& differences);

} // namespace cvii::test
