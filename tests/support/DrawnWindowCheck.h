// A look at every window a desktop test brings up, as a person sees it. With CORVANE_TEST_SNAPSHOTS the desktop
// backend leaves each window's picture and, beside it, the report of its drawn widgets ("<n>-<title>.png" and
// "<n>-<title>.widgets.json"); this reads both and finds
//   contrast: a label's text (or a pop-up button's title) whose colour against its background (both measured from
//             the picture's pixels in its area) is below 4.5:1;
//   width:    a label drawn narrower than its longest word;
//   symbol:   an image that is the icon theme's missing picture;
//   popup:    a pop-up button that opens nothing on a click (on the live window: clickPopUps).
// A screen is named by its window title ("window" when it has none) and the test's appearance ("light", "dark").
//
//     std::vector<test::DrawnFault> faults = test::lookAtPictures(pictures, "dark");
//     test::expectNoFaults(faults);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cvii::test {

class XvfbDisplay;

struct DrawnFault {
    std::string screen; // "<title> (<appearance>)"
    std::string check; // "contrast", "width", "symbol", "popup"
    std::string what; // the widget and what was measured
};

// The faults of one picture (its widget report beside it); a picture without a readable report or image is a fault.
std::vector<DrawnFault> lookAtPicture(const std::filesystem::path& picture, const std::string& appearance);
// The faults of every picture in `folder`.
std::vector<DrawnFault> lookAtPictures(const std::filesystem::path& folder, const std::string& appearance);

// Clicks each enabled pop-up button in the report of `picture` (a picture of the live X window `window` on `display`,
// shown by the process `pid`) as a person would, and a fault for each one whose menu the fresh pictures that the
// process takes on SIGUSR2 do not show; an opened menu is closed with Escape.
std::vector<DrawnFault> clickPopUps(
    const XvfbDisplay& display,
    pid_t pid,
    const std::string& window,
    const std::filesystem::path& picture,
    const std::string& appearance);

// Fails the current test once for each fault, naming its screen, its check and what was measured.
void expectNoFaults(const std::vector<DrawnFault>& faults);

// Gives the GTK programs whose XDG_CONFIG_HOME is `configHome` the system's light or dark appearance ("light",
// "dark"): GTK's settings file there.
void setAppearance(const std::filesystem::path& configHome, const std::string& appearance);
// The environment settings for the same: XDG_CONFIG_HOME at a folder made under `scratch`, with that file.
std::vector<std::string> appearanceSettings(const std::filesystem::path& scratch, const std::string& appearance);

} // namespace cvii::test
