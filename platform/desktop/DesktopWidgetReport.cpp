/*
 * Walks a window's widget tree depth first and turns the labels, named icons and pop-ups on it
 * into a JSON text with their places. For each mapped widget one step decides whether its kind is
 * reported and another cuts its area to the window; an entry is written only when both give a
 * result, while the children are visited either way. Nothing is kept between calls: every value is
 * read from the live widgets, so it must run on GTK's thread.
 */
#include "platform/desktop/internal/DesktopWidgetReport.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "common/Json.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

namespace {

// `widget`'s area in `window`'s coordinates, cut to the window; nullopt when it lies outside. A widget squeezed to
// nothing (no width or height) keeps its place with its empty size: what it draws spills out of it.
std::optional<graphene_rect_t> drawnArea(GtkWidget* widget, GtkWidget* window)
{
    graphene_rect_t bounds;
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_compute_bounds(widget, window, &bounds)) {
        return std::nullopt;
    }
    const float width = static_cast<float>(gtk_widget_get_width(window));
    const float height = static_cast<float>(gtk_widget_get_height(window));
    const float left = std::max(bounds.origin.x, 0.0F);
    const float top = std::max(bounds.origin.y, 0.0F);
    const float right = std::min(bounds.origin.x + bounds.size.width, width);
    const float bottom = std::min(bounds.origin.y + bounds.size.height, height);
    // In a window 400 wide, a widget at x 390 and 30 wide is cut to 10, one at x 400 is outside,
    // and one at x -20 and 10 wide gives right -10 < left 0, so it is outside too. The last two
    // comparisons are strict to let an empty size through.
    if (left >= width || top >= height || right < left || bottom < top) {
        return std::nullopt;
    }
    return makeRect(left, top, right - left, bottom - top);
}

Json placed(Json item, const graphene_rect_t& area)
{
    // Position and size are rounded separately, so x + width can differ by a pixel from the
    // rounded right edge: 10.4 and 20.4 give 10 + 20, though the edge lies at 30.8.
    item["x"] = static_cast<int>(std::lround(area.origin.x));
    item["y"] = static_cast<int>(std::lround(area.origin.y));
    item["width"] = static_cast<int>(std::lround(area.size.width));
    item["height"] = static_cast<int>(std::lround(area.size.height));
    return item;
}

// The width in pixels of the longest word of `label`'s text, in its font and attributes.
int longestWordWidth(GtkLabel* label)
{
    std::istringstream words(gtk_label_get_text(label));
    int widest = 0;
    for (std::string word; words >> word;) {
        // A layout of its own for each word, with no width set, so the word is measured unwrapped
        // whatever room the label has. Text of white space alone gives 0.
        const auto layout =
            GObjectRef<PangoLayout>::adopt(gtk_widget_create_pango_layout(GTK_WIDGET(label), word.c_str()));
        if (PangoAttrList* attributes = gtk_label_get_attributes(label); attributes != nullptr) {
            pango_layout_set_attributes(layout.get(), attributes);
        }
        int width = 0;
        pango_layout_get_pixel_size(layout.get(), &width, nullptr);
        widest = std::max(widest, width);
    }
    return widest;
}

// Whether a pop-over (a pop-up's menu) under `widget` is on the screen.
bool showsPopover(GtkWidget* widget)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if ((GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) || showsPopover(child)) {
            return true;
        }
    }
    return false;
}

std::optional<Json> describe(GtkWidget* widget)
{
    if (GTK_IS_LABEL(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text == nullptr || text[0] == '\0') {
            return std::nullopt;
        }
        return Json{{"kind", "label"}, {"text", text}, {"longestWord", longestWordWidth(GTK_LABEL(widget))}};
    }
    if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
        const char* icon = gtk_image_get_icon_name(GTK_IMAGE(widget));
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget));
        // An image without a name counts as missing, and the null test must come before the theme
        // is asked.
        const bool missing = icon == nullptr || gtk_icon_theme_has_icon(theme, icon) == FALSE;
        return Json{{"kind", "image"}, {"icon", icon != nullptr ? icon : ""}, {"missing", missing}};
    }
    const ViewDrawing* drawing = viewWidgetDrawing(widget);
    // Null for a widget without a drawing; kitPopUp being true is what makes the later reads of
    // drawing valid.
    const bool kitPopUp = drawing != nullptr && drawing->face == ViewDrawing::Face::PopUp;
    if (kitPopUp || GTK_IS_MENU_BUTTON(widget) || GTK_IS_DROP_DOWN(widget)) {
        const bool enabled = gtk_widget_is_sensitive(widget) != FALSE && (!kitPopUp || drawing->enabled);
        return Json{
            {"kind", "popup"},
            {"text", kitPopUp ? drawing->title : std::string()},
            {"enabled", enabled},
            {"menuShown", showsPopover(widget)}};
    }
    return std::nullopt;
}

void collect(GtkWidget* widget, GtkWidget* window, Json& widgets)
{
    // Skipping the pop-over drops its whole subtree; its owner's menuShown tells of it instead.
    if (!gtk_widget_get_mapped(widget) || GTK_IS_POPOVER(widget)) { // an open pop-over is a surface of its own
        return;
    }
    if (auto item = describe(widget)) {
        if (const auto area = drawnArea(widget, window)) {
            widgets.push_back(placed(std::move(*item), *area));
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        collect(child, window, widgets);
    }
}

} // namespace

std::string drawnWidgetsReport(GtkWidget* window)
{
    Json widgets = Json::array();
    collect(window, window, widgets);
    double x = 0;
    double y = 0;
    // The window's offset within its surface, for instance past a shadow: with x 24, an entry at
    // 10 lies at 34 on the surface. It stays 0, 0 for a widget that has no surface of its own.
    if (GTK_IS_NATIVE(window)) {
        gtk_native_get_surface_transform(GTK_NATIVE(window), &x, &y);
    }
    Result<std::string> text = writeJson(Json{
        {"surface", Json::array({static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))})},
        {"widgets", std::move(widgets)}});
    // When writing fails the text has no "surface" key, so a reader can't count on it.
    return text ? std::move(*text) : std::string(R"({"widgets":[]})");
}

} // namespace cvii::platform
