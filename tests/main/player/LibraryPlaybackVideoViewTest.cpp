// The player window's video surface is a video view whose source is its player's frames, where the player draws
// them, and none where it does not.
#include <gtest/gtest.h>

#include "main/player/LibraryPlayerViews.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/player/LibmpvPlayer.h"

namespace cvii::player {
namespace {

TEST(LibraryPlaybackVideoView, ItsVideoSourceIsItsPlayersFrames)
{
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    auto drawn = platform::LibmpvPlayer::create(queue, {.video = platform::LibmpvVideoOutput::Software});
    ASSERT_TRUE(drawn) << drawn.error().message;
    auto dropped = platform::LibmpvPlayer::create(queue);
    ASSERT_TRUE(dropped) << dropped.error().message;

    LibraryPlaybackVideoView screen;
    EXPECT_EQ(screen.videoSource(), nullptr);
    screen.setPlayer(drawn->get());
    ASSERT_NE((*drawn)->videoFrames(), nullptr);
    EXPECT_EQ(screen.videoSource(), (*drawn)->videoFrames());
    screen.setPlayer(dropped->get());
    EXPECT_EQ(screen.videoSource(), nullptr) << "a player whose pictures go nowhere has none to show";
    screen.setPlayer(nullptr);
    EXPECT_EQ(screen.player(), nullptr);
    EXPECT_EQ(screen.videoSource(), nullptr);
}

} // namespace
} // namespace cvii::player
