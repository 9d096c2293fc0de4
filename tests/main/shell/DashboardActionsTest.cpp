// Dashboard actions queued until the page has loaded, the refresh command, help features, the setup-required
// test, and the library and help windows with the library folders.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/shell/DashboardFixture.h"

namespace cvii::test {
namespace {

TEST_F(DashboardTest, OfSeveralCommandsGivenWhileTheDashboardLoadsOnlyTheLastRunsOnce)
{
    EngineStandIn engine;
    HttpResponse slow = HttpResponse::html(EngineStandIn::dashboardPage());
    // The 300 ms delay keeps the page loading while the commands below are given.
    slow.delay = std::chrono::milliseconds(300);
    engine.setResponse("/", slow);
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    ASSERT_TRUE(controller().web().isLoading());
    // Miniaturised first, to show that a command brings the window back even though its action has
    // to wait.
    controller().window()->miniaturize();
    controller().showHistory();
    controller().setupGuide();
    controller().showWishlist();
    EXPECT_FALSE(controller().window()->isMiniaturized());
    EXPECT_TRUE(controller().window()->isKeyWindow());
    // Each command overwrites the one before: history, then the setup guide, then the wishlist,
    // which alone is left.
    EXPECT_EQ(controller().pendingDashboardAction(), "window.openCVIIWishlist?.()");
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));
    EXPECT_EQ(evaluate("calls"), Json::parse(R"(["wishlist"])"));
    EXPECT_EQ(engine.requests("/").size(), 1U); // no second load for the queued commands
}

TEST_F(DashboardTest, ACommandAfterAFailedLoadStartsTheAgentsReloadsAndThenRuns)
{
    make(runtime(false, std::nullopt));
    launch();
    // No engine is running yet, so the launch's load has to fail first; the command then finds a
    // page that needs reloading.
    ASSERT_TRUE(pump([&] { return controller().dashboardNeedsReload() && !controller().web().isLoading(); }));
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    // Counted before the command, so that lines already logged by the launch are not taken for the
    // new start of the agents.
    const auto agentRunsBefore = logLines("launchctl.log").size();
    controller().about();
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));
    EXPECT_EQ(evaluate("calls"), Json::parse(R"(["about:"])"));
    EXPECT_TRUE(waitFor([&] { return logLines("launchctl.log").size() > agentRunsBefore; }));
}

TEST_F(DashboardTest, CommandsOnALoadedDashboardRunAtOnceWithTheirExactScripts)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));
    controller().preferences();
    controller().settings();
    controller().avr();
    controller().showShortcuts();
    controller().showMetadata();
    controller().showCompression();
    controller().showDecryption();
    controller().showBackups();
    controller().checkUpdates();
    controller().showCollectionAssistant();
    EXPECT_TRUE(controller().openHelpFeature("storage"));
    // Feature names are matched exactly, and a menu command's name is not a feature. Refused names
    // must leave no trace in the calls below.
    EXPECT_FALSE(controller().openHelpFeature("Audit"));
    EXPECT_FALSE(controller().openHelpFeature("toggleTray"));
    // Eleven accepted calls give eleven entries in the order given. A panel is recorded as its
    // name, a colon and its section, so preferences() leaves "preferences:" and showMetadata()
    // leaves "preferences:folders".
    EXPECT_EQ(evaluate("calls"), Json::parse(R"(["preferences:","settings:","avr:","shortcuts:","preferences:folders",
            "preferences:processing","awaiting-decryption","saved-encrypted-backups","check-updates",
            "library-assistant","help:storage"])"));
}

