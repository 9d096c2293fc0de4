/*
 * Learns where a camera sees the barcode and turns that into a guide rectangle. The samples live
 * in one JSON file as a list for each key, oldest addition first, and nothing is held in memory
 * between calls. record() and reset() each load the whole table, change it and write it back;
 * since decode() drops what is not valid, that write also cleans the file. guide() works on one
 * key's list alone and touches no file.
 */
#include "main/camera/PackagingFramingCalibration.h"

#include <algorithm>
#include <cmath>

#include "common/Digest.h"
#include "common/Files.h"
#include "common/Json.h"

namespace cvii::camera {

namespace {

double clamp(double v, double a, double b)
{
    return std::min(std::max(v, a), b);
}

// Takes a copy because it sorts. The list must not be empty, as the even branch would index before
// its start; guide() returns before that can happen.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Status writeTable(const FramingTable& table, const std::filesystem::path& file)
{
    Json object = Json::object();
    for (const auto& [key, samples] : table) {
        Json list = Json::array();
        for (const PackagingFramingSample& s : samples) {
            list.push_back(Json{{"x", s.x}, {"y", s.y}, {"width", s.width}, {"height", s.height}, {"time", s.time}});
        }
        object[key] = std::move(list);
    }
    auto bytes = writeJson(object);
    if (!bytes) {
        return bytes.error();
    }
    // Created 0600 and renamed into place: the file is never readable by others, not even for a moment.
    return writeFileAtomically(file, *bytes, 0600);
}

} // namespace

// Bounds with a negative width or height are turned round to cover the same area: x 0.5 with width
// -0.2 becomes x 0.3 with width 0.2.
PackagingFramingSample PackagingFramingSample::from(const NormalizedRect& rect, double time)
{
    return {
        std::min(rect.x, rect.x + rect.width),
        std::min(rect.y, rect.y + rect.height),
        std::abs(rect.width),
        std::abs(rect.height),
        time};
}

bool PackagingFramingSample::valid() const
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) &&
        std::isfinite(time) && x >= 0 && y >= 0 && width >= 0.008 && height >= 0.008 && x + width <= 1.001 &&
        y + height <= 1.001;
}

// The frame size is part of the hashed text, so one camera learns separately at each size, and
// every name gets the fixed form that isKey() tests.
std::string PackagingFramingCalibration::key(std::string_view camera, int width, int height)
{
    std::string text(camera);
    text += "|" + std::to_string(width) + "x" + std::to_string(height);
    return sha256Hex(text);
}

