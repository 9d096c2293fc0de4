// The panel that asks for files or folders to open.
#pragma once

#include <memory>

#include "platform/ui/UiSavePanel.h"

namespace cvii::platform {

// By default one file may be chosen (no folders) and no folder can be made.
class OpenPanel final : public SavePanel {
public:
    static std::shared_ptr<OpenPanel> make(UiKit& kit);
    OpenPanel(Passkey passkey, UiKit& kit);

    bool canChooseFiles() const { return canChooseFiles_; }
    void setCanChooseFiles(bool can) { canChooseFiles_ = can; }
    bool canChooseDirectories() const { return canChooseDirectories_; }
    void setCanChooseDirectories(bool can) { canChooseDirectories_ = can; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool allows) { allowsMultiple_ = allows; }

protected:
    bool accepts(const std::vector<std::filesystem::path>& paths) const override;

private:
    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
    bool allowsMultiple_ = false;
};

} // namespace cvii::platform
