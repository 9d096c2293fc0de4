/*
 * Reads files and single values so that a bad input becomes an empty object, nothing or false
 * instead of an error. The readers chain: updateObject's empty object makes updateMember answer
 * nullptr, which updateInteger and updateTrue accept as absent. A caller can therefore check a
 * member without first testing whether its file was readable.
 */
#include "updater/UpdateValues.h"

#include <cmath>
#include <string>

#include "common/Files.h"
#include "common/PropertyList.h"

namespace cvii::updater {

Json updateObject(const std::filesystem::path& path)
{
    const Result<std::string> bytes = readRegularFile(path, kUpdateObjectMaxBytes, Links::Follow);
    if (!bytes) {
        return Json::object();
    }
    // The comparison is case-sensitive, so a name ending in ".PLIST" is parsed as JSON.
    Result<Json> parsed = path.extension() == ".plist" ? decodeDictionary(*bytes) : parseJsonObject(*bytes);
    if (!parsed || !parsed->is_object()) {
        return Json::object();
    }
    return std::move(parsed).value();
}

const Json* updateMember(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(std::string(key));
    // The pointer refers into the caller's object and is valid only while that object lives
    // unchanged; do not pass a temporary and keep the result.
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> updateInteger(const Json* value, std::int64_t maximum)
{
    if (value == nullptr || !value->is_number() || value->is_boolean()) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // Whole numbers are compared exactly, without a detour through double.
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            // A non-positive maximum must be ruled out before the cast, which would turn it into a
            // huge unsigned bound that lets nearly everything through.
            if (number == 0 || maximum <= 0 || number > static_cast<std::uint64_t>(maximum)) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(number);
        }
        const auto number = value->get<std::int64_t>();
        if (number <= 0 || number > maximum) {
            return std::nullopt;
        }
        return number;
    }
    const double number = value->get<double>();
    // A value such as 5.0 passes as 5, and 5.5 does not. The last bound is needed because the
    // largest 64-bit maximum rounds up to 2^63 as a double: 2^63 itself would pass the maximum
    // test, and converting it to a signed integer is undefined.
    if (!std::isfinite(number) || std::trunc(number) != number || number <= 0 ||
        number > static_cast<double>(maximum) || number >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

bool updateTrue(const Json* value)
{
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> updateBuild(std::string_view text)
{
    // Nine digits keep the value at or below 999,999,999, so the loop below needs no overflow
    // test. Refusing a leading zero also refuses "0" and leaves one spelling per build.
    if (text.empty() || text.size() > 9 || text.front() == '0') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace cvii::updater
