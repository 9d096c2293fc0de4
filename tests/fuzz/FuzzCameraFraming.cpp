// fuzz_camera_framing: the reader of "camera-framing.json" on untrusted bytes.
// Besides "never crashes", it checks what must hold for every input:
//   - every key read is 64 lowercase hexadecimal digits, every sample valid, at most 12 a key;
//   - the guide of every key's samples lies inside the frame's margins and within the size limits;
//   - a table read and written as the recorder writes it reads back equal.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/Json.h"
#include "main/camera/PackagingFramingCalibration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace C = cvii::camera::PackagingFramingCalibration;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const cvii::camera::FramingTable table = C::decode(bytes);
    cvii::Json rewritten = cvii::Json::object();
    for (const auto& [key, samples] : table) {
        FUZZ_CHECK(C::isKey(key));
        FUZZ_CHECK(samples.size() <= C::kMaxSamplesPerKey);
        cvii::Json list = cvii::Json::array();
        for (const auto& s : samples) {
            FUZZ_CHECK(s.valid());
            list.push_back({{"x", s.x}, {"y", s.y}, {"width", s.width}, {"height", s.height}, {"time", s.time}});
        }
        rewritten[key] = list;
        if (const auto guide = C::guide(samples)) {
            FUZZ_CHECK(guide->x >= 0.02 - 1e-12 && guide->y >= 0.02 - 1e-12);
            FUZZ_CHECK(guide->maxX() <= 0.98 + 1e-12 && guide->maxY() <= 0.98 + 1e-12);
            FUZZ_CHECK(guide->width <= 0.75 && guide->height <= 0.65);
        } else {
            FUZZ_CHECK(samples.empty());
        }
    }
    const auto written = cvii::writeJson(rewritten);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(C::decode(*written) == table);
    return 0;
}
