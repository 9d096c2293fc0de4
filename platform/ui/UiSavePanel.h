// The panel that asks where to save a file; the base of the open panel.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiModalResponse.h"

namespace cvii::platform {

class UiKit;
class Window;

// Main thread only. Made shared (make()) so that a sheet keeps its panel alive until it ends.
//
// Who answers: the kit's backend; the headless one takes the next "panel" answer of UiAnswers (a path, a list
// of paths, or null), and cancels when none is scripted. An answer that does not fit the panel (a relative
// path, several paths where one is allowed) cancels it. Each panel, once answered, is one journal line (see
// UiKitJournal.h).
class SavePanel : public std::enable_shared_from_this<SavePanel> {
protected:
    struct Passkey {};

public:
    enum class Kind {
        Save,
        Open,
    };

    static std::shared_ptr<SavePanel> make(UiKit& kit);
    SavePanel(Passkey, UiKit& kit, Kind kind = Kind::Save);
    SavePanel(const SavePanel&) = delete;
    SavePanel& operator=(const SavePanel&) = delete;
    virtual ~SavePanel();

    UiKit& kit() const { return kit_; }
    Kind kind() const { return kind_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    // The confirming button's title; empty for the panel's own ("Save", "Open").
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string prompt) { prompt_ = std::move(prompt); }
    // The folder the panel starts in; nullopt for the panel's own choice.
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    void setDirectory(std::optional<std::filesystem::path> directory) { directory_ = std::move(directory); }
    // The file name proposed (save panels).
    const std::string& nameFieldStringValue() const { return nameField_; }
    void setNameFieldStringValue(std::string name) { nameField_ = std::move(name); }
    // The kinds of file offered, by type name (for example "public.database"); empty for any. Kept for the
    // backend and the journal; the headless kit does not check answers against them.
    const std::vector<std::string>& allowedContentTypes() const { return allowedTypes_; }
    void setAllowedContentTypes(std::vector<std::string> types) { allowedTypes_ = std::move(types); }
    bool canCreateDirectories() const { return canCreateDirectories_; }
    void setCanCreateDirectories(bool can) { canCreateDirectories_ = can; }

    // Shows the panel application-modal; kModalResponseOK when a choice was confirmed, else
    // kModalResponseCancel.
    ModalResponse runModal();
    // Shows the panel as a sheet on `parent` and returns at once; `completion` gets the response later, through
    // the main queue. When `parent` is destroyed first, nothing is called.
    void beginSheetModal(Window& parent, std::function<void(ModalResponse)> completion = {});

    // The chosen paths of the last confirmed showing (one for a save panel); empty otherwise.
    const std::vector<std::filesystem::path>& urls() const { return urls_; }
    // The first chosen path; nullopt when nothing was chosen.
    std::optional<std::filesystem::path> url() const;

protected:
    // Whether `paths` (non-empty) is a choice this panel can make.
    virtual bool accepts(const std::vector<std::filesystem::path>& paths) const;

private:
    // Keeps the choice when it fits; kModalResponseOK then, else kModalResponseCancel.
    ModalResponse choose(std::optional<std::vector<std::filesystem::path>> choice);

    UiKit& kit_;
    Kind kind_;
    std::string title_;
    std::string message_;
    std::string prompt_;
    std::optional<std::filesystem::path> directory_;
    std::string nameField_;
    std::vector<std::string> allowedTypes_;
    bool canCreateDirectories_ = true;
    std::vector<std::filesystem::path> urls_;
};

} // namespace cvii::platform
