/*
 * Looks for barcode evidence by three separate routes. scan prepares the image of a pass, hands it
 * to the reader and reduces the observations to one agreed code, with its bounds mapped back to
 * the whole frame. acquiring stretches the guide region into a small raster and tests it for
 * alternating bars without decoding them. printedNumbersFromLines collects candidates from
 * recognised text instead of pixels. Nothing is kept between calls, so the caller supplies the
 * pass number, and the image and the mapping of its bounds must use the same one.
 */
#include "main/camera/PackagingBarcodeDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "main/camera/PrintedBarcode.h"

namespace cvii::camera {

namespace {

// Maps a running pass count to 0, 1 or 2. The remainder takes the sign of the dividend in C++, so
// -1 % 3 is -1 and becomes 2 here.
int passOf(int pass)
{
    const int m = pass % 3;
    return m < 0 ? m + 3 : m;
}

} // namespace

PixelRect PackagingBarcodeDetection::crop(const GreyFrame& frame, int pass)
{
    const PixelRect extent = platform::extentOf(frame);
    const int m = passOf(pass);
    if (m == 0) {
        return extent;
    }
    // A 1920 × 1080 frame with its origin at 0 gives pass 1 about 1344 × 594 pixels from (288,
    // 243), and pass 2 about 864 × 594 from (528, 243).
    const double widthFactor = m == 1 ? 0.7 : 0.45;
    const double width = extent.width * widthFactor;
    const double height = extent.height * 0.55;
    const double centreX = extent.x + extent.width / 2;
    const double centreY = extent.y + extent.height / 2;
    const PixelRect centred{centreX - width / 2, centreY - height / 2, width, height};
    return platform::intersection(platform::integralRect(centred), extent);
}

GreyFrame PackagingBarcodeDetection::image(const GreyFrame& frame, int pass)
{
    if (passOf(pass) == 0) {
        return frame;
    }
    GreyFrame out = platform::cropFrame(frame, crop(frame, pass));
    for (std::uint8_t& pixel : out.pixels) {
        // Pushes values away from the middle: 100 becomes 86.25 and is stored as 86, while 30
        // becomes -18.75 and is clamped to 0, since a byte cannot hold it.
        const double raised = (pixel - 127.5) * 1.5 + 127.5;
        pixel = static_cast<std::uint8_t>(std::lround(std::clamp(raised, 0.0, 255.0)));
    }
    return out;
}

NormalizedRect PackagingBarcodeDetection::fullFrameRect(const NormalizedRect& r, const GreyFrame& original, int pass)
{
    if (passOf(pass) == 0) {
        return r;
    }
    // The crop is computed again from the original frame, so both must match the image that was
    // read. In a frame 1000 pixels wide, pass 1 starts at 150 and is 700 wide: x 0.1 becomes (150
    // + 70) / 1000 = 0.22, and width 0.2 becomes 0.14.
    const PixelRect c = crop(original, pass);
    const PixelRect e = platform::extentOf(original);
    return {
        (c.x - e.x + r.x * c.width) / e.width,
        (c.y - e.y + r.y * c.height) / e.height,
        r.width * c.width / e.width,
        r.height * c.height / e.height};
}

std::optional<ScanResult> PackagingBarcodeDetection::scanObservations(
    const std::vector<BarcodeObservation>& observations, const GreyFrame& original, int pass)
{
    // Pointers into the caller's list, used only during this call. This list counts the barcodes,
    // while the set counts the distinct codes they carry.
    std::vector<const BarcodeObservation*> kept;
    std::set<std::string> codes;
    for (const BarcodeObservation& observation : observations) {
        if (observation.payload && validCode(*observation.payload)) {
            kept.push_back(&observation);
            codes.insert(*observation.payload);
        }
    }
    // No valid payload and two different codes both end here, as neither names a single code.
    if (codes.size() != 1) {
        return std::nullopt;
    }
    ScanResult result{*codes.begin(), std::nullopt};
    // Two barcodes with the same payload agree on the code but not on a position, so the bounds
    // stay unset.
    if (kept.size() == 1) {
        result.bounds = fullFrameRect(kept.front()->bounds, original, pass);
    }
    return result;
}

std::optional<ScanResult> PackagingBarcodeDetection::scan(BarcodeReader& reader, const GreyFrame& frame, int pass)
{
    auto observations = reader.read(image(frame, pass));
    if (!observations) {
        return std::nullopt;
    }
    return scanObservations(*observations, frame, pass);
}

std::optional<std::string> PackagingBarcodeDetection::detect(BarcodeReader& reader, const GreyFrame& frame, int pass)
{
    auto result = scan(reader, frame, pass);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result->code);
}

