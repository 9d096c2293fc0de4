/*
 * Checks window geometry, ordering, delegate calls, saved frames, sheets and full screen against a
 * headless backend. Screen coordinates grow upwards, so a window that keeps its top-left corner
 * while changing height gets a new y. A window is created from a content rectangle, but setFrame()
 * and frame() work on the outer one, which is 28 taller when there is a title bar. Results are
 * read from three places: the window itself, the journal lines, and an event log that acts as
 * delegate.
 */
#include <memory>
#include <optional>

#include "common/Json.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowDelegate.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// Titled makes the frame taller than the content, and Closable is needed for performClose() to
// have an effect.
constexpr WindowStyleMask kMainStyle{
    WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable};

// Writes every delegate call into one list. Two windows can share a log, since each entry carries
// the window's title, and the list then shows the order of calls across both.
class EventLog final : public WindowDelegate {
public:
    bool windowShouldClose(Window& window) override
    {
        events.push_back("should close " + window.title());
        // The request is logged before the answer is given, so a refused close still leaves a
        // "should close" entry.
        return allowClose;
    }
    void windowWillClose(Window& window) override { events.push_back("will close " + window.title()); }
    void windowDidBecomeKey(Window& window) override { events.push_back("key " + window.title()); }
    void windowDidResignKey(Window& window) override { events.push_back("resign " + window.title()); }
    void windowWillMiniaturize(Window& window) override { events.push_back("miniaturize " + window.title()); }
    void windowDidDeminiaturize(Window& window) override { events.push_back("deminiaturize " + window.title()); }

    bool allowClose = true;
    std::vector<std::string> events;
};

// Adds a ready-made main window to the shared fixture.
class WindowTest : public UiKitTest {
protected:
    // The kit is a parameter because one test builds a second kit to play the next run of the
    // program.
    std::unique_ptr<Window> mainWindow(UiKit& kit)
    {
        auto window = std::make_unique<Window>(kit, Rect(0, 0, 1180, 900), kMainStyle);
        window->setTitle("Corvane II");
        window->setMinSize(Size{920, 640});
        return window;
    }
};

TEST_F(WindowTest, ATitledFrameHoldsTheContentAndATitleBar)
{
    const auto window = mainWindow(kit());

    // The content is 900 high and the title bar adds 28, giving 928. The origin is that of the
    // content.
    EXPECT_EQ(window->frame(), Rect(0, 0, 1180, 928));
    EXPECT_EQ(window->contentRect(), Rect(0, 0, 1180, 900));
    EXPECT_EQ(window->contentView().frame(), Rect(0, 0, 1180, 900));
    EXPECT_FALSE(window->isVisible());

    window->setContentSize(Size{600, 460});
    // The top edge was at 928. The new frame is 460 + 28 = 488 high, so y becomes 928 - 488 = 440.
    EXPECT_EQ(window->frame(), Rect(0, 440, 600, 488)) << "the top-left corner stays";
    EXPECT_EQ(window->contentView().frame().size, (Size{600, 460}));

    // Without a style there is no title bar, so frame and content rectangle are the same, and the
    // window can't become key.
    Window borderless(kit(), Rect(10, 20, 30, 40), {});
    EXPECT_EQ(borderless.frame(), Rect(10, 20, 30, 40));
    EXPECT_FALSE(borderless.canBecomeKeyWindow());
}

