// The hand-off of a clicked poster to the player, on the headless kit with a manual worker pool: newest request
// wins, a hidden or closed Movies window swallows the answer, and the return action brings the window back.
#include "main/shell/LibraryPlaybackHandOff.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

// Records what the hand-off asks for, so a test can tell the player, the chooser and the page
// script apart.
class HandOffHost final : public LibraryPlaybackHandOff::Host {
public:
    void openInPlayer(const std::filesystem::path& movie, const std::string& title, std::function<void()> back) override
    {
        opened.push_back(movie.string() + " | " + title);
        // Kept so that a test can run the return action later, after changing the window or the
        // page.
        returnToGallery = std::move(back);
    }
    void chooseMovieApp(const std::filesystem::path& movie, platform::Window* parent) override
    {
        chosen.push_back(movie.string());
        chooserParent = parent;
    }
    void runPageScript(platform::View&, std::string_view script) override { scripts.emplace_back(script); }

    std::vector<std::string> opened;
    std::vector<std::string> chosen;
    platform::Window* chooserParent = nullptr;
    std::vector<std::string> scripts;
    std::function<void()> returnToGallery;
};

class LibraryPlaybackHandOffTest : public test::SandboxedTest {
protected:
    LibraryPlaybackHandOffTest()
    {
        // The page has to sit in a visible window, since answers for a page without a window, or
        // in a hidden one, are dropped.
        movies.contentView().addSubview(page);
        movies.setTitle("Movies");
        movies.makeKeyAndOrderFront();
    }

    static std::optional<std::filesystem::path> validate(const std::string& path)
    {
        if (path.starts_with("/Movies/") && path.ends_with(".mkv")) {
            // The result differs from the path that was clicked, which lets the tests see that the
            // checked path is the one handed on.
            return std::filesystem::path("/Volumes/Media" + path);
        }
        return std::nullopt;
    }

    void answerAll()
    {
        // The order matters: the check runs on a worker, and its answer then goes through the main
        // queue. Run the other way round, the queue would be idle before there was an answer.
        workers.runAll();
        queue.runUntilIdle();
    }

