// The sheets of Window: one attached at a time, later ones waiting in order.
#include <algorithm>
#include <cmath>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

void Window::beginSheet(Window& sheet, std::function<void(ModalResponse)> completion)
{
    if (&sheet == this || sheet.sheetParent_ != nullptr) {
        return;
    }
    sheet.sheetParent_ = this;
    SheetSession session;
    session.window = &sheet;
    // The sheet window leaves this window's list in its destructor, so these closures never see it destroyed.
    session.present = [this, &sheet](std::uint64_t /*id*/) {
        placeAsSheet(sheet);
        sheet.onScreen_ = true;
        kit_.application().windowOrderedFront(sheet);
        if (sheet.canBecomeKeyWindow()) {
            kit_.application().setKeyWindow(&sheet);
        }
        recordSheet(kit_.journal(), "begun", sheet, *this, std::nullopt);
        sheet.notifyBackend();
    };
    session.finished = [this, &sheet, completion = std::move(completion)](ModalResponse code, bool presented) {
        if (presented) {
            if (sheet.onScreen_) {
                sheet.takeOffScreen();
            }
            recordSheet(kit_.journal(), "ended", sheet, *this, code);
            sheet.notifyBackend();
        }
        if (completion) {
            completion(code);
        }
    };
    beginSheetSession(std::move(session));
}

void Window::endSheet(Window& sheet, ModalResponse code)
{
    const auto it = std::find_if(
        sheets_.begin(), sheets_.end(), [&sheet](const SheetSession& session) { return session.window == &sheet; });
    if (it != sheets_.end()) {
        endSheetSession(it->id, code);
    }
}

void Window::endAttachedSheet(ModalResponse code)
{
    if (!sheets_.empty()) {
        endSheetSession(sheets_.front().id, code);
    }
}

Window* Window::attachedSheetWindow() const
{
    return sheets_.empty() ? nullptr : sheets_.front().window;
}

Alert* Window::attachedAlert() const
{
    return sheets_.empty() ? nullptr : sheets_.front().alert;
}

SavePanel* Window::attachedPanel() const
{
    return sheets_.empty() ? nullptr : sheets_.front().panel;
}

std::uint64_t Window::beginSheetSession(SheetSession session)
{
    session.id = ++lastSheetId_;
    const std::uint64_t id = session.id;
    sheets_.push_back(std::move(session));
    if (sheets_.size() == 1) {
        presentFrontSheet();
    }
    return id;
}

void Window::endSheetSession(std::uint64_t id, ModalResponse code)
{
    const auto it =
        std::find_if(sheets_.begin(), sheets_.end(), [id](const SheetSession& session) { return session.id == id; });
    if (it == sheets_.end()) {
        return; // already ended: a late answer
    }
    const bool wasAttached = it == sheets_.begin();
    // Taken out first: the completion may begin another sheet, end others, or destroy this window.
    SheetSession session = std::move(*it);
    sheets_.erase(it);
    if (session.window != nullptr) {
        session.window->sheetParent_ = nullptr;
    }
    const LifetimeWatch alive = lifetime_.watch();
    if (session.finished) {
        session.finished(code, session.presented);
    }
    if (alive && wasAttached) {
        presentFrontSheet();
    }
}

bool Window::hasSheetSession(std::uint64_t id) const
{
    return std::any_of(sheets_.begin(), sheets_.end(), [id](const SheetSession& session) { return session.id == id; });
}

void Window::forgetSheetWindow(const Window& sheet)
{
    const auto it = std::find_if(
        sheets_.begin(), sheets_.end(), [&sheet](const SheetSession& session) { return session.window == &sheet; });
    if (it == sheets_.end()) {
        return;
    }
    const bool wasAttached = it == sheets_.begin();
    sheets_.erase(it);
    if (wasAttached) {
        presentFrontSheet();
    }
}

void Window::presentFrontSheet()
{
    if (sheets_.empty() || sheets_.front().presented) {
        return;
    }
    sheets_.front().presented = true;
    // A copy: presenting may end the session (and so destroy the stored function) before it returns.
    const auto present = sheets_.front().present;
    if (present) {
        present(sheets_.front().id);
    }
}

void Window::placeAsSheet(Window& sheet)
{
    // Centred under the title bar, its top edge on the top of the parent's content.
    const Rect content = contentRect();
    sheet.frame_ = Rect(
        std::floor(frame_.midX() - sheet.frame_.width() / 2),
        content.maxY() - sheet.frame_.height(),
        sheet.frame_.width(),
        sheet.frame_.height());
}

} // namespace cvii::platform