// A window is centred on the screen it is on, or on the main one if it is on none. If it is too
// tall, its top edge is held at the top of the visible frame.
TEST_F(WindowTest, CentringUsesTheVisibleFrameOfTheWindowsScreen)
{
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        Rect start;
        Rect expected;
    };
    const Screen laptop{"Laptop", Rect(0, 0, 1280, 800), Rect(0, 0, 1280, 775), 2};
    const Screen side{"Side", Rect(1920, 0, 1600, 900), Rect(1920, 0, 1600, 900), 1};
    // On the main screen x is (1920 - 1180) / 2 = 370, and y is 63, not the 76 that the full
    // height of 1080 would give. On the laptop y is 775 - 928 = -153. On the side screen x is 1920
    // + (1600 - 400) / 2 = 2520 and y is (900 - 300) / 2 = 300.
    const Case cases[] = {
        {"the default main screen", {}, Rect(0, 0, 1180, 928), Rect(370, 63, 1180, 928)},
        {"too low a screen keeps the top edge inside", {laptop}, Rect(0, 0, 1180, 928), Rect(50, -153, 1180, 928)},
        {"on a second screen",
         {HeadlessUiBackend::defaultMainScreen(), side},
         Rect(2000, 100, 400, 300),
         Rect(2520, 300, 400, 300)},
        {"off every screen: the main one", {}, Rect(-5000, 0, 400, 300), Rect(760, 377, 400, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screens are replaced before the window exists. An empty list stands for the default
        // main screen.
        backend().setScreens(c.screens);
        Window window(kit(), Rect(), kMainStyle);
        // Sets the outer frame, so the start values already include the title bar and are not
        // enlarged again.
        window.setFrame(c.start);

        window.center();

        EXPECT_EQ(window.frame(), c.expected);
    }
}

// Five calls leave four lines: the second makeKeyAndOrderFront() finds the window already shown
// and records nothing. Centring first adds no line but decides the frame in all four.
TEST_F(WindowTest, ShowingTheMainWindowIsRecordedWithItsFrame)
{
    const auto window = mainWindow(kit());
    window->center();

    window->makeKeyAndOrderFront();
    window->makeKeyAndOrderFront();
    window->miniaturize();
    window->deminiaturize();
    window->close();

    EXPECT_EQ(
        journalLines(),
        (std::vector<std::string>{
            R"({"event":"window","action":"shown","title":"Corvane II","frame":[370,63,1180,928]})",
            R"({"event":"window","action":"miniaturized","title":"Corvane II","frame":[370,63,1180,928]})",
            R"({"event":"window","action":"deminiaturized","title":"Corvane II","frame":[370,63,1180,928]})",
            R"({"event":"window","action":"closed","title":"Corvane II","frame":[370,63,1180,928]})",
        }));
}

// Plays two runs over one configuration folder. The frame has to travel through the file, because
// the second kit gets its own journal and newly loaded defaults.
TEST_F(WindowTest, TheSavedFrameComesBackInTheNextRun)
{
    {
        const auto window = mainWindow(kit());
        // Nothing is stored under this name yet, so there is nothing to restore.
        EXPECT_FALSE(window->setFrameUsingName("CorvaneIIMainWindow"));
        window->center();
        ASSERT_TRUE(window->setFrameAutosaveName("CorvaneIIMainWindow"));
        // Once the autosave name is set, a plain frame change is enough to store it. The half
        // point checks that fractions survive.
        window->setFrame(Rect(100, 200.5, 1180, 928));
    }

    const auto stored =
        parseJsonObject(test::Sandbox::readFile(sandbox().path("config/corvane/corvanesuite.mac.json")));
    ASSERT_TRUE(stored.has_value());
    // The stored key is the autosave name with "Window Frame " in front.
    EXPECT_EQ(
        (*stored)["Window Frame CorvaneIIMainWindow"], Json::parse(R"({"x":100,"y":200.5,"width":1180,"height":928})"));

    // The next run: a new kit over the same configuration folder.
    UiJournal journal;
    // Declared before the kit that uses it, as the journal is, so both outlive that kit and its
    // window.
    auto nextDefaults = defaultsInSandbox();
    UiKit next({backend(), queue(), journal, answers(), clock(), nextDefaults});
    const auto window = mainWindow(next);
    EXPECT_TRUE(window->setFrameUsingName("CorvaneIIMainWindow"));
    EXPECT_EQ(window->frame(), Rect(100, 200.5, 1180, 928));
}

// A saved value that isn't an object with numeric fields and a real size leaves the window as it
// was. A usable size at an unreachable position is restored and centred.
TEST_F(WindowTest, AnUnusableSavedFrameIsNotRestored)
{
    struct Case {
        const char* name;
        const char* saved;
        std::optional<Rect> expected; // nullopt: not restored
    };
    // In the last row the size of 400 by 300 is kept, and the position becomes that of a centred
    // window: (1920 - 400) / 2 = 760 for x.
    const Case cases[] = {
        {"no width", R"({"x":1,"y":2,"height":3})", std::nullopt},
        {"a zero height", R"({"x":1,"y":2,"width":3,"height":0})", std::nullopt},
        {"text for a number", R"({"x":"1","y":2,"width":3,"height":4})", std::nullopt},
        {"not an object", R"([1,2,3,4])", std::nullopt},
        {"on a screen that is gone: centred",
         R"({"x":5000,"y":5000,"width":400,"height":300})",
         Rect(760, 377, 400, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(defaults().set("Window Frame Probe", Json::parse(c.saved)));
        // A content height of 272 plus the 28 of the title bar gives the 300 expected below when
        // nothing is restored.
        Window window(kit(), Rect(7, 8, 400, 272), kMainStyle);

        EXPECT_EQ(window.setFrameUsingName("Probe"), c.expected.has_value());
        EXPECT_EQ(window.frame(), c.expected.value_or(Rect(7, 8, 400, 300)));
    }
}

// The first window to take a name keeps it. The second is refused and stays without one, so the
// two can't overwrite each other's stored frame.
TEST_F(WindowTest, TwoWindowsCannotShareAnAutosaveName)
{
    Window first(kit(), Rect(0, 0, 100, 100), kMainStyle);
    Window second(kit(), Rect(0, 0, 100, 100), kMainStyle);

    EXPECT_TRUE(first.setFrameAutosaveName("CVIILibrary-movies"));
    EXPECT_FALSE(second.setFrameAutosaveName("CVIILibrary-movies"));
    EXPECT_EQ(second.frameAutosaveName(), "");
}

// The requested 500 by 300 is raised to the minimum of 920 by 640, which here limits the outer
// frame. The top edge stays at 100 + 928 = 1028, so y becomes 1028 - 640 = 388.
TEST_F(WindowTest, AUserResizeStopsAtTheMinimumSizeAndKeepsTheTopLeft)
{
    const auto window = mainWindow(kit());
    window->setFrame(Rect(100, 100, 1180, 928));

    window->resizeByUser(Size{500, 300});

    EXPECT_EQ(window->frame(), Rect(100, 388, 920, 640));
}

// One window at a time is key. The old one resigns before the new one is told, and closing the key
// window hands the role to the next in order.
TEST_F(WindowTest, KeyWindowMovesWithOrderingAndClosing)
{
    EventLog log;
    Window main(kit(), Rect(100, 100, 500, 240), kMainStyle);
    main.setTitle("main");
    main.setDelegate(&log);
    Window other(kit(), Rect(150, 150, 300, 180), {WindowStyle::Titled, WindowStyle::Closable});
    other.setTitle("other");
    other.setDelegate(&log);

    main.makeKeyAndOrderFront();
    other.makeKeyAndOrderFront();
    // The list runs from front to back, so the window shown last comes first.
    EXPECT_EQ(app().orderedWindows(), (std::vector<Window*>{&other, &main}));
    other.performClose();

    EXPECT_TRUE(main.isKeyWindow());
    EXPECT_EQ(app().keyWindow(), &main);
    EXPECT_EQ(app().orderedWindows(), std::vector<Window*>{&main});
    // The close asks first, then announces itself, and only then does the window resign and main
    // become key again.
    EXPECT_EQ(
        log.events,
        (std::vector<std::string>{
            "key main",
            "resign main",
            "key other",
            "should close other",
            "will close other",
            "resign other",
            "key main",
        }));

    log.events.clear();
    main.miniaturize();
    // No other window is left to take over, so there is no key window at all.
    EXPECT_EQ(app().keyWindow(), nullptr);
    EXPECT_EQ(log.events, (std::vector<std::string>{"miniaturize main", "resign main"}));
    // Detaching the log keeps the destruction of the windows from adding calls to it.
    main.setDelegate(nullptr);
    other.setDelegate(nullptr);
}

// performClose() acts like a click on the close control: it does nothing without Closable, and
// with it the delegate can still say no.
TEST_F(WindowTest, ClosingNeedsTheCloseControlAndTheDelegatesConsent)
{
    EventLog log;
    log.allowClose = false;
    Window titledOnly(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled});
    Window refusing(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled, WindowStyle::Closable});
    refusing.setDelegate(&log);
    titledOnly.makeKeyAndOrderFront();
    refusing.makeKeyAndOrderFront();

    titledOnly.performClose();
    refusing.performClose();

    EXPECT_TRUE(titledOnly.isVisible());
    EXPECT_TRUE(refusing.isVisible());
    // Without the control the window also stops answering for the action by name.
    EXPECT_FALSE(titledOnly.respondsTo("performClose:"));
    refusing.setDelegate(nullptr);
}

// Hiding the application makes its windows invisible without ordering them out. isOnScreen() stays
// true, and this is how activating brings the window back without another order call.
TEST_F(WindowTest, AHiddenApplicationShowsNoWindows)
{
    const auto window = mainWindow(kit());
    window->makeKeyAndOrderFront();

    app().hide();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->isOnScreen());
    EXPECT_TRUE(app().orderedWindows().empty());

    app().activate(true);
    EXPECT_TRUE(window->isVisible());
}

