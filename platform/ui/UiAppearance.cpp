/*
 * Works out the appearance a window or view is drawn in, and turns a colour into the components to
 * draw with. Both lookups walk outwards and stop at the first explicit choice; the view's walk
 * hands over to the window's, which ends at the application. Nothing is cached, so a change
 * further up the chain counts from the next call.
 */
#include "platform/ui/UiAppearance.h"

#include <array>
#include <string_view>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

struct SystemColor {
    std::string_view name;
    ColorComponents light;
    ColorComponents dark;
};

// Text colours are black or white at an opacity that keeps 4.5:1 against the window background of their appearance
// (light about (246,245,244), dark about (53,53,53)) and against the player's black strip.
constexpr std::array<SystemColor, 9> kSystemColors{{
    {"labelColor", {0, 0, 0, 0.85}, {1, 1, 1, 0.85}},
    {"secondaryLabelColor", {0, 0, 0, 0.62}, {1, 1, 1, 0.62}},
    {"tertiaryLabelColor", {0, 0, 0, 0.5}, {1, 1, 1, 0.5}},
    {"windowBackgroundColor", {0.965, 0.961, 0.957, 1}, {0.208, 0.208, 0.208, 1}},
    {"controlAccentColor", {0.0, 0.4, 0.85, 1}, {0.21, 0.55, 1.0, 1}},
    {"systemRed", {0.82, 0.1, 0.1, 1}, {1.0, 0.42, 0.38, 1}},
    {"black", {0, 0, 0, 1}, {0, 0, 0, 1}},
    {"white", {1, 1, 1, 1}, {1, 1, 1, 1}},
    {"textBackgroundColor", {1, 1, 1, 1}, {0.118, 0.118, 0.118, 1}},
}};

} // namespace

Appearance effectiveAppearance(const Window& window)
{
    for (const Window* at = &window; at != nullptr; at = at->sheetParent()) {
        if (at->appearance() != Appearance::Inherited) {
            return at->appearance();
        }
    }
    return window.kit().application().appearance();
}

Appearance effectiveAppearance(const View& view)
{
    for (const View* at = &view; at != nullptr; at = at->superview()) {
        if (at->appearance() != Appearance::Inherited) {
            return at->appearance();
        }
    }
    const Window* window = view.window();
    // Only a window leads on to the application, so a view outside any window whose superviews
    // chose nothing gives Inherited, which resolveColor draws as light.
    return window != nullptr ? effectiveAppearance(*window) : Appearance::Inherited;
}

std::optional<ColorComponents> resolveColor(const Color& color, Appearance appearance)
{
    if (color.space != ColorSpace::Named) {
        return ColorComponents{color.red, color.green, color.blue, color.alpha};
    }
    for (const SystemColor& system : kSystemColors) {
        if (system.name == color.name) {
            ColorComponents resolved = appearance == Appearance::Dark ? system.dark : system.light;
            // The requested opacity scales the table's own instead of replacing it: labelColor
            // asked for at 0.5 comes out at 0.85 * 0.5 = 0.425, so faded text keeps its relation
            // to full text.
            resolved.alpha *= color.alpha;
            return resolved;
        }
    }
    return std::nullopt;
}

} // namespace cvii::platform
