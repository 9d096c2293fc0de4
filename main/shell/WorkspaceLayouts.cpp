/*
 * Works out where the windows of a layout go and drives one Finder window there through generated
 * AppleScript. Frames are made in bottom-left screen coordinates, checked against a minimum size,
 * then turned into Finder's top-left integer bounds and written into a script. The script builders
 * only return text; running it is a separate, blocking step whose integer answer can serve as the
 * window id for a later script. No state is kept between calls, so the caller holds that id.
 */
#include "main/shell/WorkspaceLayouts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Process.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::shell {
namespace {

constexpr double kGap = 12;
constexpr std::size_t kScriptOutputLimit = 4096;

std::int64_t truncated(double value)
{
    // Real screens never come near the limits; clamping keeps the conversion defined for any finite value.
    constexpr double kLimit = 9.0e15;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

} // namespace

std::vector<platform::Rect> workspaceFrames(const platform::Rect& area, int step)
{
    const double x = area.minX();
    const double y = area.minY();
    const double width = area.width();
    const double height = area.height();
    // On a 1012 by 812 area at origin 0, 0 this gives w = 500 and h = 400, so the right column
    // starts at 512 and the upper row at 412.
    const double w = (width - kGap) / 2;
    const double h = (height - kGap) / 2;
    const double right = x + w + kGap;
    const double upper = y + h + kGap;
    switch (step) {
    case 1:
        return {{x, y, w, height}, {right, y, w, height}};
    case 2:
        return {{x, upper, width, h}, {x, y, width, h}};
    case 3:
        return {{x, y, w, height}, {right, upper, w, h}, {right, y, w, h}};
    case 4:
        return {{x, upper, w, h}, {right, upper, w, h}, {x, y, w, h}, {right, y, w, h}};
    default:
        return {};
    }
}

bool workspaceFramesFit(const std::vector<platform::Rect>& frames)
{
    // An empty list passes, so a step without frames counts as fitting.
    return std::all_of(frames.begin(), frames.end(), [](const platform::Rect& frame) {
        // An infinite edge could still pass the size comparisons, so the edges are tested on their
        // own.
        const bool finite = std::isfinite(frame.minX()) && std::isfinite(frame.minY()) && std::isfinite(frame.maxX()) &&
            std::isfinite(frame.maxY());
        return finite && frame.width() >= 480 && frame.height() >= 300;
    });
}

std::array<std::int64_t, 4> finderBounds(const platform::Rect& frame, double primaryTop)
{
    // The y axis flips: with primaryTop 1000, a frame from y 100 to y 400 gets top 600 and bottom
    // 900.
    return {
        truncated(frame.minX()),
        truncated(primaryTop - frame.maxY()),
        truncated(frame.maxX()),
        truncated(primaryTop - frame.minY())};
}

std::string appleScriptEscaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        // Escaping in a single pass keeps the added backslashes from being escaped again.
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string finderWindowScript(
    std::optional<std::int64_t> finderId, std::string_view folder, const std::array<std::int64_t, 4>& bounds)
{
    std::string script = "tell application \"Finder\"\n set matches to every Finder window whose id is ";
    // Without an id the filter asks for -1; when nothing matches, the script makes a new window.
    script += std::to_string(finderId.value_or(-1));
    script += "\n if (count matches) is 0 then\n  set w to make new Finder window to (POSIX file \"";
    script += appleScriptEscaped(folder);
    script += "\")\n else\n  set w to item 1 of matches\n end if\n set bounds of w to {";
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        script += (i == 0 ? "" : ", ") + std::to_string(bounds[i]);
    }
    script += "}\n return id of w\nend tell";
    return script;
}

std::string finderCloseScript(std::int64_t finderId)
{
    return "tell application \"Finder\" to close (every Finder window whose id is " + std::to_string(finderId) + ")";
}

bool appleScriptRunnerInstalled()
{
    const std::filesystem::path runner = platform::systemProgramPath(platform::SystemProgram::Osascript);
    struct stat status{};
    // stat follows links, so a link to an executable regular file counts as installed.
    return ::stat(runner.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(runner.c_str(), X_OK) == 0;
}

std::optional<std::int64_t> runAppleScript(const std::string& script)
{
    ProcessSpec spec;
    spec.executable = platform::systemProgramPath(platform::SystemProgram::Osascript);
    spec.arguments = {"-e", script};
    spec.input.kind = ProcessInput::Kind::Null;
    spec.output = {ProcessOutput::Kind::Capture, kScriptOutputLimit};
    spec.error.kind = ProcessOutput::Kind::Null;
    spec.timeLimit = std::chrono::seconds(30);
    const auto run = runProcess(spec);
    // Cut-off output is refused because the remaining digits could still parse, as a different id.
    if (!run || !run->succeeded() || run->timedOut || run->outputTruncated) {
        return std::nullopt;
    }
    std::string_view text = run->output;
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    // The whole text must be one number. A value beyond 64 bits passes this digit test, but
    // from_chars then reports an error and the result is nothing.
    const bool digits = !text.empty() &&
        std::all_of(
            text.begin() + (text.front() == '-' ? 1 : 0), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        text != "-";
    std::int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace cvii::shell
