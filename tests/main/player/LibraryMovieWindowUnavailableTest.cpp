// The player window when no player could start: it says the movie cannot be played, at once, and tries neither
// the file nor a stream.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/player/LibraryMovieWindow.h"
#include "platform/player/UnavailablePlayer.h"
#include "tests/main/player/LibraryPlaybackFixture.h"

namespace cvii::player {
namespace {

using namespace test_fixture;

class LibraryMovieWindowUnavailableTest : public LibraryPlaybackFixture {
protected:
    LibraryMovieWindow& window()
    {
        if (!window_) {
            window_ = std::make_unique<LibraryMovieWindow>(
                LibraryMovieWindowServices{kit, workers, stopLimits},
                std::make_unique<platform::UnavailablePlayer>(
                    queue, platform::mediaError(platform::MediaErrorCode::LoadFailed, "libmpv could not be created.")),
                runtime,
                python.string());
        }
        return *window_;
    }
    LibraryMovieSession& session() override { return window().session(); }
    bool hasSession() const override { return window_ != nullptr; }

    int returns = 0;

private:
    std::unique_ptr<LibraryMovieWindow> window_;
};

TEST_F(LibraryMovieWindowUnavailableTest, TheWindowSaysTheMovieCannotBePlayedAndStartsNothing)
{
    window().open(movie, "Film", [this] { ++returns; });
    queue.runUntilIdle();
    EXPECT_EQ(notices(), (std::vector<std::string>{std::string(notice::kCouldNotPlay)}));
    EXPECT_EQ(window().message().text(), notice::kCouldNotPlay);
    EXPECT_FALSE(window().playbackNotice().isHidden());
    EXPECT_FALSE(window().openingIndicator().isAnimating());
    EXPECT_TRUE(window().screen().isHidden());
    EXPECT_TRUE(window().controls().isHidden());
    EXPECT_EQ(window().window().title(), "Film \u2014 Corvane II");
    // Neither the file nor the streaming process was tried.
    EXPECT_EQ(window().player().currentItem(), nullptr);
    EXPECT_FALSE(session().hasWorker());
    EXPECT_TRUE(seeksAsked().empty());
    // As after any failed start, closing the window runs the return action once.
    EXPECT_TRUE(window().hasReturnAction());
    window().window().close();
    queue.runUntilIdle();
    EXPECT_EQ(returns, 1);
}

TEST_F(LibraryMovieWindowUnavailableTest, ResumingASavedPositionFailsTheSameWay)
{
    LibraryMoviePositionStore(defaults).record(95.5, movie);
    answers.script("alert", "Resume");
    window().open(movie, "Film", [this] { ++returns; });
    queue.runUntilIdle();
    EXPECT_FALSE(window().isResumePromptUp());
    EXPECT_EQ(notices(), (std::vector<std::string>{std::string(notice::kCouldNotPlay)}));
    EXPECT_TRUE(seeksAsked().empty());
    // Never played: the resume point stays.
    EXPECT_EQ(LibraryMoviePositionStore(defaults).resumePoint(movie)->savedSeconds, 95.5);
}

} // namespace
} // namespace cvii::player
