// The page bridge's gate and its three action tables, against a host that notes what it is asked: no kit, no web
// view and no engine. The end-to-end path through real pages is in tests/main/shell/DashboardBridgeTest.cpp.
#include "main/shell/PageBridge.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "main/shell/PlaybackImportCancellation.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {
namespace {

using shell::PageSender;
using BridgeCalls = std::vector<std::string>;

// A request in its accepted form: exactly 32 hexadecimal digits in lower case.
const std::string kBridgeRequest = "0123456789abcdef0123456789abcdef";

// Notes each operation as one line: its name, then its arguments; the sender as "@kind" ("@" for the dashboard).
class BridgeHost final : public shell::PageBridge::Host {
public:
    // In order of arrival. The tests compare the whole list, so an extra call or a different order
    // fails as well.
    BridgeCalls calls;
    // What playbackImport() answers; empty means that no import is running.
    std::optional<shell::PlaybackImport> import;
    bool helpFeatureAnswer = true;

    void showDashboard() override { note("showDashboard"); }
    void library(std::string_view key) override { note("library " + std::string(key)); }
    void cycleWorkspace() override { note("cycleWorkspace"); }
    void browseLibrary(std::string_view kind) override { note("browseLibrary " + std::string(kind)); }
    void openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind) override
    {
        // "-" stands for a feature that was not given, which keeps it apart from one that was.
        note("openLibraryHelpFeature " + feature.value_or("-") + " " + std::string(kind));
    }
    bool openHelpFeature(std::string_view feature) override
    {
        note("openHelpFeature " + std::string(feature));
        // The answer is set by the test, to see what the bridge does after a feature was refused.
        return helpFeatureAnswer;
    }
    void presentBarcodeCamera(
        std::string_view request, const std::optional<shell::PageBridge::StringMap>& palette) override
    {
        std::string text = "presentBarcodeCamera " + std::string(request);
        // Without a palette nothing is appended, so the line shows whether one was passed on at
        // all.
        if (palette) {
            for (const auto& [key, value] : *palette) {
                text += " " + key + "=" + value;
            }
        }
        note(text);
    }
    void toggleTray() override { note("toggleTray"); }
    void operateTray(std::optional<bool> open) override
    {
        // Three cases: open, close, and "-" for a call that names no direction.
        note(std::string("operateTray ") + (open ? (*open ? "open" : "close") : "-"));
    }
    void togglePause() override { note("togglePause"); }
    void publishTray() override { note("publishTray"); }
    void installAvailableUpdate(std::string_view build) override
    {
        note("installAvailableUpdate " + std::string(build));
    }
    void chooseUpdateInstaller(std::string_view build) override { note("chooseUpdateInstaller " + std::string(build)); }
    void restorePreviousVersion() override { note("restorePreviousVersion"); }
    void quit() override { note("quit"); }
    void hideLibraryWindow(std::string_view kind) override { note("hideLibraryWindow " + std::string(kind)); }
    void setThemedPointer(std::string_view sender, std::string_view mode) override
    {
        note("setThemedPointer @" + std::string(sender) + " " + std::string(mode));
    }
    void chooseFolder(
        std::string_view sender, const std::string& field, const std::optional<std::filesystem::path>& start) override
    {
        note("chooseFolder @" + std::string(sender) + " " + field + " " + (start ? start->string() : "-"));
    }
    void openLibraryPlaybackLater(
        std::string_view sender, const std::string& action, const std::string& path, const std::string& title) override
    {
        note("openLibraryPlaybackLater @" + std::string(sender) + " " + action + " " + path + " " + title);
    }
    void importPlaybackHistory(std::string_view sender) override
    {
        note("importPlaybackHistory @" + std::string(sender));
    }
    void exportPlaybackBackup(std::string_view sender, std::string_view id) override
    {
        note("exportPlaybackBackup @" + std::string(sender) + " " + std::string(id));
    }
    const std::optional<shell::PlaybackImport>& playbackImport() const override { return import; }

private:
    void note(std::string line) { calls.push_back(std::move(line)); }
};

// The main frame of the dashboard at the engine's address. A test for the gate changes one
// property of this sender at a time.
PageSender dashboard(std::string address = "http://127.0.0.1:8778/")
{
    return PageSender{PageSender::Role::Dashboard, "", true, std::move(address)};
}