// A sheet takes the key role from its parent while attached and gives it back when ended.
TEST_F(WindowTest, ASheetWindowIsShownOnItsParentUntilEnded)
{
    const auto parent = mainWindow(kit());
    parent->setFrame(Rect(370, 63, 1180, 928));
    parent->makeKeyAndOrderFront();
    Window sheet(kit(), Rect(0, 0, 600, 460), {WindowStyle::Titled});
    sheet.setTitle("Scan packaging barcode");
    // Stays empty until the handler runs, so code 0 can be told apart from no call.
    std::optional<ModalResponse> ended;

    parent->beginSheet(sheet, [&](ModalResponse code) { ended = code; });

    EXPECT_EQ(parent->attachedSheetWindow(), &sheet);
    EXPECT_EQ(sheet.sheetParent(), parent.get());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.isKeyWindow());
    // For x, 370 + (1180 - 600) / 2 = 660. The parent's content ends at 63 + 900 = 963, and the
    // sheet is 488 high, so y is 963 - 488 = 475.
    EXPECT_EQ(sheet.frame(), Rect(660, 475, 600, 488)) << "centred under the parent's title bar";

    parent->endSheet(sheet, 0);

    // The result is checked without running the queue: endSheet() calls the handler before it
    // returns.
    EXPECT_EQ(ended, std::optional<ModalResponse>(0));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.sheetParent(), nullptr);
    EXPECT_TRUE(parent->isKeyWindow());
    const auto lines = journalLines();
    // Stops the test if there are fewer than two lines, since lines.size() - 2 would wrap around.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(
        lines[lines.size() - 2],
        R"({"event":"sheet","action":"begun","title":"Scan packaging barcode","parent":"Corvane II"})");
    EXPECT_EQ(
        lines.back(),
        R"({"event":"sheet","action":"ended","title":"Scan packaging barcode","parent":"Corvane II","code":0})");
}

