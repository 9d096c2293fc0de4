// The controller's playback hand-off on the headless kit: a poster's path from the Movies page reaches the player
// window, or the "Movie file unavailable" sheet; the session's end brings the Movies window back.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "main/player/LibraryMovieWindow.h"
#include "platform/player/MediaPlayer.h"
#include "platform/ui/UiAlert.h"
#include "tests/main/shell/ShellKitFixture.h"

namespace cvii::test {
namespace {

// Starts with the Movies page already open: the constructor writes a configuration whose movies
// folder is the sandbox's Library, puts one movie file in it, reopens the kit on that runtime and
// browses to the page. The tests then hand a path to openLibraryPlayback and call answer() to let
// its check finish.
class LibraryPlaybackWiringTest : public ShellKitTest {
protected:
    LibraryPlaybackWiringTest()
    {
        const auto support = sandbox().makeFolder("Runtime");
        const auto library = sandbox().makeFolder("Library");
        sandbox().writeFile("Runtime/config.json", R"({"movies":")" + library.string() + R"("})");
        movie = sandbox().writeFile("Library/Film (2001).mkv", "matroska");
        runtime.support = support;
        runtime.pythonExecutable = "/bin/false";
        // The configuration file and the runtime values have to be in place before the kit is
        // reopened on them.
        reopenKit(runtime);
        controller().browseLibrary("movies");
        queue().runUntilIdle();
    }

    shell::ThemedWebView& moviesPage() { return *controller().libraryWebViews().at("movies"); }
    platform::Window& moviesWindow() { return *controller().libraryWindows().at("movies"); }

    // The path is checked on a worker and the outcome comes back through the main queue, so the
    // workers run first. The other way round, the queue would be idle before there was anything to
    // deliver.
    void answer()
    {
        shellWorkers().runAll();
        queue().runUntilIdle();
    }

    std::vector<OrderedJson> events(std::string_view kind) const
    {
        std::vector<OrderedJson> found;
        for (const auto& line : journalLines()) {
            // The default "" below makes a line without an "event" key a plain mismatch instead of
            // an exception.
            auto event = OrderedJson::parse(line);
            if (event.value("event", "") == kind) {
                found.push_back(std::move(event));
            }
        }
        return found;
    }

    shell::RuntimeValues runtime;
    std::filesystem::path movie;
};

TEST_F(LibraryPlaybackWiringTest, AMoviePathOpensThePlayerAndItsEndBringsTheGalleryBack)
{
    controller().openLibraryPlayback("playLibraryMovie", movie.string(), "Film\nThe Sequel", moviesPage());
    EXPECT_EQ(controller().libraryMovie(), nullptr); // the path is still being checked
    answer();
    ASSERT_NE(controller().libraryMovie(), nullptr);
    auto& player = *controller().libraryMovie();
    EXPECT_EQ(player.window().title(), "Film The Sequel \u2014 Corvane II");
    EXPECT_TRUE(player.window().isKeyWindow());
    EXPECT_EQ(player.selected(), std::filesystem::canonical(movie));

    // Miniaturized first, so that a visible key window afterwards is the work of the stop and not
    // a window that was up all along.
    moviesWindow().miniaturize();
    player.controls().onStop();
    queue().runUntilIdle();
    EXPECT_TRUE(moviesWindow().isVisible());
    EXPECT_TRUE(moviesWindow().isKeyWindow());
    const auto scripts = events("script");
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(scripts.back().dump().find("view-gallery"), std::string::npos);
}

TEST_F(LibraryPlaybackWiringTest, WhenNoPlayerCanStartTheWindowSaysTheMovieCannotBePlayedAndTheLogSaysWhy)
{
    // This factory fails in place of making a player. The page has to be browsed to again after
    // the reopening, as moviesPage() looks it up in the controller.
    reopenKit(runtime, {}, [](platform::MainQueue&) -> Result<std::unique_ptr<platform::MediaPlayer>> {
        return platform::mediaError(platform::MediaErrorCode::LoadFailed, "libmpv could not be created.");
    });
    controller().browseLibrary("movies");
    queue().runUntilIdle();
    controller().openLibraryPlayback("playLibraryMovie", movie.string(), "Film", moviesPage());
    answer();
    ASSERT_NE(controller().libraryMovie(), nullptr);
    auto& window = *controller().libraryMovie();
    EXPECT_TRUE(window.window().isVisible());
    EXPECT_EQ(window.message().text(), "This movie could not be played in Corvane II.");
    EXPECT_FALSE(window.playbackNotice().isHidden());
    EXPECT_TRUE(window.screen().isHidden());
    // A stand-in that plays nothing, never the headless test player.
    ASSERT_TRUE(window.player().unavailable().has_value());
    EXPECT_EQ(window.player().unavailable()->message, "libmpv could not be created.");
    const auto messages = shellKit().log.messages();
    // The window shows a general sentence; the player's own reason goes to the log.
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "The movie player could not start: libmpv could not be created."),
        messages.end());
}

TEST_F(LibraryPlaybackWiringTest, APathOutsideTheLibrariesGetsTheUnavailableSheetForBothActions)
{
    for (const std::string action : {"playLibraryMovie", "openLibraryWith"}) {
        controller().openLibraryPlayback(action, sandbox().path("Elsewhere/film.mkv").string(), "Film", moviesPage());
        answer();
    }
    const auto alerts = events("alert");
    // One alert for each of the two actions, both on the Movies window.
    ASSERT_EQ(alerts.size(), 2U);
    for (const auto& alert : alerts) {
        EXPECT_EQ(alert.value("message", ""), "Movie file unavailable");
        EXPECT_EQ(alert.value("parent", ""), moviesWindow().title());
    }
    EXPECT_EQ(controller().libraryMovie(), nullptr); // "openLibraryWith" never makes the player
}

TEST_F(LibraryPlaybackWiringTest, BringingBackAHiddenMoviesWindowDropsTheRequestUnderWay)
{
    controller().openLibraryPlayback("playLibraryMovie", movie.string(), "Film", moviesPage());
    // The order matters: the request waits on a worker while the window is hidden and brought
    // back, and answer() lets the check finish after that. The movie lies in the library, so a
    // missing player means that the request was dropped, not refused.
    moviesWindow().orderOut();
    controller().browseLibrary("movies");
    answer();
    EXPECT_EQ(controller().libraryMovie(), nullptr);
}

} // namespace
} // namespace cvii::test
