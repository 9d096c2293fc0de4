/*
 * Translates the state of windows, sheets, alerts, panels, menus and sliders into journal fields.
 * Each record function reads its objects at the moment of the call, builds an ordered object and
 * passes it to UiJournal::record() with the event's kind. Callers therefore choose the moment: a
 * call made before a change records the old title, frame or value. The order of the assignments is
 * the order in the written line, so moving one changes the output that tests compare.
 */
#include "platform/ui/UiKitJournal.h"

#include <cmath>
#include <cstdint>

#include "common/Json.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiSavePanel.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

OrderedJson number(double value)
{
    // Whole values within the exactly representable range are written as integers ("370", not "370.0").
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    // 370.0 becomes 370 and -0.0 becomes 0, while 370.5 stays a double. The limit also keeps the
    // cast within the range of int64_t; a double outside it would make the conversion undefined.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExactLimit) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

OrderedJson stringList(const std::vector<std::string>& strings)
{
    OrderedJson list = OrderedJson::array();
    for (const std::string& text : strings) {
        list.push_back(text);
    }
    return list;
}

} // namespace

OrderedJson frameJson(const Rect& frame)
{
    // The last two numbers are the size, not the far corner: a frame at (10, 20) measuring 370 by
    // 240.5 gives [10,20,370,240.5].
    return OrderedJson::array(
        {number(frame.minX()), number(frame.minY()), number(frame.width()), number(frame.height())});
}

void recordWindow(UiJournal& journal, std::string_view action, const Window& window)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = std::string(action);
    fields["title"] = window.title();
    fields["frame"] = frameJson(window.frame());
    journal.record(ui_event::kWindow, fields);
}

void recordSheet(
    UiJournal& journal,
    std::string_view action,
    const Window& sheet,
    const Window& parent,
    std::optional<ModalResponse> code)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = std::string(action);
    fields["title"] = sheet.title();
    fields["parent"] = parent.title();
    // Without a code the member is left out altogether, not written as null.
    if (code) {
        fields["code"] = *code;
    }
    journal.record(ui_event::kSheet, fields);
}

void recordAlert(UiJournal& journal, const Alert& alert, const Window* parent, std::optional<std::size_t> answer)
{
    // Fetched once, so the recorded titles and the lookup of the answer use the same list.
    const std::vector<std::string> buttons = alert.buttonTitles();
    OrderedJson fields = OrderedJson::object();
    fields["message"] = alert.messageText();
    fields["informative"] = alert.informativeText();
    fields["buttons"] = stringList(buttons);
    fields["presentation"] = parent == nullptr ? "modal" : "sheet";
    if (parent != nullptr) {
        fields["parent"] = parent->title();
    }
    // The index is checked for presence and then for range before it is used. With the single
    // button "Quit", answer 0 gives "Quit", while 1 or nullopt gives null. Both branches are
    // wrapped in OrderedJson because the conditional needs a common type.
    fields["answer"] = answer && *answer < buttons.size() ? OrderedJson(buttons[*answer]) : OrderedJson(nullptr);
    journal.record(ui_event::kAlert, fields);
}

void recordPanel(UiJournal& journal, const SavePanel& panel, const Window* parent, ModalResponse result)
{
    OrderedJson fields = OrderedJson::object();
    fields["kind"] = panel.kind() == SavePanel::Kind::Open ? "open" : "save";
    fields["presentation"] = parent == nullptr ? "modal" : "sheet";
    if (parent != nullptr) {
        fields["parent"] = parent->title();
    }
    fields["message"] = panel.message();
    fields["prompt"] = panel.prompt();
    // Any response other than kModalResponseOK is recorded as "cancel".
    fields["result"] = result == kModalResponseOK ? "ok" : "cancel";
    OrderedJson paths = OrderedJson::array();
    // The result is not consulted here: the paths are whatever the panel holds at this point, so
    // an empty list after a cancel depends on the panel.
    for (const auto& path : panel.urls()) {
        paths.push_back(path.string());
    }
    fields["paths"] = std::move(paths);
    journal.record(ui_event::kPanel, fields);
}

void recordMainMenu(UiJournal& journal, const Menu& menu)
{
    OrderedJson menus = OrderedJson::array();
    for (const MenuItem* top : menu.items()) {
        OrderedJson items = OrderedJson::array();
        // A top-level item without a submenu still gets an entry, with an empty "items" list.
        if (const Menu* submenu = top->submenu()) {
            for (const MenuItem* item : submenu->items()) {
                items.push_back(item->isSeparator() ? std::string("-") : item->title());
            }
        }
        OrderedJson entry = OrderedJson::object();
        // The submenu's own title takes precedence; the item's title is used only when there is no
        // submenu.
        entry["title"] = top->submenu() != nullptr ? top->submenu()->title() : top->title();
        entry["items"] = std::move(items);
        menus.push_back(std::move(entry));
    }
    OrderedJson fields = OrderedJson::object();
    fields["action"] = "main-menu";
    fields["menus"] = std::move(menus);
    journal.record(ui_event::kMenu, fields);
}

void recordMenuItem(UiJournal& journal, const MenuItem& item)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = "performed";
    fields["title"] = item.title();
    // Written as the item reports it, next to the title, so items with equal titles can be told
    // apart by their actions.
    fields["selector"] = item.action();
    journal.record(ui_event::kMenu, fields);
}

void recordMenuTitle(UiJournal& journal, const MenuItem& item)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = "title";
    fields["title"] = item.title();
    // Both texts are recorded, so a line shows the item's title beside the text displayed for it.
    fields["shown"] = item.shownTitle();
    journal.record(ui_event::kMenu, fields);
}

void recordMenuTracking(UiJournal& journal, const Menu& menu, std::string_view identifier, bool began)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = began ? "tracking-began" : "tracking-ended";
    fields["title"] = menu.title();
    fields["identifier"] = std::string(identifier);
    journal.record(ui_event::kMenu, fields);
}

void recordSliderTracked(UiJournal& journal, const Slider& slider, bool committed)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = "slider-tracked";
    fields["identifier"] = slider.identifier();
    // Goes through number(), so a slider at 5.0 is written as 5 and one at 0.25 as 0.25.
    fields["value"] = number(slider.value());
    fields["committed"] = committed;
    journal.record(kControlEvent, fields);
}

void recordApplication(UiJournal& journal, std::string_view action)
{
    // The empty object adds no members, so the line holds just the action.
    recordApplication(journal, action, OrderedJson::object());
}

void recordApplication(UiJournal& journal, std::string_view action, const OrderedJson& extra)
{
    OrderedJson fields = OrderedJson::object();
    fields["action"] = std::string(action);
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            // Extra fields follow "action" in their own order. One that is itself named "action"
            // would replace the value set above, and one named "event" is dropped later by
            // UiJournal::formatLine().
            fields[key] = value;
        }
    }
    journal.record(kApplicationEvent, fields);
}

} // namespace cvii::platform