TEST_F(DashboardTest, RefreshClicksTheKeyLibraryWindowsControlOrUpdatesTheDashboardAndPolls)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    // Also waits for the launch's own status request to end, so that it is not counted as one made
    // by refresh.
    ASSERT_TRUE(pump([&] { return finishedLoading() && !controller().loading(); }));
    controller().browseDuplicates();
    auto& duplicates = *controller().libraryWebViews().at("duplicates");
    ASSERT_TRUE(pump([&] { return duplicates.url() && !duplicates.isLoading(); }));
    const auto pollsBefore = engine.requests("/api/workspace").size();
    controller().refresh();
    EXPECT_EQ(evaluateAndWait(queue(), duplicates, "calls"), Json::parse(R"(["refresh"])"));
    // With a library window in front, refresh goes to that page only and asks the engine for no
    // status.
    EXPECT_EQ(engine.requests("/api/workspace").size(), pollsBefore);

    // Making the main window key is what turns the next refresh to the dashboard and the poll.
    controller().window()->makeKeyAndOrderFront();
    controller().refresh();
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() == pollsBefore + 1; }));
    EXPECT_EQ(evaluate("calls"), Json::parse(R"(["update"])"));
}

TEST_F(DashboardTest, LibraryWindowsAreMadeOnceLoadTheirPagesWithTheSessionAndAreThenOnlyShown)
{
    EngineStandIn engine({.token = std::string(kToken)});
    ASSERT_TRUE(engine.start());
    make(runtime(true, std::string(kToken)));
    launch();
    // Music has no library window, so this kind is ignored; tested before any window exists, so
    // the map must stay empty.
    controller().browseLibrary("music");
    EXPECT_TRUE(controller().libraryWindows().empty());

    controller().browseMovies();
    controller().browseDuplicates();
    controller().showHelp();
    controller().browseTV();
    auto& movies = *controller().libraryWebViews().at("movies");
    // All four windows load at the same time. The URL is tested as well as the loading flag, so a
    // view that has no page yet does not pass as finished.
    ASSERT_TRUE(pump([&] {
        for (const auto& [kind, view] : controller().libraryWebViews()) {
            if (!view->url() || view->isLoading()) {
                return false;
            }
        }
        return true;
    }));
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"movies", "/library?kind=movies"},
        {"tv_shows", "/library?kind=tv_shows"},
        {"duplicates", "/library?kind=movies&review=duplicates"},
        {"help", "/help"}};
    for (const auto& [kind, target] : pages) {
        const auto& window = *controller().libraryWindows().at(kind);
        EXPECT_EQ(controller().libraryWebViews().at(kind)->url(), engine.url(target)) << kind;
        EXPECT_EQ(window.contentRect().size, (platform::Size{1180, 840})) << kind;
        EXPECT_EQ(window.minSize(), (platform::Size{680, 540}));
        EXPECT_EQ(window.frameAutosaveName(), "CVIILibrary-" + kind);
        // The controller keeps its windows in a map and shows them again, so closing one must not
        // destroy it.
        EXPECT_FALSE(window.isReleasedWhenClosed());
        EXPECT_EQ(window.backgroundColor(), controller().window()->backgroundColor());
    }
    EXPECT_EQ(controller().libraryWindows().at("duplicates")->title(), "Duplicate versions — Corvane II");
    // The token travels both as the session cookie and as a bearer header, and each library
    // request must carry both.
    for (const auto& request : engine.requests("/library")) {
        EXPECT_EQ(request.cookie("CVII_SESSION"), std::string(kToken));
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kToken));
    }

    // Shown again, not made again, not reloaded; a hidden Movies window counts a new playback request.
    const auto loads = engine.requests("/library").size();
    // The counter tells a window that was hidden from one merely behind others: the first
    // browseMovies() finds it visible and leaves the count, the one after orderOut() adds one.
    const auto counter = controller().libraryPlaybackRequest();
    controller().browseMovies();
    EXPECT_EQ(controller().libraryPlaybackRequest(), counter);
    controller().libraryWindows().at("movies")->orderOut();
    controller().browseMovies();
    EXPECT_EQ(controller().libraryPlaybackRequest(), counter + 1);
    EXPECT_TRUE(controller().libraryWindows().at("movies")->isKeyWindow());
    EXPECT_EQ(&movies, controller().libraryWebViews().at("movies").get());
    // A condition that is never true keeps the queue running for the full 50 ms, giving an
    // unwanted reload time to reach the engine.
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(engine.requests("/library").size(), loads);
}

