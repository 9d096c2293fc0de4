// The player that stands where the real one could not start: it says why, every item fails with that reason
// (later, as a load failure comes), and nothing ever plays or seeks.
#include "platform/player/UnavailablePlayer.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"

namespace cvii::platform {
namespace {

// A hand-driven clock and queue let each test look at the player before and after the posted work
// runs: items are handed over, state is checked, runUntilIdle drains the queue, and state is
// checked again. The members are declared in the order they are built from one another, the queue
// from the clock and the player from the queue and the reason.
class UnavailablePlayerTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualMainQueue queue{clock};
    const Error reason = mediaError(MediaErrorCode::LoadFailed, "initialize: unsupported parameter");
    UnavailablePlayer player{queue, reason};
};

TEST_F(UnavailablePlayerTest, SaysWhyItCannotPlay)
{
    EXPECT_EQ(player.unavailable(), reason);
}

TEST_F(UnavailablePlayerTest, EveryItemFailsLaterWithTheReason)
{
    const auto item = MediaItem::make(MediaSource::file("/movies/Film.mkv"));
    std::vector<MediaItemStatus> seen;
    const auto subscription = item->observeStatus([&](MediaItemStatus status) { seen.push_back(status); });
    player.replaceCurrentItem(item);
    EXPECT_EQ(item->status(), MediaItemStatus::Unknown); // not inside the call
    queue.runUntilIdle();
    EXPECT_EQ(item->status(), MediaItemStatus::Failed);
    // Stops the test here if there is no error, since the next check dereferences it.
    ASSERT_TRUE(item->error().has_value());
    EXPECT_EQ(*item->error(), reason);
    EXPECT_EQ(seen.back(), MediaItemStatus::Failed);
}

TEST_F(UnavailablePlayerTest, AnItemReplacedBeforeItsFailureCameIsLeftAlone)
{
    const auto first = MediaItem::make(MediaSource::file("/movies/One.mkv"));
    const auto second = MediaItem::make(MediaSource::file("/movies/Two.mkv"));
    // Both replacements come before the queue runs, so the first item is no longer current when
    // failures are delivered, and it has to stay Unknown.
    player.replaceCurrentItem(first);
    player.replaceCurrentItem(second);
    queue.runUntilIdle();
    EXPECT_EQ(first->status(), MediaItemStatus::Unknown);
    EXPECT_EQ(second->status(), MediaItemStatus::Failed);
}

TEST_F(UnavailablePlayerTest, PlayingWaitsForEverAndSeeksNeverFinish)
{
    player.replaceCurrentItem(MediaItem::make(MediaSource::file("/movies/Film.mkv")));
    player.play();
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay);
    // Starts empty so that a callback that never came can be told from one that came with false.
    std::optional<bool> finished;
    player.seek(
        MediaTime::fromSeconds(5, kMediaSeekTimescale), SeekTolerance::Zero, [&](bool done) { finished = done; });
    queue.runUntilIdle();
    // An empty optional is not equal to false, so this passes only if the seek's callback ran and
    // reported that it did not finish.
    EXPECT_EQ(finished, false);
    // The item's failure has been delivered by now and still does not end the waiting; pause()
    // below does.
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay);
    EXPECT_FALSE(player.currentTime().isValid());
    EXPECT_FALSE(player.isReadyForDisplay());
    EXPECT_TRUE(player.presentationSize().isEmpty());
    EXPECT_EQ(player.videoFrames(), nullptr);
    player.pause();
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Paused);
}

} // namespace
} // namespace cvii::platform
