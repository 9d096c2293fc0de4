// Peak memory of PosterShrinker on interlaced sources at the decoding budget (common/PictureBudget.h): for each
// kind, the largest square picture the budget lets through, filled with Gaussian noise so that it compresses like
// a photograph, thumbnailed at sizes 168, 720 and 3840. Every figure must stay under 300 MiB.
//
// Kinds: progressive JPEG in RGB without chroma subsampling, in CMYK and in grey; Adam7 PNG in 8-bit and 16-bit
// RGBA. The pictures are made in a child of this program, and the tool runs in children made by fork, so that
// neither starts from this process's own peak ("floor_MiB" shows it).
//
//   cmake --build <build> --target bench_PosterShrinker_budget && <build>/bin/bench_PosterShrinker_budget
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include "benchmarks/PosterShrinker/ChildRuns.h"
#include "common/Files.h"
#include "common/PictureBudget.h"

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMakeSource = "--make-source";

struct Kind {
    const char* name;
    const char* suffix; // with the save options
    int bands;
    int bytesPerSample;
};
constexpr auto kKinds = std::to_array<Kind>({
    {"jpeg-rgb-444", ".jpg[interlace,subsample_mode=off,Q=90]", 3, 1},
    {"jpeg-cmyk", ".jpg[interlace,Q=90]", 4, 1},
    {"jpeg-grey", ".jpg[interlace,Q=90]", 1, 1},
    {"png-rgba-8", ".png[interlace,compression=1]", 4, 1},
    {"png-rgba-16", ".png[interlace,compression=1]", 4, 2},
});
constexpr auto kSizes = std::to_array<const char*>({"168", "720", "3840"});

// The largest square side of that kind within the budget.
int sideAtBudget(const Kind& kind)
{
    auto side = static_cast<int>(std::sqrt(
        static_cast<double>(cvii::kWholeDecodeBudget) /
        static_cast<double>(cvii::wholeDecodeCost(1, 1, kind.bands, kind.bytesPerSample))));
    while (!cvii::fitsDecodeBudget(side, side, kind.bands, kind.bytesPerSample, true)) {
        --side;
    }
    return side;
}

// Writes a noise picture of `kind` to `path` (with save options); false when libvips cannot.
bool makeSource(const std::string& path, const Kind& kind)
{
    if (VIPS_INIT("bench_PosterShrinker_budget") != 0) {
        return false;
    }
    const int side = sideAtBudget(kind);
    VipsImage* noise = nullptr;
    VipsImage* bands = nullptr;
    VipsImage* pixels = nullptr;
    bool ok = vips_gaussnoise(&noise, side, side, "sigma", 30.0, "mean", 128.0, nullptr) == 0;
    std::array<VipsImage*, 4> copies = {noise, noise, noise, noise};
    ok = ok && vips_bandjoin(copies.data(), &bands, kind.bands, nullptr) == 0;
    if (ok && kind.bytesPerSample == 2) {
        VipsImage* wide = nullptr;
        ok = vips_linear1(bands, &wide, 256.0, 0.0, nullptr) == 0 && vips_cast_ushort(wide, &pixels, nullptr) == 0;
        if (wide != nullptr) {
            g_object_unref(wide);
        }
    } else if (ok) {
        ok = vips_cast_uchar(bands, &pixels, nullptr) == 0;
    }
    if (ok) {
        const VipsInterpretation interpretation = kind.bands == 1                ? VIPS_INTERPRETATION_B_W
            : kind.bands == 4 && std::string_view(kind.name).starts_with("jpeg") ? VIPS_INTERPRETATION_CMYK
            : kind.bytesPerSample == 2                                           ? VIPS_INTERPRETATION_RGB16
                                                                                 : VIPS_INTERPRETATION_sRGB;
        VipsImage* typed = nullptr;
        ok = vips_copy(pixels, &typed, "interpretation", interpretation, nullptr) == 0 &&
            vips_image_write_to_file(typed, path.c_str(), nullptr) == 0;
        if (typed != nullptr) {
            g_object_unref(typed);
        }
    }
    for (VipsImage* image : {noise, bands, pixels}) {
        if (image != nullptr) {
            g_object_unref(image);
        }
    }
    return ok;
}

struct ChildRun {
    int status = -1;
    long peakKiB = 0;
};

// Runs `argv` in a child made by fork, its standard streams on /dev/null.
ChildRun runChild(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers = cvii::bench::argumentPointers(argv);
    ChildRun run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(pointers[0], pointers.data(), environ);
        ::_exit(127);
    }
    const cvii::bench::Reaped reaped = cvii::bench::reap(pid);
    run.status = WIFEXITED(reaped.status) ? WEXITSTATUS(reaped.status) : 128 + WTERMSIG(reaped.status);
    run.peakKiB = reaped.usage.ru_maxrss;
    return run;
}

struct Workspace {
    std::optional<cvii::WorkFolder> folder;
    std::array<fs::path, kKinds.size()> sources;
};

const Workspace& workspace()
{
    static const Workspace made = [] {
        Workspace w;
        auto folder = cvii::WorkFolder::create(fs::temp_directory_path(), "cvii-bench-budget-");
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        if (!folder || error) {
            return w;
        }
        for (std::size_t i = 0; i < kKinds.size(); ++i) {
            const std::string suffix = kKinds[i].suffix;
            const fs::path file = folder->path() / (kKinds[i].name + suffix.substr(0, suffix.find('[')));
            if (runChild({self.string(),
                          std::string(kMakeSource),
                          file.string() + suffix.substr(suffix.find('[')),
                          std::to_string(i)})
                    .status != 0) {
                return w;
            }
            w.sources[i] = file;
        }
        w.folder = std::move(*folder);
        return w;
    }();
    return made;
}

void peakAtBudget(benchmark::State& state)
{
    const Workspace& w = workspace();
    if (!w.folder) {
        state.SkipWithError("the source pictures could not be made");
        return;
    }
    const auto kind = static_cast<std::size_t>(state.range(0));
    const char* size = kSizes[static_cast<std::size_t>(state.range(1))];
    const int side = sideAtBudget(kKinds[kind]);
    state.SetLabel(
        std::string(kKinds[kind].name) + " " + std::to_string(side) + "x" + std::to_string(side) + " to " + size);
    const fs::path output = w.folder->path() / "thumbnail.jpg";
    long peakKiB = 0;
    for (auto _ : state) {
        const ChildRun run = runChild({CVII_POSTERSHRINKER_BIN, w.sources[kind].string(), output.string(), size});
        if (run.status != 0) {
            state.SkipWithError("PosterShrinker failed");
            return;
        }
        peakKiB = std::max(peakKiB, run.peakKiB);
    }
    rusage own{};
    ::getrusage(RUSAGE_SELF, &own);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["floor_MiB"] = static_cast<double>(own.ru_maxrss) / 1024.0;
}

} // namespace

BENCHMARK(peakAtBudget)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(kKinds.size()) - 1, 1), {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 4 && argv[1] == kMakeSource) {
        const auto kind = static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10));
        return kind < kKinds.size() && makeSource(argv[2], kKinds[kind]) ? 0 : 1;
    }
    return cvii::bench::runBenchmarks(argc, argv);
}
