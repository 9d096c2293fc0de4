/*
 * Runs one update behind a small progress window. The main thread checks the launch, builds the
 * window and starts a worker, which takes the update lock, carries out the run and posts each
 * change of the views to the main queue. The worker's last act is to post either
 * reopenUpdatedApp() or handleUpdateFailure(); both join it first, then go on to finish(),
 * directly or after the alert. finish() releases the lock, clears the work folder and ends the
 * application. Views, userCancelled_ and finished_ belong to the main thread, while
 * installationBegan_ is atomic because the worker sets it.
 */
#include "updater/AutomaticUpdateApp.h"

#include <utility>

#include "common/Json.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/Workspace.h"
#include "updater/UpdateLaunch.h"
#include "updater/UpdateSpace.h"
#include "updater/UpdateSteps.h"

namespace cvii::updater {

namespace {

namespace fs = std::filesystem;
using platform::LayoutAttribute;
using platform::LayoutConstraint;

// The 450-point column is centred in 510 points of content, which leaves (510 - 450) / 2 = 30 on
// each side.
constexpr double kContentWidth = 510;
constexpr double kContentHeight = 174;
constexpr double kViewWidth = 450;
constexpr double kSpacing = 14;

} // namespace

AutomaticUpdateApp::AutomaticUpdateApp(
    platform::UiKit& kit,
    std::vector<std::string> arguments,
    fs::path home,
    fs::path updaterBundle,
    UpdateRunner runner)
    : kit_(kit)
    , arguments_(std::move(arguments))
    , home_(std::move(home))
    , updaterBundle_(std::move(updaterBundle))
    , runner_(std::move(runner))
{
}

// Destroying a std::thread that is still joinable would end the process through std::terminate.
AutomaticUpdateApp::~AutomaticUpdateApp()
{
    if (worker_.joinable()) {
        worker_.join();
    }
}

void AutomaticUpdateApp::applicationDidFinishLaunching(platform::Application& application)
{
    const std::optional<UpdateLaunch> launch = checkUpdateLaunch(arguments_, home_, updaterBundle_);
    if (!launch) {
        // finish() is not used here: there is no lock to release and no accepted work folder to
        // record in or clear.
        application.terminate();
        return;
    }
    // work_ and run_ must be set before the next steps: buildWindow() reads work_ for the storage
    // line, and the worker dereferences both without checking.
    work_ = launch->work;
    run_ = UpdateRun{home_, launch->work, launch->edition, launch->requested, launch->accessKey, std::nullopt, false};
    application.setActivationPolicy(platform::ActivationPolicy::Regular);
    buildWindow();
    startWorker();
}

void AutomaticUpdateApp::buildWindow()
{
    // The style has no close button, so the window offers Cancel as its way to stop the run.
    window_ = std::make_unique<platform::Window>(
        kit_,
        platform::Rect(platform::Point{}, platform::Size{kContentWidth, kContentHeight}),
        platform::WindowStyleMask{platform::WindowStyle::Titled, platform::WindowStyle::Miniaturizable},
        platform::BackingStore::Buffered,
        false);
    window_->setTitle(kUpdateWindowTitle);
    window_->setReleasedWhenClosed(false);

    label_ = platform::Label::make(kProgressChecking);
    label_->setFont(platform::Font::system(15, platform::FontWeight::Semibold));

    bar_ = std::make_shared<platform::ProgressIndicator>(platform::ProgressIndicatorStyle::Bar);
    bar_->setIndeterminate(true);
    bar_->startAnimation();

    // When the space cannot be told yet, a placeholder stands until the first storage report
    // replaces it.
    const std::optional<std::int64_t> available = updateAvailableSpace(*work_);
    storage_ = platform::Label::makeWrapping(
        available ? "Mac storage: " + formatUpdateBytes(*available) + " available" : std::string(kCheckingStorage));
    storage_->setFont(platform::Font::system(13));
    storage_->setTextColor(platform::Color::secondaryLabel());

    cancelButton_ = platform::Button::make("Cancel", std::string(kCancelAction), platform::Target::object(*this));
    cancelButton_->setEnabled(true);

    auto stack =
        platform::StackView::make(platform::LayoutOrientation::Vertical, {label_, bar_, storage_, cancelButton_});
    stack->setAlignment(LayoutAttribute::Leading);
    stack->setSpacing(kSpacing);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    platform::View& content = window_->contentView();
    content.addSubview(stack);
    platform::View::activate({
        // The status line as wide as the bar: its text changes through the download, the column stays put.
        LayoutConstraint::fixed(*label_, LayoutAttribute::Width, kViewWidth),
        LayoutConstraint::fixed(*bar_, LayoutAttribute::Width, kViewWidth),
        LayoutConstraint::fixed(*storage_, LayoutAttribute::Width, kViewWidth),
        LayoutConstraint::equal(*stack, LayoutAttribute::CenterX, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::CenterY, content),
    });

    window_->center();
    window_->makeKeyAndOrderFront();
    kit_.application().activate(true);
}

void AutomaticUpdateApp::startWorker()
{
    // Started last: everything the worker reads was written before the thread began, so those
    // fields need no lock.
    worker_ = std::thread([this] { work(); });
}

void AutomaticUpdateApp::work()
{
    // The lock is asked for on the folder above the work folder, a place that runs with different
    // work folders can share.
    Result<UniqueFd> lock = takeUpdateLock(work_->parent_path());
    if (!lock) {
        // The error is copied into the task, since `lock` is gone by the time the main queue gets
        // to it.
        kit_.mainQueue().post([this, error = lock.error()] { handleUpdateFailure(error); });
        return;
    }
    guardFile_ = std::move(lock).value();
    const UpdateStorageReport storage = [this](const UpdateSpace& space) {
        showUpdateSpace(space);
    };
    const UpdateProgressReport progress =
        [this](const std::string& message, std::optional<double> fraction, bool cancellable) {
            showUpdateProgress(message, fraction, cancellable);
        };
    Result<fs::path> reopen =
        runner_ ? runner_(*run_, client_, storage, progress) : run_->perform(client_, storage, progress);
    if (!reopen) {
        kit_.mainQueue().post([this, error = reopen.error()] { handleUpdateFailure(error); });
        return;
    }
    // Recorded before the reopen is tried: the update itself is done, so a failed reopen shows an
    // alert but does not turn the result into "failed".
    record("complete", kUpdateComplete);
    kit_.mainQueue().post([this, target = *reopen] { reopenUpdatedApp(target); });
}

void AutomaticUpdateApp::showUpdateProgress(
    const std::string& message, std::optional<double> fraction, bool cancellable)
{
    // Set on the calling thread as soon as the run first reports a step that cannot be cancelled,
    // and not cleared by later reports. handleUpdateFailure() relies on it to decide whether to
    // open the application again.
    if (!cancellable) {
        installationBegan_ = true;
    }
    // Captured by value, because the caller's message may no longer exist when the task runs.
    kit_.mainQueue().post([this, message, fraction, cancellable] {
        label_->setText(message);
        if (fraction) {
            bar_->setIndeterminate(false);
            // The bar is set in percent: a fraction of 0.25 becomes 25. A report without a
            // fraction puts it back to indeterminate.
            bar_->setValue(*fraction * 100);
        } else {
            bar_->setIndeterminate(true);
        }
        cancelButton_->setEnabled(cancellable);
    });
}

void AutomaticUpdateApp::showUpdateSpace(const UpdateSpace& space)
{
    // The text and the verdict are worked out on the calling thread, so the task keeps no
    // reference to `space`.
    kit_.mainQueue().post([this, text = space.description(), fits = space.fits()] {
        storage_->setText(text);
        storage_->setTextColor(fits ? platform::Color::secondaryLabel() : platform::Color::systemRed());
    });
}

void AutomaticUpdateApp::showFailure(const std::string& message)
{
    if (bar_) {
        bar_->stopAnimation();
    }
    const std::shared_ptr<platform::Alert> alert = platform::Alert::make(kit_);
    alert->setMessageText(kUpdateFailureTitle);
    alert->setInformativeText(message);
    alert->addButton("Close");
    // Modal, so finish() waits for the user to close the alert, and the update lock stays held
    // until then.
    static_cast<void>(alert->runModal());
    finish();
}

bool AutomaticUpdateApp::respondsTo(std::string_view action) const
{
    return action == kCancelAction;
}

void AutomaticUpdateApp::perform(std::string_view action, const platform::ActionSender&)
{
    if (action == kCancelAction) {
        cancel();
    }
}

void AutomaticUpdateApp::cancel()
{
    if (cancelButton_) {
        cancelButton_->setEnabled(false);
    }
    // The client can turn the cancel down. userCancelled_ then stays false, and a later failure is
    // reported as a failure, not passed off as the user's choice.
    if (!client_.cancel()) {
        return;
    }
    // This only marks the intent. The run ends when the worker comes back with an error and
    // handleUpdateFailure() finds the flag set; if the run succeeds anyway, the reopen goes ahead.
    userCancelled_ = true;
    if (label_) {
        label_->setText(kCancellingUpdate);
    }
}

void AutomaticUpdateApp::record(std::string_view state, std::string_view message)
{
    // Called from the worker on success and from the main thread after the join on failure, so two
    // calls never overlap.
    recordUpdateResult(*work_, state, message, run_->requested);
}

void AutomaticUpdateApp::reopenUpdatedApp(const fs::path& target)
{
    // The worker has handed over and ends now; nothing else touches the lock.
    if (worker_.joinable()) {
        worker_.join();
    }
    Result<std::unique_ptr<platform::ProcessExitSource>> opened =
        platform::openApplication(target, {}, kit_.mainQueue(), kit_.journal(), nullptr);
    if (!opened) {
        showFailure(kUpdateReopenFailed);
        return;
    }
    reopened_ = std::move(opened).value();
    std::error_code ignored;
    // Reached only after a successful reopen. An error in removing the folder is dropped, as the
    // update is already in place.
    fs::remove_all(*work_, ignored);
    finish();
}

void AutomaticUpdateApp::handleUpdateFailure(const Error& error)
{
    // The worker posted this as its last step, so the join is short, and after it the main thread
    // alone uses the run's state.
    if (worker_.joinable()) {
        worker_.join();
    }
    // Checked before anything else: a cancelled run surfaces as an error too, but ends without an
    // alert and without opening the application.
    if (userCancelled_) {
        record("cancelled", kUpdateCancelled);
        finish();
        return;
    }
    record("failed", error.message);
    // A failure while the run could still be cancelled, such as in the download, skips this and
    // goes straight to the alert.
    if (installationBegan_) {
        // The installed application may have changed: open it the ordinary way (a copy that still runs comes forward
        // instead of a second one starting), whatever comes of it.
        Result<std::unique_ptr<platform::ProcessExitSource>> opened = platform::openOrReopenApplication(
            installedApplication(run_->home), kit_.mainQueue(), kit_.journal(), nullptr);
        if (opened) {
            reopened_ = std::move(opened).value();
        }
    }
    showFailure(error.message);
}

void AutomaticUpdateApp::finish()
{
    // Lets the ending happen once, however many paths lead here.
    if (finished_) {
        return;
    }
    finished_ = true;
    guardFile_.reset();
    if (work_) {
        clearUpdateWork(*work_);
    }
    kit_.application().terminate();
}

} // namespace cvii::updater
