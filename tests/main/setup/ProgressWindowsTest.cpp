// The progress windows on the real run loop and worker threads, with the headless kit's state looked at from a
// main-queue task while the window runs modally.
#include "main/setup/ProgressWindows.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/shell/ShellKitFixture.h"

namespace cvii::setup {
namespace {

using platform::LayoutAttribute;

// What the window showed while the work ran.
struct Seen {
    // Stays false when no modal window was found; the other fields then keep their defaults.
    bool modal = false;
    bool key = false;
    std::string title;
    platform::Size content;
    bool onlyTitled = false;
    // Starts as the opposite of what is expected, so a Seen that was never filled in fails.
    bool releasedWhenClosed = true;
    std::string policy;
    platform::Appearance appearance = platform::Appearance::Inherited;
    bool active = false;
    std::string heading;
    platform::Font headingFont;
    std::string text;
    bool textWraps = false;
    platform::Font textFont;
    platform::Color textColor;
    bool spinning = false;
    bool threaded = false;
    bool indeterminate = false;
    bool regularSize = false;
    std::vector<std::string> row;
    std::vector<std::string> lines;
    double rowSpacing = 0;
    double lineSpacing = 0;
    LayoutAttribute rowAlignment = LayoutAttribute::None;
    LayoutAttribute lineAlignment = LayoutAttribute::None;
    std::vector<platform::LayoutConstraint> contentConstraints;
};

// Depth-first search for a view by identifier and type. A view with the right identifier but
// another type gives null without its subviews being searched, though the search goes on among its
// siblings.
template <class View>
View* findView(platform::View& root, std::string_view identifier)
{
    if (root.identifier() == identifier) {
        return dynamic_cast<View*>(&root);
    }
    for (const auto& child : root.subviews()) {
        if (View* found = findView<View>(*child, identifier)) {
            return found;
        }
    }
    return nullptr;
}

// Lists the arranged views in order. A view without an identifier is listed as "stack", so a
// nested nameless stack still holds its place in the comparison.
std::vector<std::string> identifiers(const platform::StackView& stack)
{
    std::vector<std::string> names;
    for (const platform::View* view : stack.arrangedSubviews()) {
        names.push_back(view->identifier().empty() ? "stack" : view->identifier());
    }
    return names;
}

// The show call blocks the main thread in the modal run while the work sits on a worker. The work
// posts a task back to the main queue, and that task fills `seen_` for the test to check once the
// call has returned.
class ProgressWindowsTest : public test::SandboxedTest {
protected:
    // Work that, once on its worker, has the main thread note the window and then answers `outcome`.
    template <class Value>
    std::function<Value()> lookingWork(Value outcome)
    {
        // Must run off the main thread: it waits for a task only the main thread can run, so
        // calling it there would deadlock. The wait also keeps `looked`, captured by reference,
        // alive until the task has used it.
        return [this, outcome] {
            std::promise<void> looked;
            queue_.post([this, &looked] {
                seen_ = look();
                looked.set_value();
            });
            looked.get_future().wait();
            // Only now can the work end, so the window was still up when it was looked at.
            return outcome;
        };
    }

