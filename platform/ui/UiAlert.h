// An alert: a message, an explanation and buttons, shown application-modal or as a sheet on a window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiModalResponse.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

class UiKit;
class Window;

enum class AlertStyle {
    Warning, // the default
    Informational,
    Critical,
};

// Main thread only. Made shared (make()) so that a sheet keeps its alert alive until it ends, also when the
// caller lets go of it. Each button answers kAlertFirstButtonReturn + its index. The first button answers the
// Return key; a later button titled "Cancel" answers Escape.
//
// Who answers: the kit's backend; the headless one takes the next "alert" answer of UiAnswers (by button title),
// and presses the first button when none is scripted. Every alert, once answered, is one journal line (see
// UiKitJournal.h).
class Alert : public std::enable_shared_from_this<Alert> {
    struct Passkey {};

public:
    static std::shared_ptr<Alert> make(UiKit& kit);
    Alert(Passkey, UiKit& kit);
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;
    ~Alert();

    UiKit& kit() const { return kit_; }
    const std::string& messageText() const { return messageText_; }
    void setMessageText(std::string text) { messageText_ = std::move(text); }
    const std::string& informativeText() const { return informativeText_; }
    void setInformativeText(std::string text) { informativeText_ = std::move(text); }
    AlertStyle style() const { return style_; }
    void setStyle(AlertStyle style) { style_ = style; }
    // A view shown between the text and the buttons (a pop-up button of choices); nullptr for none.
    const std::shared_ptr<View>& accessoryView() const { return accessory_; }
    void setAccessoryView(std::shared_ptr<View> view) { accessory_ = std::move(view); }

    // Adds a button after the others and returns it (its tag is its return code).
    Button& addButton(std::string title);
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
    std::vector<std::string> buttonTitles() const;

    // Shows the alert application-modal and returns the pressed button's code once it is answered. An alert
    // without buttons gets one button "OK" first.
    ModalResponse runModal();
    // Shows the alert as a sheet on `parent` (after any sheets already there) and returns at once. The answer
    // comes later through the main queue: the sheet ends and `completion` (when given) gets the button's code,
    // or the code given to Window::endAttachedSheet. When `parent` is destroyed first, nothing is called.
    void beginSheetModal(Window& parent, std::function<void(ModalResponse)> completion = {});

    // Whether the alert is showing now (modal or as an attached sheet).
    bool isShowing() const { return showing_; }
    // How the last showing ended; nullopt before the first ends.
    std::optional<ModalResponse> response() const { return response_; }

private:
    void prepareButtons();
    void finish(const Window* parent, ModalResponse code);

    UiKit& kit_;
    std::string messageText_;
    std::string informativeText_;
    AlertStyle style_ = AlertStyle::Warning;
    std::shared_ptr<View> accessory_;
    std::vector<std::shared_ptr<Button>> buttons_;
    bool showing_ = false;
    std::optional<ModalResponse> response_;
};

} // namespace cvii::platform
