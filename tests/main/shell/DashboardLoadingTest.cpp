// Loading the dashboard with the session's credentials, the navigation policy of every engine page, and what a
// failed, stopped or dead page leaves behind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main/shell/DashboardFixture.h"

namespace cvii::test {
namespace {

using platform::NavigationAction;
using platform::NavigationActionPolicy;

constexpr std::string_view kMissingKey = "This installation is missing its local connection key.";
// This must match the alert's opening word for word: the check that uses it expects zero alerts,
// and a misspelt prefix would give zero as well.
constexpr std::string_view kSessionRefused = "CVII could not verify its local connection.";

TEST_F(DashboardTest, TheFirstRequestCarriesTheSessionCookieAndTheBearerHeader)
{
    EngineStandIn engine(
        {.token = std::string(kToken), .sessionCheck = SessionCheck::CookieAndBearer, .pagesNeedSession = true});
    ASSERT_TRUE(engine.start());
    make(runtime(true, std::string(kToken)));
    launch();
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));

    const auto pages = engine.requests("/");
    ASSERT_FALSE(pages.empty());
    // The front entry is the earliest request for the page, so credentials added only on a second
    // try would fail here.
    EXPECT_EQ(pages.front().cookie("CVII_SESSION"), std::string(kToken));
    EXPECT_EQ(pages.front().header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(controller().web().url(), "http://127.0.0.1:8778/");
    // The page's scripts really ran.
    EXPECT_EQ(evaluate("typeof openCorvanePanel"), Json("function"));
    EXPECT_FALSE(controller().dashboardNeedsReload());
}

// With freshInstallation false, an absent token is accepted: the page is requested with neither
// cookie nor header and no alert is shown. The next test has the same absent token with the flag
// true, and there the load does not happen.
TEST_F(DashboardTest, AnOlderInstallationWithoutAKeyLoadsWithoutCredentials)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));
    const auto pages = engine.requests("/");
    ASSERT_FALSE(pages.empty());
    EXPECT_FALSE(pages.front().cookie("CVII_SESSION").has_value());
    EXPECT_FALSE(pages.front().header("Authorization").has_value());
    EXPECT_EQ(alertsStartingWith(kMissingKey), 0);
}

TEST_F(DashboardTest, AFreshInstallationWithoutItsKeyAlertsOnceAndLoadsNothingThenNoSessionAlertFollows)
{
    EngineStandIn engine;
    engine.setWorkspaceAnswer(WorkspaceAnswer::Unauthorized);
    ASSERT_TRUE(engine.start());
    make(runtime(true, std::nullopt));
    launch();
    // The launch has already tried to load the page. This second try meets the same absent key and
    // must not add a second alert.
    controller().loadDashboard();
    // The request count rises as soon as the engine is asked, before the answer is handled.
    // Waiting for loading() to turn false as well leaves the next poll cycle free to send its own
    // request.
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() >= 1 && !controller().loading(); }));
    nextPollCycle();
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() >= 2 && !controller().loading(); }));

    EXPECT_EQ(alertsStartingWith(kMissingKey), 1);
    // Two polls have been refused by now, yet the user has been told only about the key and not
    // about the session too.
    EXPECT_EQ(alertsStartingWith(kSessionRefused), 0);
    EXPECT_TRUE(engine.requests("/").empty());
    EXPECT_FALSE(controller().web().url().has_value());
}

