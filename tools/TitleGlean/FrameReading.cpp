#include "tools/TitleGlean/FrameReading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <malloc.h>
#include <sched.h>

#include "common/Result.h"
#include "platform/text/FrameImage.h"
#include "tools/TitleGlean/MemoryBudget.h"
#include "tools/TitleGlean/RecognizedText.h"
#include "tools/TitleGlean/Utf8.h"

namespace cvii::title_glean {

namespace {

using platform::text::FrameImage;
using platform::text::TextRecognizer;

// The frame every engine keeps room for when the pool is sized: a high-definition one.
constexpr int kRoomyFrameWidth = 1920;
constexpr int kRoomyFrameHeight = 1080;

// Kept out of the budget for the rest of the process: its code and libraries, and the file of a frame being decoded.
constexpr std::uint64_t kProcessBytes = std::uint64_t{64} << 20;

// What an engine is taken to cost when the allocator cannot tell (a sanitizer's allocator keeps its own books):
// more than one with all nine languages needs.
constexpr std::uint64_t kUnmeasuredEngineBytes = std::uint64_t{256} << 20;

// The most one language adds to an engine: the largest models (Japanese, the Chinese scripts) take about 40 MB each.
constexpr std::uint64_t kMostLanguageBytes = std::uint64_t{64} << 20;

// The most an engine for `languages` ("jpn+eng") can cost, before any is set up.
std::uint64_t mostEngineBytes(const std::string& languages)
{
    const auto count = static_cast<std::uint64_t>(std::ranges::count(languages, '+')) + 1;
    return std::min(kUnmeasuredEngineBytes, count * kMostLanguageBytes);
}

std::uint64_t saturatingDifference(std::uint64_t from, std::uint64_t take)
{
    return from > take ? from - take : 0;
}

// The bytes the C allocator has handed out and not had back, on every thread.
std::uint64_t allocatedBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The frame file at `argument`, decoded; nullopt when it cannot be read.
std::optional<FrameImage> decodedFrame(const std::string& argument)
{
    auto image = platform::text::readFrameImage(argument);
    if (!image) {
        return std::nullopt;
    }
    return std::move(*image);
}

// The lines a frame's result keeps, from its decoded image.
Result<std::vector<std::string>> keptLinesOf(TextRecognizer& recognizer, const FrameImage& image)
{
    const auto recognized = recognizer.recognize(image);
    if (!recognized) {
        return recognized.error();
    }
    std::vector<std::string> lines = keptLines(*recognized);
    for (auto& line : lines) {
        line = validUtf8(line);
    }
    return lines;
}

// The lines of a decoded frame, or nullopt when it could not be recognised.
FrameLines recognizedFrame(TextRecognizer& recognizer, const FrameImage& image)
{
    try {
        auto lines = keptLinesOf(recognizer, image);
        if (!lines) {
            return std::nullopt;
        }
        return std::move(*lines);
    } catch (const std::exception&) {
        // Out of memory on one frame is that frame's failure; the next may be smaller.
        return std::nullopt;
    }
}

// The frame file at `argument` read on this thread with `recognizer`, which holds the language data of the run.
FrameLines readOne(const std::string& argument, TextRecognizer& recognizer)
{
    try {
        const std::optional<FrameImage> image = decodedFrame(argument);
        if (!image) {
            return std::nullopt;
        }
        return recognizedFrame(recognizer, *image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every frame one after another, with one recognizer.
FrameReading readInTurn(const std::vector<std::string>& arguments, Result<TextRecognizer>& recognizer)
{
    FrameReading reading;
    reading.frames.resize(arguments.size());
    if (!recognizer) {
        return reading;
    }
    reading.engines = 1;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        reading.frames[index] = readOne(arguments[index], *recognizer);
    }
    return reading;
}

// What the engines of a run share: the next frame to take, the memory budget and the place of each frame's lines.
// Each frame is taken by exactly one engine, which alone writes its place; the places are read once every engine
// has finished.
class EnginePool {
public:
    // `firstImage`, when given, is the first frame of the run, decoded already: the engine that takes the first
    // frame reads it from there.
    EnginePool(const std::vector<std::string>& arguments, std::uint64_t budget, std::optional<FrameImage> firstImage)
        : arguments_(arguments)
        , budget_(budget)
        , firstImage_(std::move(firstImage))
        , frames_(arguments.size())
    {
    }

    // Takes frames and reads them with `recognizer` until none is left.
    void work(TextRecognizer& recognizer) noexcept
    {
        // What this engine has reserved: room for the frame it reads and, after it, for what tesseract keeps of
        // that frame until the next one.
        std::uint64_t held = 0;
        for (std::size_t index = next_++; index < arguments_.size(); index = next_++) {
            std::optional<FrameImage> image;
            if (index == 0) {
                image = std::move(firstImage_); // only the engine that took index 0 touches it
            }
            frames_[index] = read(arguments_[index], recognizer, held, std::move(image));
        }
        budget_.release(held);
    }

    std::vector<FrameLines> takeFrames() { return std::move(frames_); }

private:
    FrameLines read(
        const std::string& argument,
        TextRecognizer& recognizer,
        std::uint64_t& held,
        std::optional<FrameImage> image) noexcept
    {
        try {
            if (!image) {
                image = decodedFrame(argument);
            }
            if (!image) {
                return std::nullopt;
            }
            const std::uint64_t needed = frameBytes(image->width(), image->height());
            if (needed > held && !budget_.tryReserve(needed - held)) {
                // Waiting holds nothing: not the frame, not what is left of the last one, no reservation. The
                // frame is decoded again once there is room for it.
                image.reset();
                giveBack(recognizer, held);
                held = budget_.reserve(needed);
                image = decodedFrame(argument);
                if (!image) {
                    return std::nullopt;
                }
            } else {
                held = std::max(held, needed);
            }
            auto lines = keptLinesOf(recognizer, *image);
            image.reset();
            if (budget_.waiting() > 0) {
                // Another engine waits for room: what this frame took goes back now rather than at the next one.
                giveBack(recognizer, held);
            } else if (held > needed) {
                budget_.release(held - needed);
                held = needed;
            }
            if (!lines) {
                return std::nullopt;
            }
            return std::move(*lines);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Frees what the engine keeps of its last frame and gives back its reservation. The C allocator keeps freed
    // memory for the thread that freed it; trimming hands it back to the system, so that the next frame, on
    // whichever engine, finds it free.
    void giveBack(TextRecognizer& recognizer, std::uint64_t& held)
    {
        recognizer.clear();
        ::malloc_trim(0);
        budget_.release(std::exchange(held, 0));
    }

    const std::vector<std::string>& arguments_;
    MemoryBudget budget_;
    std::optional<FrameImage> firstImage_;
    std::atomic<std::size_t> next_{0};
    std::vector<FrameLines> frames_;
};

// The start of a pool: its engines are set up side by side, each on its own thread, and wait until the calling
// thread, which sets up the first, has seen what they cost; then as many go as have room.
class EngineStart {
public:
    explicit EngineStart(std::size_t engines)
        : loaded_(engines, false)
    {
    }

    // Engine `index` is set up (`loaded`: with its language data) or has given up.
    void arrive(std::size_t index, bool loaded)
    {
        {
            const std::lock_guard lock(mutex_);
            loaded_[index] = loaded;
            ++arrived_;
        }
        changed_.notify_all();
    }

    // Waits until every engine has arrived and answers how many are loaded.
    std::size_t awaitEngines()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ == loaded_.size(); });
        return static_cast<std::size_t>(std::count(loaded_.begin(), loaded_.end(), true));
    }

    // Lets the engines go: the first `admitted` of those loaded, in the order of their indexes, read frames.
    void go(std::size_t admitted)
    {
        {
            const std::lock_guard lock(mutex_);
            admitted_ = admitted;
        }
        changed_.notify_all();
    }

    // Waits for the go; true when engine `index` is to read frames.
    bool awaitGo(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return admitted_.has_value(); });
        const auto loadedBefore =
            std::count(loaded_.begin(), loaded_.begin() + static_cast<std::ptrdiff_t>(index), true);
        return loaded_[index] && static_cast<std::size_t>(loadedBefore) < *admitted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> loaded_;
    std::size_t arrived_ = 0;
    std::optional<std::size_t> admitted_;
};

// A recognizer for the run, or nullopt when its language data cannot be loaded.
std::optional<TextRecognizer> engineFor(const TextRecognizer::Settings& settings) noexcept
{
    try {
        auto recognizer = TextRecognizer::create(settings);
        if (recognizer) {
            return std::move(*recognizer);
        }
    } catch (...) { // NOLINT(bugprone-empty-catch)
        // Out of memory while setting up leaves the frames to the other engines.
    }
    return std::nullopt;
}

} // namespace

std::size_t availableCores()
{
    cpu_set_t cores{};
    if (::sched_getaffinity(0, sizeof(cores), &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

std::uint64_t frameBytes(int width, int height)
{
    return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) *
        kFrameBytesPerPixel;
}

std::size_t engineCount(
    std::size_t frames, std::size_t cores, std::size_t maxEngines, std::uint64_t engineBytes, std::uint64_t memory)
{
    const std::uint64_t fitting = engineBytes == 0 ? frames : memory / engineBytes;
    const auto fittingEngines =
        static_cast<std::size_t>(std::min<std::uint64_t>(fitting, std::numeric_limits<std::size_t>::max()));
    const std::size_t engines = std::max<std::size_t>(1, std::min({frames, cores, maxEngines, fittingEngines}));
    // No more engines than it takes to read the frames in as many turns: six frames take two turns with four
    // engines and with three, and a fourth engine would only add its set-up.
    const std::size_t turns = (frames + engines - 1) / engines;
    return turns == 0 ? engines : (frames + turns - 1) / turns;
}

namespace {

// One run read side by side by a pool of engines. As many engines as there may be are set up side by side, the
// first on the calling thread once it has decoded the run's first frame: the frames of a run usually share one
// size, so that frame shows what room each engine must keep for them. When that many engines fit even at the most
// one can cost, each goes to the frames as soon as it is set up, and those set up first take the frames the later
// ones would wait for. Otherwise they wait for one another: nothing else allocates meanwhile (but the first frame),
// so what they took together shows what one costs; then as many read the frames as have room and are needed to
// read them in as few turns, and the others end.
class SideBySideRun {
public:
    SideBySideRun(
        const std::vector<std::string>& arguments,
        const TextRecognizer::Settings& settings,
        const ReadingLimits& limits,
        std::size_t cores)
        : arguments_(arguments)
        , settings_(settings)
        , limits_(limits)
        , cores_(cores)
        , planned_(std::max<std::size_t>(1, std::min({arguments.size(), cores, limits.maxEngines})))
        , start_(planned_)
    {
    }
    SideBySideRun(const SideBySideRun&) = delete;
    SideBySideRun& operator=(const SideBySideRun&) = delete;

    FrameReading read()
    {
        before_ = allocatedBytes();
        startEngines();
        try {
            std::optional<FrameImage> firstImage;
            try {
                firstImage = decodedFrame(arguments_.front());
            } catch (const std::exception&) { // NOLINT(bugprone-empty-catch)
                // The first frame fails again when an engine comes to it.
            }
            std::uint64_t room = frameBytes(kRoomyFrameWidth, kRoomyFrameHeight);
            if (firstImage) {
                room = std::max(room, frameBytes(firstImage->width(), firstImage->height()));
            }
            const std::uint64_t memory = saturatingDifference(limits_.memoryCeiling, kProcessBytes);
            const std::uint64_t mostPerEngine =
                limits_.engineBytes != 0 ? limits_.engineBytes : mostEngineBytes(settings_.languages);
            if (planned_ * (mostPerEngine + room) <= memory) {
                return readWithRoomForAll(
                    std::move(firstImage), saturatingDifference(memory, planned_ * mostPerEngine));
            }
            return readMeasuringEngines(std::move(firstImage), room, memory);
        } catch (...) {
            // Out of memory here: the engines that wait are let go without frames before the run gives up.
            start_.go(0);
            joinEngines();
            throw;
        }
    }

private:
    // Engines 1 and on, each set up on a thread of its own; each reads frames once let go, if it may.
    void startEngines()
    {
        for (std::size_t index = 1; index < planned_; ++index) {
            try {
                threads_.emplace_back([this, index] {
                    std::optional<TextRecognizer> recognizer = engineFor(settings_);
                    start_.arrive(index, recognizer.has_value());
                    if (start_.awaitGo(index)) {
                        pool_->work(*recognizer);
                    } else if (recognizer) {
                        // An engine without room hands its memory back to the system at once, not at the end of
                        // the run (the C allocator would keep it for this thread).
                        recognizer.reset();
                        ::malloc_trim(0);
                    }
                });
            } catch (const std::exception&) {
                // A thread that cannot start is an engine that gave up.
                start_.arrive(index, false);
            }
        }
    }

    void joinEngines()
    {
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // Every engine fits even at the most one can cost: each reads frames as soon as it is set up.
    FrameReading readWithRoomForAll(std::optional<FrameImage> firstImage, std::uint64_t budget)
    {
        pool_.emplace(arguments_, budget, std::move(firstImage));
        start_.go(planned_);
        std::optional<TextRecognizer> first = engineFor(settings_);
        start_.arrive(0, first.has_value());
        if (first) {
            pool_->work(*first);
        }
        joinEngines();
        return FrameReading{.frames = pool_->takeFrames(), .engines = start_.awaitEngines()};
    }

    // The engines are set up together, what they took shows what one costs, and as many read as have room.
    FrameReading readMeasuringEngines(std::optional<FrameImage> firstImage, std::uint64_t room, std::uint64_t memory)
    {
        std::optional<TextRecognizer> first = engineFor(settings_);
        start_.arrive(0, first.has_value());
        const std::size_t loaded = start_.awaitEngines();
        const std::uint64_t after = allocatedBytes();

        std::uint64_t engineBytes = limits_.engineBytes;
        if (engineBytes == 0) {
            // The first frame's image is in the difference too, which errs on the safe side.
            engineBytes = after > before_ && loaded > 0 ? (after - before_) / loaded : kUnmeasuredEngineBytes;
        }
        const std::size_t count =
            std::min(loaded, engineCount(arguments_.size(), cores_, limits_.maxEngines, engineBytes + room, memory));
        pool_.emplace(arguments_, saturatingDifference(memory, count * engineBytes), std::move(firstImage));
        start_.go(count);
        if (start_.awaitGo(0)) {
            pool_->work(*first);
        }
        joinEngines();
        return FrameReading{.frames = pool_->takeFrames(), .engines = count};
    }

    const std::vector<std::string>& arguments_;
    const TextRecognizer::Settings& settings_;
    const ReadingLimits& limits_;
    std::size_t cores_;
    std::size_t planned_;
    EngineStart start_;
    std::optional<EnginePool> pool_;
    std::uint64_t before_ = 0; // what the allocator had handed out before the engines were set up
    std::vector<std::thread> threads_;
};

} // namespace

FrameReading readFrameLines(
    const std::vector<std::string>& arguments, const TextRecognizer::Settings& settings, const ReadingLimits& limits)
{
    if (arguments.empty()) {
        return {};
    }
    const std::size_t cores = limits.cores != 0 ? limits.cores : availableCores();
    if (arguments.size() == 1 || std::min(cores, limits.maxEngines) <= 1) {
        auto recognizer = TextRecognizer::create(settings);
        return readInTurn(arguments, recognizer);
    }
    SideBySideRun run(arguments, settings, limits, cores);
    return run.read();
}

} // namespace cvii::title_glean
