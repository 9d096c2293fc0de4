/*
 * Maps the kit's symbol names to icon theme names through one constant table, which is handed out
 * whole or searched from the front for a single name.
 */
#include "platform/desktop/DesktopSymbols.h"

#include <algorithm>
#include <array>

namespace cvii::platform {

namespace {

// The player's control strip.
constexpr std::array kSymbols = {
    DesktopSymbol{"play.fill", "media-playback-start-symbolic"},
    DesktopSymbol{"pause.fill", "media-playback-pause-symbolic"},
    DesktopSymbol{"stop.fill", "media-playback-stop-symbolic"},
    DesktopSymbol{"backward.end.fill", "media-skip-backward-symbolic"},
    DesktopSymbol{"forward.end.fill", "media-skip-forward-symbolic"},
    DesktopSymbol{"speaker.wave.2.fill", "audio-volume-medium-symbolic"},
    DesktopSymbol{"speaker.slash.fill", "audio-volume-muted-symbolic"},
    DesktopSymbol{"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
    DesktopSymbol{"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
};

} // namespace

std::span<const DesktopSymbol> desktopSymbols()
{
    return kSymbols;
}

std::string_view desktopIconName(std::string_view symbol)
{
    const auto* found = std::find_if(
        kSymbols.begin(), kSymbols.end(), [symbol](const DesktopSymbol& each) { return each.symbol == symbol; });
    // A name found yields a view of a literal, valid for the whole run. Otherwise the caller's own
    // view comes back, so it lasts only as long as the text passed in.
    return found != kSymbols.end() ? found->icon : symbol;
}

} // namespace cvii::platform