// The kind is that of the window and the address that of the page in it. They are separate because
// a window can show another page, such as the help page in the Movies window.
PageSender libraryView(std::string kind, std::string address)
{
    return PageSender{PageSender::Role::Library, std::move(kind), true, std::move(address)};
}

class PageBridgeTest : public SandboxedTest {
protected:
    // What the host was asked for `message` (JSON text) from `sender`.
    BridgeCalls post(const PageSender& sender, const std::string& message)
    {
        // Cleared first, so that the answer holds the calls of this message alone. An empty list
        // means that the bridge ignored it.
        host_.calls.clear();
        // The text has to be valid JSON, or parse throws before the bridge sees anything. Messages
        // of the wrong shape, such as an array or a bare string, are valid and do reach it.
        bridge_.receive(sender, Json::parse(message));
        return host_.calls;
    }

    BridgeHost& host() { return host_; }

private:
    // Declared before the bridge, which is built with it and calls it.
    BridgeHost host_;
    shell::PageBridge bridge_{host_};
};

struct BridgeRoute {
    std::string message;
    BridgeCalls calls;
};

// An action runs only when the keys it needs have the right type: a build of 42 in place of "42"
// leads to no call. Optional keys are milder. A feature of 5 counts as absent and the library
// still opens; a palette with a value that is not a string is dropped whole and the scan still
// starts.
TEST_F(PageBridgeTest, TheDashboardTableRoutesEachActionAndIgnoresMistypedKeys)
{
    // The request of a scan must match from end to end: 31 digits, 33 digits, upper-case letters
    // and a newline at the end are all turned down. The action names are case-sensitive, and those
    // of the library and help tables, such as playLibraryMovie and helpOpenFeature, do nothing
    // here. Browsing with a feature makes two calls, the library first and the feature after it.
    const std::vector<BridgeRoute> routes = {
        {R"({"action":"workspaceBack"})", {"showDashboard"}},
        {R"({"action":"workspaceCycle"})", {"cycleWorkspace"}},
        {R"({"action":"toggleTray"})", {"toggleTray"}},
        {R"({"action":"openTray"})", {"operateTray open"}},
        {R"({"action":"closeTray"})", {"operateTray close"}},
        {R"({"action":"togglePause"})", {"togglePause"}},
        {R"({"action":"trayStatus"})", {"publishTray"}},
        {R"({"action":"installUpdate","build":"0042"})", {"installAvailableUpdate 0042"}},
        {R"({"action":"installUpdate","build":42})", {}},
        {R"({"action":"chooseUpdateInstaller","build":"9"})", {"chooseUpdateInstaller 9"}},
        {R"({"action":"chooseUpdateInstaller"})", {}},
        {R"({"action":"restorePreviousVersion"})", {"restorePreviousVersion"}},
        {R"({"action":"quit"})", {"quit"}},
        {R"({"action":"openLibrary","key":"staging"})", {"library staging"}},
        {R"({"action":"openLibrary","key":"photos"})", {}},
        {R"({"action":"openLibrary","key":["movies"]})", {}},
        {R"({"action":"workspaceFinder"})", {"library movies"}},
        {R"({"action":"themePointer","mode":"text"})", {"setThemedPointer @ text"}},
        {R"({"action":"themePointer","mode":3})", {}},
        {R"({"action":"browseLibrary","kind":"tv_shows","feature":"audit"})",
         {"browseLibrary tv_shows", "openLibraryHelpFeature audit tv_shows"}},
        {R"({"action":"browseLibrary","kind":"movies","feature":5})",
         {"browseLibrary movies", "openLibraryHelpFeature - movies"}},
        {R"({"action":"browseLibrary"})", {}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest + R"("})",
         {"presentBarcodeCamera " + kBridgeRequest}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest + R"(","palette":{"accent":"#fff","ink":"#000"}})",
         {"presentBarcodeCamera " + kBridgeRequest + " accent=#fff ink=#000"}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest + R"(","palette":{"accent":1}})",
         {"presentBarcodeCamera " + kBridgeRequest}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest + R"(","palette":"#fff"})",
         {"presentBarcodeCamera " + kBridgeRequest}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest.substr(1) + R"("})", {}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest + R"(0"})", {}},
        {R"({"action":"scanBarcode","request":"0123456789ABCDEF0123456789abcdef"})", {}},
        {R"({"action":"scanBarcode","request":")" + kBridgeRequest + R"(\n"})", {}},
        {R"({"action":"WorkspaceBack"})", {}},
        {R"({"action":"playLibraryMovie","path":"/m.mkv","title":"M"})", {}},
        {R"({"action":"helpOpenFeature","feature":"storage"})", {}},
        {R"({"action":7})", {}},
        {R"({"kind":"movies"})", {}},
        {R"({})", {}},
        {R"(["toggleTray"])", {}},
        {R"("toggleTray")", {}},
    };
    for (const auto& route : routes) {
        // The message is printed with a failure, as the line number is the same for the whole
        // table.
        EXPECT_EQ(post(dashboard(), route.message), route.calls) << route.message;
    }
}

