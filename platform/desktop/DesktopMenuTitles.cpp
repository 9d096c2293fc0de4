/*
 * Gives the labels of a menu bar the italics, sizes and colours of the kit's attributed titles. It
 * first gathers the titled items by their shown text, then walks the bar's widgets and styles each
 * label whose text matches. The text is the only link between the two, so the widgets must exist
 * already, and rebuilt ones need another call.
 */
#include "platform/desktop/internal/DesktopMenuTitles.h"

#include <cmath>
#include <map>
#include <string>

#include "platform/desktop/internal/DesktopAppearance.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::platform {

namespace {

using Titled = std::map<std::string, AttributedTitle>;

// The shown text and runs of every visible item of `menu` and its submenus that has an attributed title.
void collectTitled(const Menu& menu, Titled& titled)
{
    for (const MenuItem* item : menu.items()) {
        if (item->isHidden()) {
            continue;
        }
        if (item->attributedTitle()) {
            // emplace() keeps the first entry: when two items show the same text, both labels get
            // the first one's runs.
            titled.emplace(item->shownTitle(), *item->attributedTitle());
        }
        if (const Menu* submenu = item->submenu()) {
            collectTitled(*submenu, titled);
        }
    }
}

// Expects 0 to 1, since the cast would wrap other values: 0.5 gives 32768 and 1 gives 65535.
guint16 channel(float value)
{
    return static_cast<guint16>(std::lround(value * 65535));
}

PangoAttrList* runAttributes(const AttributedTitle& runs, Appearance appearance)
{
    PangoAttrList* attributes = pango_attr_list_new();
    guint start = 0;
    for (const TextRun& run : runs) {
        // Pango counts bytes and leaves the end out: runs "Open " and "file" cover 0 to 5 and 5 to
        // 9. The runs joined together must therefore equal the label's text.
        const guint end = start + static_cast<guint>(run.text.size());
        const auto add = [&](PangoAttribute* attribute) {
            attribute->start_index = start;
            attribute->end_index = end;
            // The list takes ownership of the attribute, so it is not freed here.
            pango_attr_list_insert(attributes, attribute);
        };
        if (run.italic) {
            add(pango_attr_style_new(PANGO_STYLE_ITALIC));
        }
        if (run.pointSize > 0 && run.pointSize != kMenuFontPointSize) {
            add(pango_attr_scale_new(run.pointSize / kMenuFontPointSize));
        }
        // The default label colour is left to the GTK theme, as is a role for which drawnColor()
        // gives nothing.
        if (run.colorRole != "labelColor") {
            if (const auto ink = drawnColor(Color::named(run.colorRole), appearance)) {
                add(pango_attr_foreground_new(channel(ink->red), channel(ink->green), channel(ink->blue)));
                add(pango_attr_foreground_alpha_new(channel(ink->alpha)));
            }
        }
        start = end;
    }
    return attributes;
}

void styleUnder(GtkWidget* widget, const Titled& titled, Appearance appearance)
{
    if (GTK_IS_LABEL(widget)) {
        const auto found = titled.find(gtk_label_get_text(GTK_LABEL(widget)));
        if (found != titled.end()) {
            PangoAttrList* attributes = runAttributes(found->second, appearance);
            gtk_label_set_attributes(GTK_LABEL(widget), attributes);
            pango_attr_list_unref(attributes);
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        styleUnder(child, titled, appearance);
    }
}

} // namespace

void styleAttributedTitles(GtkWidget* bar, const Menu& mainMenu, Appearance appearance)
{
    Titled titled;
    collectTitled(mainMenu, titled);
    if (!titled.empty()) {
        styleUnder(bar, titled, appearance);
    }
}

} // namespace cvii::platform
