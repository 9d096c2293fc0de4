// The camera's bar read against the same work done directly on libpng and libzbar, frame for frame, on generated
// 1920 × 1080 grey PNGs, both in this process.
//
//   bench_barcode_camera [--benchmark_filter=...]
//
// AgainstLibzbar/<frame>: each iteration does, side by side on the same file (which goes first alternates),
//   decodePngFrame, then PackagingBarcodeDetection::scan pass 0                 -> ours_decode_ms, ours_scan_ms
//   libpng's own grey read (png_image, PNG_FORMAT_GRAY), then zbar_scan_image with the reader's settings (only
//   EAN-13, EAN-8 and interleaved 2 of 5 of 14 digits, no cache) on a scanner made once, like the reader's
//                                                                                 -> zbar_decode_ms, zbar_scan_ms
// ours_ms and zbar_ms are the sums, and ratio = ours / zbar (the goal: at most 1.2). Neither side starts a process
// or loads a library in the timing.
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
#include <zbar.h>

using namespace zbar; // the C API lives in this namespace when included from C++

#include "main/camera/PackagingBarcodeDetection.h"
#include "main/camera/PrintedNumberRecognition.h"
#include "platform/camera/BarcodeReader.h"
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

// A zbar scanner with the camera's reader's settings.
class PlainZbarScanner {
public:
    PlainZbarScanner()
        : scanner_(zbar_image_scanner_create())
    {
        cvii::platform::configureZbarScanner(scanner_);
    }
    ~PlainZbarScanner() { zbar_image_scanner_destroy(scanner_); }
    PlainZbarScanner(const PlainZbarScanner&) = delete;
    PlainZbarScanner& operator=(const PlainZbarScanner&) = delete;

    // The number of symbols found, with the payloads read as the reader reads them.
    int scan(std::vector<png_byte>& pixels, unsigned width, unsigned height)
    {
        zbar_image_t* image = zbar_image_create();
        zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        zbar_image_set_size(image, width, height);
        zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
        const int found = zbar_scan_image(scanner_, image);
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol != nullptr;
             symbol = zbar_symbol_next(symbol)) {
            benchmark::DoNotOptimize(std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol)));
        }
        zbar_image_destroy(image);
        return found;
    }

private:
    zbar_image_scanner_t* scanner_;
};

// libpng's own read of the file to 8-bit grey; empty when it cannot be read.
std::vector<png_byte> plainGreyRead(const fs::path& file, png_image& image)
{
    image = png_image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        return {};
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return pixels;
}

struct SideTimes {
    double decode = 0;
    double scan = 0;
};

void AgainstLibzbar(benchmark::State& state)
{
    const Frame& frame = frames()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(frame.name);
    auto reader = cvii::platform::makeZbarBarcodeReader();
    PlainZbarScanner plain;
    SideTimes ours;
    SideTimes theirs;
    const auto runOurs = [&] {
        auto start = std::chrono::steady_clock::now();
        auto decoded = cvii::platform::decodePngFrame(frame.file);
        ours.decode += millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        auto read = cvii::camera::PackagingBarcodeDetection::scan(*reader, *decoded, 0);
        benchmark::DoNotOptimize(read);
        ours.scan += millisecondsSince(start);
    };
    const auto runTheirs = [&] {
        auto start = std::chrono::steady_clock::now();
        png_image image;
        auto pixels = plainGreyRead(frame.file, image);
        theirs.decode += millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plain.scan(pixels, image.width, image.height));
        theirs.scan += millisecondsSince(start);
    };
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_decode_ms"] = ours.decode / n;
    state.counters["ours_scan_ms"] = ours.scan / n;
    state.counters["zbar_decode_ms"] = theirs.decode / n;
    state.counters["zbar_scan_ms"] = theirs.scan / n;
    state.counters["ours_ms"] = (ours.decode + ours.scan) / n;
    state.counters["zbar_ms"] = (theirs.decode + theirs.scan) / n;
    state.counters["ratio"] = (ours.decode + ours.scan) / (theirs.decode + theirs.scan);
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

BENCHMARK(AgainstLibzbar)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Pass0Frame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
