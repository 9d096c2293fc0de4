// The journal lines the UI kit records (see UiJournal.h for the line format). Fields appear in the order listed;
// a frame is [x, y, width, height] in screen points, each a JSON integer when it is whole.
//
// "window": a window shown, hidden, closed, miniaturised or brought back.
//     action   "shown" (ordered onto the screen while not on it), "hidden" (ordered out while visible),
//              "closed" (close() while on the screen), "miniaturized", "deminiaturized"
//     title    the window's title
//     frame    its frame after the change
//
// "sheet": a window shown as a sheet on another, and its end.
//     action   "begun", "ended"
//     title    the sheet's title
//     parent   the parent window's title
//     code     the code the sheet ended with ("ended" only)
//
// "alert": an alert, recorded once when it ends.
//     message, informative   its texts
//     buttons                the button titles in order
//     presentation           "modal" or "sheet"
//     parent                 the parent window's title (sheets only)
//     answer                 the title of the button pressed; null when the program ended the sheet with a
//                            code that is no button's (Window::endAttachedSheet(0))
//
// "panel": an open or save panel, recorded once when it ends.
//     kind          "open" or "save"
//     presentation  "modal" or "sheet"
//     parent        the parent window's title (sheets only)
//     message, prompt
//     result        "ok" or "cancel"
//     paths         the chosen paths ([] when cancelled)
//
// "menu": the main menu installed, or a menu item performed.
//     action   "tracking-began", "tracking-ended": title (the menu's) and identifier (the accessibility
//              identifier of the pop-up button showing it), for a menu opened by the user and closed again
//              "main-menu": menus, one object per top-level menu: {"title":..,"items":[..]} with each item's
//              title ("-" for a separator; items of submenus are not listed)
//              "performed": title (the item's), selector (its action)
//
// "control": a control changed by the user.
//     action      "slider-tracked": a slider's tracking loop ended
//     identifier  the slider's accessibility identifier
//     value       its value then
//     committed   true when the loop ended with the button released, false when it was cut off (no more queued
//                 events, or the slider disabled)
//
// "application": a change of the application itself.
//     action   "activated", "deactivated", "hidden", "unhidden", "terminated",
//              "activation-policy" with policy ("regular", "accessory", "prohibited"),
//              "appearance" with appearance ("inherited", "light", "dark"),
//              "dock-icon" with image (the file's path, "png:<byte count>" for bytes, the symbol's name, or null
//              for the application's own icon)
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"
#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiModalResponse.h"

namespace cvii::platform {

class Alert;
class Application;
class Menu;
class MenuItem;
class SavePanel;
class Slider;
class UiJournal;
class Window;

// The kind of the application's own lines (the other kinds are those of UiJournal.h).
inline constexpr std::string_view kApplicationEvent = "application";
inline constexpr std::string_view kControlEvent = "control";

// [x, y, width, height], whole numbers as integers.
OrderedJson frameJson(const Rect& frame);

void recordWindow(UiJournal& journal, std::string_view action, const Window& window);
void recordSheet(
    UiJournal& journal,
    std::string_view action,
    const Window& sheet,
    const Window& parent,
    std::optional<ModalResponse> code);
// `answer` is the index of the pressed button; nullopt when the program ended the sheet.
void recordAlert(UiJournal& journal, const Alert& alert, const Window* parent, std::optional<std::size_t> answer);
void recordPanel(UiJournal& journal, const SavePanel& panel, const Window* parent, ModalResponse result);
void recordMainMenu(UiJournal& journal, const Menu& menu);
void recordMenuItem(UiJournal& journal, const MenuItem& item);
// {"action":"title","title":..,"shown":..} for an item whose shown text changed.
void recordMenuTitle(UiJournal& journal, const MenuItem& item);
// `began` tells "tracking-began" from "tracking-ended".
void recordMenuTracking(UiJournal& journal, const Menu& menu, std::string_view identifier, bool began);
void recordSliderTracked(UiJournal& journal, const Slider& slider, bool committed);
// `extra` holds the action's own fields.
void recordApplication(UiJournal& journal, std::string_view action, const OrderedJson& extra);
void recordApplication(UiJournal& journal, std::string_view action);

} // namespace cvii::platform
