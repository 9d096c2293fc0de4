#include <algorithm>
#include <utility>

#include <zbar.h>

using namespace zbar; // the C API lives in this namespace when included from C++

#include "common/SharedLibrary.h"
#include "platform/camera/BarcodeReader.h"
#include "platform/camera/internal/ZbarLibrary.h"

namespace cvii::platform {

namespace {

// zbar is opened when the first reader is made, not when the program starts: most runs never use the camera.
constexpr const char* kZbarLibrary = "libzbar.so.0";

// Every zbar function the reader calls; nothing else links zbar.
#define CVII_ZBAR_FUNCTIONS(X)                                                                                         \
    X(zbar_image_create)                                                                                               \
    X(zbar_image_destroy)                                                                                              \
    X(zbar_image_first_symbol)                                                                                         \
    X(zbar_image_scanner_create)                                                                                       \
    X(zbar_image_scanner_destroy)                                                                                      \
    X(zbar_image_scanner_enable_cache)                                                                                 \
    X(zbar_image_scanner_set_config)                                                                                   \
    X(zbar_image_set_data)                                                                                             \
    X(zbar_image_set_format)                                                                                           \
    X(zbar_image_set_size)                                                                                             \
    X(zbar_scan_image)                                                                                                 \
    X(zbar_symbol_get_data)                                                                                            \
    X(zbar_symbol_get_data_length)                                                                                     \
    X(zbar_symbol_get_loc_size)                                                                                        \
    X(zbar_symbol_get_loc_x)                                                                                           \
    X(zbar_symbol_get_loc_y)                                                                                           \
    X(zbar_symbol_get_type)                                                                                            \
    X(zbar_symbol_next)

struct ZbarApi {
// The argument is a function's name, used as a name: parentheses would not compile.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define CVII_ZBAR_MEMBER(name) decltype(&::zbar::name) name = nullptr;
    CVII_ZBAR_FUNCTIONS(CVII_ZBAR_MEMBER)
#undef CVII_ZBAR_MEMBER
};

Error barcodeError(std::string message)
{
    return Error{"Barcode", 1, std::move(message)};
}

Result<ZbarApi> loadZbar(const std::string& soname)
{
    return SharedLibrary::loadTable<ZbarApi>(soname, [](const SharedLibrary& library, ZbarApi& api, Status& complete) {
#define CVII_ZBAR_RESOLVE(name) library.resolve(#name, api.name, complete);
        CVII_ZBAR_FUNCTIONS(CVII_ZBAR_RESOLVE)
#undef CVII_ZBAR_RESOLVE
    });
}

// Loaded once for the process, on first use from any thread; later calls give the first call's outcome.
const Result<ZbarApi>& zbarLibrary()
{
    static const Result<ZbarApi> once = loadZbar(kZbarLibrary);
    return once;
}

// Only EAN-13, EAN-8 and interleaved 2 of 5 of 14 digits, no result cache.
void configureScanner(const ZbarApi& zbar, zbar_image_scanner_t* scanner)
{
    // Everything off, then EAN-13, EAN-8 and interleaved 2 of 5 of exactly 14 digits on; UPC and ISBN off by name
    // too, so UPC-A bars come back in their EAN-13 form.
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_EAN13, ZBAR_CFG_ENABLE, 1);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_EAN8, ZBAR_CFG_ENABLE, 1);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_I25, ZBAR_CFG_ENABLE, 1);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_I25, ZBAR_CFG_MIN_LEN, 14);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_I25, ZBAR_CFG_MAX_LEN, 14);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_UPCA, ZBAR_CFG_ENABLE, 0);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_UPCE, ZBAR_CFG_ENABLE, 0);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_ISBN10, ZBAR_CFG_ENABLE, 0);
    zbar.zbar_image_scanner_set_config(scanner, ZBAR_ISBN13, ZBAR_CFG_ENABLE, 0);
    zbar.zbar_image_scanner_enable_cache(scanner, 0);
}

class ZbarBarcodeReader final : public BarcodeReader {
public:
    explicit ZbarBarcodeReader(const ZbarApi& zbar)
        : zbar_(zbar)
        , scanner_(zbar.zbar_image_scanner_create())
    {
        configureScanner(zbar_, scanner_);
    }
    ~ZbarBarcodeReader() override { zbar_.zbar_image_scanner_destroy(scanner_); }
    ZbarBarcodeReader(const ZbarBarcodeReader&) = delete;
    ZbarBarcodeReader& operator=(const ZbarBarcodeReader&) = delete;

    Result<std::vector<BarcodeObservation>> read(const GreyFrame& image) override
    {
        if (image.empty()) {
            return barcodeError("The image is empty or its size does not match its pixels.");
        }
        zbar_image_t* zimage = zbar_.zbar_image_create();
        zbar_.zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
        zbar_.zbar_image_set_size(zimage, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
        // zbar only reads the bytes; no cleanup handler, the frame owns them.
        zbar_.zbar_image_set_data(zimage, image.pixels.data(), image.pixels.size(), nullptr);
        const int found = zbar_.zbar_scan_image(scanner_, zimage);
        if (found < 0) {
            zbar_.zbar_image_destroy(zimage);
            return barcodeError("The barcode detector could not process the image.");
        }
        std::vector<BarcodeObservation> observations;
        // Within one code zbar's points lie on neighbouring scan lines; a gap of several lines means a second place.
        const int rowGap = std::max(8, image.height / 50);
        for (const zbar_symbol_t* symbol = zbar_.zbar_image_first_symbol(zimage); symbol != nullptr;
             symbol = zbar_.zbar_symbol_next(symbol)) {
            const char* data = zbar_.zbar_symbol_get_data(symbol);
            std::optional<std::string> payload;
            if (data != nullptr) {
                payload = std::string(data, zbar_.zbar_symbol_get_data_length(symbol));
            }
            std::vector<LocationPoint> points;
            const unsigned count = zbar_.zbar_symbol_get_loc_size(symbol);
            points.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                points.push_back({zbar_.zbar_symbol_get_loc_x(symbol, i), zbar_.zbar_symbol_get_loc_y(symbol, i)});
            }
            // EAN codes are decoded half by half; interleaved 2 of 5 in one stretch.
            const bool halves = zbar_.zbar_symbol_get_type(symbol) != ZBAR_I25;
            const auto groups = separatePointGroups(points, rowGap, halves);
            if (groups.empty()) {
                observations.push_back({payload, NormalizedRect{}});
                continue;
            }
            for (const PointBox& box : groups) {
                observations.push_back(
                    {payload,
                     normalizedFromTopDown(box.left, box.top, box.right, box.bottom, image.width, image.height)});
            }
        }
        zbar_.zbar_image_destroy(zimage);
        return observations;
    }

private:
    ZbarApi zbar_;
    zbar_image_scanner_t* scanner_;
};

