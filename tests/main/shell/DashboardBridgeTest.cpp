// The page message bridge end to end, with pages whose scripts post the messages: which views the controller
// trusts, what the tables reach in the controller, the folder chooser and the rollback start.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/shell/FolderChooserStart.h"
#include "main/shell/PlaybackImportCancellation.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/shell/DashboardFixture.h"

namespace cvii::test {
namespace {

using Calls = std::vector<std::string>;

// Thirty-two hexadecimal digits, a request the bridge passes on to the camera. The route table
// below also sends kRequest.substr(1), 31 characters, and expects no controller call for it.
const std::string kRequest = "0123456789abcdef0123456789abcdef";

// Gives each test a launched controller whose dashboard view shows a page at an address on port
// 8778. Tests post JSON from a page with post() and compare the controller calls it returns. Where
// an action leaves no call to compare, they read the view, window or controller state instead. The
// folder chooser's panels are read back from the UI journal.
class BridgeTest : public DashboardTest {
protected:
    BridgeTest()
    {
        make(runtime(false, std::nullopt));
        launch(); // nothing listens on 8778: the first load fails at once
        // The failed load has to be over before show() puts its own page in, so that the two loads
        // do not overlap in the same view.
        EXPECT_TRUE(pump([&] { return !controller().web().isLoading(); }));
        show(controller().web(), "<p>dashboard</p>", "http://127.0.0.1:8778/");
        // Shown without the controller's navigation handling: the failed first load's mark is cleared by hand.
        controller().setDashboardNeedsReload(false);
    }

    // Opens the window through the controller's own browseLibrary, so the view is registered in
    // libraryWebViews() under `kind`, then replaces its content with a page at `address`. The two
    // are independent: a test can open "duplicates" at an address that says kind=movies. The
    // returned reference is to the controller's own view, not a copy.
    shell::ThemedWebView& libraryView(const std::string& kind, const std::string& address)
    {
        controller().browseLibrary(kind);
        auto& view = *controller().libraryWebViews().at(kind);
        EXPECT_TRUE(pump([&] { return !view.isLoading(); }));
        show(view, "<p>" + kind + "</p>", address);
        return view;
    }

    shell::ThemedWebView& dashboard() { return controller().web(); }

