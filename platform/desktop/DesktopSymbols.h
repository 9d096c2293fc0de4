// The pictures the desktop shows for the kit's symbol images (Image::symbol): each symbol name the programs use
// names an icon of the desktop's icon theme (the freedesktop.org names the GTK theme installed with the toolkit
// has), drawn in the widget's text colour as symbolic icons are. A name missing from the table goes to the theme
// unchanged, so an icon of the theme may be named directly.
#pragma once

#include <span>
#include <string_view>

namespace cvii::platform {

struct DesktopSymbol {
    std::string_view symbol; // the kit's name: "play.fill"
    std::string_view icon; // the theme's: "media-playback-start-symbolic"
};

// Every symbol the programs show, with its icon, in no particular order.
std::span<const DesktopSymbol> desktopSymbols();

// The icon theme's name for `symbol`: its table entry's icon, else `symbol` itself.
std::string_view desktopIconName(std::string_view symbol);

} // namespace cvii::platform