    // The members build on one another: the queue needs the clock, the kit needs the objects above
    // it, and the window needs the kit. The hand-off comes last, so it is destroyed before the
    // host, workers and queue it was given.
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ManualWorkerPool workers;
    platform::UiJournal journal{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers;
    platform::UserDefaults defaults{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend;
    platform::UiKit kit{{backend, queue, journal, answers, clock, defaults}};
    platform::Window movies{
        kit, platform::Rect(0, 0, 800, 600), platform::WindowStyleMask{platform::WindowStyle::Titled}};
    std::shared_ptr<platform::View> page = std::make_shared<platform::View>();
    HandOffHost host;
    LibraryPlaybackHandOff handOff{host, workers, queue, validate};
};

TEST_F(LibraryPlaybackHandOffTest, AValidMovieOpensInThePlayerWithItsCleanedTitle)
{
    handOff.open("playLibraryMovie", "/Movies/Film.2019.mkv", "Part 1\nPart 2", page);
    EXPECT_TRUE(host.opened.empty()); // the check runs on a worker first
    answerAll();
    EXPECT_EQ(host.opened, std::vector<std::string>{"/Volumes/Media/Movies/Film.2019.mkv | Part 1 Part 2"});
    // An empty title falls back to the file name without its last extension, so the year stays:
    // Film.2019.mkv gives Film.2019.
    handOff.open("playLibraryMovie", "/Movies/Film.2019.mkv", "", page);
    answerAll();
    EXPECT_EQ(host.opened.back(), "/Volumes/Media/Movies/Film.2019.mkv | Film.2019");
}

TEST_F(LibraryPlaybackHandOffTest, OnlyTheNewestRequestActsWhicheverCheckEndsFirst)
{
    handOff.open("playLibraryMovie", "/Movies/First.mkv", "First", page);
    handOff.open("playLibraryMovie", "/Movies/Second.mkv", "Second", page);
    // The second check finishes first and the first one afterwards. The late answer must not open
    // its movie, even though its path is valid.
    workers.runLastFirst();
    queue.runUntilIdle();
    EXPECT_EQ(host.opened, std::vector<std::string>{"/Volumes/Media/Movies/Second.mkv | Second"});

    handOff.open("playLibraryMovie", "/Movies/Third.mkv", "Third", page);
    handOff.supersede(); // the Movies window came back from hidden
    answerAll();
    // The one entry is Second from before. Superseding makes the pending answer stale without a
    // new request taking its place.
    EXPECT_EQ(host.opened.size(), 1U);
}

TEST_F(LibraryPlaybackHandOffTest, AnUnusablePathShowsTheSameSheetForBothActions)
{
    for (const char* action : {"playLibraryMovie", "openLibraryWith"}) {
        SCOPED_TRACE(action);
        // The path fails the check for both its folder and its extension, so neither action gets
        // as far as the host.
        handOff.open(action, "/Elsewhere/film.mp3", "Film", page);
        answerAll();
    }
    // The headless kit answers each sheet with its one button and records it.
    const auto alertLine = platform::UiJournal::formatLine(
        platform::ui_event::kAlert,
        OrderedJson{
            {"message", "Movie file unavailable"},
            {"informative", "Check the Movies library in Finder, then try opening the poster again."},
            {"buttons", {"OK"}},
            {"presentation", "sheet"},
            {"parent", "Movies"},
            {"answer", "OK"}});
    std::vector<std::string> alerts;
    for (const auto& line : journal.lines()) {
        if (line.find("\"event\":\"alert\"") != std::string::npos) {
            // The journal's lines come without the line break that formatLine puts at the end, so
            // it is added before comparing.
            alerts.push_back(line + "\n");
        }
    }
    EXPECT_EQ(alerts, (std::vector<std::string>{alertLine, alertLine}));
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(host.chosen.empty());
}

TEST_F(LibraryPlaybackHandOffTest, OpenWithGoesToTheChooserOnTheMoviesWindow)
{
    handOff.open("openLibraryWith", "/Movies/Film.mkv", "ignored", page);
    answerAll();
    EXPECT_EQ(host.chosen, std::vector<std::string>{"/Volumes/Media/Movies/Film.mkv"});
    // The chooser's parent is the window that holds the page passed to open().
    EXPECT_EQ(host.chooserParent, &movies);
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(LibraryPlaybackHandOffTest, AHiddenOrClosedMoviesWindowDropsTheAnswer)
{
    handOff.open("playLibraryMovie", "/Movies/Film.mkv", "Film", page);
    // Hidden after the request but before the answer, so the state has to be read when the answer
    // arrives.
    movies.orderOut();
    answerAll();
    // The window is still hidden. An unusable path must not put its sheet there either.
    handOff.open("playLibraryMovie", "/Elsewhere/film.mp3", "Film", page);
    answerAll();
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(movies.attachedAlert(), nullptr);

    // Visible again, so that only the missing page can explain the next dropped answer.
    movies.makeKeyAndOrderFront();
    handOff.open("playLibraryMovie", "/Movies/Film.mkv", "Film", page);
    page->removeFromSuperview(); // the page left its window
    answerAll();
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(LibraryPlaybackHandOffTest, TheReturnActionRestoresRaisesAndShowsTheGallery)
{
    handOff.open("playLibraryMovie", "/Movies/Film.mkv", "Film", page);
    answerAll();
    // Calling an empty std::function would throw, so the test stops here if no return action was
    // handed over.
    ASSERT_TRUE(host.returnToGallery);
    movies.miniaturize();
    host.returnToGallery();
    EXPECT_FALSE(movies.isMiniaturized());
    EXPECT_TRUE(movies.isKeyWindow());
    EXPECT_EQ(host.scripts, std::vector<std::string>{std::string(kShowGalleryScript)});

    page->removeFromSuperview(); // the window's page went away: nothing happens
    host.returnToGallery();
    // Still the one script from the first return.
    EXPECT_EQ(host.scripts.size(), 1U);
}

} // namespace
} // namespace cvii::shell
