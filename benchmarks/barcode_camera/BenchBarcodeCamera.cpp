// The camera's bar read against zbar's own command-line reader, frame for frame, on generated 1920 × 1080 PNGs.
//
//   bench_barcode_camera [--benchmark_filter=...]
//
// AgainstZbarimg/<frame>: each iteration runs, side by side on the same file,
//   "zbarimg --quiet --raw --nodbus -Sdisable -Sean13.enable -Sean8.enable -Si25.enable -Si25.min-length=14
//    -Si25.max-length=14 <file>"                                               -> zbarimg_ms (a process: start-up too)
//   decodePngFrame + PackagingBarcodeDetection::scan pass 0 in process            -> ours_ms
// and ratio = ours / zbarimg (the goal: at most 1.2).
// Pass0Frame/<frame>: a whole pass-0 frame as the frame loop runs it: the bar read, the printed digits read by the
// text recognizer (made before the timing starts, as the camera queue keeps its one), and when the bars give
// nothing the bar-pattern test (the goal: under 250 ms at the median).
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "common/Process.h"
#include "main/camera/PackagingBarcodeDetection.h"
#include "main/camera/PrintedNumberRecognition.h"
#include "platform/camera/FrameFolderCamera.h"
#include "tests/support/BarcodeImages.h"

namespace {

namespace fs = std::filesystem;
using cvii::test::GreyImage;

GreyImage rotated(const GreyImage& source, double degrees)
{
    GreyImage out = cvii::test::whitePage(source.width, source.height);
    const double angle = degrees * M_PI / 180;
    const double cx = source.width / 2.0;
    const double cy = source.height / 2.0;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::cos(angle) * (x - cx) + std::sin(angle) * (y - cy) + cx;
            const double sy = -std::sin(angle) * (x - cx) + std::cos(angle) * (y - cy) + cy;
            const int ix = static_cast<int>(sx);
            const int iy = static_cast<int>(sy);
            if (ix >= 0 && iy >= 0 && ix < source.width && iy < source.height) {
                out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                    source.pixels[static_cast<std::size_t>(iy) * source.width + ix];
            }
        }
    }
    return out;
}

fs::path writeFrame(const std::string& name, const GreyImage& image)
{
    const fs::path folder = fs::temp_directory_path() / "bench_barcode_camera";
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr);
    return file;
}

struct Frame {
    std::string name;
    fs::path file;
};

const std::vector<Frame>& frames()
{
    static const std::vector<Frame> all = [] {
        std::vector<Frame> made;
        const auto page = [] {
            return cvii::test::whitePage(1920, 1080, 235);
        };
        GreyImage clean = page();
        cvii::test::drawBars(clean, cvii::test::ean13Modules("4006381333931"), 770, 440, 4, 200);
        made.push_back({"clean", writeFrame("clean", clean)});
        GreyImage small = page();
        cvii::test::drawBars(small, cvii::test::ean13Modules("4006381333931"), 900, 500, 2, 60);
        made.push_back({"small", writeFrame("small", small)});
        made.push_back({"tilted", writeFrame("tilted", rotated(clean, 8))});
        GreyImage two = page();
        cvii::test::drawBars(two, cvii::test::ean13Modules("4006381333931"), 200, 440, 4, 200);
        cvii::test::drawBars(two, cvii::test::itf14Modules("10012345678902"), 1000, 440, 3, 200);
        made.push_back({"two-codes", writeFrame("two-codes", two)});
        made.push_back({"none", writeFrame("none", page())});
        return made;
    }();
    return all;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void AgainstZbarimg(benchmark::State& state)
{
    const Frame& frame = frames()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(frame.name);
    auto reader = cvii::platform::makeZbarBarcodeReader();
    cvii::ProcessSpec spec;
    spec.executable = CVII_ZBARIMG_PROGRAM;
    spec.arguments = {
        "--quiet",
        "--raw",
        "--nodbus",
        "-Sdisable",
        "-Sean13.enable",
        "-Sean8.enable",
        "-Si25.enable",
        "-Si25.min-length=14",
        "-Si25.max-length=14",
        frame.file.string()};
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto outcome = cvii::runProcess(spec);
        benchmark::DoNotOptimize(outcome);
        theirs += millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        auto decoded = cvii::platform::decodePngFrame(frame.file);
        auto read = cvii::camera::PackagingBarcodeDetection::scan(*reader, *decoded, 0);
        benchmark::DoNotOptimize(read);
        ours += millisecondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["zbarimg_ms"] = theirs / n;
    state.counters["ours_ms"] = ours / n;
    state.counters["ratio"] = ours / theirs;
}

void Pass0Frame(benchmark::State& state)
{
    const Frame& frame = frames()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(frame.name);
    auto reader = cvii::platform::makeZbarBarcodeReader();
    const auto decoded = cvii::platform::decodePngFrame(frame.file);
    cvii::camera::TextPrintedNumberReader digits(CVII_TESSDATA_FOLDER);
    benchmark::DoNotOptimize(digits.printedNumbers(*decoded)); // makes the recognizer
    for (auto _ : state) {
        auto read = cvii::camera::PackagingBarcodeDetection::scan(*reader, *decoded, 0);
        benchmark::DoNotOptimize(digits.printedNumbers(*decoded));
        if (!read) {
            benchmark::DoNotOptimize(cvii::camera::PackagingBarcodeDetection::acquiring(*decoded));
        }
        benchmark::DoNotOptimize(read);
    }
}

BENCHMARK(AgainstZbarimg)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Pass0Frame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
