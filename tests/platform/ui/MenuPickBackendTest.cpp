// A backend that shows the menu bar clicks the scripted menu picks itself, performing each later from the main
// queue, as a person's click would.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenu.h"
#include "tests/platform/ui/UiKitFixture.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform::test_ui {
namespace {

// The headless backend, except that it clicks menu picks: each click is recorded and its item performed from a
// task on the main queue.
class ClickingBackend final : public UiBackend {
public:
    // The queue is kept by reference and must outlive the backend.
    explicit ClickingBackend(MainQueue& queue)
        : queue_(queue)
    {
    }

    // This and the other overrides up to pointerChanged() pass straight on to the headless
    // backend, so menu clicks are the one thing that differs from it.
    std::vector<Screen> screens() const override { return headless_.screens(); }
    std::size_t runAlert(const Alert& alert) override { return headless_.runAlert(alert); }
    void beginAlertSheet(const Alert& alert, const Window& parent, AlertAnswer answered) override
    {
        headless_.beginAlertSheet(alert, parent, std::move(answered));
    }
    PanelChoice runPanel(const SavePanel& panel) override { return headless_.runPanel(panel); }
    void beginPanelSheet(const SavePanel& panel, const Window& parent, PanelAnswer answered) override
    {
        headless_.beginPanelSheet(panel, parent, std::move(answered));
    }
    void windowChanged(const Window& window) override { headless_.windowChanged(window); }
    void windowDestroyed(const Window& window) override { headless_.windowDestroyed(window); }
    void applicationChanged(const Application& changed) override { headless_.applicationChanged(changed); }
    void pointerChanged(const Pointer& pointer) override { headless_.pointerChanged(pointer); }

    // Returns before the item has been performed. The effect of the click, such as enabling
    // another item, comes only when the queue serves the posted task.
    bool clickMenuItem(const std::vector<std::string>& titles) override
    {
        // Recorded at once and not in the task, so the list shows what the backend was asked to
        // click even if the item is not found later.
        clicked.push_back(titles);
        // The titles are copied into the task because the caller's vector may be gone when it
        // runs. The item is looked up then as well, so no pointer into the menu is held in
        // between.
        queue_.post(
            [this, titles] {
                if (MenuItem* item = application->mainMenu()->itemAtTitlePath(titles)) {
                    application->performMenuItem(*item);
                }
            },
            kDefaultModes);
        return true;
    }

    // The application exists only once the kit has been built around this backend, so the pointer
    // is filled in afterwards. It must be set before the first posted click runs.
    Application* application = nullptr;
    std::vector<std::vector<std::string>> clicked;

private:
    MainQueue& queue_;
    HeadlessUiBackend headless_;
};

// Builds the menu at launch: "Unlock" switches "Locked" on, so a pick of "Locked" after one of "Unlock" finds it
// enabled only when the first pick has been performed before the second is looked at.
class PickController final
    : public ApplicationDelegate
    , public ActionTarget {
public:
    // The pointer kept in locked_ survives the move of the bar at the end: the move hands over
    // ownership, while the menu and its items stay where they are.
    void applicationDidFinishLaunching(Application& application) override
    {
        auto bar = std::make_unique<Menu>();
        Menu& menu = bar->addItem(std::make_unique<MenuItem>("App")).setSubmenu(std::make_unique<Menu>("App"));
        menu.addItem("Unlock", "unlock").setTarget(Target::object(*this));
        locked_ = &menu.addItem("Locked", "locked");
        locked_->setTarget(Target::object(*this));
        locked_->setEnabled(false);
        // Stays disabled for good. It uses an action the controller responds to, so its missing
        // handler cannot be the reason for a refusal.
        menu.addItem("Off", "locked").setEnabled(false);
        menu.addItem("Quit", "terminate:").setTarget(Target::application());
        application.setMainMenu(std::move(bar));
    }
    // Leaves out terminate:, which the Quit item sends to the application; a quit therefore does
    // not show up in performed.
    bool respondsTo(std::string_view action) const override { return action == "unlock" || action == "locked"; }
    void perform(std::string_view action, const ActionSender& /*sender*/) override
    {
        performed.emplace_back(action);
        if (action == "unlock") {
            // This is what makes the order of the picks visible: until this line has run, a pick
            // of Locked would be refused.
            locked_->setEnabled(true);
        }
    }

    std::vector<std::string> performed;

private:
    // Null until the launch has built the menu, which owns the item.
    MenuItem* locked_ = nullptr;
};

// Builds a kit of its own, because the backend has to be the clicking one. The sandbox gives the
// defaults a file away from the user's own.
class MenuPickBackendTest : public test::SandboxedTest {
protected:
    MenuPickBackendTest()
    {
        // Closes the circle between the two: the kit was given the backend, and the backend now
        // gets the kit's application.
        backend_.application = &kit_.application();
        kit_.application().setDelegate(&controller_);
    }

    // The declaration order is the construction order. The queue needs the clock, the backend
    // needs the queue, and the kit needs all of them, so it follows them and is destroyed before
    // them.
    ManualClock clock_;
    ManualMainQueue queue_{clock_};
    UiJournal journal_{std::nullopt, UiJournal::Memory::Keep};
    UiAnswers answers_;
    UserDefaults defaults_{sandbox().path("defaults.json")};
    ClickingBackend backend_{queue_};
    UiKit kit_{{backend_, queue_, journal_, answers_, clock_, defaults_}};
    PickController controller_;
};

TEST_F(MenuPickBackendTest, TheBackendClicksEachPickAndTheNextIsTakenAfterTheClickHasBeenPerformed)
{
    // Put first to show that a refused pick is reported and passed over, and that the picks after
    // it still run.
    answers_.script("menu", Json::array({"App", "Off"}));
    answers_.script("menu", Json::array({"App", "Unlock"}));
    // Disabled at launch and enabled by the pick before it. Were the picks all checked up front,
    // this one would be refused and problems() would hold two entries.
    answers_.script("menu", Json::array({"App", "Locked"}));
    answers_.script("menu", Json::array({"App", "Quit"}));

    EXPECT_EQ(kit_.application().run(), RunResult::Stopped);
    EXPECT_EQ(
        backend_.clicked,
        (std::vector<std::vector<std::string>>{{"App", "Unlock"}, {"App", "Locked"}, {"App", "Quit"}}));
    EXPECT_EQ(controller_.performed, (std::vector<std::string>{"unlock", "locked"}));
    const auto problems = answers_.problems();
    ASSERT_EQ(problems.size(), 1U); // the disabled item was not given to the backend
    EXPECT_NE(problems[0].find("App > Off"), std::string::npos) << problems[0];
    // The refused pick has been used up too; it is reported once and not tried again.
    EXPECT_TRUE(answers_.remaining().empty());
}

TEST_F(MenuPickBackendTest, APickThatQuitsLeavesTheLaterPicksUntaken)
{
    answers_.script("menu", Json::array({"App", "Quit"}));
    answers_.script("menu", Json::array({"App", "Unlock"}));

    EXPECT_EQ(kit_.application().run(), RunResult::Stopped);
    // The click on Quit is performed from the queue before the next pick is looked at, and by then
    // the application is terminated. Unlock therefore never reaches the backend and stays in the
    // script.
    EXPECT_EQ(backend_.clicked, (std::vector<std::vector<std::string>>{{"App", "Quit"}}));
    EXPECT_TRUE(controller_.performed.empty());
    EXPECT_EQ(answers_.remaining().size(), 1U);
}

} // namespace
} // namespace cvii::platform::test_ui