bool PackagingFramingCalibration::isKey(std::string_view text)
{
    return text.size() == 64 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Wrong structure, such as a member that is no list or a sample lacking one of its numbers,
// empties the whole table; a name that is no key, or a sample out of range, loses only itself.
// Structure is checked first, so it counts even under a name that would be passed over.
FramingTable PackagingFramingCalibration::decode(std::string_view bytes)
{
    auto parsed = parseJsonObject(bytes);
    if (!parsed) {
        return {};
    }
    FramingTable table;
    for (const auto& [name, value] : parsed->items()) {
        if (!value.is_array()) {
            return {};
        }
        std::vector<PackagingFramingSample> samples;
        for (const Json& item : value) {
            const auto x = getNumber(item, "x");
            const auto y = getNumber(item, "y");
            const auto width = getNumber(item, "width");
            const auto height = getNumber(item, "height");
            const auto time = getNumber(item, "time");
            if (!x || !y || !width || !height || !time) {
                return {};
            }
            samples.push_back({*x, *y, *width, *height, *time});
        }
        if (!isKey(name)) {
            continue;
        }
        std::erase_if(samples, [](const PackagingFramingSample& s) { return !s.valid(); });
        if (samples.size() > kMaxSamplesPerKey) {
            // record() appends, so the newest samples are at the end and the front is cut. Invalid
            // ones are gone by now and take up none of the 12 places.
            samples.erase(samples.begin(), samples.end() - kMaxSamplesPerKey);
        }
        table[name] = std::move(samples);
    }
    return table;
}

FramingTable PackagingFramingCalibration::load(const std::filesystem::path& file)
{
    // One open without following a link, non-blocking, type and size checked on the descriptor.
    auto bytes = readRegularFile(file, kMaxFileBytes, Links::Refuse);
    if (!bytes) {
        return {};
    }
    return decode(*bytes);
}

// Calls itself on the kept samples without the newest to find where the guide stood before, then
// limits how far the newest may move it. Each call has one sample fewer, and a single sample ends
// the recursion.
std::optional<NormalizedRect> PackagingFramingCalibration::guide(const std::vector<PackagingFramingSample>& samples)
{
    std::vector<PackagingFramingSample> kept;
    for (const PackagingFramingSample& s : samples) {
        if (s.valid()) {
            kept.push_back(s);
        }
    }
    if (kept.size() > 8) {
        kept.erase(kept.begin(), kept.end() - 8);
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    std::vector<double> widths;
    std::vector<double> heights;
    std::vector<double> centresX;
    std::vector<double> centresY;
    for (const PackagingFramingSample& s : kept) {
        widths.push_back(s.width);
        heights.push_back(s.height);
        centresX.push_back(s.x + s.width / 2);
        centresY.push_back(s.y + s.height / 2);
    }
    // The guide is made larger than the barcode: a median width of 0.2 gives 0.2 * 1.35 = 0.27.
    double width = clamp(median(widths) * 1.35, 0.18, 0.75);
    double height = clamp(median(heights) * 1.5, 0.12, 0.65);
    double centreX = median(centresX);
    double centreY = median(centresY);
    if (kept.size() >= 2) {
        const std::vector<PackagingFramingSample> before(kept.begin(), kept.end() - 1);
        if (const auto p = guide(before)) {
            const double pcx = p->x + p->width / 2;
            const double pcy = p->y + p->height / 2;
            centreX = clamp(centreX, pcx - 0.03, pcx + 0.03);
            centreY = clamp(centreY, pcy - 0.03, pcy + 0.03);
            // With widths 0.2 and then 0.4, the median 0.3 asks for 0.405, but the guide before
            // was 0.27 wide, so the width is held to 0.27 * 1.15 = 0.3105.
            width = clamp(width, p->width * 0.85, p->width * 1.15);
            height = clamp(height, p->height * 0.85, p->height * 1.15);
        }
    }
    // Even after the step limits the width is at most 0.75 and the height at most 0.65, so the
    // upper bounds are at least 0.23 and 0.33. They stay above 0.02, and a margin of 0.02 is left
    // on each side.
    const double x = clamp(centreX - width / 2, 0.02, 0.98 - width);
    const double y = clamp(centreY - height / 2, 0.02, 0.98 - height);
    return NormalizedRect{x, y, width, height};
}

Result<std::optional<NormalizedRect>> PackagingFramingCalibration::record(
    const PackagingFramingSample& sample, const std::string& key, const std::filesystem::path& file)
{
    if (!sample.valid() || !isKey(key)) {
        return Error{"CameraFraming", 1, "The framing sample or its key is not valid."};
    }
    FramingTable table = load(file);
    auto& samples = table[key];
    samples.push_back(sample);
    if (samples.size() > kMaxSamplesPerKey) {
        samples.erase(samples.begin(), samples.end() - kMaxSamplesPerKey);
    }
    if (table.size() > kMaxKeys) {
        // The keys whose newest sample is oldest go; the key just recorded always stays, even when a clock set back
        // (or an edited file) gives eight others later times.
        std::vector<std::pair<double, std::string>> others;
        for (const auto& [name, list] : table) {
            if (name != key) {
                others.emplace_back(list.empty() ? 0.0 : list.back().time, name);
            }
        }
        std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // With the newest first, entries 0 to 6 stay and make eight together with `key`. load()
        // does not limit the number of keys, so more than one may have to go.
        for (std::size_t i = kMaxKeys - 1; i < others.size(); ++i) {
            table.erase(others[i].second);
        }
    }
    if (Status written = writeTable(table, file); !written) {
        return std::move(written).error();
    }
    return guide(table[key]);
}

// A key that is not in the table is no error: the erase does nothing and the file is still
// rewritten.
Status PackagingFramingCalibration::reset(const std::string& key, const std::filesystem::path& file)
{
    FramingTable table = load(file);
    table.erase(key);
    return writeTable(table, file);
}

} // namespace cvii::camera