// The field name decides whether the chooser opens. The current path is merely where it starts, so
// a path that cannot be used leaves the call in place with "-" for the start.
TEST_F(PageBridgeTest, TheDashboardsFolderFieldsAreTheListedOnesAndLibraryPathsOfOneTo64Characters)
{
    // A real folder with an absolute path, which is passed on as the start.
    const auto folder = sandbox().makeFolder("Media/Movies");
    EXPECT_EQ(
        post(
            dashboard(), R"({"action":"chooseFolder","field":"path-movies","currentPath":")" + folder.string() + "\"}"),
        BridgeCalls{"chooseFolder @ path-movies " + folder.string()});
    EXPECT_EQ(
        post(dashboard(), R"({"action":"chooseFolder","field":"path-movies","currentPath":"relative"})"),
        BridgeCalls{"chooseFolder @ path-movies -"});
    // These go without a current path. The last three cover the free part of "library-path-": one
    // character, the full 64, and the characters allowed beside letters, which are digits, "_" and
    // "-".
    for (const std::string& field : std::vector<std::string>{
             "path-tv_shows",
             "path-music",
             "path-extras",
             "path-staging",
             "setup-library-root",
             "encrypted-folder",
             "library-path-a",
             "library-path-" + std::string(64, 'Z'),
             std::string("library-path-Az09_-")}) {
        EXPECT_EQ(
            post(dashboard(), R"({"action":"chooseFolder","field":")" + field + "\"}"),
            BridgeCalls{"chooseFolder @ " + field + " -"})
            << field;
    }
    // Just outside the rule: an empty free part, 65 characters, a dot, a name that is not listed,
    // and a listed one in the wrong case. The "\\n" of the last reaches the JSON text as an escape
    // and is decoded to a real newline, so a name with a valid beginning must not be enough.
    for (const std::string& field : std::vector<std::string>{
             "library-path-",
             "library-path-" + std::string(65, 'a'),
             "library-path-a.b",
             "path-photos",
             "Path-movies",
             "library-path-move\\n"}) {
        EXPECT_EQ(post(dashboard(), R"({"action":"chooseFolder","field":")" + field + "\"}"), BridgeCalls{}) << field;
    }
    EXPECT_EQ(post(dashboard(), R"({"action":"chooseFolder","field":1})"), BridgeCalls{});
}