// Neither the dashboard nor a library or help window asks for its page without the session's credentials; the
// windows are still shown.
TEST_F(DashboardTest, ATokenThatCannotBeACookieLoadsNoPage)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    // The space is the point of this token: a cookie value may not contain one.
    make(runtime(true, std::string("bad token")));
    launch();
    controller().browseMovies();
    controller().showHelp();
    // The condition never holds, so this simply runs the queue for 200 ms of real time. Without
    // it, the checks below could pass before an unwanted request had time to arrive.
    pump([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(engine.requests("/").empty());
    EXPECT_TRUE(engine.requests("/library").empty());
    EXPECT_TRUE(engine.requests("/help").empty());
    EXPECT_FALSE(controller().web().isLoading());
    EXPECT_TRUE(controller().libraryWindows().at("movies")->isVisible());
    EXPECT_TRUE(controller().libraryWindows().at("help")->isKeyWindow());
    EXPECT_FALSE(controller().libraryWebViews().at("movies")->isLoading());
}

// The navigation policy, asked directly: allowed, cancelled, or cancelled and handed to the user's browser.
TEST_F(DashboardTest, OnlyTheEnginesAddressLoadsAndOnlyWebAndMailAddressesAreHandedOut)
{
    // No engine is started, because the policy is asked directly and its decision does not depend
    // on a page being served.
    make(runtime(true, std::string(kToken)));
    launch();
    struct Case {
        std::string url;
        NavigationActionPolicy policy;
        bool handedOut;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8778/", NavigationActionPolicy::Allow, false},
        {"http://127.0.0.1:8778/library?kind=movies", NavigationActionPolicy::Allow, false},
        {"https://127.0.0.1:8778/help", NavigationActionPolicy::Allow, false},
        {"ws://127.0.0.1:8778/anything", NavigationActionPolicy::Allow, false},
        {"http://127.0.0.1/", NavigationActionPolicy::Cancel, true},
        {"http://localhost:8778/", NavigationActionPolicy::Cancel, true},
        {"http://127.0.0.1:8779/", NavigationActionPolicy::Cancel, true},
        {"https://example.com/support", NavigationActionPolicy::Cancel, true},
        {"mailto:help@example.com", NavigationActionPolicy::Cancel, true},
        {"about:blank", NavigationActionPolicy::Cancel, false},
        {"file:///etc/passwd", NavigationActionPolicy::Cancel, false},
        {"corvane-helper://run?x=1", NavigationActionPolicy::Cancel, false},
        {"", NavigationActionPolicy::Cancel, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.url);
        NavigationAction action;
        action.request.url = item.url;
        action.url = platform::parseUrl(item.url);
        std::vector<NavigationActionPolicy> decisions;
        // The journal keeps growing through the launch and the earlier cases, so only events from
        // this index on belong to the present decision.
        const auto before = shellKit().journal.events().size();
        controller().webViewDecidePolicy(
            controller().web(), action, [&](NavigationActionPolicy policy) { decisions.push_back(policy); });
        // A decision handler must be called exactly once for each navigation. This stops the test
        // before front() could be read from an empty list.
        ASSERT_EQ(decisions.size(), 1U);
        EXPECT_EQ(decisions.front(), item.policy);
        const auto events = shellKit().journal.events();
        bool handed = false;
        for (auto i = before; i < events.size(); ++i) {
            handed = handed || (events[i].value("event", "") == "workspace-open" && events[i].value("url", "") != "");
        }
        EXPECT_EQ(handed, item.handedOut);
    }
    // The browser really was asked, once per handed-out address.
    EXPECT_TRUE(waitFor([&] { return logLines("xdg-open.log").size() == 5; }));
}

// A page script that navigates away: the page stays, the address goes to the browser.
TEST_F(DashboardTest, APageThatNavigatesElsewhereStaysAndTheAddressIsHandedOut)
{
    EngineStandIn engine;
    engine.setPage("/", "<script>location.assign('https://example.com/privacy')</script>");
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    // The browser program is a separate process that writes its log in its own time, so a finished
    // page alone does not mean that the address has been logged.
    ASSERT_TRUE(pump([&] { return finishedLoading() && logLines("xdg-open.log").size() == 1; }));
    EXPECT_EQ(logLines("xdg-open.log"), std::vector<std::string>{"https://example.com/privacy"});
    EXPECT_EQ(controller().web().url(), "http://127.0.0.1:8778/");
}

TEST_F(DashboardTest, AStoppedLoadIsNotMarkedForReloadButAFailedOrDeadPageIs)
{
    make(runtime(false, std::nullopt));
    launch(); // nothing listens on 8778: the load is refused
    ASSERT_TRUE(pump([&] { return !controller().web().isLoading(); }));
    EXPECT_TRUE(controller().dashboardNeedsReload());

    EngineStandIn engine;
    HttpResponse slow = HttpResponse::html("<p>late</p>");
    // The delay keeps the load unfinished long enough for stopLoading() to interrupt it.
    slow.delay = std::chrono::seconds(5);
    engine.setResponse("/", slow);
    ASSERT_TRUE(engine.start());
    // The refused load above has set the flag. It is cleared here so that the later check speaks
    // only of the stopped load.
    controller().setDashboardNeedsReload(false);
    controller().loadDashboard();
    // Once the engine has seen the request, the load is really under way and the stop interrupts a
    // live connection.
    ASSERT_TRUE(pump([&] { return !engine.requests("/").empty(); }));
    controller().web().stopLoading();
    ASSERT_TRUE(pump([&] { return !controller().web().isLoading(); }));
    // Gives a late failure callback time to arrive before the flag is checked as still false.
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(controller().dashboardNeedsReload());

    controller().web().terminateWebContentProcess();
    pump([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(controller().dashboardNeedsReload());
}

TEST_F(DashboardTest, AFailedDashboardIsLoadedAgainAtTheFirstProperAnswerAfterTheEngineComesBack)
{
    make(runtime(true, std::string(kToken)));
    launch();
    // The first status request must be over before the engine starts. Otherwise the next cycle
    // could find it outstanding and send nothing, and the count of one below would not be reached.
    ASSERT_TRUE(pump([&] { return controller().dashboardNeedsReload() && !controller().loading(); }));

    EngineStandIn engine({.token = std::string(kToken)});
    // A 200 without an "engine" string is not a proper answer.
    engine.setWorkspaceBody(R"({"state":"idle"})");
    ASSERT_TRUE(engine.start());
    nextPollCycle();
    ASSERT_TRUE(pump([&] { return engine.requests("/api/workspace").size() == 1 && !controller().loading(); }));
    EXPECT_TRUE(controller().dashboardNeedsReload());
    EXPECT_TRUE(engine.requests("/").empty());

    engine.setWorkspaceBody(R"({"engine":"v2"})");
    nextPollCycle();
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));
    EXPECT_FALSE(controller().dashboardNeedsReload());
    // One page request in all: the improper answer caused none and the proper one caused a single
    // load.
    ASSERT_EQ(engine.requests("/").size(), 1U);
    EXPECT_EQ(engine.requests("/").front().cookie("CVII_SESSION"), std::string(kToken));
}

TEST_F(DashboardTest, OnlyTheLastPendingActionRunsOnceTheDashboardHasLoaded)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    make(runtime(false, std::nullopt));
    launch();
    // Both actions are set before the queue is pumped, so the page has not yet been reported as
    // finished. The second replaces the first instead of queueing behind it.
    controller().setPendingDashboardAction("openCorvanePanel('compression')");
    controller().setPendingDashboardAction("openCorvanePanel('preferences','folders')");
    ASSERT_TRUE(pump([&] { return finishedLoading(); }));
    EXPECT_FALSE(controller().pendingDashboardAction().has_value());
    // Here calls is a list kept by the page's own script, not the fixture's calls(). Only the
    // second action appears in it, as preferences:folders.
    EXPECT_EQ(evaluate("calls"), Json::parse(R"(["preferences:folders"])"));
}

