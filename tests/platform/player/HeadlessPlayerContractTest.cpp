// The MediaPlayer contract on the headless player: the media are scripts that behave as the files and streams of
// the libmpv run do.
#include <chrono>
#include <functional>

#include "platform/player/HeadlessPlayer.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/platform/player/PlayerContract.h"

namespace cvii::test {

using platform::HeadlessMediaScript;
using platform::HeadlessPlayer;
using platform::MediaTimeRange;

// Outside an anonymous namespace, so that the test names carry a readable type.
class HeadlessBackend {
public:
    // Each script starts as a copy of an earlier one, except the corrupt file's. The order
    // matters: a change to movieScript reaches only the copies made after it.
    HeadlessBackend()
    {
        HeadlessMediaScript movieScript;
        movieScript.duration = MediaTime::make(3, 1);
        movieScript.loadTime = 40ms;
        movieScript.seekTime = 15ms;
        // Gives tolerant seeks a key frame each second to land on: with this spacing a seek to 2.7
        // lands on 2.0.
        movieScript.keyframeInterval = 1.0;
        player_.scriptMedia(movie(), movieScript);
        player_.scriptMedia(matroskaMovie(), movieScript);
        using platform::MediaCharacteristic;
        using Track = platform::MediaTrackDescription;
        HeadlessMediaScript tracksScript = movieScript;
        // Track numbers count separately for each characteristic, so the legible track starts
        // again at 1. The third audible track has neither language nor title, which covers the
        // case of nothing to name it by.
        tracksScript.tracks = {
            Track{1, MediaCharacteristic::Audible, "eng", "", "aac"},
            Track{2, MediaCharacteristic::Audible, "fre", "Commentary", "aac"},
            Track{3, MediaCharacteristic::Audible, "", "", "aac"},
            Track{1, MediaCharacteristic::Legible, "spa", "", "subrip"},
        };
        // The positions are in seconds and lie inside the three-second duration taken over from
        // movieScript.
        tracksScript.chapters = {0.0, 1.0, 2.5};
        player_.scriptMedia(tracksMovie(), tracksScript);
        HeadlessMediaScript timedScript = movieScript;
        timedScript.tracks = {
            Track{1, MediaCharacteristic::Audible, "eng", "", "aac"},
            Track{1, MediaCharacteristic::Legible, "ger", "", "mov_text"},
        };
        timedScript.chapters = {0.0, 1.5};
        player_.scriptMedia(timedTextMovie(), timedScript);
        // Scripts the movie a second time, now with one audio track. It comes after the tracks and
        // timed-text copies, which list their own, and before streamScript, which takes this track
        // over and passes it on to liveScript.
        movieScript.tracks = {Track{1, MediaCharacteristic::Audible, "und", "", "aac"}};
        player_.scriptMedia(movie(), movieScript);
        HeadlessMediaScript streamScript = movieScript;
        streamScript.duration = MediaTime::make(6, 1);
        streamScript.loadTime = 80ms;
        player_.scriptMedia(stream(), streamScript);
        HeadlessMediaScript liveScript = streamScript;
        // An indefinite duration gives no end to seek within, so the seekable range is spelled
        // out: from zero to 5 seconds.
        liveScript.duration = MediaTime::indefinite();
        liveScript.seekableRanges = std::vector<MediaTimeRange>{{MediaTime::zero(), MediaTime::make(5, 1)}};
        player_.scriptMedia(liveStream(), liveScript);
        // Starts from an empty script, as this item never becomes ready: it loads for 30 ms and
        // then reports the error.
        HeadlessMediaScript corrupt;
        corrupt.loadTime = 30ms;
        corrupt.loadError = platform::mediaError(platform::MediaErrorCode::LoadFailed, "unrecognized file format");
        player_.scriptMedia(corruptFile(), corrupt);
    }

    // Returns the interface type, so the contract tests cannot reach the scripting calls.
    MediaPlayer& player() { return player_; }
    // Nothing to do here: time is a manual clock that moves as fast as the test runs.
    void useFastPlayback() {}

    static MediaSource movie() { return MediaSource::file("/media/movie.mp4"); }
    static MediaSource matroskaMovie() { return MediaSource::file("/media/movie.mkv"); }
    static MediaSource stream() { return MediaSource::url("http://127.0.0.1:8123/stream/index.m3u8"); }
    static MediaSource liveStream() { return MediaSource::url("http://127.0.0.1:8123/stream/live.m3u8"); }
    static MediaSource tracksMovie() { return MediaSource::file("/media/tracks.mkv"); }
    static MediaSource timedTextMovie() { return MediaSource::file("/media/timed-text.mp4"); }
    static MediaSource corruptFile() { return MediaSource::file("/media/corrupt.mp4"); }
    // The constructor scripts nothing for this source, nor for deadServer().
    static MediaSource missingFile() { return MediaSource::file("/media/missing.mp4"); }
    static MediaSource deadServer() { return MediaSource::url("http://127.0.0.1:1/stream/index.m3u8"); }

    // Steps the manual clock by 10 ms until the condition holds or the limit is reached. The
    // condition is tested before the first step and once more at the end, so a change made by the
    // last step still counts. The last step may overshoot: a limit of 25 ms takes three steps and
    // ends at 30 ms.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto deadline = clock_.steadyNow() + limit;
        while (!done() && clock_.steadyNow() < deadline) {
            queue_.runFor(10ms);
        }
        return done();
    }
    void runFor(std::chrono::milliseconds duration) { queue_.runFor(duration); }
    std::chrono::steady_clock::time_point now() const { return clock_.steadyNow(); }

private:
    // The queue is built on the clock and the player on both, so they have to be declared in this
    // order; the player is then destroyed first.
    platform::ManualClock clock_;
    platform::ManualMainQueue queue_{clock_};
    HeadlessPlayer player_{clock_, queue_};
};

// Runs the shared contract tests with this backend. It is a template argument with no base class,
// so its member names and signatures have to match what those tests call.
INSTANTIATE_TYPED_TEST_SUITE_P(Headless, PlayerContractTest, ::testing::Types<HeadlessBackend>);

} // namespace cvii::test