// The sender's kind goes along with the calls that have to answer to a window, so the same message
// from another window gives another line.
TEST_F(PageBridgeTest, TheLibraryTableRoutesForItsSenderOnly)
{
    // Both senders are at library pages and differ in kind, which is what the last two
    // expectations rest on.
    const auto movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    const auto shows = libraryView("tv_shows", "http://127.0.0.1:8778/library?kind=tv_shows");
    // Three rows differ from the dashboard's table: browsing ignores the feature, going back hides
    // the sender's window before it shows the dashboard, and the folder chooser takes
    // "library-path-move" but not "path-movies". The two playback actions need both path and title
    // as strings. Actions that belong to the dashboard, such as toggleTray and quit, do nothing.
    const std::vector<BridgeRoute> routes = {
        {R"({"action":"browseLibrary","kind":"tv_shows","feature":"audit"})", {"browseLibrary tv_shows"}},
        {R"({"action":"themePointer","mode":"point"})", {"setThemedPointer @movies point"}},
        {R"({"action":"importPlaybackHistory"})", {"importPlaybackHistory @movies"}},
        {R"({"action":"exportPlaybackBackup","id":"b1"})", {"exportPlaybackBackup @movies b1"}},
        {R"({"action":"exportPlaybackBackup"})", {}},
        {R"({"action":"workspaceCycle"})", {"cycleWorkspace"}},
        {R"({"action":"workspaceFinder"})", {"library movies"}},
        {R"({"action":"workspaceBack"})", {"hideLibraryWindow movies", "showDashboard"}},
        {R"({"action":"playLibraryMovie","path":"/Movies/A.mkv","title":"A"})",
         {"openLibraryPlaybackLater @movies playLibraryMovie /Movies/A.mkv A"}},
        {R"({"action":"openLibraryWith","path":"/Movies/A.mkv","title":"A"})",
         {"openLibraryPlaybackLater @movies openLibraryWith /Movies/A.mkv A"}},
        {R"({"action":"playLibraryMovie","path":"/Movies/A.mkv","title":7})", {}},
        {R"({"action":"playLibraryMovie","title":"A"})", {}},
        {R"({"action":"chooseFolder","field":"library-path-move"})", {"chooseFolder @movies library-path-move -"}},
        {R"({"action":"chooseFolder","field":"path-movies"})", {}},
        {R"({"action":"toggleTray"})", {}},
        {R"({"action":"openLibrary","key":"movies"})", {}},
        {R"({"action":"helpOpenFeature","feature":"storage"})", {}},
        {R"({"action":"quit"})", {}},
    };
    for (const auto& route : routes) {
        EXPECT_EQ(post(movies, route.message), route.calls) << route.message;
    }
    // The messages are the ones the Movies window got through with above. From the TV shows window
    // neither playback action is heard.
    EXPECT_EQ(post(shows, R"({"action":"playLibraryMovie","path":"/Movies/A.mkv","title":"A"})"), BridgeCalls{});
    EXPECT_EQ(post(shows, R"({"action":"openLibraryWith","path":"/Movies/A.mkv","title":"A"})"), BridgeCalls{});
}

TEST_F(PageBridgeTest, WorkspaceBackGoesOneStepBackFromEachWindow)
{
    // The duplicates window is a step below the Movies window, so it goes back there and not to
    // the dashboard. In each of the three cases the window is hidden before the next one is shown.
    EXPECT_EQ(
        post(
            libraryView("duplicates", "http://127.0.0.1:8778/library?kind=movies&review=duplicates"),
            R"({"action":"workspaceBack"})"),
        (BridgeCalls{"hideLibraryWindow duplicates", "browseLibrary movies"}));
    EXPECT_EQ(
        post(libraryView("tv_shows", "http://127.0.0.1:8778/library?kind=tv_shows"), R"({"action":"workspaceBack"})"),
        (BridgeCalls{"hideLibraryWindow tv_shows", "showDashboard"}));
    // The help table hides the help window, whichever view showed the help page.
    EXPECT_EQ(
        post(libraryView("movies", "http://127.0.0.1:8778/help"), R"({"action":"workspaceBack"})"),
        (BridgeCalls{"hideLibraryWindow help", "showDashboard"}));
}

// The page decides the table: at the help address a library view gets the help table and loses the
// actions of the library table.
TEST_F(PageBridgeTest, TheHelpTableOpensDashboardFeaturesOnly)
{
    const auto help = libraryView("help", "http://127.0.0.1:8778/help");
    EXPECT_EQ(
        post(help, R"({"action":"helpOpenFeature","feature":"storage"})"), (BridgeCalls{"openHelpFeature storage"}));
    // The host now refuses the feature. The bridge has asked it once and does nothing more, so the
    // list still has that one call.
    host().helpFeatureAnswer = false;
    EXPECT_EQ(
        post(help, R"({"action":"helpOpenFeature","feature":"delete"})"), (BridgeCalls{"openHelpFeature delete"}));
    // A feature that is not a string is dropped before the host is asked.
    EXPECT_EQ(post(help, R"({"action":"helpOpenFeature","feature":1})"), BridgeCalls{});
    EXPECT_EQ(post(help, R"({"action":"themePointer","mode":"press"})"), BridgeCalls{"setThemedPointer @help press"});
    // These three belong to the library or dashboard table. The folder field is one that a library
    // page may use, so it is the table that rules it out.
    EXPECT_EQ(post(help, R"({"action":"importPlaybackHistory"})"), BridgeCalls{});
    EXPECT_EQ(post(help, R"({"action":"toggleTray"})"), BridgeCalls{});
    EXPECT_EQ(post(help, R"({"action":"chooseFolder","field":"library-path-move"})"), BridgeCalls{});
}

