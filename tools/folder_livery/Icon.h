// The folder icon: the design's artwork, the label box and the badge as text or as an audio-format logo.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "platform/finder/WorkspaceIcon.h"
#include "tools/folder_livery/AppearanceRules.h"
#include "tools/folder_livery/Canvas.h"

namespace cvii::folder_livery {

namespace finder = cvii::platform::finder;

// The logo file, inside the assets folder, that stands for `badge`; none for a badge drawn as text.
std::optional<std::string> logoFileFor(std::string_view badge);

// The largest side of a logo image that is loaded; a larger one is drawn as text instead.
inline constexpr int kMaxLogoSide = 4096;

// The PNG at `path` as an image, or nothing when it is missing, unreadable, not a PNG or too large.
SurfacePtr loadLogo(const std::filesystem::path& path);

// How the badge text is set: the size by its character count, then the size that fits the content box.
struct BadgeLayout {
    double baseSize = 0;
    double fittedSize = 0;
    double width = 0; // measured at the fitted size
    double height = 0;
};
// A text scale of zero or below gives a base size of zero or below, and then no text at all: the layout's other
// sizes stay 0.
double baseTextSize(std::string_view badge, double textScale);
BadgeLayout layoutBadge(std::string_view badge, const AppearanceSettings& settings, const Rect& contentBox);

// Whether fontconfig knows a font of that name (a family, a full name or a PostScript name); fontconfig itself
// always substitutes something, so only its list of installed fonts can tell.
bool fontInstalled(std::string_view name);

// The label box corner radius of a design name.
double labelCornerRadius(std::string_view design);
// The label box inset to the area the badge may fill.
Rect contentBoxOf(const Rect& labelBox);

// Draws the icon for `tier` and `badge` with the appearance `settings`; the logos come from `assets`. The design
// "mac-default" gives the generic folder icon.
SurfacePtr make(
    const Rgba& tier, std::string_view badge, const AppearanceSettings& settings, const std::filesystem::path& assets);

// The generic folder icon that stands for "no custom icon".
SurfacePtr genericFolderIcon();

// Lets go of the icon's own font map at the end of a process, so that a leak checker sees only real leaks. Nothing
// may be drawn afterwards.
void releaseDrawingCaches();

// The pixels of a drawn icon, for the workspace.
finder::IconImage iconImageOf(cairo_surface_t* surface);

// The icon as PNG bytes. Errors, domain "PNG": cairo's status.
Result<std::string> pngOf(cairo_surface_t* surface);

} // namespace cvii::folder_livery
