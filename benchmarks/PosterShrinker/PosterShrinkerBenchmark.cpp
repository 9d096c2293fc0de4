// Thumbnail of a 6000 x 9000 poster JPEG at size 720 (longest side 1080, quality 86), made three ways, each as a
// child process so that start-up, decoding, scaling and writing all count:
//   - PosterShrinker itself;
//   - vipsthumbnail, the same library's own command-line tool (PosterShrinker must not fall behind it);
//   - ImageMagick's convert -thumbnail (PosterShrinker must be at least three times faster).
// Two sources, generated once with libvips as gradients with Gaussian noise so that they compress like
// photographs rather than like flat colour: "photo" (noise sigma 4, about 11 MB at quality 90) and "grainy"
// (sigma 12, about 22 MB, a worst case: decoding time grows with the compressed size).
//
// Reported: wall time per run (manual time), the child's CPU time per run ("child_cpu_ms", user and system, all
// threads together) and its peak resident set ("peak_rss_MiB", the largest seen over the runs). A spawned child's
// peak starts from its parent's, so this process stays small: it makes the sources in a child of its own, and
// "floor_MiB" shows its peak, below which no child's peak can read.
//
//   cmake --build <build> --target bench_PosterShrinker && <build>/bin/bench_PosterShrinker
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include "benchmarks/PosterShrinker/ChildRuns.h"
#include "common/Files.h"

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;

constexpr int kSourceWidth = 6000;
constexpr int kSourceHeight = 9000;
constexpr std::string_view kMakeSource = "--make-source";

struct SourceKind {
    const char* name;
    const char* sigma;
};
constexpr auto kSources = std::to_array<SourceKind>({{"photo", "4"}, {"grainy", "12"}});

// Writes a source image to `path`; false when libvips cannot.
bool makeSource(const char* path, double sigma)
{
    if (VIPS_INIT("bench_PosterShrinker") != 0) {
        return false;
    }
    // Red and green follow x and y, blue sits at the middle; noise on all three.
    VipsImage* xyz = nullptr;
    VipsImage* gradient = nullptr;
    VipsImage* threeBands = nullptr;
    VipsImage* noise = nullptr;
    VipsImage* sum = nullptr;
    VipsImage* pixels = nullptr;
    double scale[] = {255.0 / kSourceWidth, 255.0 / kSourceHeight};
    double offset[] = {0.0, 0.0};
    const bool ok = vips_xyz(&xyz, kSourceWidth, kSourceHeight, nullptr) == 0 &&
        vips_linear(xyz, &gradient, scale, offset, 2, nullptr) == 0 &&
        vips_bandjoin_const1(gradient, &threeBands, 128.0, nullptr) == 0 &&
        vips_gaussnoise(&noise, kSourceWidth, kSourceHeight, "sigma", sigma, "mean", 0.0, nullptr) == 0 &&
        vips_add(threeBands, noise, &sum, nullptr) == 0 && vips_cast_uchar(sum, &pixels, nullptr) == 0 &&
        vips_image_write_to_file(pixels, (std::string(path) + "[Q=90]").c_str(), nullptr) == 0;
    for (VipsImage* image : {xyz, gradient, threeBands, noise, sum, pixels}) {
        if (image != nullptr) {
            g_object_unref(image);
        }
    }
    return ok;
}

struct ChildRun {
    bool succeeded = false;
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the child
    long peakKiB = 0;
};

// Runs `argv` with its standard streams on /dev/null; wall time from spawn to reaping.
ChildRun runChild(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers = cvii::bench::argumentPointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    const cvii::bench::Reaped reaped = cvii::bench::reap(pid);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.succeeded = WIFEXITED(reaped.status) && WEXITSTATUS(reaped.status) == 0;
    run.peakKiB = reaped.usage.ru_maxrss;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(reaped.usage.ru_utime) + seconds(reaped.usage.ru_stime);
    return run;
}

struct Workspace {
    std::optional<cvii::WorkFolder> folder;
    std::array<fs::path, kSources.size()> sources;
    fs::path output;
};

// The work folder with the sources in it, made once; no folder when that failed.
const Workspace& workspace()
{
    static const Workspace made = [] {
        Workspace w;
        auto folder = cvii::WorkFolder::create(fs::temp_directory_path(), "cvii-bench-poster-");
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        if (!folder || error) {
            return w;
        }
        w.output = folder->path() / "thumbnail.jpg";
        for (std::size_t i = 0; i < kSources.size(); ++i) {
            w.sources[i] = folder->path() / (std::string(kSources[i].name) + ".jpg");
            if (!runChild({self.string(), std::string(kMakeSource), w.sources[i].string(), kSources[i].sigma})
                     .succeeded) {
                return w;
            }
        }
        w.folder = std::move(*folder);
        return w;
    }();
    return made;
}

double ownPeakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the command that `command` makes from a source and the output path, once per iteration.
template <class Command>
void measure(benchmark::State& state, Command command)
{
    const Workspace& w = workspace();
    if (!w.folder) {
        state.SkipWithError("the source images could not be made");
        return;
    }
    const auto index = static_cast<std::size_t>(state.range(0));
    state.SetLabel(kSources[index].name);
    const std::vector<std::string> argv = command(w.sources[index].string(), w.output.string());
    long peakKiB = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        fs::remove(w.output);
        const ChildRun run = runChild(argv);
        if (!run.succeeded || !fs::exists(w.output)) {
            state.SkipWithError(("failed: " + argv[0]).c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
        cpuSeconds += run.cpuSeconds;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["floor_MiB"] = ownPeakMiB();
    state.counters["child_cpu_ms"] = 1000.0 * cpuSeconds / static_cast<double>(state.iterations());
}

void posterShrinker(benchmark::State& state)
{
    measure(state, [](const std::string& source, const std::string& output) {
        return std::vector<std::string>{CVII_POSTERSHRINKER_BIN, source, output, "720"};
    });
}

void vipsthumbnail(benchmark::State& state)
{
    measure(state, [](const std::string& source, const std::string& output) {
        return std::vector<std::string>{
            "/usr/bin/vipsthumbnail", source, "--size", "1080", "-o", output + "[Q=86,strip]"};
    });
}

void imageMagickConvert(benchmark::State& state)
{
    measure(state, [](const std::string& source, const std::string& output) {
        return std::vector<std::string>{
            "/usr/bin/convert", source, "-auto-orient", "-thumbnail", "1080x1080>", "-quality", "86", output};
    });
}

} // namespace

BENCHMARK(posterShrinker)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(vipsthumbnail)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(imageMagickConvert)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    if (argc == 4 && argv[1] == kMakeSource) {
        return makeSource(argv[2], std::strtod(argv[3], nullptr)) ? 0 : 1;
    }
    return cvii::bench::runBenchmarks(argc, argv);
}