TEST_F(PageBridgeTest, OnlyTheMainFrameOfTheRightSenderOnTheEnginesAddressIsHeard)
{
    // An action that the dashboard's table surely knows, so an empty list below is the work of the
    // gate and not of the table.
    const std::string message = R"({"action":"toggleTray"})";
    // The dashboard is heard whatever its path.
    EXPECT_EQ(post(dashboard("http://127.0.0.1:8778/any/path?q=1"), message), BridgeCalls{"toggleTray"});
    // The scheme may be https as well.
    EXPECT_EQ(post(dashboard("https://127.0.0.1:8778/"), message), BridgeCalls{"toggleTray"});
    // The first three differ from the engine's address in one point: the name of the host, the
    // port, and a port left out. The others are another site, a page without a host, and text that
    // is no address.
    for (const std::string address :
         {"http://localhost:8778/",
          "http://127.0.0.1:8779/",
          "http://127.0.0.1/",
          "https://navigation-fixture.invalid/",
          "about:blank",
          "not an address"}) {
        EXPECT_EQ(post(dashboard(address), message), BridgeCalls{}) << address;
    }
    PageSender noAddress = dashboard();
    // No address at all is handled like a wrong one.
    noAddress.address.reset();
    EXPECT_EQ(post(noAddress, message), BridgeCalls{});
    PageSender innerFrame = dashboard();
    // The address is right here; being an inner frame is enough to be ignored.
    innerFrame.mainFrame = false;
    EXPECT_EQ(post(innerFrame, message), BridgeCalls{});

    // Library pages: only exactly "/library" and "/help" select a table.
    for (const std::string address :
         {"http://127.0.0.1:8778/library/", "http://127.0.0.1:8778/", "http://127.0.0.1:8778/Library"}) {
        EXPECT_EQ(post(libraryView("movies", address), R"({"action":"workspaceCycle"})"), BridgeCalls{}) << address;
    }
    // A view that is neither the dashboard nor a library view is not heard, whatever it shows.
    PageSender stranger = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    // Kind, frame and address stay those of a Movies page that would be heard, so the role alone
    // makes the difference. The second address is the dashboard's, tried with a dashboard action.
    stranger.role = PageSender::Role::Stranger;
    EXPECT_EQ(post(stranger, R"({"action":"workspaceCycle"})"), BridgeCalls{});
    stranger.address = "http://127.0.0.1:8778/";
    EXPECT_EQ(post(stranger, message), BridgeCalls{});
}

TEST_F(PageBridgeTest, CancelPlaybackImportSetsTheFlagOfTheRunningImportOnly)
{
    const auto movies = libraryView("movies", "http://127.0.0.1:8778/library?kind=movies");
    // The host's import is still empty, so the bridge has to cope without one.
    post(movies, R"({"action":"cancelPlaybackImport","id":"one"})"); // none running: nothing
    auto flag = std::make_shared<shell::PlaybackImportCancellation>();
    // The import and the test share one flag, which lets the test see what the bridge does to it.
    // Cancelling makes no call on the host, so the list of calls would not show it.
    host().import = shell::PlaybackImport{"one", flag};
    // An id that does not match the running import, one that is a number and one that is missing
    // all leave the flag as it was.
    EXPECT_EQ(post(movies, R"({"action":"cancelPlaybackImport","id":"two"})"), BridgeCalls{});
    post(movies, R"({"action":"cancelPlaybackImport","id":1})");
    post(movies, R"({"action":"cancelPlaybackImport"})");
    EXPECT_FALSE(flag->isCancelled());
    post(movies, R"({"action":"cancelPlaybackImport","id":"one"})");
    EXPECT_TRUE(flag->isCancelled());

    // An import registered without its flag yet is not touched.
    host().import = shell::PlaybackImport{"two", nullptr};
    // The id matches this time, so the bridge gets as far as the flag and has to test it for null
    // before using it.
    EXPECT_EQ(post(movies, R"({"action":"cancelPlaybackImport","id":"two"})"), BridgeCalls{});
}

} // namespace
} // namespace cvii::test
