// TitleGlean against tesseract's own command-line program, and what its recognition engines cost.
//
//   bench_TitleGlean [--benchmark_filter=...]
//
// AgainstTesseract/<kind>/<frames>: each iteration runs, one right after the other (in an order that alternates
// from one iteration to the next) so that both see the same load on a shared machine, and on the same frames:
//   "tesseract <frame> stdout -l eng" with OMP_THREAD_LIMIT=1, or with a list file naming every frame of the run
//                                                        -> tesseract_ms
//   "TitleGlean <frame>..."  no hints (English), as the engine runs it     -> titleglean_ms
// Every frame of a run is a different title card (or chapter page) of its kind. The counters are milliseconds per
// frame, wall time and, with "_cpu", the child's processor time (user and system, all its threads); ratio is
// TitleGlean's wall time over tesseract's, ratio_cpu the same for processor time, which a busy machine disturbs
// less. The goals: a ratio of at most 0.6 for six and twenty 720p title cards on a machine with four or more
// cores, and at most 1.05 for one. The label names the frame kind and the cores this process may use.
//
// PeakMemory/<languages>/<kind>: readFrameLines in this process over twenty frames, with the pool as TitleGlean sizes
// it; peak_mb is the most memory the process held meanwhile (its peak resident set, reset before the run),
// engines the engines the run set up.
//
// In-process parts: LoadLanguages (one recognizer made for the languages hints can ask for, with engine_mb what
// its language data takes), and per frame DecodeFrame (file to image) and Recognize (the recognizer already
// loaded).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include "common/Files.h"
#include "common/Process.h"
#include "platform/text/FrameImage.h"
#include "platform/text/TextRecognizer.h"
#include "tests/support/text/RenderedFrame.h"
#include "tools/TitleGlean/FrameReading.h"

namespace {

namespace fs = std::filesystem;
namespace text = cvii::platform::text;
namespace tg = cvii::title_glean;

constexpr int kMostFrames = 20;
constexpr double kMiB = 1024.0 * 1024.0;

struct FrameKind {
    const char* name;
    const char* extension;
    int width;
    int height;
    int pixelSize;
    bool titleCard; // a title card, pale on dark; else a chapter page, black on white
};

const std::vector<FrameKind> kFrameKinds = {
    {"card-720p", ".png", 1280, 720, 44, true},
    {"card-1080p", ".png", 1920, 1080, 64, true},
    {"page-1080p", ".jpg", 1920, 1080, 52, false},
    {"card-2160p", ".png", 3840, 2160, 128, true},
};

const std::vector<std::string> kTitles = {
    "THE LAST HARBOR", "NORTHBOUND",        "A QUIET ORCHARD",  "THE GLASS CANYON", "SALT AND IRON",
    "MIDNIGHT FERRY",  "THE PAPER KINGDOM", "WINTER ARCHIVE",   "LANTERN STREET",   "THE FAR MEADOW",
    "HOLLOW CROWN",    "RIVER OF CLOCKS",   "THE SILENT TOWER", "COPPER SKY",       "EIGHT BELLS",
    "THE LONG RETURN", "AFTER THE FLOOD",   "BLUE HOUR",        "THE NINTH GATE",   "STONE HARVEST",
};

const std::vector<std::string> kDirectors = {"Mara Quist", "Ilse Varga", "Tomas Reed", "Anouk Lund"};

// The frames, made once before the first benchmark runs, in a private folder removed at exit.
struct Frames {
    std::optional<cvii::WorkFolder> folder;
    std::vector<std::vector<fs::path>> paths; // by kind, kMostFrames different frames each
};

cvii::test::FrameText frameText(const FrameKind& kind, int index)
{
    const auto title = kTitles.at(static_cast<std::size_t>(index) % kTitles.size());
    const auto director = kDirectors.at(static_cast<std::size_t>(index) % kDirectors.size());
    if (kind.titleCard) {
        return {{title, "A Film by " + director}, kind.width, kind.height, kind.pixelSize, true};
    }
    return {
        {"Chapter " + std::to_string(index + 1) + ": " + title, "Scene selection", "Audio: English 5.1 / Français"},
        kind.width,
        kind.height,
        kind.pixelSize,
        false};
}

[[noreturn]] void giveUp(const std::string& why)
{
    std::cerr << "bench_TitleGlean: " << why << "\n";
    std::exit(1); // NOLINT(concurrency-mt-unsafe): before any benchmark thread
}

Frames& frames()
{
    static Frames made = [] {
        Frames result;
        auto folder = cvii::WorkFolder::create(fs::temp_directory_path(), "titleglean-bench-");
        if (!folder) {
            giveUp("no work folder: " + folder.error().message);
        }
        result.folder.emplace(std::move(*folder));
        for (const auto& kind : kFrameKinds) {
            auto& paths = result.paths.emplace_back();
            for (int i = 0; i < kMostFrames; ++i) {
                const auto path =
                    result.folder->path() / (std::string(kind.name) + "-" + std::to_string(i) + kind.extension);
                const auto format = std::string_view(kind.extension) == ".jpg" ? cvii::test::FrameFormat::Jpeg
                                                                               : cvii::test::FrameFormat::Png;
                if (!cvii::test::writeFrame(path, frameText(kind, i), format)) {
                    giveUp("cannot render " + path.string());
                }
                paths.push_back(path);
            }
        }
        return result;
    }();
    return made;
}

std::vector<std::string> framePaths(std::size_t kind, int count)
{
    const auto& paths = frames().paths.at(kind);
    std::vector<std::string> chosen;
    for (int i = 0; i < count; ++i) {
        chosen.push_back(paths.at(static_cast<std::size_t>(i)).string());
    }
    return chosen;
}

// A list file for tesseract naming `paths`, one a line.
fs::path listFile(const std::vector<std::string>& paths)
{
    static int made = 0;
    const auto list = frames().folder->path() / ("list-" + std::to_string(made++) + ".txt");
    std::ofstream out(list);
    for (const auto& path : paths) {
        out << path << "\n";
    }
    return list;
}

cvii::ProcessSpec programRun(const fs::path& program, std::vector<std::string> arguments, bool oneThread = false)
{
    cvii::ProcessSpec spec;
    spec.executable = program;
    spec.arguments = std::move(arguments);
    spec.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=/nonexistent"};
    if (oneThread) {
        spec.environment->push_back("OMP_THREAD_LIMIT=1");
    }
    spec.output = {cvii::ProcessOutput::Kind::Capture, 1 << 20, -1};
    spec.error = {cvii::ProcessOutput::Kind::Null, 0, -1};
    spec.timeLimit = std::chrono::minutes(5);
    return spec;
}

struct RunTime {
    double wallMs = 0;
    double cpuMs = 0;
};

double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& time) {
        return (static_cast<double>(time.tv_sec) * 1e3) + (static_cast<double>(time.tv_usec) / 1e3);
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs one program to its end; its wall and processor time, or nullopt when it could not run or failed.
std::optional<RunTime> timedRun(const cvii::ProcessSpec& spec)
{
    const double cpuBefore = childrenCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = cvii::runProcess(spec);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!outcome || !outcome->succeeded() || outcome->output.empty()) {
        return std::nullopt;
    }
    return RunTime{std::chrono::duration<double, std::milli>(elapsed).count(), childrenCpuMs() - cpuBefore};
}