    // Panels that have ended so far, and the parent window of the last one.
    int alertsAndPanels() { return static_cast<int>(panels().size()); }
    // The answer is empty both when no panel has been journaled and when the last one names no
    // parent.
    std::string lastPanelParent()
    {
        const auto shown = panels();
        return shown.empty() ? std::string() : shown.back().value("parent", "");
    }

private:
    // Filters the whole journal again on each call, keeping its order, so back() is the latest
    // panel. Counts are cumulative over a test; compare them with an earlier count instead of
    // expecting a fixed number.
    std::vector<OrderedJson> panels()
    {
        std::vector<OrderedJson> shown;
        for (const auto& event : shellKit().journal.events()) {
            if (event.value("event", "") == "panel") {
                shown.push_back(event);
            }
        }
        return shown;
    }
};

// One message and the exact calls it must cause, in order. An empty list means that the message
// must reach none of the recorded operations.
struct Route {
    std::string message;
    Calls calls;
};

// The tables themselves are checked against a recording host (tests/main/shell/PageBridgeTest.cpp); here a few rows
// go through real pages to the controller's operations.
TEST_F(BridgeTest, TheDashboardsMessagesReachTheControllersOperations)
{
    // The rows run in order on one controller, so a row sees whatever state earlier rows left. The
    // browseLibrary row expects two calls: the window opens before its feature is asked for. The
    // last row is valid JSON but an array instead of an object, and must cause nothing.
    const std::vector<Route> routes = {
        {R"({"action":"workspaceBack"})", {"showDashboard"}},
        {R"({"action":"openTray"})", {"operateTray open"}},
        {R"({"action":"installUpdate","build":"0042"})", {"installAvailableUpdate 0042"}},
        {R"({"action":"openLibrary","key":"staging"})", {"library staging"}},
        {R"({"action":"browseLibrary","kind":"tv_shows","feature":"audit"})",
         {"browseLibrary tv_shows", "openLibraryHelpFeature audit tv_shows"}},
        {R"({"action":"scanBarcode","request":")" + kRequest + R"(","palette":{"accent":"#fff","ink":"#000"}})",
         {"presentBarcodeCamera " + kRequest + " accent=#fff ink=#000"}},
        {R"({"action":"scanBarcode","request":")" + kRequest.substr(1) + R"("})", {}},
        {R"(["toggleTray"])", {}},
    };
    for (const auto& route : routes) {
        EXPECT_EQ(post(dashboard(), route.message), route.calls) << route.message;
    }
    // "browseLibrary" with a library help feature for the Movies window queues it for that page.
    post(dashboard(), R"({"action":"browseLibrary","kind":"movies","feature":"audit"})");
    // This checks that an entry exists under the key "movies", not which feature it holds.
    EXPECT_EQ(controller().pendingLibraryHelpFeatures().count("movies"), 1U);
}

// The effects are read from the views and the application here, not from recorded calls. A mode of
// 3 is not a string, so the pointer keeps "text" from the message before. Quit comes last because
// it terminates the application the other checks use.
TEST_F(BridgeTest, ThemePointerAndQuitActOnTheSenderAndTheApplication)
{
    post(dashboard(), R"({"action":"themePointer","mode":"text"})");
    EXPECT_EQ(dashboard().pointerMode(), "text");
    post(dashboard(), R"({"action":"themePointer","mode":3})");
    EXPECT_EQ(dashboard().pointerMode(), "text");
    auto& movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    post(movies, R"({"action":"themePointer","mode":"point"})");
    EXPECT_EQ(movies.pointerMode(), "point");
    // The pointer mode is kept per view: "point" on the movies page leaves the dashboard at
    // "text".
    EXPECT_EQ(dashboard().pointerMode(), "text");

    EXPECT_FALSE(kit().application().isTerminated());
    post(dashboard(), R"({"action":"quit"})");
    EXPECT_TRUE(kit().application().isTerminated());
}

// The workspaceFinder message carries no kind, yet the call is "library movies": the kind comes
// from the sending view. The toggleTray row is refused although the dashboard may send the same
// message.
TEST_F(BridgeTest, ALibraryPagesMessagesReachTheControllerForItsSenderOnly)
{
    auto& movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    auto& shows = libraryView("tv_shows", "http://127.0.0.1:8778/library?kind=tv_shows");
    const std::vector<Route> routes = {
        {R"({"action":"importPlaybackHistory"})", {"importPlaybackHistory"}},
        {R"({"action":"exportPlaybackBackup","id":"b1"})", {"exportPlaybackBackup b1"}},
        {R"({"action":"workspaceFinder"})", {"library movies"}},
        // After the handler has returned, in a task of its own.
        {R"({"action":"playLibraryMovie","path":"/Movies/A.mkv","title":"A"})",
         {"openLibraryPlayback playLibraryMovie /Movies/A.mkv A"}},
        {R"({"action":"openLibraryWith","path":"/Movies/A.mkv","title":"A"})",
         {"openLibraryPlayback openLibraryWith /Movies/A.mkv A"}},
        {R"({"action":"toggleTray"})", {}},
    };
    for (const auto& route : routes) {
        EXPECT_EQ(post(movies, route.message), route.calls) << route.message;
    }
    // Word for word the message that started playback from the movies view; with tv_shows as the
    // sender it must do nothing.
    EXPECT_EQ(post(shows, R"({"action":"playLibraryMovie","path":"/Movies/A.mkv","title":"A"})"), Calls{});
}

// One step back depends on the sender: the duplicates review returns to the movies window, while
// tv_shows and help return to the dashboard. In each case the sender's window is hidden, not
// removed, which the last post relies on.
TEST_F(BridgeTest, WorkspaceBackHidesTheSendersWindowAndGoesOneStepBack)
{
    auto& duplicates = libraryView("duplicates", "http://127.0.0.1:8778/library?kind=movies&review=duplicates");
    auto& shows = libraryView("tv_shows", "http://127.0.0.1:8778/library?kind=tv_shows");
    auto& help = libraryView("help", "http://127.0.0.1:8778/help");

    EXPECT_EQ(post(duplicates, R"({"action":"workspaceBack"})"), (Calls{"browseLibrary movies"}));
    EXPECT_FALSE(controller().libraryWindows().at("duplicates")->isVisible());
    // No line of this test opens the movies window itself; at() would throw if the step back had
    // not left one in the table.
    EXPECT_TRUE(controller().libraryWindows().at("movies")->isVisible());

    EXPECT_EQ(post(shows, R"({"action":"workspaceBack"})"), (Calls{"showDashboard"}));
    EXPECT_FALSE(controller().libraryWindows().at("tv_shows")->isVisible());
    EXPECT_TRUE(controller().window()->isKeyWindow());

    EXPECT_EQ(post(help, R"({"action":"workspaceBack"})"), (Calls{"showDashboard"}));
    EXPECT_FALSE(controller().libraryWindows().at("help")->isVisible());
    // The windows stay in the tables and keep their trust.
    EXPECT_EQ(post(shows, R"({"action":"workspaceCycle"})"), (Calls{"cycleWorkspace"}));
}

// The importPlaybackHistory message works from a movies page but does nothing from the help page,
// so the address selects a different set of actions. The pointer action is accepted on the help
// page too.
TEST_F(BridgeTest, TheHelpPageOpensDashboardFeaturesOnALoadedDashboardAtOnce)
{
    auto& help = libraryView("help", "http://127.0.0.1:8778/help");
    EXPECT_EQ(post(help, R"({"action":"helpOpenFeature","feature":"storage"})"), (Calls{"openHelpFeature storage"}));
    EXPECT_EQ(controller().pendingDashboardAction(), std::nullopt); // the dashboard is loaded: it ran at once
    EXPECT_EQ(post(help, R"({"action":"importPlaybackHistory"})"), Calls{});
    post(help, R"({"action":"themePointer","mode":"press"})");
    EXPECT_EQ(help.pointerMode(), "press");
}

// Trust needs both a matching address and a view the controller holds. Each refusal below changes
// one of the two and reuses an action that is accepted elsewhere, so an empty result comes from
// that change and not from an unknown action.
TEST_F(BridgeTest, OnlyTheEnginesAddressAndTheRightSenderAreTrusted)
{
    const std::string message = R"({"action":"toggleTray"})";
    // The dashboard is trusted whatever its path.
    show(dashboard(), "<p>x</p>", "http://127.0.0.1:8778/any/path?q=1");
    EXPECT_EQ(post(dashboard(), message), Calls{"toggleTray"});
    // The addresses differ from the trusted one in host name, in port, in having no port, and in
    // scheme and host together. Naming the same machine as localhost is not enough.
    for (const std::string address :
         {"http://localhost:8778/",
          "http://127.0.0.1:8779/",
          "http://127.0.0.1/",
          "https://navigation-fixture.invalid/"}) {
        show(dashboard(), "<p>x</p>", address);
        EXPECT_EQ(post(dashboard(), message), Calls{}) << address;
    }
    // Library pages: only "/library" and "/help" select a table.
    auto& movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    // The path must match exactly: a trailing slash after "/library" already selects no table.
    for (const std::string address : {"http://127.0.0.1:8778/library/", "http://127.0.0.1:8778/"}) {
        show(movies, "<p>x</p>", address);
        EXPECT_EQ(post(movies, R"({"action":"workspaceCycle"})"), Calls{}) << address;
    }
    // A view that is not one of the controller's is not trusted.
    auto stray = std::make_shared<shell::ThemedWebView>(kit(), shellKit().web, sandbox().path("assets"));
    // Registering the controller by hand lets the stray page's message reach it. Without this the
    // empty result would show merely that nobody was listening.
    stray->configuration().userContentController.addScriptMessageHandler(controller(), "corvane");
    show(*stray, "<p>x</p>", "http://127.0.0.1:8778/library?kind=movies");
    EXPECT_EQ(post(*stray, R"({"action":"workspaceCycle"})"), Calls{});
    stray->configuration().userContentController.removeScriptMessageHandler("corvane");
}

// The flag is shared with the controller, so the test sees the cancellation through its own
// pointer. The id must match the running import: "two" leaves the flag alone, "one" sets it.
TEST_F(BridgeTest, CancelPlaybackImportSetsTheFlagOfTheRunningImportOnly)
{
    auto& movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    post(movies, R"({"action":"cancelPlaybackImport","id":"one"})"); // none running: nothing
    auto flag = std::make_shared<shell::PlaybackImportCancellation>();
    controller().setPlaybackImport(shell::PlaybackImport{"one", flag});
    post(movies, R"({"action":"cancelPlaybackImport","id":"two"})");
    EXPECT_FALSE(flag->isCancelled());
    post(movies, R"({"action":"cancelPlaybackImport","id":"one"})");
    EXPECT_TRUE(flag->isCancelled());
}

TEST_F(BridgeTest, TheFolderChooserFillsTheFieldThatAskedWithTheChosenFolder)
{
    const auto chosen = sandbox().makeFolder("Media/New Movies");
    // The script counts input events in a global variable that evaluate() can read later. This
    // shows that the page is notified of the new value, not just that the field's text changed.
    show(
        dashboard(),
        R"(<input id="path-movies" value="old"><script>var inputs=0;
document.getElementById('path-movies').addEventListener('input', () => inputs++);</script>)",
        "http://127.0.0.1:8778/");
    // The answer must be queued before the message opens the panel. It serves one panel; the later
    // ones in this test find none and end as cancelled.
    shellKit().answers.script("panel", chosen.string());
    post(dashboard(), R"({"action":"chooseFolder","field":"path-movies","currentPath":"/nowhere/at/all"})");
    // A condition that is never true makes pump run for the whole 50 ms, giving the chooser time
    // to finish.
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(evaluate("document.getElementById('path-movies').value"), Json(chosen.string()));
    EXPECT_EQ(evaluate("inputs"), Json(1));

