/*
 * Sets up the save panel's base as an open panel and checks the chosen paths against the
 * multiple-selection switch.
 */
#include "platform/ui/UiOpenPanel.h"

#include <algorithm>

namespace cvii::platform {

std::shared_ptr<OpenPanel> OpenPanel::make(UiKit& kit)
{
    return std::make_shared<OpenPanel>(Passkey{}, kit);
}

OpenPanel::OpenPanel(Passkey passkey, UiKit& kit)
    : SavePanel(passkey, kit, Kind::Open)
{
    setCanCreateDirectories(false);
}

bool OpenPanel::accepts(const std::vector<std::filesystem::path>& paths) const
{
    if (paths.size() > 1 && !allowsMultiple_) {
        return false;
    }
    // An empty list passes, since all_of is true for no elements; a single relative path rejects
    // the whole choice.
    return std::all_of(
        paths.begin(), paths.end(), [](const std::filesystem::path& path) { return path.is_absolute(); });
}

} // namespace cvii::platform
