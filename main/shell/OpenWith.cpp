/*
 * Builds the sorted list of applications for a movie file, shows it as a pop-up in a sheet, and
 * launches the one picked. The list is made once per sheet and its order is shared by the pop-up
 * and the completion handler, so a selected index leads straight back to an application. The
 * handler runs after choose() has returned, so it owns copies of what it needs and checks that the
 * OpenWith still exists before it touches a member.
 */
#include "main/shell/OpenWith.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/Json.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiModalResponse.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/Workspace.h"

namespace cvii::shell {
namespace {

constexpr std::string_view kNoApplicationsText = "macOS has no installed apps registered for this movie file type.";

// The user's locale's order, case-insensitive, digits by their numeric value. The C locale ("en_US_POSIX" to ICU)
// orders by code point, all capitals first, so it gets the common order of every language instead. Nothing when
// ICU cannot make a collator.
std::unique_ptr<icu::Collator> nameCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") {
        locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    // Secondary strength ignores case but still tells accents apart: "Mail" equals "mail", while
    // "Resume" and "Résumé" differ. With numeric collation "Player 2" comes before "Player 10".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return U_FAILURE(status) ? nullptr : std::move(collator);
}

int compareNames(icu::Collator* collator, const std::string& a, const std::string& b)
{
    // Without a collator the names are compared by their bytes, so the list still has a definite
    // order.
    if (collator == nullptr) {
        return a.compare(b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), status);
    // The collator answers -1, 0 or 1, which has the same meaning by sign as compare(), so callers
    // need not know which of the two decided.
    return U_FAILURE(status) ? a.compare(b) : static_cast<int>(order);
}

void showAlert(platform::UiKit& kit, platform::Window& parent, std::string message, std::string informative)
{
    auto alert = platform::Alert::make(kit);
    alert->setMessageText(std::move(message));
    alert->setInformativeText(std::move(informative));
    alert->beginSheetModal(parent);
}

} // namespace

std::string OpenWithChoice::title() const
{
    return application.name + (isDefault ? " (Default)" : "");
}

std::vector<OpenWithChoice> openWithChoices(const platform::FileApplications& found)
{
    std::vector<OpenWithChoice> choices;
    for (const auto& application : found.applications) {
        // Matched by id and not by name, so two applications of the same name are not both marked.
        // A default that is missing from the list marks nothing and is not added.
        const bool isDefault = found.defaultApplication && found.defaultApplication->id == application.id;
        choices.push_back(OpenWithChoice{application, isDefault});
    }
    const auto collator = nameCollator();
    // The default flag is decided before any name is looked at, and the id settles equal names, so
    // the result does not depend on the order the desktop gave. With "Zed" as the default, "App
    // 10" and "App 2" come out as Zed, App 2, App 10.
    std::stable_sort(choices.begin(), choices.end(), [&](const OpenWithChoice& a, const OpenWithChoice& b) {
        if (a.isDefault != b.isDefault) {
            return a.isDefault;
        }
        const int order = compareNames(collator.get(), a.application.name, b.application.name);
        return order != 0 ? order < 0 : a.application.id < b.application.id;
    });
    return choices;
}

OpenWith::OpenWith(platform::UiKit& kit)
    : kit_(kit)
{
}

void OpenWith::choose(const std::filesystem::path& movie, platform::Window& parent)
{
    const auto choices = openWithChoices(platform::applicationsForFile(movie));
    auto alert = platform::Alert::make(kit_);
    alert->setMessageText("Open With");
    if (choices.empty()) {
        alert->setInformativeText(std::string(kNoApplicationsText));
        alert->beginSheetModal(parent);
        return;
    }
    alert->setInformativeText(movie.filename().string());
    // Shared with the handler below, which reads the selection after this function has returned.
    auto popUp = std::make_shared<platform::PopUpButton>(platform::Rect(0, 0, 280, 26), false);
    // Items go in exactly in the order of `choices`; the handler uses the selected position as an
    // index into that list.
    for (const auto& choice : choices) {
        popUp->addItem(choice.title());
    }
    // The first item is the default application whenever it is among the registered ones.
    popUp->selectItem(0);
    alert->setAccessoryView(popUp);
    // "Open" must be added first: the handler recognises it as the alert's first button, and every
    // other response ends without a launch.
    alert->addButton("Open");
    alert->addButton("Cancel");
    alert->beginSheetModal(
        parent, [this, alive = lifetime_.watch(), choices, popUp, movie, &parent](platform::ModalResponse response) {
            // `alive` is tested before anything else because `this` may be gone by the time the
            // sheet is answered.
            if (!alive || response != platform::kAlertFirstButtonReturn) {
                return;
            }
            const auto index = popUp->indexOfSelectedItem();
            if (!index || *index >= choices.size()) {
                return;
            }
            const std::string& id = choices[*index].application.id;
            // Recorded before the launch, so an attempt that fails is in the journal too.
            kit_.journal().record(
                platform::ui_event::kWorkspaceOpen, OrderedJson{{"url", platform::fileURL(movie)}, {"app", id}});
            if (platform::launchDesktopApplication(id, movie)) {
                return;
            }
            // The failure alert is posted instead of being begun inside the first sheet's own
            // handler. The OpenWith can go away before the job runs, hence the second test of
            // `alive`.
            kit_.mainQueue().post([this, alive, &parent] {
                if (alive) {
                    showAlert(kit_, parent, "Could not open movie", "The selected app could not open this file.");
                }
            });
        });
}

} // namespace cvii::shell