TEST_F(DashboardTest, AFinishedLibraryPageGetsItsWaitingHelpFeatureAndOtherViewsAreIgnored)
{
    EngineStandIn engine;
    ASSERT_TRUE(engine.start());
    // There is no launch() here: the controller serves only as navigation delegate for the two
    // views made below.
    make(runtime(false, std::nullopt));
    auto movies = std::make_shared<shell::ThemedWebView>(kit(), shellKit().web, sandbox().path("assets"));
    auto stray = std::make_shared<shell::ThemedWebView>(kit(), shellKit().web, sandbox().path("assets"));
    // Only the movies view is registered under a kind. The stray view reports to the same
    // delegate, but the controller has no entry for it.
    controller().setLibraryWebViews({{"movies", movies}});
    movies->setNavigationDelegate(&controller());
    stray->setNavigationDelegate(&controller());
    // The stray view shows the same page, so a feature handed to the wrong view would show there.
    movies->load(shell::dashboardRequest(engine.url("/library?kind=movies"), std::nullopt));
    stray->load(shell::dashboardRequest(engine.url("/library?kind=movies"), std::nullopt));
    // Asked for while the Movies page loads: kept until that page has finished.
    controller().openLibraryHelpFeature("audit", "movies");
    EXPECT_EQ(controller().pendingLibraryHelpFeatures().count("movies"), 1U);
    ASSERT_TRUE(pump([&] { return movies->url() && !movies->isLoading() && stray->url() && !stray->isLoading(); }));
    EXPECT_TRUE(controller().pendingLibraryHelpFeatures().empty());
    EXPECT_EQ(evaluateAndWait(queue(), *movies, "calls"), Json::parse(R"(["help:audit"])"));
    EXPECT_EQ(evaluateAndWait(queue(), *stray, "calls"), Json::array());
    int delivered = 0;
    // The page lists show the effect in each view, while the journal shows the scripts that were
    // run. Counting the exact script there also catches a second delivery.
    for (const auto& event : shellKit().journal.events()) {
        delivered += event.value("script", "") == "window.CVIIHelpNavigation?.open('audit')" ? 1 : 0;
    }
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(controller().dashboardNeedsReload());
}

} // namespace
} // namespace cvii::test
