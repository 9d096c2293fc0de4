// The web view's part in the Edit menu, with an engine that stands for one on a display (which reports its focus
// and what its editor would do): the view takes and gives up its window's first responder with the page's focus,
// answers the standard editing actions along the responder chain while the engine allows them, and hands each to
// the engine. The desktop's own test drives the real engine.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ThreadWorkerPool.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiWindow.h"
#include "platform/web/WebView.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform {
namespace {

// Loads nothing; tells its client what the test says and notes the editing commands it is given.
class ReportingEngine final : public WebEngine {
public:
    explicit ReportingEngine(WebEngineClient& reportsTo)
        : client(reportsTo)
    {
    }
    void load(
        NavigationId /*navigation*/,
        HttpRequest /*request*/,
        std::optional<std::string> /*html*/,
        NavigationType /*type*/) override
    {
    }
    void stop(NavigationId /*navigation*/) override {}
    void evaluate(std::string /*script*/, ScriptCompletion /*completion*/) override {}
    void terminateContentProcess() override {}
    void performEditing(EditingCommand command) override { performed.push_back(command); }

    WebEngineClient& client;
    std::vector<EditingCommand> performed;
};

class WebViewEditingTest : public test_ui::UiKitTest {
protected:
    WebViewEditingTest()
    {
        view = std::make_shared<WebView>(context);
        window.setContentView(std::make_shared<View>(Rect(0, 0, 400, 300)));
        window.contentView().addSubview(view);
        window.makeKeyAndOrderFront();
        auto bar = std::make_unique<Menu>();
        Menu& edit = bar->addItem(std::make_unique<MenuItem>("Edit")).setSubmenu(std::make_unique<Menu>("Edit"));
        for (const auto& [title, action] : kItems) {
            edit.addItem(title, action);
        }
        app().setMainMenu(std::move(bar));
    }

    MenuItem& item(const std::string& title) { return *app().mainMenu()->itemAtTitlePath({"Edit", title}); }

    static constexpr std::pair<const char*, const char*> kItems[] = {
        {"Undo", "undo:"},
        {"Redo", "redo:"},
        {"Cut", "cut:"},
        {"Copy", "copy:"},
        {"Paste", "paste:"},
        {"Select All", "selectAll:"},
    };

    ThreadWorkerPool workers{1};
    ReportingEngine* engine = nullptr;
    WebContext context{queue(), workers, nullptr, nullptr, [this](const WebEngineSetup& setup) {
                           auto made = std::make_unique<ReportingEngine>(setup.client);
                           engine = made.get();
                           return made;
                       }};
    std::shared_ptr<WebView> view;
    Window window{kit(), Rect(0, 0, 400, 300), WindowStyleMask{WindowStyle::Titled}};
};

TEST_F(WebViewEditingTest, ThePagesFocusMakesTheViewTheFirstResponderAndItsLossUndoesIt)
{
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(window.firstResponder(), nullptr);
    engine->client.engineFocusChanged(true);
    EXPECT_EQ(window.firstResponder(), view.get());
    engine->client.engineFocusChanged(false);
    EXPECT_EQ(window.firstResponder(), nullptr);

    // A loss of focus after another view took the first responder leaves that view in its place.
    ReportingEngine* first = engine;
    auto other = std::make_shared<WebView>(context);
    window.contentView().addSubview(other);
    ASSERT_TRUE(window.makeFirstResponder(other.get()));
    first->client.engineFocusChanged(false);
    EXPECT_EQ(window.firstResponder(), other.get());
}

TEST_F(WebViewEditingTest, TheEditItemsFollowWhatThePageWouldDoAndReachTheEngine)
{
    ASSERT_NE(engine, nullptr);
    for (const auto& [title, action] : kItems) {
        EXPECT_FALSE(app().isItemEnabled(item(title))) << title << " without the page's focus";
    }
    engine->client.engineFocusChanged(true);
    EditingAvailability available;
    available.paste = true;
    available.selectAll = true;
    engine->client.engineEditingChanged(available);

    struct Case {
        const char* title;
        bool enabled;
    };
    for (const Case& c :
         {Case{"Undo", false},
          Case{"Redo", false},
          Case{"Cut", false},
          Case{"Copy", false},
          Case{"Paste", true},
          Case{"Select All", true}}) {
        EXPECT_EQ(app().isItemEnabled(item(c.title)), c.enabled) << c.title;
        EXPECT_EQ(app().performMenuItem(item(c.title)), c.enabled) << c.title;
    }
    EXPECT_EQ(engine->performed, (std::vector<EditingCommand>{EditingCommand::Paste, EditingCommand::SelectAll}));

    // The page's editor changes its mind: the items follow.
    available.undo = true;
    available.paste = false;
    engine->client.engineEditingChanged(available);
    EXPECT_TRUE(app().isItemEnabled(item("Undo")));
    EXPECT_FALSE(app().isItemEnabled(item("Paste")));
}

} // namespace
} // namespace cvii::platform