// Stands where zbar could not be loaded: every read fails with the reason.
class MissingBarcodeReader final : public BarcodeReader {
public:
    explicit MissingBarcodeReader(std::string reason)
        : reason_(std::move(reason))
    {
    }

    Result<std::vector<BarcodeObservation>> read(const GreyFrame& /*image*/) override
    {
        return barcodeError("The barcode detector is not available: " + reason_);
    }

private:
    std::string reason_;
};

struct Stretch {
    int left = 0;
    int right = 0;
};

PointBox boxOf(const std::vector<LocationPoint>& points)
{
    PointBox box{points.front().x, points.front().y, points.front().x + 1, points.front().y + 1};
    for (const LocationPoint& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x + 1);
        box.bottom = std::max(box.bottom, p.y + 1);
    }
    return box;
}

// The places within one band of rows.
std::vector<PointBox> placesInBand(const std::vector<LocationPoint>& band, bool decodedInHalves)
{
    // zbar marks the far end (in its scan direction) of each stretch it decoded, and scans alternate rows in
    // opposite directions, so a band's points gather at both ends of every stretch. Ends a few pixels apart are one
    // end (a tilted code's ends drift from row to row); the ends, left to right, pair up into stretches. An odd
    // count of ends tells nothing about the pairing: the band is then one place.
    std::vector<int> xs;
    for (const LocationPoint& p : band) {
        xs.push_back(p.x);
    }
    std::sort(xs.begin(), xs.end());
    std::vector<Stretch> ends;
    for (const int x : xs) {
        if (!ends.empty() && x - ends.back().right <= 3) {
            ends.back().right = x;
        } else {
            ends.push_back({x, x});
        }
    }
    if (ends.size() % 2 != 0) {
        return {boxOf(band)};
    }
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < ends.size(); i += 2) {
        stretches.push_back({ends[i].left, ends[i + 1].right});
    }
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
        return a.left < b.left || (a.left == b.left && a.right < b.right);
    });
    std::vector<Stretch> places;
    int shortestInPlace = 0;
    for (const Stretch& s : stretches) {
        const int length = s.right - s.left;
        if (!places.empty()) {
            Stretch& last = places.back();
            const int gap = s.left - last.right;
            const int joinWithin = decodedInHalves ? (3 * std::min(shortestInPlace, length)) / 10 : 0;
            if (gap <= joinWithin) {
                last.right = std::max(last.right, s.right);
                shortestInPlace = std::min(shortestInPlace, length);
                continue;
            }
        }
        places.push_back(s);
        shortestInPlace = length;
    }
    std::vector<PointBox> boxes;
    for (const Stretch& place : places) {
        std::vector<LocationPoint> inside;
        for (const LocationPoint& p : band) {
            if (p.x >= place.left && p.x <= place.right) {
                inside.push_back(p);
            }
        }
        boxes.push_back(boxOf(inside));
    }
    return boxes;
}

} // namespace

std::vector<PointBox> separatePointGroups(const std::vector<LocationPoint>& points, int rowGap, bool decodedInHalves)
{
    std::vector<LocationPoint> sorted = points;
    std::sort(sorted.begin(), sorted.end(), [](const LocationPoint& a, const LocationPoint& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    std::vector<PointBox> boxes;
    std::vector<LocationPoint> band;
    for (const LocationPoint& p : sorted) {
        if (!band.empty() && p.y - band.back().y > rowGap) {
            for (const PointBox& box : placesInBand(band, decodedInHalves)) {
                boxes.push_back(box);
            }
            band.clear();
        }
        band.push_back(p);
    }
    if (!band.empty()) {
        for (const PointBox& box : placesInBand(band, decodedInHalves)) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

void configureZbarScanner(zbar_image_scanner_t* scanner)
{
    const Result<ZbarApi>& zbar = zbarLibrary();
    if (zbar && scanner != nullptr) {
        configureScanner(*zbar, scanner);
    }
}

namespace {

std::unique_ptr<BarcodeReader> readerOn(const Result<ZbarApi>& zbar)
{
    if (!zbar) {
        return std::make_unique<MissingBarcodeReader>(zbar.error().message);
    }
    return std::make_unique<ZbarBarcodeReader>(*zbar);
}

} // namespace

std::unique_ptr<BarcodeReader> makeZbarBarcodeReader()
{
    return readerOn(zbarLibrary());
}

std::unique_ptr<BarcodeReader> internal::makeZbarBarcodeReaderFrom(const std::string& soname)
{
    return readerOn(loadZbar(soname));
}

} // namespace cvii::platform
