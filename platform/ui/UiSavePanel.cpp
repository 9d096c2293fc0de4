/*
 * Shows a file panel application-modal or as a sheet and keeps the paths chosen in it. Both ways
 * pass the backend's answer through choose(), which empties urls_ before judging it, so a
 * cancelled showing leaves no paths from an earlier one. For a sheet the parent window gets a
 * session with two closures, one that presents the panel and one that finishes it.
 */
#include "platform/ui/UiSavePanel.h"

#include <algorithm>

#include "platform/core/MainThread.h"
#include "platform/ui/UiBackend.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace fs = std::filesystem;

std::shared_ptr<SavePanel> SavePanel::make(UiKit& kit)
{
    return std::make_shared<SavePanel>(Passkey{}, kit);
}

SavePanel::SavePanel(Passkey /*passkey*/, UiKit& kit, Kind kind)
    : kit_(kit)
    , kind_(kind)
{
}

SavePanel::~SavePanel() = default;

std::optional<fs::path> SavePanel::url() const
{
    return urls_.empty() ? std::nullopt : std::optional<fs::path>(urls_.front());
}

bool SavePanel::accepts(const std::vector<fs::path>& paths) const
{
    return paths.size() == 1 && paths.front().is_absolute();
}

ModalResponse SavePanel::choose(UiBackend::PanelChoice choice)
{
    urls_.clear();
    // The empty list is ruled out before accepts(), which overriding panels may expect to be
    // non-empty.
    if (!choice || choice->empty() || !accepts(*choice)) {
        return kModalResponseCancel;
    }
    urls_ = std::move(*choice);
    return kModalResponseOK;
}

ModalResponse SavePanel::runModal()
{
    CVII_ASSERT_MAIN_THREAD();
    const ModalResponse result = choose(kit_.backend().runPanel(*this));
    recordPanel(kit_.journal(), *this, nullptr, result);
    return result;
}

void SavePanel::beginSheetModal(Window& parent, std::function<void(ModalResponse)> completion)
{
    CVII_ASSERT_MAIN_THREAD();
    Window::SheetSession session;
    session.panel = this;
    session.keepAlive = shared_from_this(); // holds `this` for the closures below
    session.present = [this, &parent, alive = parent.lifetime_.watch()](std::uint64_t sessionId) {
        // The answer may arrive after the sheet has ended, so this closure holds the panel weakly
        // and tests `alive` before it touches `parent`. The session id keeps a late answer from
        // ending another sheet.
        auto answered = [self = weak_from_this(), &parent, alive, sessionId](UiBackend::PanelChoice choice) {
            const auto panel = self.lock();
            if (alive && panel && parent.hasSheetSession(sessionId)) {
                parent.endSheetSession(sessionId, panel->choose(std::move(choice)));
            }
        };
        kit_.backend().beginPanelSheet(*this, parent, std::move(answered));
    };
    session.finished = [this, &parent, completion = std::move(completion)](ModalResponse code, bool presented) {
        if (code != kModalResponseOK) {
            urls_.clear(); // ended by the program, or cancelled
        }
        if (presented) {
            recordPanel(kit_.journal(), *this, &parent, code);
        }
        if (completion) {
            completion(code);
        }
    };
    parent.beginSheetSession(std::move(session));
}

} // namespace cvii::platform
