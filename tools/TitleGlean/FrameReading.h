// Reading the frames of a run: each frame file decoded and size-checked, its text lines recognised, and the lines the
// result keeps, frame for frame in argument order.
//
// A run of several frames reads them side by side: a small pool of recognition engines, each on its own thread (the
// calling thread runs the first), each set up once with the run's languages and reused for every frame it takes
// next. The pool holds min(frames, available cores, 4) engines, the first set up taking the frames the others are
// not ready for; fewer when their language data and the frames they read would not fit in kMemoryCeiling together
// (then no more than it takes to read the frames in as many turns: six frames, three engines, two frames each). A
// single frame is read on the calling thread alone, with one engine, and costs what reading one frame costs.
//
// Memory: an engine with all nine recognition languages loaded holds about 160 to 180 MB of model data; English
// alone, about 10 to 20 MB. A frame being read takes about kFrameBytesPerPixel per pixel (the decoded image and
// tesseract's working copies of it: 12 MB for 1280 x 720, 42 MB for 1920 x 1080, 120 MB for 3840 x 2160), which
// its engine keeps until it takes its next frame. Each engine keeps room for a frame as large as the run's first
// (the frames of a run usually share one size) and at least 1920 x 1080. When the pool fits in the ceiling even at
// the most an engine can cost (256 MiB), each engine reads frames as soon as it is set up; otherwise
// the engines wait for one another, which shows what one costs, as many of them read frames as have room, and the
// others end before any frame is read. Engines then
// reserve what each frame needs from one MemoryBudget before they read it, so that a larger frame waits for room
// (holding nothing meanwhile) and one larger than all the room is read when no other frame is; only such a frame
// takes the total past the ceiling, by what it would cost read alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/TextRecognizer.h"

namespace cvii::title_glean {

inline constexpr std::size_t kMaxEngines = 4;
inline constexpr std::uint64_t kMemoryCeiling = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kFrameBytesPerPixel = 24;

// The lines a frame's result keeps, or nullopt when the frame could not be read.
using FrameLines = std::optional<std::vector<std::string>>;

struct FrameReading {
    std::vector<FrameLines> frames; // one per argument, in argument order
    std::size_t engines = 0; // the recognition engines that read the frames (0 when none could be set up)
};

struct ReadingLimits {
    std::size_t maxEngines = kMaxEngines;
    std::size_t cores = 0; // the cores this process may run on; 0: ask the system
    std::uint64_t memoryCeiling = kMemoryCeiling;
    std::uint64_t engineBytes = 0; // what one engine is taken to cost; 0: what setting them up took
};

// The cores this process may run on (its CPU affinity); at least 1.
std::size_t availableCores();

// How many engines read `frames` frames: at most `frames`, `cores` and `maxEngines`, no more than fit in `memory`
// bytes when each takes `engineBytes` (its language data and room for the frames it reads; 0: no limit from
// memory), at least 1, and no more than it takes to read the frames in as many turns.
std::size_t engineCount(
    std::size_t frames, std::size_t cores, std::size_t maxEngines, std::uint64_t engineBytes, std::uint64_t memory);

// The memory a frame of `width` x `height` pixels takes while it is read.
std::uint64_t frameBytes(int width, int height);

// Reads every frame of `arguments` with recognizers made from `settings`. A frame that cannot be read (missing, not
// an image, too large, a recognition failure, no recognizer) is nullopt and the others are still read; when no
// recognizer can be made, every frame is nullopt. Writes nothing to standard error.
FrameReading readFrameLines(
    const std::vector<std::string>& arguments,
    const platform::text::TextRecognizer::Settings& settings,
    const ReadingLimits& limits = {});

} // namespace cvii::title_glean