TEST_F(DashboardTest, AWaitingHelpFeatureReachesTheMoviesPageOnceItHasLoaded)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    // No library window is open yet, so neither request is kept for later.
    controller().openLibraryHelpFeature(std::string("audit"), "tv_shows");
    controller().openLibraryHelpFeature(std::string("storage"), "movies");
    EXPECT_TRUE(controller().pendingLibraryHelpFeatures().empty());
    controller().browseMovies();
    controller().openLibraryHelpFeature(std::string("audit"), "movies");
    // Read before the queue is pumped, while the page just asked for is still on its way.
    EXPECT_EQ(controller().pendingLibraryHelpFeatures().at("movies"), "audit");
    auto& movies = *controller().libraryWebViews().at("movies");
    // The entry is dropped from the map when the feature is handed over, so an empty map marks the
    // moment to read the page's calls.
    ASSERT_TRUE(pump([&] { return controller().pendingLibraryHelpFeatures().empty(); }));
    EXPECT_EQ(evaluateAndWait(queue(), movies, "calls"), Json::parse(R"(["help:audit"])"));
}

TEST_F(DashboardTest, SetupIsRequiredOnlyForTrueOrTheNumberOne)
{
    // No launch is needed: needsSetup() reads config.json at each call, which lets the loop
    // rewrite the file under one controller.
    make(runtime(false, std::nullopt));
    const auto config = controller().runtime().support / "config.json";
    // Number 1 counts in either form, 1 or 1.0, but the text "true" does not. Content that is no
    // object, or no JSON at all, means false rather than an error.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"setup_required":true})", true},
        {R"({"setup_required":1})", true},
        {R"({"setup_required":1.0})", true},
        {R"({"setup_required":"true"})", false},
        {R"({"setup_required":0})", false},
        {R"({"setup_required":false})", false},
        {R"([true])", false},
        {"not json", false},
        {"{}", false}};
    for (const auto& [text, expected] : cases) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before needsSetup() reads it.
        std::ofstream(config) << text;
        EXPECT_EQ(controller().needsSetup(), expected) << text;
    }
    // A missing file also means that no setup is required.
    std::filesystem::remove(config);
    EXPECT_FALSE(controller().needsSetup());
}

TEST_F(DashboardTest, LibraryFoldersOpenInTheFileManagerOrExplainWhyNot)
{
    make(runtime(false, std::nullopt));
    launch();
    // Only movies names an existing folder. The others are a relative path, a file, a folder that
    // does not exist and, for staging, no entry at all.
    const auto movies = sandbox().makeFolder("Media/Movies");
    const auto file = sandbox().writeFile("Media/notes.txt", "x");
    std::ofstream(controller().runtime().support / "config.json")
        << Json{{"movies", movies.string()}, {"tv_shows", "TV"}, {"music", file.string()}, {"extras", "/Volumes/Gone/Extras"}}
               .dump();
    controller().openMovies();
    controller().openTV();
    controller().openMusic();
    controller().openExtras();
    controller().openStaging();
    pump([] { return false; }, std::chrono::milliseconds(50));
    // Five commands give four alerts, two of each wording, and one opened folder.
    EXPECT_EQ(alertsStartingWith("Choose this library folder in Settings → Library & Metadata first."), 2);
    EXPECT_EQ(alertsStartingWith("This library folder is unavailable."), 2);
    // The log must hold exactly one line, so none of the four refused folders may have reached
    // xdg-open.
    EXPECT_TRUE(waitFor([&] { return logLines("xdg-open.log") == std::vector<std::string>{movies.string()}; }));
}

} // namespace
} // namespace cvii::test
