// The player's subtitle drawing, side by side in one run:
//
//   - BM_TextCueWithOutline: a new two-line text cue with Add Black Outline on every frame, laid out for a
//     1,080-point video and drawn into a 1920 × 1080 surface (layout, pango, the outline strokes and the canvas read
//     back as RGBA). Two cues take turns, so every frame draws a cue other than the one on screen; what the drawing
//     keeps between cues (shaped lines, glyph outlines) serves both, as libass's caches serve the peer below;
//   - BM_TextCueUnseenText: the same, but each frame's cue has text never drawn before (a counter in its second
//     line): nothing shaped is reused, only glyphs;
//   - BM_TextCueRedrawn: the cue on screen drawn again (the view redrawn while the cue stays): nothing changed;
//   - BM_SubtitlesFilterPerFrame: ffmpeg's `subtitles` filter on the same two lines, per frame: 1,000 SRT cues over
//     `color=s=1920x1080:r=1:d=1000,format=rgba`, less the same run with `null` (both runs timed whole, as child
//     processes). Goal: BM_TextCueWithOutline at most 1.0x of this (the median of several runs of the peer);
//   - BM_RestyledBitmapFirstDraw: the first draw of a restyled bitmap cue (1,200 × 160, Yellow, Add Drop Shadow):
//     the restyle from the decoded picture and the canvas drawn over the player's 960 × 560 surface. Goal: under
//     8 ms.
//
//   cmake --build <build> --target bench_player_subtitles && <build>/bin/bench_player_subtitles
//   (--benchmark_repetitions=5 for the peer's median)
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "main/player/BitmapSubtitleCanvas.h"
#include "main/player/TextSubtitleDrawing.h"
#include "main/player/TextSubtitleLayout.h"

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;
using namespace cvii::player;
using Appearance = LibrarySubtitleAppearance;

constexpr const char* kFirstLine = "I never thought I'd see the lights of this harbour again,";
constexpr const char* kSecondLine = "not after everything that happened on the crossing.";

constexpr const char* kThirdLine = "The lamps along the quay were lit one by one, as they always were,";
constexpr const char* kFourthLine = "and somebody was singing in the fish market.";

// Lays out and draws `cueFor(i)` on frame i, on one canvas kept between frames (as the canvas view keeps it).
template <class CueFor>
void drawCues(benchmark::State& state, CueFor cueFor)
{
    Appearance outline;
    outline.edge = Appearance::Edge::Outline;
    const cvii::platform::Rect video(0, 0, 1920, 1080);
    PangoTextSubtitleMeasurer measurer;
    TextSubtitleRaster raster;
    std::size_t frame = 0;
    for (auto _ : state) {
        const std::vector<TextSubtitleCue> cues{cueFor(frame++)};
        const auto boxes = layoutTextSubtitles(cues, video, outline, measurer);
        const BitmapSubtitleImage& canvas = raster.draw(1920, 1080, boxes, video, 1.0);
        benchmark::DoNotOptimize(canvas.pixels.data());
    }
}

void BM_TextCueWithOutline(benchmark::State& state)
{
    const std::array<TextSubtitleCue, 2> cues{
        TextSubtitleCue::plain(std::string(kFirstLine) + "\n" + kSecondLine),
        TextSubtitleCue::plain(std::string(kThirdLine) + "\n" + kFourthLine)};
    drawCues(state, [&](std::size_t frame) { return cues[frame % 2]; });
}

void BM_TextCueUnseenText(benchmark::State& state)
{
    drawCues(state, [](std::size_t frame) {
        return TextSubtitleCue::plain(std::string(kFirstLine) + "\n" + std::to_string(frame) + " " + kSecondLine);
    });
}

void BM_TextCueRedrawn(benchmark::State& state)
{
    const TextSubtitleCue cue = TextSubtitleCue::plain(std::string(kFirstLine) + "\n" + kSecondLine);
    drawCues(state, [&](std::size_t) { return cue; });
}

// Runs ffmpeg with `filter` over 1,000 one-second frames; the wall time of the whole run, or a negative time when
// it failed.
double ffmpegSeconds(const std::string& filter)
{
    std::array<std::string, 14> arguments{
        "/usr/bin/ffmpeg",
        "-hide_banner",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        "color=s=1920x1080:r=1:d=1000,format=rgba",
        "-vf",
        filter,
        "-f",
        "null",
        "-y",
        "-"};
    std::array<char*, 15> argv{};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        argv[i] = arguments[i].data();
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_SubtitlesFilterPerFrame(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("bench-player-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path srt = folder / "cues.srt";
    {
        std::ofstream out(srt);
        for (int i = 0; i < 1000; ++i) {
            const auto stamp = [](int second) {
                char text[32];
                std::snprintf(text, sizeof text, "%02d:%02d:%02d,000", second / 3600, second / 60 % 60, second % 60);
                return std::string(text);
            };
            out << i + 1 << "\n"
                << stamp(i) << " --> " << stamp(i + 1) << "\n"
                << kFirstLine << "\n"
                << kSecondLine << "\n\n";
        }
    }
    // The same font and a black outline; the size of a 1,080-line video's 4.4 % (47.52 of 1,080 points).
    const std::string subtitles = "subtitles=" + srt.string() +
        ":force_style='FontName=DejaVu Sans,Fontsize=12.67,BorderStyle=1,Outline=1,Shadow=0'";
    for (auto _ : state) {
        const double withSubtitles = ffmpegSeconds(subtitles);
        const double plain = ffmpegSeconds("null");
        if (withSubtitles < 0 || plain < 0) {
            state.SkipWithError("ffmpeg did not run (is it installed with libass?)");
            break;
        }
        state.SetIterationTime((withSubtitles - plain) / 1000);
    }
    fs::remove_all(folder);
}

// A 1,200 × 160 picture of white "letters" (bars) on transparent, as a subtitle track's picture looks.
BitmapSubtitleImage letters()
{
    BitmapSubtitleImage image;
    image.width = 1200;
    image.height = 160;
    image.pixels.assign(image.cost(), 0);
    for (int y = 40; y < 120; ++y) {
        for (int x = 20; x < 1180; ++x) {
            if ((x / 9) % 3 != 0) {
                std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * 1200 + x) * 4;
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
    }
    return image;
}

void BM_RestyledBitmapFirstDraw(benchmark::State& state)
{
    Appearance look;
    look.color = Appearance::Color::Yellow;
    look.edge = Appearance::Edge::Shadow;
    const std::string png = encodeBitmapSubtitlePng(letters()).value();
    LibrarySubtitleDisplay cue;
    cue.start = 0;
    cue.end = 90000;
    cue.width = 1920;
    cue.height = 1080;
    cue.rectangles = {LibrarySubtitleBitmap{360, 860, 1200, 160, false, std::string(64, 'a') + ".png"}};
    const cvii::platform::Rect video(0, 10, 960, 540);
    BitmapSubtitleRaster raster; // the canvas view's, kept between frames
    for (auto _ : state) {
        state.PauseTiming();
        BitmapSubtitlePictures pictures;
        pictures.setAppearance(look);
        pictures.pictureArrived(cue.rectangles[0].image, png);
        state.ResumeTiming();
        const BitmapSubtitleFrame frame = pictures.frame(cue, video, false, false);
        const BitmapSubtitleImage& canvas = raster.draw(960, 560, frame.pictures, frame.clip, 1.0);
        benchmark::DoNotOptimize(canvas.pixels.data());
    }
}

} // namespace

BENCHMARK(BM_TextCueWithOutline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCueUnseenText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCueRedrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtitlesFilterPerFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RestyledBitmapFirstDraw)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
