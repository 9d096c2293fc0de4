/*
 * Checks which files count as directly playable: by extension alone, by probing generated media,
 * and through the asynchronous check that probes on a worker and answers on the main queue. The
 * last test loads the libav libraries behind the probe under names of its own choosing, to see
 * that an error names the library or function that is absent.
 */
#include "platform/player/DirectPlayback.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player/internal/LibavLibrary.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

using test::mediaFiles;

TEST(DirectPlaybackTest, ExtensionsOfTheMp4Family)
{
    // Only the last extension counts, in either case: "a.mp4.part" ends in "part" and is refused,
    // while "A.MP4" is accepted.
    const struct {
        const char* name;
        bool direct;
    } cases[] = {
        {"a.mp4", true},
        {"A.MP4", true},
        {"a.M4v", true},
        {"a.mov", true},
        {"/films/Heat (1995).MoV", true},
        {"a.mkv", false},
        {"a.mp4.part", false},
        {"a.mp", false},
        {"mp4", false},
        {".mp4", false}, // a hidden file without an extension
        {"a.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasDirectPlaybackExtension(c.name), c.direct);
    }
}

class DirectPlaybackFilesTest : public test::SandboxedTest {
protected:
    // When the fixture files could not be made, the tests stop here with the recorded reason and
    // do not fail one by one on absent files.
    void SetUp() override { ASSERT_TRUE(mediaFiles().made) << mediaFiles().failure; }
};

TEST_F(DirectPlaybackFilesTest, OnlyMp4FamilyFilesWithDecodableVideoPlayDirectly)
{
    const auto& files = mediaFiles();
    // Name and content both have to fit: Matroska data behind an mp4 name fails, and so does a
    // file whose only picture is its cover. Links are followed to their target. The initializers
    // run from top to bottom, so folder.mp4 exists by the time the last row links to it.
    const struct {
        const char* name;
        std::filesystem::path file;
        bool direct;
    } cases[] = {
        {"mp4", files.movie, true},
        {"QuickTime, upper-case extension", files.quickTime, true},
        {"mp4 as M4V", files.upperCaseM4v, true},
        {"Matroska", files.matroska, false},
        {"Matroska behind an mp4 name", files.matroskaNamedMp4, false},
        {"sound only", files.soundOnly, false},
        {"sound with a cover picture", files.coverArt, false},
        {"cut before its index", files.truncated, false},
        {"not media", files.corrupt, false},
        {"missing", sandbox().path("missing.mp4"), false},
        {"a folder", sandbox().makeFolder("folder.mp4"), false},
        {"a FIFO (never opened for reading)", sandbox().makeFifo("pipe.mp4"), false},
        {"a link to an mp4", sandbox().makeSymlink("link.mp4", files.movie), true},
        {"a link to a folder", sandbox().makeSymlink("folder-link.mov", sandbox().path("folder.mp4")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the FIFO row a wrong answer might not be the symptom: opening a FIFO for reading
        // blocks while it has no writer, so the test would hang.
        EXPECT_EQ(isDirectlyPlayable(c.file), c.direct);
    }
}

TEST_F(DirectPlaybackFilesTest, TheCheckRunsOnAWorkerAndAnswersOnTheMainQueue)
{
    // The manual queue and pool do nothing until told to, which lets the test look at the state
    // between the worker's part and the main queue's part.
    ManualClock clock;
    ManualMainQueue queue(clock);
    ManualWorkerPool workers;
    std::optional<bool> movie;
    std::optional<bool> matroska;
    checkDirectlyPlayable(workers, queue, mediaFiles().movie, [&](bool playable) { movie = playable; });
    checkDirectlyPlayable(workers, queue, mediaFiles().matroskaNamedMp4, [&](bool playable) { matroska = playable; });
    // Drains the queue before a worker has run, to show that no answer comes ahead of the probe.
    queue.runUntilIdle();
    EXPECT_FALSE(movie.has_value());
    // One task for each of the two checks.
    EXPECT_EQ(workers.runAll(), 2U);
    EXPECT_FALSE(movie.has_value()) << "the answer waits for the main queue";
    queue.runUntilIdle();
    EXPECT_EQ(movie, std::optional<bool>(true));
    EXPECT_EQ(matroska, std::optional<bool>(false));
}

// The probe's libraries are opened when it first runs; one that cannot be loaded, or that lacks a function the probe
// calls, is named in the error.
TEST(DirectPlaybackLibrariesTest, AMissingLibraryOrFunctionIsNamed)
{
    const internal::LibavNames installed = internal::installedLibavNames();
    struct Case {
        internal::LibavNames names;
        std::string message;
    };
    // The names stand in the order avutil, avcodec, avformat, and each row replaces one of them.
    // libc.so.6 can be loaded but has no avcodec_find_decoder, so that row gets past loading and
    // fails at the function lookup.
    const std::vector<Case> cases = {
        {{"libcvii-absent-avutil.so.1", installed.avcodec, installed.avformat},
         "libcvii-absent-avutil.so.1 could not be loaded: "},
        {{installed.avutil, installed.avcodec, "libcvii-absent-avformat.so.1"},
         "libcvii-absent-avformat.so.1 could not be loaded: "},
        {{installed.avutil, "libc.so.6", installed.avformat}, "libc.so.6 has no avcodec_find_decoder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto loaded = internal::loadLibav(c.names);
        ASSERT_FALSE(loaded);
        // Only the start is compared, since the table leaves open what follows the colon.
        EXPECT_TRUE(loaded.error().message.starts_with(c.message)) << loaded.error().message;
    }
    // Loading the installed names after the failed attempts shows that an earlier failure does not
    // stick.
    EXPECT_TRUE(internal::loadLibav(installed));
    const Status probe = loadDirectPlaybackProbe();
    EXPECT_TRUE(probe) << probe.error().message;
}

} // namespace
} // namespace cvii::platform