bool PackagingBarcodeDetection::hasBarPattern(std::span<const std::uint8_t> raster, int width, int height)
{
    // The size test keeps the indexing below inside the raster, and the minimum height keeps step
    // at 1 or more, so the row loop advances.
    if (width < 32 || height < 16 || raster.size() != static_cast<std::size_t>(width) * height) {
        return false;
    }
    const auto pixel = [&](int row, int column) {
        return static_cast<int>(raster[static_cast<std::size_t>(row) * width + column]);
    };
    std::vector<std::uint8_t> sorted(static_cast<std::size_t>(width));
    int countingRows = 0;
    const int step = height / 12;
    // Samples the middle third. With 160 rows the step is 13 and rows 53, 66, 79, 92 and 105 are
    // tested; the row below each, needed for the vertical sum, still exists.
    for (int row = height / 3; row < (2 * height) / 3; row += step) {
        const auto begin = raster.begin() + static_cast<std::ptrdiff_t>(row) * width;
        std::copy(begin, begin + width, sorted.begin());
        std::sort(sorted.begin(), sorted.end());
        // Taking values a tenth in from each end of the sorted row keeps a few glints or specks
        // from setting the contrast.
        const int lo = sorted[static_cast<std::size_t>(width / 10)];
        const int hi = sorted[static_cast<std::size_t>((9 * width) / 10)];
        const int d = hi - lo;
        if (d < 28) {
            continue;
        }
        // Two thresholds keep noise around the middle from counting as edges. With lo 40 and hi
        // 140, a dark run ends only above 100 and a light run only below 80.
        const int low = lo + (4 * d) / 10;
        const int high = lo + (6 * d) / 10;
        const int mid = (lo + hi) / 2;
        bool dark = pixel(row, 0) < mid;
        int transitions = 0;
        long horizontal = 0;
        long vertical = 0;
        for (int i = 0; i + 1 < width; ++i) {
            const int p = pixel(row, i + 1);
            horizontal += std::abs(p - pixel(row, i));
            vertical += std::abs(pixel(row + 1, i + 1) - p);
            if (dark && p > high) {
                dark = false;
                ++transitions;
            } else if (!dark && p < low) {
                dark = true;
                ++transitions;
            }
        }
        // Upright bars change strongly along a row and little towards the next one. The horizontal
        // sum must also exceed the width, an average change of about one grey level per column.
        if (transitions >= 18 && transitions <= 110 && horizontal > std::max(2 * vertical, static_cast<long>(width))) {
            ++countingRows;
        }
    }
    return countingRows >= 2;
}

std::vector<std::uint8_t> PackagingBarcodeDetection::guideRaster(const GreyFrame& frame, const NormalizedRect& region)
{
    constexpr int kWidth = 640;
    constexpr int kHeight = 160;
    // An empty frame or region returns this black raster, whose zero contrast makes hasBarPattern
    // answer false.
    std::vector<std::uint8_t> raster(static_cast<std::size_t>(kWidth) * kHeight, 0);
    if (frame.empty()) {
        return raster;
    }
    const PixelRect e = platform::extentOf(frame);
    const PixelRect wanted{
        e.x + region.x * e.width, e.y + region.y * e.height, e.width * region.width, e.height * region.height};
    // A region reaching past the frame keeps only its inside part, which is then stretched over
    // the full raster.
    const PixelRect source = platform::intersection(platform::integralRect(wanted), e);
    if (source.isEmpty()) {
        return raster;
    }
    const GreyFrame part = platform::cropFrame(frame, source);
    // Stretched with linear sampling between pixel centres, edges clamped.
    const double scaleX = static_cast<double>(part.width) / kWidth;
    const double scaleY = static_cast<double>(part.height) / kHeight;
    for (int y = 0; y < kHeight; ++y) {
        const double sy = std::clamp((y + 0.5) * scaleY - 0.5, 0.0, part.height - 1.0);
        const int y0 = static_cast<int>(sy);
        const int y1 = std::min(y0 + 1, part.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < kWidth; ++x) {
            // With 320 source columns scaleX is 0.5: output column 3 samples at 1.25, so it takes
            // three quarters of column 1 and one quarter of column 2. Column 0 would fall at -0.25
            // and is clamped to 0.
            const double sx = std::clamp((x + 0.5) * scaleX - 0.5, 0.0, part.width - 1.0);
            const int x0 = static_cast<int>(sx);
            const int x1 = std::min(x0 + 1, part.width - 1);
            const double fx = sx - x0;
            const double top = part.at(x0, y0) * (1 - fx) + part.at(x1, y0) * fx;
            const double bottom = part.at(x0, y1) * (1 - fx) + part.at(x1, y1) * fx;
            raster[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
        }
    }
    return raster;
}

bool PackagingBarcodeDetection::acquiring(const GreyFrame& frame, const NormalizedRect& region)
{
    // These sizes must stay equal to kWidth and kHeight in guideRaster, or the raster is rejected
    // or read with the wrong row length.
    return hasBarPattern(guideRaster(frame, region), 640, 160);
}

std::set<std::string> PackagingBarcodeDetection::printedNumbersFromLines(const std::vector<RecognizedLine>& lines)
{
    std::vector<const RecognizedLine*> kept;
    for (const RecognizedLine& line : lines) {
        if (line.confidence >= 0.9F) {
            kept.push_back(&line);
        }
    }
    std::set<std::string> result;
    for (const RecognizedLine* line : kept) {
        result.merge(PrintedBarcode::candidates(line->text));
    }
    const auto centreY = [](const RecognizedLine* line) {
        return line->box.y + line->box.height / 2;
    };
    // Each line gathers its own row, because nearness does not carry over: A may be near B and B
    // near C while A and C are apart. Candidates found more than once collapse in the set.
    for (const RecognizedLine* line : kept) {
        std::vector<const RecognizedLine*> row;
        for (const RecognizedLine* other : kept) {
            // The tolerance follows the taller box: heights 0.04 and 0.02 share a row when their
            // centres are less than 0.022 apart.
            if (std::abs(centreY(other) - centreY(line)) < 0.55 * std::max(line->box.height, other->box.height)) {
                row.push_back(other);
            }
        }
        std::stable_sort(row.begin(), row.end(), [](const RecognizedLine* a, const RecognizedLine* b) {
            return a->box.x < b->box.x;
        });
        std::string joined;
        for (std::size_t i = 0; i < row.size(); ++i) {
            joined += i == 0 ? "" : " ";
            joined += row[i]->text;
        }
        result.merge(PrintedBarcode::candidates(joined));
    }
    return result;
}

} // namespace cvii::camera