    // Runs on the main thread, where the kit's state may be read while the window is modal.
    // Whatever it does not find keeps its default, so a missing view shows up as a failed
    // expectation and not as a crash.
    Seen look()
    {
        Seen seen;
        platform::Application& app = kit_.kit.application();
        platform::Window* window = app.modalWindow();
        if (window == nullptr) {
            return seen;
        }
        seen.modal = true;
        seen.key = window->isKeyWindow();
        seen.title = window->title();
        seen.content = window->contentRect().size;
        // Compares the whole mask, so any further style, such as closable or resizable, makes this
        // false.
        seen.onlyTitled = window->styleMask() == platform::WindowStyleMask{platform::WindowStyle::Titled};
        seen.releasedWhenClosed = window->isReleasedWhenClosed();
        seen.policy = std::string(platform::activationPolicyName(app.activationPolicy()));
        seen.appearance = app.appearance();
        seen.active = app.isActive();
        platform::View& content = window->contentView();
        if (auto* heading = findView<platform::Label>(content, "progress-heading")) {
            seen.heading = heading->text();
            seen.headingFont = heading->font();
        }
        if (auto* text = findView<platform::Label>(content, "progress-text")) {
            seen.text = text->text();
            seen.textWraps = text->wraps();
            seen.textFont = text->font();
            seen.textColor = text->textColor();
        }
        if (auto* spinner = findView<platform::ProgressIndicator>(content, "progress-spinner")) {
            // Needs both the spinning style and a running animation; a spinner standing still
            // counts as false.
            seen.spinning = spinner->style() == platform::ProgressIndicatorStyle::Spinning && spinner->isAnimating();
            seen.threaded = spinner->usesThreadedAnimation();
            seen.indeterminate = spinner->isIndeterminate();
            seen.regularSize = spinner->controlSize() == platform::ControlSize::Regular;
        }
        // The expected tree is a single row stack in the content, holding the spinner and then a
        // stack with the two labels. Any other shape leaves `row` or `lines` empty, which
        // expectLayout rejects.
        if (content.subviews().size() == 1) {
            if (auto* row = dynamic_cast<platform::StackView*>(content.subviews()[0].get())) {
                seen.row = identifiers(*row);
                seen.rowSpacing = row->spacing();
                seen.rowAlignment = row->alignment();
                // The size is checked before index 1 is read.
                if (row->arrangedSubviews().size() == 2) {
                    if (auto* lines = dynamic_cast<platform::StackView*>(row->arrangedSubviews()[1])) {
                        seen.lines = identifiers(*lines);
                        seen.lineSpacing = lines->spacing();
                        seen.lineAlignment = lines->alignment();
                    }
                }
            }
        }
        // The order is kept, and expectLayout relies on it: leading, trailing, then vertical
        // centre.
        seen.contentConstraints = content.constraints();
        return seen;
    }

    // Checks what both windows have in common. Titles, texts and content sizes differ, so each
    // test compares those itself.
    void expectLayout(const Seen& seen)
    {
        EXPECT_TRUE(seen.modal);
        EXPECT_TRUE(seen.key);
        EXPECT_TRUE(seen.onlyTitled);
        EXPECT_FALSE(seen.releasedWhenClosed);
        EXPECT_EQ(seen.policy, "regular");
        EXPECT_EQ(seen.appearance, platform::Appearance::Dark);
        EXPECT_TRUE(seen.active);
        EXPECT_EQ(seen.headingFont, platform::Font::system(16, platform::FontWeight::Semibold));
        EXPECT_TRUE(seen.textWraps);
        EXPECT_EQ(seen.textFont, platform::Font::system(13));
        EXPECT_EQ(seen.textColor, platform::Color::secondaryLabel());
        EXPECT_TRUE(seen.spinning);
        EXPECT_TRUE(seen.threaded);
        // The "stack" here is the nameless inner stack that holds the heading and the text.
        EXPECT_EQ(seen.row, (std::vector<std::string>{"progress-spinner", "stack"}));
        EXPECT_EQ(seen.lines, (std::vector<std::string>{"progress-heading", "progress-text"}));
        EXPECT_EQ(seen.rowSpacing, 20);
        EXPECT_EQ(seen.lineSpacing, 9);
        EXPECT_EQ(seen.rowAlignment, LayoutAttribute::CenterY);
        EXPECT_EQ(seen.lineAlignment, LayoutAttribute::Leading);
        // Guards the indexing below. As an ASSERT in a helper it leaves only this method, and the
        // calling test goes on.
        ASSERT_EQ(seen.contentConstraints.size(), 3U);
        EXPECT_EQ(seen.contentConstraints[0].firstAttribute, LayoutAttribute::Leading);
        EXPECT_EQ(seen.contentConstraints[0].constant, 28);
        EXPECT_EQ(seen.contentConstraints[1].firstAttribute, LayoutAttribute::Trailing);
        // Negative because a trailing constant is added to the right edge: in the 520 wide window
        // the row ends at 520 - 28 = 492.
        EXPECT_EQ(seen.contentConstraints[1].constant, -28);
        EXPECT_EQ(seen.contentConstraints[2].firstAttribute, LayoutAttribute::CenterY);
        EXPECT_EQ(seen.contentConstraints[2].constant, 0);
    }

    // After the call: nothing modal or on the screen is left.
    void expectWindowGone()
    {
        EXPECT_EQ(kit_.kit.application().modalWindow(), nullptr);
        EXPECT_TRUE(kit_.kit.application().orderedWindows().empty());
    }

