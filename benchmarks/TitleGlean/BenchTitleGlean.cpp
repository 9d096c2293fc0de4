// TitleGlean against tesseract's own command-line program, frame for frame.
//
//   bench_TitleGlean [--benchmark_filter=...]
//
// AgainstTesseract/<frame>/<frames per run>: each iteration runs, one right after the other (in an order that
// rotates from one iteration to the next) so that all see the same load on a shared machine, and on the same frames:
//   "tesseract <frame> stdout -l eng"  as installed (its OpenMP teams on every core)     -> tesseract_ms
//   the same with OMP_THREAD_LIMIT=1   the like-for-like single-thread comparison        -> tesseract_1t_ms
//   "TitleGlean <frame>..."            no hints (English), as the engine runs it          -> titleglean_ms
// With ten frames per run tesseract reads them from a list file and TitleGlean takes them as ten arguments. The
// counters are milliseconds per frame, wall time and, with "_cpu", the child's processor time (user and system,
// all its threads); ratio and ratio_1t are TitleGlean's wall time over tesseract's, ratio_cpu_1t the same for
// processor time, which a busy machine disturbs less. The goal: a ratio of at most 1.2.
//
// In-process parts: LoadLanguages (the recognizer made for the languages hints can ask for, once per run; a fresh
// process pays about as much again for tesseract's own set-up), and per frame DecodeFrame (file to image) and
// Recognize (the recognizer already loaded).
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
#include <sys/resource.h>

#include "common/Files.h"
#include "common/Process.h"
#include "platform/text/FrameImage.h"
#include "platform/text/TextRecognizer.h"
#include "tests/support/text/RenderedFrame.h"

namespace {

namespace fs = std::filesystem;
namespace text = cvii::platform::text;

constexpr int kBatchFrames = 10;

const std::vector<std::string> kFrameNames = {"card-720p.png", "card-1080p.png", "page-1080p.jpg"};

// The frames, made once before the first benchmark runs, in a private folder removed at exit.
struct Frames {
    std::optional<cvii::WorkFolder> folder;
    std::vector<fs::path> paths; // by frame kind, as kFrameNames
    std::vector<fs::path> lists; // per frame kind, a list file naming that frame kBatchFrames times
};

std::vector<cvii::test::FrameText> frameTexts()
{
    return {
        {{"THE LAST HARBOR", "A Film by Mara Quist"}, 1280, 720, 44, true},
        {{"THE LAST HARBOR", "A Film by Mara Quist"}, 1920, 1080, 64, true},
        {{"Chapter Seven: Northbound", "Scene selection", "Audio: English 5.1 / Français", "Subtitles: Off"},
         1920,
         1080,
         52,
         false},
    };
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
        const auto texts = frameTexts();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto path = result.folder->path() / kFrameNames[i];
            const auto format =
                path.extension() == ".jpg" ? cvii::test::FrameFormat::Jpeg : cvii::test::FrameFormat::Png;
            if (!cvii::test::writeFrame(path, texts[i], format)) {
                giveUp("cannot render " + path.string());
            }
            result.paths.push_back(path);
            const auto list = result.folder->path() / (kFrameNames[i] + ".txt");
            std::ofstream out(list);
            for (int n = 0; n < kBatchFrames; ++n) {
                out << path.string() << "\n";
            }
            result.lists.push_back(list);
        }
        return result;
    }();
    return made;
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