// A parent shows one sheet at a time and queues the next. Destroying the attached one frees the
// place without reporting a response.
TEST_F(WindowTest, ADestroyedSheetWindowLeavesItsParentToTheNextSheet)
{
    const auto parent = mainWindow(kit());
    parent->makeKeyAndOrderFront();
    // Held by pointer so that it can be destroyed in mid-test. The style type is spelled out
    // because make_unique can't deduce it from braces.
    auto first = std::make_unique<Window>(kit(), Rect(0, 0, 600, 200), WindowStyleMask{WindowStyle::Titled});
    Window second(kit(), Rect(0, 0, 600, 200), {WindowStyle::Titled});
    bool firstEnded = false;
    parent->beginSheet(*first, [&](ModalResponse) { firstEnded = true; });
    parent->beginSheet(second);
    // The second sheet waits while the first is attached.
    EXPECT_FALSE(second.isVisible());

    first.reset();

    EXPECT_FALSE(firstEnded);
    EXPECT_EQ(parent->attachedSheetWindow(), &second);
    EXPECT_TRUE(second.isVisible());
}

// Full screen takes the whole 1920 by 1080 screen, but the stored frame stays that of the normal
// window, so a later run would not restore a window of full-screen size.
TEST_F(WindowTest, FullScreenFillsTheScreenAndReturnsWithoutSavingTheFullFrame)
{
    const auto window = mainWindow(kit());
    window->setFrame(Rect(100, 100, 960, 588));
    ASSERT_TRUE(window->setFrameAutosaveName("CVIILibraryPlayback"));

    window->toggleFullScreen();
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(window->frame(), Rect(0, 0, 1920, 1080));
    EXPECT_EQ(
        defaults().value("Window Frame CVIILibraryPlayback"),
        Json::parse(R"({"x":100,"y":100,"width":960,"height":588})"));

    window->toggleFullScreen();
    EXPECT_FALSE(window->isFullScreen());
    // The second toggle brings back both the old position and the old size.
    EXPECT_EQ(window->frame(), Rect(100, 100, 960, 588));
}

} // namespace
} // namespace cvii::platform::test_ui
