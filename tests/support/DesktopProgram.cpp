#include "tests/support/DesktopProgram.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ToolRun.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kXdotool = "/usr/bin/xdotool";

ToolResult xdotool(const XvfbDisplay& display, const std::vector<std::string>& arguments)
{
    return runBinary(kXdotool, arguments, {"DISPLAY=" + display.name()});
}

std::vector<std::string> linesIn(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace

std::vector<std::string> desktopSettings(
    const XvfbDisplay& display, const fs::path& scratch, std::vector<std::string> environment)
{
    const fs::path runtime = scratch / "xdg-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    environment.insert(
        environment.end(),
        {"DISPLAY=" + display.name(),
         "GDK_BACKEND=x11",
         "GTK_A11Y=none",
         "CORVANE_UI_BACKEND=desktop",
         "XDG_RUNTIME_DIR=" + runtime.string()});
    return environment;
}

std::vector<std::string> visibleWindows(const XvfbDisplay& display, pid_t pid)
{
    const ToolResult found = xdotool(display, {"search", "--onlyvisible", "--pid", std::to_string(pid)});
    return found.status == 0 ? linesIn(found.out) : std::vector<std::string>{};
}

std::string windowName(const XvfbDisplay& display, const std::string& window)
{
    const ToolResult named = xdotool(display, {"getwindowname", window});
    if (named.status != 0) {
        return {};
    }
    std::string name = named.out;
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::optional<WindowSize> windowSize(const XvfbDisplay& display, const std::string& window)
{
    // "Window 123\n  Position: 0,0 (screen: 0)\n  Geometry: 1180x960\n"
    const ToolResult read = xdotool(display, {"getwindowgeometry", window});
    const std::size_t at = read.out.find("Geometry: ");
    if (read.status != 0 || at == std::string::npos) {
        return std::nullopt;
    }
    WindowSize size;
    if (std::sscanf(read.out.c_str() + at, "Geometry: %dx%d", &size.width, &size.height) != 2) {
        return std::nullopt;
    }
    return size;
}

std::optional<std::string> waitForWindow(
    const XvfbDisplay& display, pid_t pid, const std::string& name, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& window : visibleWindows(display, pid)) {
            if (windowName(display, window) == name) {
                return window;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

std::optional<std::string> waitForNewWindow(
    const XvfbDisplay& display, pid_t pid, const std::vector<std::string>& known, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& window : visibleWindows(display, pid)) {
            if (std::find(known.begin(), known.end(), window) == known.end()) {
                return window;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool pressKeys(const XvfbDisplay& display, const std::string& window, const std::vector<std::string>& keys)
{
    if (xdotool(display, {"windowfocus", "--sync", window}).status != 0) {
        return false;
    }
    return std::all_of(
        keys.begin(), keys.end(), [&](const std::string& key) { return xdotool(display, {"key", key}).status == 0; });
}

bool clickInWindow(const XvfbDisplay& display, const std::string& window, int x, int y)
{
    return xdotool(
               display, {"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
               .status == 0;
}

std::vector<fs::path> picturesOf(const fs::path& folder, const std::string& title, bool atEnd)
{
    const std::string prefix = atEnd ? "end-" : "";
    const std::string suffix = "-" + title + ".png";
    const auto named = [&](const std::string& name) {
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() != prefix.size() + 3 + suffix.size()) {
            return false;
        }
        return std::all_of(
            name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
            name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + 3),
            [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<fs::path> pictures;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (named(entry.path().filename().string()) && entry.file_size(error) > 0) {
            pictures.push_back(entry.path());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

std::string journalWithout(const fs::path& file, const std::vector<std::string>& leftOut)
{
    std::ifstream in(file);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const bool dropped = std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& kind) {
            return line.rfind(R"({"event":")" + kind + "\"", 0) == 0;
        });
        if (!dropped) {
            kept += line + "\n";
        }
    }
    return kept;
}

std::string asOnTheDesktop(std::string journal, const std::vector<BackendDifference>& differences)
{
    for (const BackendDifference& difference : differences) {
        std::size_t at = journal.find(difference.headless);
        EXPECT_NE(at, std::string::npos) << "the headless journal has no " << difference.headless << " ("
                                         << difference.why << ")";
        for (; at != std::string::npos; at = journal.find(difference.headless, at + difference.desktop.size())) {
            journal.replace(at, difference.headless.size(), difference.desktop);
        }
    }
    return journal;
}

} // namespace cvii::test