void BM_AgainstTesseract(benchmark::State& state)
{
    const fs::path tesseract = CVII_TESSERACT_PROGRAM;
    if (tesseract.empty() || !fs::exists(tesseract)) {
        state.SkipWithError("tesseract's program is not installed (package tesseract-ocr)");
        return;
    }
    const auto kind = static_cast<std::size_t>(state.range(0));
    const auto framesPerRun = static_cast<int>(state.range(1));
    const std::string input = framesPerRun == 1 ? frames().paths.at(kind).string() : frames().lists.at(kind).string();
    enum Program {
        Tesseract,
        TesseractOneThread,
        TitleGlean,
        ProgramCount
    };
    const std::array<cvii::ProcessSpec, ProgramCount> specs = {
        programRun(tesseract, {input, "stdout", "-l", "eng"}),
        programRun(tesseract, {input, "stdout", "-l", "eng"}, true),
        programRun(
            CVII_TITLEGLEAN_BIN,
            std::vector<std::string>(static_cast<std::size_t>(framesPerRun), frames().paths.at(kind).string())),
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
    const double perFrame = static_cast<double>(state.iterations()) * framesPerRun;
    state.counters["tesseract_ms"] = totals[Tesseract].wallMs / perFrame;
    state.counters["tesseract_1t_ms"] = totals[TesseractOneThread].wallMs / perFrame;
    state.counters["titleglean_ms"] = totals[TitleGlean].wallMs / perFrame;
    state.counters["tesseract_cpu_ms"] = totals[Tesseract].cpuMs / perFrame;
    state.counters["tesseract_1t_cpu_ms"] = totals[TesseractOneThread].cpuMs / perFrame;
    state.counters["titleglean_cpu_ms"] = totals[TitleGlean].cpuMs / perFrame;
    state.counters["ratio"] = totals[TitleGlean].wallMs / totals[Tesseract].wallMs;
    state.counters["ratio_1t"] = totals[TitleGlean].wallMs / totals[TesseractOneThread].wallMs;
    state.counters["ratio_cpu_1t"] = totals[TitleGlean].cpuMs / totals[TesseractOneThread].cpuMs;
    state.SetLabel(kFrameNames.at(kind));
}

const std::vector<std::string> kLanguageLists = {"eng", "rus+ukr+eng", "jpn+chi_sim+chi_tra+eng"};

void BM_LoadLanguages(benchmark::State& state)
{
    const auto& languages = kLanguageLists.at(static_cast<std::size_t>(state.range(0)));
    // The first recognizer of a process also pays tesseract's one-time set-up (about as much again as loading
    // English); made once before timing, so that what is timed is the loading of the language data itself.
    if (!text::TextRecognizer::create({.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = languages})) {
        state.SkipWithError("the language data could not be loaded");
        return;
    }
    for (auto _ : state) {
        auto recognizer = text::TextRecognizer::create({CVII_TESSDATA_FOLDER, languages});
        if (!recognizer) {
            state.SkipWithError("the language data could not be loaded");
            return;
        }
    }
    state.SetLabel(languages);
}

void BM_DecodeFrame(benchmark::State& state)
{
    const auto kind = static_cast<std::size_t>(state.range(0));
    // The frames are made before timing starts, also when this is the first benchmark to run.
    const fs::path frame = frames().paths.at(kind);
    for (auto _ : state) {
        auto image = text::readFrameImage(frame);
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(kFrameNames.at(kind));
}

void BM_Recognize(benchmark::State& state)
{
    const auto kind = static_cast<std::size_t>(state.range(0));
    const auto image = text::readFrameImage(frames().paths.at(kind));
    auto recognizer = text::TextRecognizer::create({CVII_TESSDATA_FOLDER, "eng"});
    if (!image || !recognizer) {
        state.SkipWithError("the frame or the recognizer could not be made");
        return;
    }
    for (auto _ : state) {
        auto lines = recognizer->recognize(*image);
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel(kFrameNames.at(kind));
}

void againstTesseractCases(benchmark::internal::Benchmark* benchmark)
{
    for (int kind = 0; kind < static_cast<int>(kFrameNames.size()); ++kind) {
        for (const int framesPerRun : {1, kBatchFrames}) {
            benchmark->Args({kind, framesPerRun});
        }
    }
}

} // namespace

BENCHMARK(BM_AgainstTesseract)
    ->Apply(againstTesseractCases)
    ->ArgNames({"frame", "frames"})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLanguages)
    ->DenseRange(0, static_cast<int>(kLanguageLists.size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecodeFrame)->DenseRange(0, static_cast<int>(kFrameNames.size()) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognize)
    ->DenseRange(0, static_cast<int>(kFrameNames.size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
