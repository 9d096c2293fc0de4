/*
 * Builds an alert, has the kit's backend show it and records how it ended. A button's index and
 * its response code differ by kAlertFirstButtonReturn, and the code converts between them in both
 * directions. runModal gets the index back directly and calls finish itself. beginSheetModal
 * instead gives the parent window a session whose closures present the alert and later finish it,
 * so the answer travels through the window.
 */
#include "platform/ui/UiAlert.h"

#include <algorithm>

#include "platform/core/MainThread.h"
#include "platform/ui/UiBackend.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

// The button index a code stands for; nullopt for a code that is no button's (a sheet ended by the program).
std::optional<std::size_t> buttonIndex(ModalResponse code, std::size_t buttonCount)
{
    // Checked before the cast, since a negative difference would wrap to a huge index. With two
    // buttons, the first code plus 1 gives index 1, and plus 2 gives nullopt.
    if (code < kAlertFirstButtonReturn) {
        return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(code - kAlertFirstButtonReturn);
    return index < buttonCount ? std::optional<std::size_t>(index) : std::nullopt;
}

} // namespace

std::shared_ptr<Alert> Alert::make(UiKit& kit)
{
    return std::make_shared<Alert>(Passkey{}, kit);
}

Alert::Alert(Passkey /*passkey*/, UiKit& kit)
    : kit_(kit)
{
}

Alert::~Alert() = default;

Button& Alert::addButton(std::string title)
{
    // Compared before the title is moved into the button.
    const bool cancels = title == "Cancel";
    auto button = std::make_shared<Button>(std::move(title));
    button->setTag(kAlertFirstButtonReturn + static_cast<ModalResponse>(buttons_.size()));
    // Being first wins over the title: a first button called "Cancel" gets Return, not Escape.
    if (buttons_.empty()) {
        button->setKeyEquivalent(std::string(kReturnKey));
    } else if (cancels) {
        button->setKeyEquivalent(std::string(kEscapeKey));
    }
    buttons_.push_back(std::move(button));
    return *buttons_.back();
}

std::vector<std::string> Alert::buttonTitles() const
{
    // Names the button that prepareButtons would add, without adding it.
    if (buttons_.empty()) {
        return {"OK"};
    }
    std::vector<std::string> titles;
    titles.reserve(buttons_.size());
    for (const auto& button : buttons_) {
        titles.push_back(button->title());
    }
    return titles;
}

void Alert::prepareButtons()
{
    // Guarantees at least one button, so that `size() - 1` in the clamps cannot wrap.
    if (buttons_.empty()) {
        addButton("OK");
    }
}

ModalResponse Alert::runModal()
{
    CVII_ASSERT_MAIN_THREAD();
    prepareButtons();
    showing_ = true;
    // An index past the end counts as the last button: 5 with two buttons becomes 1.
    const std::size_t answer = std::min(kit_.backend().runAlert(*this), buttons_.size() - 1);
    finish(nullptr, kAlertFirstButtonReturn + static_cast<ModalResponse>(answer));
    return *response_;
}

void Alert::beginSheetModal(Window& parent, std::function<void(ModalResponse)> completion)
{
    CVII_ASSERT_MAIN_THREAD();
    prepareButtons();
    Window::SheetSession session;
    session.alert = this;
    session.keepAlive = shared_from_this(); // holds `this` for the closures below
    session.present = [this, &parent, alive = parent.lifetime_.watch()](std::uint64_t sessionId) {
        showing_ = true;
        // The callback holds the alert only weakly, and `parent` is a plain reference, so both
        // must be checked before either is used.
        auto answered = [self = weak_from_this(), &parent, alive, sessionId](std::size_t index) {
            const auto alert = self.lock();
            if (!alive || !alert) {
                return; // the parent window is gone with its sheets, or the sheet ended long ago
            }
            const std::size_t answer = std::min(index, alert->buttons_.size() - 1);
            parent.endSheetSession(sessionId, kAlertFirstButtonReturn + static_cast<ModalResponse>(answer));
        };
        kit_.backend().beginAlertSheet(*this, parent, std::move(answered));
    };
    session.finished = [this, &parent, completion = std::move(completion)](ModalResponse code, bool presented) {
        // A session that ends without being presented leaves the response and the journal alone,
        // yet the completion still gets its code.
        if (presented) {
            finish(&parent, code);
        }
        if (completion) {
            // Runs after finish, so for a presented sheet response() already holds this code.
            completion(code);
        }
    };
    parent.beginSheetSession(std::move(session));
}

void Alert::finish(const Window* parent, ModalResponse code)
{
    showing_ = false;
    response_ = code;
    recordAlert(kit_.journal(), *this, parent, buttonIndex(code, buttons_.size()));
}

} // namespace cvii::platform