std::string coresLabel()
{
    return std::to_string(tg::availableCores()) + " cores";
}

void BM_AgainstTesseract(benchmark::State& state)
{
    const fs::path tesseract = CVII_TESSERACT_PROGRAM;
    if (tesseract.empty() || !fs::exists(tesseract)) {
        state.SkipWithError("tesseract's program is not installed (package tesseract-ocr)");
        return;
    }
    const auto kind = static_cast<std::size_t>(state.range(0));
    const auto count = static_cast<int>(state.range(1));
    const std::vector<std::string> paths = framePaths(kind, count);
    const std::string input = count == 1 ? paths.front() : listFile(paths).string();
    enum Program {
        Tesseract,
        TitleGlean,
        ProgramCount
    };
    const std::array<cvii::ProcessSpec, ProgramCount> specs = {
        programRun(tesseract, {input, "stdout", "-l", "eng"}, true),
        programRun(CVII_TITLEGLEAN_BIN, paths),
    };

    std::array<RunTime, ProgramCount> totals{};
    std::size_t round = 0;
    for (auto _ : state) {
        double toolWall = 0;
        for (std::size_t step = 0; step < ProgramCount; ++step) {
            const std::size_t program = (round + step) % ProgramCount;
            const auto time = timedRun(specs.at(program));
            if (!time) {
                state.SkipWithError("a program could not run");
                return;
            }
            totals.at(program).wallMs += time->wallMs;
            totals.at(program).cpuMs += time->cpuMs;
            if (program == TitleGlean) {
                toolWall = time->wallMs;
            }
        }
        ++round;
        state.SetIterationTime(toolWall / 1000.0);
    }
    const double perFrame = static_cast<double>(state.iterations()) * count;
    state.counters["tesseract_ms"] = totals[Tesseract].wallMs / perFrame;
    state.counters["titleglean_ms"] = totals[TitleGlean].wallMs / perFrame;
    state.counters["tesseract_cpu_ms"] = totals[Tesseract].cpuMs / perFrame;
    state.counters["titleglean_cpu_ms"] = totals[TitleGlean].cpuMs / perFrame;
    state.counters["ratio"] = totals[TitleGlean].wallMs / totals[Tesseract].wallMs;
    state.counters["ratio_cpu"] = totals[TitleGlean].cpuMs / totals[Tesseract].cpuMs;
    state.SetLabel(std::string(kFrameKinds.at(kind).name) + ", " + coresLabel());
}

