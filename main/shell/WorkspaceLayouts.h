// The pieces of the five window layouts that "workspaceCycle" steps through: the frames of each step on a
// screen's visible area, the check that they fit, and the Finder window driven through osascript.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiGeometry.h"

namespace cvii::shell {

// The frames of layout `step` on `area` (origin bottom left), 12 points apart: step 1 the left and right halves,
// step 2 the upper and lower halves, step 3 the left half and the right column's upper and lower quarters, step 4
// the four quarters (upper left, upper right, lower left, lower right). Any other step has no frames.
std::vector<platform::Rect> workspaceFrames(const platform::Rect& area, int step);

// True when every frame is at least 480 wide and 300 high; a frame with an edge that is not finite does not fit.
bool workspaceFramesFit(const std::vector<platform::Rect>& frames);

// Finder's bounds of `frame` (left, top, right, bottom, origin top left), `primaryTop` being the top edge of the
// first screen; each edge truncated toward zero.
std::array<std::int64_t, 4> finderBounds(const platform::Rect& frame, double primaryTop);

// `text` as the inside of an AppleScript string: backslashes doubled, then double quotes escaped.
std::string appleScriptEscaped(std::string_view text);

// The script that moves the Finder window `finderId` (-1 for none) to `bounds`, making one at `folder` when that
// window no longer exists, and answers its id.
std::string finderWindowScript(
    std::optional<std::int64_t> finderId, std::string_view folder, const std::array<std::int64_t, 4>& bounds);
// The script that closes the Finder window `finderId`.
std::string finderCloseScript(std::int64_t finderId);

// True when the system's osascript (from the program table) is an executable regular file. Without it no Finder
// script can run at all, which is not the same as a script that Finder refuses.
bool appleScriptRunnerInstalled();

// Runs `script` with the system's osascript (from the program table) as `osascript -e <script>`, standard input
// null, at most 4 KiB of standard output kept, ended after 30 seconds. The result is the output less one trailing
// line feed when the script ended with status 0 and that text is a decimal integer; anything else is nothing.
std::optional<std::int64_t> runAppleScript(const std::string& script);

} // namespace cvii::shell