    // Members are built in this order and destroyed in reverse. The queue takes the clock, and the
    // kit takes both, so the clock has to come first and the kit after the queue.
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
    test::ShellKit kit_{queue_, clock_, sandbox().path("defaults.json")};
    platform::ThreadWorkerPool workers_{1};
    // Written by the main-queue task and read by the test after the show call has returned.
    Seen seen_;
};

TEST_F(ProgressWindowsTest, UpgradeWindowShowsItsTextsWhileTheWorkRunsAndReturnsItsStatus)
{
    struct Case {
        std::string name;
        Result<int> outcome;
        int status;
    };
    // A number from the work comes back unchanged, so 24 gives 24, while an error becomes status 1
    // whatever its own code; the error here carries code 3.
    const std::vector<Case> cases = {
        {"status 24", 24, 24},
        {"status 0", 0, 0},
        {"an error", Error{"CVII.Setup", 3, "No resources."}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, otherwise a window that was never looked at would pass on what
        // the case before had seen.
        seen_ = Seen{};
        EXPECT_EQ(showUpgradeProgress(kit_.kit, workers_, lookingWork<Result<int>>(c.outcome)), c.status);
        expectLayout(seen_);
        EXPECT_EQ(seen_.title, "Updating Corvane II");
        EXPECT_EQ(seen_.content, (platform::Size{520, 165}));
        EXPECT_EQ(seen_.heading, "Updating Corvane II…");
        EXPECT_EQ(
            seen_.text,
            "Your settings and saved connections are kept. Media files stay in place, and capture stays paused.");
        expectWindowGone();
    }
}

TEST_F(ProgressWindowsTest, WorkThatEndsAtOnceStillEndsTheModalRun)
{
    // This work waits for nothing, so it may be finished before the main thread is in the modal
    // run. The call must still return and not stay in the run waiting for an end that has already
    // happened.
    EXPECT_EQ(showUpgradeProgress(kit_.kit, workers_, [] { return Result<int>(0); }), 0);
    expectWindowGone();
    // The error's own code is 2, yet the status is 1.
    EXPECT_EQ(showUpgradeProgress(kit_.kit, workers_, [] { return Result<int>(Error{"POSIX", 2, "gone"}); }), 1);
    expectWindowGone();
    // Each call shows a window of its own, centred on the screen, and takes it down again.
    std::vector<std::string> windowLines;
    for (const auto& line : kit_.journal.lines()) {
        // The closing quote in the prefix limits the match to events named exactly "window".
        if (line.starts_with(R"({"event":"window")")) {
            windowLines.push_back(line);
        }
    }
    // The frame is 193 high, 28 more than the 165 of the content. Its horizontal middle is 700 +
    // 520 / 2 = 960.
    const std::string shown =
        R"({"event":"window","action":"shown","title":"Updating Corvane II","frame":[700,431,520,193]})";
    const std::string hidden =
        R"({"event":"window","action":"hidden","title":"Updating Corvane II","frame":[700,431,520,193]})";
    // The strict alternation shows that the first window was hidden before the second appeared,
    // and that each was shown just once.
    EXPECT_EQ(windowLines, (std::vector<std::string>{shown, hidden, shown, hidden}));
}

TEST_F(ProgressWindowsTest, SetupWindowHandsTheOutcomeBackOnceItIsGone)
{
    // Compared as a whole below, so domain, code and message must all come through unchanged,
    // unlike the upgrade window's plain status.
    const Error full{"CVII.Setup", 20, "Not enough storage."};
    const Status failed = showSetupProgress(kit_.kit, workers_, lookingWork<Status>(full));
    // There is an error to read only when the status holds no value, so the test stops here
    // otherwise.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), full);
    expectWindowGone();
    expectLayout(seen_);
    // Checked for this window only; expectLayout leaves the indeterminate state and the control
    // size alone.
    EXPECT_TRUE(seen_.indeterminate);
    EXPECT_TRUE(seen_.regularSize);
    EXPECT_EQ(seen_.title, "Setting up Corvane II");
    EXPECT_EQ(seen_.content, (platform::Size{480, 160}));
    EXPECT_EQ(seen_.heading, "Preparing Corvane II for this Mac…");
    EXPECT_EQ(seen_.text, "This only happens on first launch. Your library files stay untouched.");

    // A default Status means success. Running it on the same kit also shows that a failed run
    // leaves nothing behind to block the next one.
    EXPECT_TRUE(showSetupProgress(kit_.kit, workers_, [] { return Status(); }).has_value());
    expectWindowGone();
}

} // namespace
} // namespace cvii::setup
