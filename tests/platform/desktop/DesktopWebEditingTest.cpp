// The Edit menu on a web page, as a person uses it with the mouse and keyboard on a private X server: disabled while
// the page has no focus; with the caret in the page's text field its items act on the field (Select All, Cut,
// Paste, Undo), reached through the window's own menu bar and the kit's responder chain.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/web/WebView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/WidgetSearch.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

constexpr const char* kPage = R"(<html><body style="margin:0">
<input id="field" style="position:absolute; left:40px; top:60px; width:300px; height:30px">
</body></html>)";

class DesktopWebEditingTest : public DesktopKitTest {
protected:
    DesktopWebEditingTest()
    {
        // As root the web sandbox cannot start without CAP_SYS_ADMIN; this test process alone runs without it.
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    }

    void SetUp() override
    {
        ASSERT_TRUE(ready());
        app().setMainMenu(editMenuBar());
        context = std::make_unique<WebContext>(queue(), workers, nullptr, nullptr, engines.factory());
        view = std::make_shared<WebView>(*context);
        window = std::make_unique<Window>(kit(), Rect(0, 0, 640, 480), WindowStyleMask{WindowStyle::Titled});
        window->setTitle("Page");
        window->setContentView(view);
        window->makeKeyAndOrderFront();
        view->loadHTMLString(kPage, "http://127.0.0.1/editing");
        ASSERT_TRUE(runUntilDrawn(*window));
        ASSERT_TRUE(runUntil([&] { return !view->isLoading() && view->url().has_value(); }, 30s));
        ASSERT_TRUE(runUntil([&] { return script("document.getElementById('field') !== null") == "true"; }));
        settle();
    }

    void TearDown() override
    {
        window.reset();
        view.reset();
    }

    // A bar with the standard Edit menu: no targets, so the responder chain answers.
    static std::unique_ptr<Menu> editMenuBar()
    {
        auto bar = std::make_unique<Menu>();
        Menu& edit = bar->addItem(std::make_unique<MenuItem>("Edit")).setSubmenu(std::make_unique<Menu>("Edit"));
        edit.addItem("Undo", "undo:", "z");
        edit.addItem("Redo", "redo:", "Z");
        edit.addSeparator();
        edit.addItem("Cut", "cut:", "x");
        edit.addItem("Copy", "copy:", "c");
        edit.addItem("Paste", "paste:", "v");
        edit.addItem("Select All", "selectAll:", "a");
        return bar;
    }

    // The script's result as JSON text; "error" when it failed, "none" when it never answered.
    std::string script(const std::string& source)
    {
        std::optional<std::string> answer;
        view->evaluateJavaScript(source, [&answer](Result<std::optional<Json>> result) {
            answer = !result ? "error" : !result.value() ? "undefined" : result.value()->dump();
        });
        runUntil([&] { return answer.has_value(); }, 10s);
        return answer.value_or("none");
    }

    std::string fieldValue() { return script("document.getElementById('field').value"); }

    GtkWidget* shown(const std::string& title) { return findLabel(GTK_WIDGET(gtkWindow(*window)), title); }

    bool click(std::pair<int, int> point)
    {
        return xdotool(
            {"mousemove", "--sync", std::to_string(point.first), std::to_string(point.second), "click", "1"});
    }

    // Opens the Edit menu with a click on the bar; the shown item titled `item`, once the menu is on the screen.
    GtkWidget* openEditMenuAt(const std::string& item)
    {
        GtkWidget* edit = shown("Edit");
        if (edit == nullptr || !click(screenCentre(edit))) {
            return nullptr;
        }
        runUntil([&] { return shown(item) != nullptr; });
        settle();
        return shown(item);
    }

    // Whether a person could choose the shown item that `label` names.
    static bool choosable(GtkWidget* label) { return label != nullptr && gtk_widget_is_sensitive(label); }

    // Chooses `item` from the Edit menu by mouse; false when it is not there or cannot be chosen.
    bool choose(const std::string& item)
    {
        GtkWidget* label = openEditMenuAt(item);
        if (!choosable(label)) {
            xdotool({"key", "Escape"});
            return false;
        }
        const bool clicked = click(screenCentre(label));
        runUntil([&] { return shown(item) == nullptr; });
        return clicked;
    }

    ThreadWorkerPool workers{1};
    DesktopWebEngines engines;
    std::unique_ptr<WebContext> context;
    std::shared_ptr<WebView> view;
    std::unique_ptr<Window> window;
};

TEST_F(DesktopWebEditingTest, TheEditMenuActsOnThePagesTextField)
{
    // No caret in the page: nothing to edit.
    GtkWidget* selectAll = openEditMenuAt("Select All");
    ASSERT_NE(selectAll, nullptr) << "the Edit menu did not open";
    EXPECT_FALSE(choosable(selectAll));
    EXPECT_FALSE(choosable(shown("Paste")));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(runUntil([&] { return shown("Select All") == nullptr; }));

    GtkWidget* page = dynamic_cast<DesktopWebEngine&>(view->engine()).widget();
    ASSERT_TRUE(click(screenPoint(page, 190, 75)));
    ASSERT_TRUE(runUntil([&] { return window->firstResponder() == view.get(); })) << "the page never took the focus";
    ASSERT_TRUE(runUntil([&] { return script("document.activeElement.id") == R"("field")"; }));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "hello world"}));
    ASSERT_TRUE(runUntil([&] { return fieldValue() == R"("hello world")"; }, 10s)) << fieldValue();

    ASSERT_TRUE(choose("Select All"));
    ASSERT_TRUE(runUntil([&] {
        return script(
                   "[document.getElementById('field').selectionStart, document.getElementById('field').selectionEnd]") ==
            "[0,11]";
    })) << "Select All did not select the field's text";
    ASSERT_TRUE(choose("Cut"));
    ASSERT_TRUE(runUntil([&] { return fieldValue() == R"("")"; })) << fieldValue();
    ASSERT_TRUE(choose("Paste"));
    ASSERT_TRUE(runUntil([&] { return fieldValue() == R"("hello world")"; })) << fieldValue();
    ASSERT_TRUE(choose("Undo"));
    ASSERT_TRUE(runUntil([&] { return fieldValue() == R"("")"; })) << "Undo did not take the paste back";
    EXPECT_EQ(window->firstResponder(), view.get()) << "using the menu took the page's focus away";
    // Each choice went the kit's way: the item performed along the responder chain.
    const std::vector<std::string> lines = journalLines();
    for (const char* performed :
         {R"("title":"Select All","selector":"selectAll:")",
          R"("title":"Cut","selector":"cut:")",
          R"("title":"Paste","selector":"paste:")",
          R"("title":"Undo","selector":"undo:")"}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [performed](const std::string& line) {
            return line.find(performed) != std::string::npos;
        })) << performed;
    }
}

} // namespace
} // namespace cvii::platform::test_desktop
