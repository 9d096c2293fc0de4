// Drawing one 512 x 512 folder icon, the work of every folder run and preview. Goal: well under 100 ms per icon.
//
//   - BM_MakeIcon/<design>: make() in this process for each design with the badge "7.1" (font caches warm after
//     the first iteration, as in a run that measures the badge twice before drawing it);
//   - BM_MakeLogoIcon: the projector with the ATMOS logo from the assets folder beside the program;
//   - BM_PreviewRun: the built program writing a preview PNG, as a child process, so that start-up, font
//     loading and PNG encoding count too.
//
//   cmake --build <build> --target bench_folder_livery && <build>/bin/bench_folder_livery
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/folder_livery/Icon.h"

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;
namespace livery = cvii::folder_livery;

constexpr auto kDesigns = std::to_array<std::string_view>({"projector", "folder", "clapper", "reel"});

fs::path assetsFolder()
{
    return fs::path(CVII_FOLDER_LIVERY_BIN).parent_path() / "appearance-assets";
}

void BM_MakeIcon(benchmark::State& state)
{
    livery::AppearanceSettings settings;
    settings.design = std::string(kDesigns[static_cast<std::size_t>(state.range(0))]);
    settings.colors = livery::originalColors();
    state.SetLabel(settings.design);
    for (auto _ : state) {
        livery::SurfacePtr icon = livery::make(settings.colors[6], "7.1", settings, assetsFolder());
        benchmark::DoNotOptimize(icon.get());
    }
}

void BM_MakeLogoIcon(benchmark::State& state)
{
    livery::AppearanceSettings settings;
    settings.colors = livery::originalColors();
    for (auto _ : state) {
        livery::SurfacePtr icon = livery::make(settings.colors[7], "ATMOS", settings, assetsFolder());
        benchmark::DoNotOptimize(icon.get());
    }
}

void BM_PreviewRun(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("bench-folder-livery-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path request = folder / "request.json";
    std::ofstream(request) << R"({"video_tier": 5, "badge": "5.1"})";
    const std::string program = CVII_FOLDER_LIVERY_BIN;
    const std::string output = (folder / "preview.png").string();
    const std::string requestPath = request.string();
    const std::string previewOption = "--preview";
    for (auto _ : state) {
        std::array<char*, 5> argv = {
            const_cast<char*>(program.c_str()),
            const_cast<char*>(requestPath.c_str()),
            const_cast<char*>(previewOption.c_str()),
            const_cast<char*>(output.c_str()),
            nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("the program could not be started");
            break;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the preview run failed");
            break;
        }
    }
    fs::remove_all(folder);
}

} // namespace

BENCHMARK(BM_MakeIcon)->DenseRange(0, static_cast<int>(kDesigns.size()) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeLogoIcon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewRun)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    livery::releaseDrawingCaches();
    return 0;
}