    // Cancelled: nothing changes. Fields outside the list, or too long, open nothing.
    post(dashboard(), R"({"action":"chooseFolder","field":"path-movies"})");
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(evaluate("inputs"), Json(1));
    const auto panelsBefore = alertsAndPanels();
    // In order: an empty suffix, 65 characters, a dot, a name outside the list, and a newline. The
    // C++ text \\n reaches the JSON as \n, which the parser turns into a real line break.
    for (const std::string& field : std::vector<std::string>{
             "library-path-",
             "library-path-" + std::string(65, 'a'),
             "library-path-a.b",
             "path-photos",
             "library-path-move\\n"}) {
        post(dashboard(), R"({"action":"chooseFolder","field":")" + field + R"("})");
    }
    // Sixty-four characters is the longest suffix accepted. After the five refused fields, the
    // panel count therefore rises by exactly one.
    post(dashboard(), R"({"action":"chooseFolder","field":"library-path-)" + std::string(64, 'Z') + R"("})");
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(alertsAndPanels(), panelsBefore + 1);

    // From a library page only "library-path-move" opens the chooser, as a sheet on that page's window.
    auto& movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    // The dashboard may use this same field; from a library page it opens nothing, so the next two
    // posts add one panel between them.
    post(movies, R"({"action":"chooseFolder","field":"path-movies"})");
    post(movies, R"({"action":"chooseFolder","field":"library-path-move"})");
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(alertsAndPanels(), panelsBefore + 2);
    EXPECT_EQ(lastPanelParent(), "Movies — Corvane II");
}

// Calls folderChooserStart directly, without a page. The answer is the nearest existing folder at
// or above the given path, or nothing when the path is missing, relative or not a string.
TEST_F(BridgeTest, TheChooserStartsInTheNearestExistingFolder)
{
    const auto folder = sandbox().makeFolder("Library/Films");
    const auto file = sandbox().writeFile("Library/Films/list.txt", "x");
    struct Case {
        Json message;
        std::optional<std::filesystem::path> start;
    };
    // For Films/Missing/Deeper the last two parts do not exist, so the start is Films. A file
    // gives the folder that holds it. The row with a trailing slash expects the path without one,
    // and std::filesystem::path treats those two as different.
    const std::vector<Case> cases = {
        {Json{{"currentPath", folder.string()}}, folder},
        {Json{{"currentPath", folder.string() + "/"}}, folder},
        {Json{{"currentPath", (folder / "Missing/Deeper").string()}}, folder},
        {Json{{"currentPath", (folder / "../Films/./Missing").string()}}, folder},
        {Json{{"currentPath", file.string()}}, folder},
        {Json{{"currentPath", "relative/path"}}, std::nullopt},
        {Json{{"currentPath", 42}}, std::nullopt},
        {Json::object(), std::nullopt},
        {Json{{"currentPath", "/no-such-root-folder/x"}}, std::filesystem::path("/")},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(shell::folderChooserStart(item.message), item.start) << item.message.dump();
    }
}

TEST_F(BridgeTest, RestoringThePreviousVersionAsksFirstAndReportsAFailedStart)
{
    // Cancel is scripted for the first alert alone. The second post has no scripted answer and
    // goes on to the start.
    shellKit().answers.script("alert", "Cancel");
    post(dashboard(), R"({"action":"restorePreviousVersion"})");
    pump([] { return false; }, std::chrono::milliseconds(20));
    // No failure alert at this point shows that Cancel stopped the recovery before any start was
    // tried.
    EXPECT_EQ(alertsStartingWith("Previous-version recovery could not start."), 0);
    EXPECT_EQ(alertsStartingWith("CVII will first verify its saved recovery copy"), 1);

    // This controller's bundle names no executable: the start fails and says so.
    post(dashboard(), R"({"action":"restorePreviousVersion"})");
    pump([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(alertsStartingWith("Previous-version recovery could not start. No files were changed."), 1);
}

// End to end: the stand-in's pages post from their own scripts; an inner frame's messages are not trusted.
TEST_F(DashboardTest, MessagesPostedByTheEnginesPagesReachTheBridgeButNotFromInnerFrames)
{
    EngineStandIn engine;
    engine.setDashboardMessages({Json{{"action", "openTray"}}, Json{{"action", "togglePause"}}});
    // The inner page posts toggleTray, which the dashboard itself may send, so what gets it
    // refused is coming from a frame.
    engine.setPage("/frame", EngineStandIn::messagePage({Json{{"action", "toggleTray"}}}));
    engine.setPage("/framed", "<iframe src=\"/frame\"></iframe>");
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    // The launch's own poll refreshes the tray too; what the page asked for comes in the order it was posted.
    const auto asked = [&] {
        // A copy, so that erasing publishTray leaves the recorded list intact. The `this->` is
        // needed because the new variable already hides the method of the same name.
        std::vector<std::string> calls = this->calls();
        std::erase(calls, "publishTray");
        return calls;
    };
    // Waiting for at least two calls and then comparing the whole list makes an unexpected third
    // call fail the comparison instead of running into the timeout.
    ASSERT_TRUE(pump([&] { return finishedLoading() && asked().size() >= 2; }));
    EXPECT_EQ(asked(), (std::vector<std::string>{"operateTray open", "togglePause"}));

    // Drops the calls of the first page, so that whatever is found at the end was caused after the
    // second load began.
    calls().clear();
    controller().web().load(shell::dashboardRequest(engine.url("/framed"), std::nullopt));
    // The engine's own request list proves that the frame was fetched. Otherwise an empty call
    // list could mean that its script never ran.
    ASSERT_TRUE(pump([&] { return !engine.requests("/frame").empty() && finishedLoading(); }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    // A round trip through the page's script engine, made before the call list is judged.
    EXPECT_EQ(evaluate("1"), Json(1));
    EXPECT_TRUE(asked().empty());
}

} // namespace
} // namespace cvii::test
