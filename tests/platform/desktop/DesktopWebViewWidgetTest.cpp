// A kit web view in a desktop window: its view widget holds the browser engine's page widget, which fills the view's
// frame; a web view with the headless engine leaves the view widget empty; a view that goes takes its page widget
// out of the window with it.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/core/ThreadWorkerPool.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/ui/UiView.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::platform::test_desktop {
namespace {

class DesktopWebViewWidgetTest : public DesktopKitTest {
protected:
    DesktopWebViewWidgetTest()
    {
        // As root the web sandbox cannot start without CAP_SYS_ADMIN; this test process alone runs without it.
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    }

    std::unique_ptr<Window> windowWith(const std::shared_ptr<View>& content)
    {
        auto window = std::make_unique<Window>(
            kit(),
            Rect(0, 0, 640, 480),
            WindowStyleMask{WindowStyle::Titled, WindowStyle::Closable},
            BackingStore::Buffered,
            false);
        window->setContentView(content);
        window->makeKeyAndOrderFront();
        return window;
    }

    ThreadWorkerPool workers_{1};
};

TEST_F(DesktopWebViewWidgetTest, TheEnginesPageWidgetFillsTheWebViewsFrame)
{
    ASSERT_TRUE(ready());
    DesktopWebEngines engines;
    WebContext context(queue(), workers_, nullptr, nullptr, engines.factory());
    auto view = std::make_shared<WebView>(context);
    const auto window = windowWith(view);
    ASSERT_TRUE(runUntilDrawn(*window));
    settle();

    GtkWidget* page = dynamic_cast<DesktopWebEngine&>(view->engine()).widget();
    EXPECT_EQ(mirror(*window).contentWidgetFor(*view), page);
    EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(page) != FALSE; }));
    EXPECT_EQ(gtk_widget_get_width(page), gtk_widget_get_width(mirror(*window).widgetFor(*view)));
    EXPECT_EQ(gtk_widget_get_height(page), gtk_widget_get_height(mirror(*window).widgetFor(*view)));
    EXPECT_EQ(gtk_widget_get_width(page), 640);
    EXPECT_EQ(gtk_widget_get_height(page), 480);
}

TEST_F(DesktopWebViewWidgetTest, AWebViewThatGoesTakesItsPageWidgetOutOfTheWindow)
{
    ASSERT_TRUE(ready());
    DesktopWebEngines engines;
    WebContext context(queue(), workers_, nullptr, nullptr, engines.factory());
    auto view = std::make_shared<WebView>(context);
    auto plain = std::make_shared<View>(Rect(0, 0, 640, 480));
    const auto window = windowWith(plain);
    plain->addSubview(view);
    ASSERT_TRUE(runUntilDrawn(*window));
    settle();
    GtkWidget* holder = mirror(*window).widgetFor(*view);
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(mirror(*window).contentWidgetFor(*view), nullptr);
    g_object_ref(holder);

    // The view leaves the window's tree and goes while the window stays: its widget is emptied at once, and the
    // window goes on drawing without it.
    view->removeFromSuperview();
    view.reset();
    EXPECT_EQ(viewWidgetContent(holder), nullptr);
    g_object_unref(holder);
    settle();
    EXPECT_TRUE(runUntilDrawn(*window));
}

TEST_F(DesktopWebViewWidgetTest, AHeadlessWebViewDrawsNothingOfItsOwn)
{
    ASSERT_TRUE(ready());
    WebContext context(queue(), workers_, nullptr, nullptr, &HeadlessWebEngine::make);
    auto view = std::make_shared<WebView>(context);
    const auto window = windowWith(view);
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_EQ(mirror(*window).contentWidgetFor(*view), nullptr);
}

} // namespace
} // namespace cvii::platform::test_desktop
