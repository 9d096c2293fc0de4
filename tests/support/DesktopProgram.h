// What the black-box tests of the built programs on the desktop backend share: a built program started on the
// headless backend or on a private X server with the desktop backend, and waited for; the X windows a child has on
// the screen (found by xdotool through _NET_WM_PID, named by their X window name, which is the kit window's title);
// a person's key presses and clicks (xdotool); what the X server shows (ffmpeg's x11grab); the pictures
// CORVANE_TEST_SNAPSHOTS leaves; and a journal read for comparison with a headless run.
//
//     auto display = test::XvfbDisplay::start();
//     ChildProcess child = test::startProgram(sandbox(), {.executable = built, .environment = {"HOME=" + home},
//                                                          .display = display.get()});
//     const auto window = test::waitForWindow(*display, child.pid(), "Corvane II");
//     test::pressKeys(*display, *window, {"ctrl+q"});
//     const auto ended = test::waitForEnd(child, "the application");
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/Process.h"
#include "tests/support/ToolRun.h"

namespace cvii::test {

class Sandbox;
class XvfbDisplay;

// A built program as a black-box test starts it.
struct ProgramLaunch {
    std::filesystem::path executable{};
    std::vector<std::string> arguments{};
    // Its own settings (HOME, CORVANE_UI_JOURNAL, …): PATH=/usr/bin:/bin, LC_ALL=C.UTF-8, TZ=UTC, its backend's
    // settings and this process's sanitizer settings are added.
    std::vector<std::string> environment{};
    // The scripted answers (CORVANE_UI_ANSWERS); none: no answers file.
    std::optional<std::string> answers{};
    // On the desktop backend drawn on this display (desktopSettings); null: on the headless backend.
    const XvfbDisplay* display = nullptr;
    // On the desktop backend only: settings added there (for example the web views' sandbox turned off), and the
    // folder where its pictures go (CORVANE_TEST_SNAPSHOTS), emptied first (none: no pictures).
    std::vector<std::string> desktopEnvironment{};
    std::optional<std::filesystem::path> pictures{};
};

// Starts `launch` with its output and error captured (64 KiB of each kept). The answers go to a new file in
// `sandbox` each run ("answers.json", or "desktop-answers.json" on the desktop): the note of answers taken belongs
// to the run before. A program that cannot start fails the current test (and the Result's value() then throws).
ChildProcess startProgram(const Sandbox& sandbox, ProgramLaunch launch);

// Waits up to `limit` for `child` to end: how it ended, or nullopt after failing the current test with "`what` did
// not end" (the child's destructor then ends its group and reaps it).
std::optional<ProcessOutcome> waitForEnd(
    ChildProcess& child, const std::string& what, std::chrono::milliseconds limit = std::chrono::seconds(60));
// What a run leaves, to compare a run on the desktop backend with the same run on the headless one: its status, its
// output and error together, and its journal.
struct ProgramRun {
    int status = -1;
    std::string output;
    std::string journal;
};
// Waits for `child` as waitForEnd does, then reads `journal` without the lines of the kinds in `leftOut`
// (journalWithout). A run with status -1 and nothing else when it did not end.
ProgramRun finishProgram(
    ChildProcess& child,
    const std::string& what,
    const std::filesystem::path& journal,
    const std::vector<std::string>& leftOut = {});
// Asks `child` to end (SIGTERM) and waits up to `limit` for it as waitForEnd does.
std::optional<ProcessOutcome> stopProgram(
    ChildProcess& child, const std::string& what, std::chrono::milliseconds limit = std::chrono::seconds(20));

// `environment` and the settings of a program drawn on `display` by the desktop backend: DISPLAY, GDK_BACKEND=x11,
// GTK_A11Y=none, CORVANE_UI_BACKEND=desktop and XDG_RUNTIME_DIR (a private folder made under `scratch`).
std::vector<std::string> desktopSettings(
    const XvfbDisplay& display, const std::filesystem::path& scratch, std::vector<std::string> environment);

// The X windows `pid` shows on `display` now (mapped ones), in xdotool's order.
std::vector<std::string> visibleWindows(const XvfbDisplay& display, pid_t pid);
// The X window name of `window`; empty when it has none or is gone.
std::string windowName(const XvfbDisplay& display, const std::string& window);
// Where `window` is on the screen and its size, in pixels (xdotool getwindowgeometry); nullopt when it cannot be read.
struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<WindowFrame> windowFrame(const XvfbDisplay& display, const std::string& window);
// Puts `window` above the others (there is no window manager to do it). False when xdotool fails.
bool raiseWindow(const XvfbDisplay& display, const std::string& window);
// The window named `name` that `pid` shows now, or nullopt.
std::optional<std::string> findWindow(const XvfbDisplay& display, pid_t pid, const std::string& name);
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

// Runs xdotool with `arguments` on `display`.
ToolResult xdotool(const XvfbDisplay& display, const std::vector<std::string>& arguments);
// Gives `window` the keyboard focus (there is no window manager to do it) and types `keys` (xdotool key names such
// as "Return" or "ctrl+q"), one after the other. False when xdotool fails.
bool pressKeys(const XvfbDisplay& display, const std::string& window, const std::vector<std::string>& keys);
// Clicks the left button at (`x`, `y`) inside `window`. False when xdotool fails.
bool clickInWindow(const XvfbDisplay& display, const std::string& window, int x, int y);

// What the X server shows in an area of the screen: rows of red, green and blue bytes.
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::string rgb;

    // The red, green and blue bytes of the pixel at (`x`, `y`), which lies inside the picture.
    const std::uint8_t* pixel(int x, int y) const
    {
        return reinterpret_cast<const std::uint8_t*>(rgb.data()) + ((std::size_t(y) * width) + x) * 3;
    }
};
// The `width` × `height` pixels of `display` from (`x`, `y`), grabbed by ffmpeg into the file `scratch` (replaced);
// nullopt when they could not be grabbed.
std::optional<ScreenPicture> grabScreen(
    const XvfbDisplay& display, const std::filesystem::path& scratch, int x, int y, int width, int height);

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
