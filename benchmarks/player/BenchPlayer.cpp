// One start of the movie player, timed from outside: the process starts, opens the movie (a file or an http
// address), lands where it was asked with a picture decoded there (at the start: the first frame decoded; with
// --start: an exact seek, which ends once the frame at the target is decoded), starts playing and exits. compare.sh
// runs it side by side with mpv's own program on the same media, which decodes one frame too (--frames=1).
//
//   bench_player --first-frame FILE|URL [--start SECONDS]
//
// Exit status 0 when the movie landed, 1 when it could not be opened or did not land within 30 s, 2 for a bad
// command line. Prints the milliseconds from the open to the landing. Being ready to play (the file's header read)
// is not a landing: no frame is decoded by then.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/player/MediaItem.h"

namespace {

using namespace cvii::platform;

int usage()
{
    std::fprintf(stderr, "usage: bench_player --first-frame FILE|URL [--start SECONDS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> media;
    double start = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--first-frame" && i + 1 < argc) {
            media = argv[++i];
        } else if (argument == "--start" && i + 1 < argc) {
            char* end = nullptr;
            start = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(start >= 0)) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (!media) {
        return usage();
    }

    SystemClock clock;
    RunLoopMainQueue queue(clock);
    auto player = LibmpvPlayer::create(queue);
    if (!player) {
        std::fprintf(stderr, "bench_player: %s\n", player.error().message.c_str());
        return 1;
    }
    const bool address = media->starts_with("http://") || media->starts_with("https://");
    auto item = MediaItem::make(address ? MediaSource::url(*media) : MediaSource::file(*media));
    const auto opened = std::chrono::steady_clock::now();
    bool landed = false;
    bool seeking = false;
    bool sought = start <= 0; // the seek to --start has finished, or there is none
    auto land = [&] {
        landed = true;
        (*player)->play();
        queue.stop();
    };
    // Lands once the item is ready, at its target, with a frame decoded.
    auto landWhenDecoded = [&] {
        if (!landed && sought && item->status() == MediaItemStatus::ReadyToPlay && (*player)->isReadyForDisplay()) {
            land();
        }
    };
    (*player)->replaceCurrentItem(item);
    auto surface = (*player)->observeVideoSurface(landWhenDecoded);
    auto status = item->observeStatus([&](MediaItemStatus now) {
        if (now == MediaItemStatus::Failed) {
            queue.stop();
        } else if (now == MediaItemStatus::ReadyToPlay && !sought && !seeking) {
            seeking = true;
            (*player)->seek(
                MediaTime::fromSeconds(start, kMediaSeekTimescale), SeekTolerance::Zero, [&](bool finished) {
                    if (!finished) {
                        queue.stop();
                        return;
                    }
                    sought = true;
                    landWhenDecoded();
                });
        } else {
            landWhenDecoded();
        }
    });
    queue.addTimer(std::chrono::seconds(30), TimerRepeat::Once, kDefaultModes, [&] { queue.stop(); });
    queue.run();
    if (!landed) {
        std::fprintf(stderr, "bench_player: the movie did not land\n");
        return 1;
    }
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count();
    std::printf("%.1f\n", took);
    return 0;
}