// The languages the hints can ask for together, as tesseract's language argument.
const std::vector<std::string> kLanguageLists = {
    "eng",
    "rus+ukr+eng",
    "jpn+chi_sim+chi_tra+eng",
    "jpn+chi_sim+chi_tra+tha+rus+ukr+kor+ara+eng",
};

std::uint64_t allocatedBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The most this process has held resident since the last reset, in bytes.
double peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
        }
    }
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_PeakMemory(benchmark::State& state)
{
    const auto& languages = kLanguageLists.at(static_cast<std::size_t>(state.range(0)));
    const auto kind = static_cast<std::size_t>(state.range(1));
    const std::vector<std::string> paths = framePaths(kind, kMostFrames);
    const text::TextRecognizer::Settings settings{.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = languages};
    double peak = 0;
    std::size_t engines = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        resetPeakResident();
        const auto reading = tg::readFrameLines(paths, settings);
        peak = std::max(peak, peakResidentBytes());
        engines = reading.engines;
        if (std::ranges::any_of(reading.frames, [](const auto& lines) { return !lines; })) {
            state.SkipWithError("a frame could not be read");
            return;
        }
    }
    state.counters["peak_mb"] = peak / kMiB;
    state.counters["engines"] = static_cast<double>(engines);
    state.SetLabel(languages + ", " + kFrameKinds.at(kind).name + ", " + coresLabel());
}

void BM_LoadLanguages(benchmark::State& state)
{
    const auto& languages = kLanguageLists.at(static_cast<std::size_t>(state.range(0)));
    // The first recognizer of a process also pays tesseract's one-time set-up (about as much again as loading
    // English); made once before timing, so that what is timed is the loading of the language data itself.
    if (!text::TextRecognizer::create({.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = languages})) {
        state.SkipWithError("the language data could not be loaded");
        return;
    }
    double engineBytes = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocatedBytes();
        auto recognizer = text::TextRecognizer::create({CVII_TESSDATA_FOLDER, languages});
        engineBytes = static_cast<double>(allocatedBytes() - before);
        if (!recognizer) {
            state.SkipWithError("the language data could not be loaded");
            return;
        }
    }
    state.counters["engine_mb"] = engineBytes / kMiB;
    state.SetLabel(languages);
}

void BM_DecodeFrame(benchmark::State& state)
{
    const auto kind = static_cast<std::size_t>(state.range(0));
    // The frames are made before timing starts, also when this is the first benchmark to run.
    const fs::path frame = frames().paths.at(kind).front();
    for (auto _ : state) {
        auto image = text::readFrameImage(frame);
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(kFrameKinds.at(kind).name);
}

void BM_Recognize(benchmark::State& state)
{
    const auto kind = static_cast<std::size_t>(state.range(0));
    const auto image = text::readFrameImage(frames().paths.at(kind).front());
    auto recognizer = text::TextRecognizer::create({CVII_TESSDATA_FOLDER, "eng"});
    if (!image || !recognizer) {
        state.SkipWithError("the frame or the recognizer could not be made");
        return;
    }
    for (auto _ : state) {
        auto lines = recognizer->recognize(*image);
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel(kFrameKinds.at(kind).name);
}

} // namespace

// 720p title cards: one, six and twenty; 1080p cards and chapter pages: one and six.
BENCHMARK(BM_AgainstTesseract)
    ->Args({0, 1})
    ->Args({0, 6})
    ->Args({0, kMostFrames})
    ->Args({1, 1})
    ->Args({1, 6})
    ->Args({2, 1})
    ->Args({2, 6})
    ->ArgNames({"kind", "frames"})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)
    ->Args({0, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({3, 3})
    ->ArgNames({"languages", "kind"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadLanguages)
    ->DenseRange(0, static_cast<int>(kLanguageLists.size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecodeFrame)->DenseRange(0, static_cast<int>(kFrameKinds.size()) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognize)
    ->DenseRange(0, static_cast<int>(kFrameKinds.size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
