/*
 * Settles which appearance and colours GTK widgets are drawn with. The view and window overloads
 * find their effective appearance and pass it to the plain overload, where only Inherited falls
 * through to the toolkit's settings. Those are read afresh at each call, so a changed theme counts
 * from the next one.
 */
#include "platform/desktop/internal/DesktopAppearance.h"

#include <string>

#include "platform/ui/UiAppearance.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

bool toolkitDrawsDark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return false;
    }
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    // The theme name comes back as a copy that the caller owns, hence the g_free() once it is in a
    // string.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    const std::string name = theme == nullptr ? "" : theme;
    g_free(theme);
    const std::string darkSuffix = "-dark";
    // The length test keeps the start position above zero: "Adwaita-dark" has 12 characters and is
    // compared from 7.
    const bool darkTheme = name.size() > darkSuffix.size() &&
        name.compare(name.size() - darkSuffix.size(), darkSuffix.size(), darkSuffix) == 0;
    return dark != FALSE || darkTheme;
}

Appearance drawnAppearance(Appearance appearance)
{
    if (appearance != Appearance::Inherited) {
        return appearance;
    }
    return toolkitDrawsDark() ? Appearance::Dark : Appearance::Light;
}

Appearance drawnAppearance(const View& view)
{
    return drawnAppearance(effectiveAppearance(view));
}

Appearance drawnAppearance(const Window& window)
{
    return drawnAppearance(effectiveAppearance(window));
}

std::optional<GdkRGBA> drawnColor(const Color& color, Appearance appearance)
{
    // Inherited is settled first, so resolveColor() is given a concrete appearance.
    const std::optional<ColorComponents> resolved = resolveColor(color, drawnAppearance(appearance));
    if (!resolved) {
        return std::nullopt;
    }
    return GdkRGBA{
        static_cast<float>(resolved->red),
        static_cast<float>(resolved->green),
        static_cast<float>(resolved->blue),
        static_cast<float>(resolved->alpha)};
}

} // namespace cvii::platform
