// The artwork of each folder icon design, drawn under the label box.
#pragma once

#include <string_view>

#include "tools/folder_livery/Canvas.h"

namespace cvii::folder_livery {

enum class Design {
    Projector,
    Folder,
    Clapper,
    Reel, // every name no other design claims
};

// The artwork a design name draws ("mac-default" draws none and is handled before this).
Design designNamed(std::string_view name);

// The label box each design leaves for the badge.
Rect labelBoxOf(Design design);

// Draws the artwork in the shades of the tier colour.
void drawDesign(Canvas& canvas, Design design, const Shades& shades);

} // namespace cvii::folder_livery
