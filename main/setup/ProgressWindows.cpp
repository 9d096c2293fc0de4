/*
 * Keeps a spinner window on screen in a modal run on the main thread while a worker does the work,
 * then returns the outcome. Both public calls go through runBehindWindow and differ in the
 * window's size and texts and in the value returned when no outcome arrives. The worker never
 * touches the window: its outcome travels through the main queue to a reply that stores it in a
 * shared cell and stops the modal run.
 */
#include "main/setup/ProgressWindows.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::setup {

namespace {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutOrientation;

// The texts are views and must live until buildWindow has copied them into strings; both callers
// pass constants.
struct WindowLook {
    platform::Size content;
    std::string_view title;
    std::string_view heading;
    std::string_view text;
};

constexpr double kInset = 28;
constexpr double kSpinnerGap = 20;
constexpr double kLineGap = 9;

// The window, built and not shown yet, with the spinner it animates.
struct ProgressWindow {
    std::unique_ptr<platform::Window> window;
    std::shared_ptr<platform::ProgressIndicator> spinner;
};

ProgressWindow buildWindow(platform::UiKit& kit, const WindowLook& look)
{
    ProgressWindow built;
    built.window = std::make_unique<platform::Window>(
        kit,
        platform::Rect(platform::Point{}, look.content),
        platform::WindowStyleMask{platform::WindowStyle::Titled},
        platform::BackingStore::Buffered,
        false);
    built.window->setTitle(std::string(look.title));
    // The unique_ptr owns the window, so closing it must not release it as well.
    built.window->setReleasedWhenClosed(false);

    auto heading = platform::Label::make(std::string(look.heading));
    heading->setIdentifier(std::string(kProgressHeadingId));
    heading->setFont(platform::Font::system(16, platform::FontWeight::Semibold));
    auto text = platform::Label::makeWrapping(std::string(look.text));
    text->setIdentifier(std::string(kProgressTextId));
    text->setFont(platform::Font::system(13));
    text->setTextColor(platform::Color::secondaryLabel());

    built.spinner = std::make_shared<platform::ProgressIndicator>(platform::ProgressIndicatorStyle::Spinning);
    built.spinner->setIdentifier(std::string(kProgressSpinnerId));
    built.spinner->setControlSize(platform::ControlSize::Regular);
    built.spinner->setIndeterminate(true);
    built.spinner->setUsesThreadedAnimation(true);

    auto lines = platform::StackView::make(LayoutOrientation::Vertical, {heading, text});
    lines->setAlignment(LayoutAttribute::Leading);
    lines->setSpacing(kLineGap);
    auto row = platform::StackView::make(LayoutOrientation::Horizontal, {built.spinner, lines});
    row->setAlignment(LayoutAttribute::CenterY);
    row->setSpacing(kSpinnerGap);
    // Otherwise the row's autoresizing mask would become constraints of its own and clash with the
    // ones activated below.
    row->setTranslatesAutoresizingMaskIntoConstraints(false);

    platform::View& content = built.window->contentView();
    content.addSubview(row);
    // The trailing inset is negative because offsets grow towards the trailing edge. A window 520
    // points wide leaves the row 520 - 2 × 28 = 464.
    platform::View::activate({
        LayoutConstraint::equal(*row, LayoutAttribute::Leading, content, kInset),
        LayoutConstraint::equal(*row, LayoutAttribute::Trailing, content, -kInset),
        LayoutConstraint::equal(*row, LayoutAttribute::CenterY, content),
    });
    return built;
}

// What the work hands back to the main thread.
template <class Value>
struct ResultCell {
    Value value;
    // Tells the reply whether this call's modal run is there to be stopped.
    bool modalRunning = false;
};

// Shows the window, runs `work` on a worker and the window modally until the work's outcome has come back
// through the main queue, then takes the window down. Returns the outcome (`initial` if none came).
template <class Value, class Work>
Value runBehindWindow(
    platform::UiKit& kit, platform::WorkerPool& workers, const WindowLook& look, Work work, Value initial)
{
    platform::Application& application = kit.application();
    // Set before activation, since macOS does not activate an application whose policy prohibits
    // it. Neither the policy nor the appearance is put back afterwards.
    application.setActivationPolicy(platform::ActivationPolicy::Regular);
    application.setAppearance(platform::Appearance::Dark);
    ProgressWindow shown = buildWindow(kit, look);
    shown.window->center();
    shown.window->makeKeyAndOrderFront();
    application.activate(true);
    shown.spinner->startAnimation();

    // Shared with the reply, which can arrive after this function has returned if the modal run
    // ended early; it then writes to a cell that still exists. Until a reply comes, the cell holds
    // the initial value.
    auto cell = std::make_shared<ResultCell<Value>>(ResultCell<Value>{std::move(initial)});
    platform::postWorkThenReply(workers, kit.mainQueue(), std::move(work), [cell, &application](Value outcome) {
        cell->value = std::move(outcome);
        if (cell->modalRunning) {
            application.stopModal();
        }
    });
    // Set after the work is posted but still in time: the reply needs the main queue, which this
    // thread turns next inside runModal.
    cell->modalRunning = true;
    static_cast<void>(application.runModal(*shown.window));
    // Cleared so that a late reply does not stop a modal run that belongs to some other window.
    cell->modalRunning = false;

    shown.spinner->stopAnimation();
    shown.window->orderOut();
    return std::move(cell->value);
}

} // namespace

int showUpgradeProgress(platform::UiKit& kit, platform::WorkerPool& workers, const UpgradeWork& work)
{
    const WindowLook look{{520, 165}, kUpgradeWindowTitle, kUpgradeWindowHeading, kUpgradeWindowText};
    // The lambda holds its own copy of the work, because the worker may still be running it after
    // this call has returned. A failed result becomes 1 on the worker, the same value that stands
    // for no outcome.
    return runBehindWindow<int>(
        kit,
        workers,
        look,
        [work] {
            const Result<int> outcome = work();
            return outcome ? *outcome : 1;
        },
        1);
}

Status showSetupProgress(platform::UiKit& kit, platform::WorkerPool& workers, const std::function<Status()>& work)
{
    const WindowLook look{{480, 160}, kSetupWindowTitle, kSetupWindowHeading, kSetupWindowText};
    // Without an outcome the application ended before the work did.
    const Error ended{"CVII.Setup", kSetupEndedWithApplication, "The application ended before setup finished."};
    // Here the work's error reaches the caller whole, with its domain, code and message, instead
    // of being reduced to a number.
    return runBehindWindow<Status>(kit, workers, look, [work] { return work(); }, Status(ended));
}

} // namespace cvii::setup
