/*
 * Turns a line of JSON into a stream offer and decides whether its address may be played.
 * decodeLibraryStreamOffer() checks only that the members are there with the right types;
 * streamURL() then checks the times and hands the address to libraryPlaybackStreamURL(), which can
 * also be called alone. Each of these steps answers with an empty optional on failure. Two further
 * helpers build a neighbouring address and the text of a seek time. No state is kept between
 * calls.
 */
#include "main/player/LibraryStreamOffer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/Json.h"

namespace cvii::player {

namespace {

// Compared literally, so another spelling of the host, such as "localhost", is refused. The colon
// makes a port mandatory.
constexpr std::string_view kStreamHost = "http://127.0.0.1:";
constexpr std::size_t kMinTokenLength = 24;
constexpr std::size_t kMaxTokenLength = 128;
// The engine's own dashboard server. A stream offered there would send the player's requests (playhead reports,
// playlist checks) to the dashboard, which is never one of the streaming process's addresses.
constexpr unsigned kDashboardPort = 8778;

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// An optional number member: absent or null gives an empty optional; another type is a decoding error.
bool optionalNumber(const Json& object, std::string_view key, std::optional<double>& value)
{
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) {
        value.reset();
        return true;
    }
    value = getNumber(object, key);
    return value.has_value();
}

bool optionalNumberArray(const Json& object, std::string_view key, std::optional<std::vector<double>>& value)
{
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) {
        value.reset();
        return true;
    }
    if (!member->is_array()) {
        return false;
    }
    std::vector<double> numbers;
    numbers.reserve(member->size());
    // One element that is not a number, null included, refuses the whole array and with it the
    // offer.
    for (const Json& element : *member) {
        if (!element.is_number()) {
            return false;
        }
        numbers.push_back(element.get<double>());
    }
    value = std::move(numbers);
    return true;
}

} // namespace

std::optional<LibraryStreamOffer> decodeLibraryStreamOffer(std::string_view line)
{
    const auto object = parseJsonObject(line);
    if (!object) {
        return std::nullopt;
    }
    LibraryStreamOffer offer;
    auto url = getString(*object, "url");
    const auto origin = getNumber(*object, "origin");
    if (!url || !origin || !optionalNumber(*object, "duration", offer.duration) ||
        !optionalNumberArray(*object, "chapters", offer.chapters)) {
        return std::nullopt;
    }
    offer.url = std::move(*url);
    offer.origin = *origin;
    return offer;
}

std::optional<std::string> streamURL(const LibraryStreamOffer& offer)
{
    if (!std::isfinite(offer.origin) || offer.origin < 0) {
        return std::nullopt;
    }
    // A known duration must lie beyond the origin: origin 120 with duration 120 is refused.
    // Without a duration only origin 0 is accepted.
    if (offer.duration) {
        if (!std::isfinite(*offer.duration) || !(*offer.duration > offer.origin)) {
            return std::nullopt;
        }
    } else if (offer.origin != 0) {
        return std::nullopt;
    }
    return libraryPlaybackStreamURL(offer.url);
}

std::optional<std::string> libraryPlaybackStreamURL(std::string_view text)
{
    if (!text.starts_with(kStreamHost)) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(kStreamHost.size());
    // Anything after the address proper (a query or a fragment, even an empty one) refuses it.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view portText = rest.substr(0, slash);
    const std::string_view path = rest.substr(slash);
    unsigned port = 0;
    // Five digits at most cannot overflow the unsigned value. Parsing must also stop exactly at
    // the end of the text, which refuses "80a0".
    if (portText.empty() || portText.size() > 5 ||
        std::from_chars(portText.data(), portText.data() + portText.size(), port).ptr !=
            portText.data() + portText.size()) {
        return std::nullopt;
    }
    if (port < 1 || port > 65535 || port == kDashboardPort) {
        return std::nullopt;
    }
    // "/<token>/movie.m3u8", nothing else.
    const std::string_view suffix = "/movie.m3u8";
    // The path must be longer than the 11-character suffix, or the token length below would wrap
    // around: 11 - 1 - 11 is negative.
    if (!path.ends_with(suffix) || path.size() <= suffix.size()) {
        return std::nullopt;
    }
    const std::string_view token = path.substr(1, path.size() - 1 - suffix.size());
    // The allowed characters leave out "/", "." and "%", so the token can hold neither a further
    // path segment nor an escape.
    if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength ||
        !std::all_of(token.begin(), token.end(), isTokenCharacter)) {
        return std::nullopt;
    }
    // Rebuilt from the parsed port, so "08080" comes out as 8080.
    return std::string(kStreamHost) + std::to_string(port) + std::string(path);
}

std::string libraryStreamAddress(std::string_view streamURL, std::string_view name)
{
    // Keeps everything up to the last slash and puts the name after it, which replaces
    // "movie.m3u8" in a stream address. Without a slash the name stands alone.
    const auto slash = streamURL.rfind('/');
    std::string address(streamURL.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    address += name;
    return address;
}

// The result has the layout of Python's repr of a float: a decimal point or an exponent is present
// in every finite result.
std::string librarySeekText(double seconds)
{
    if (std::isnan(seconds)) {
        return "nan";
    }
    if (std::isinf(seconds)) {
        return seconds < 0 ? "-inf" : "inf";
    }
    // Taken from the sign bit because -0.0 < 0 is false; negative zero gives "-0.0".
    const std::string sign = std::signbit(seconds) ? "-" : "";
    if (seconds == 0) {
        return sign + "0.0";
    }
    // The shortest digits that read back as the same double, and their decimal exponent.
    std::array<char, 64> buffer{};
    // For example, 125.5 is written as "1.255e+02", which leaves the digits "1255" and the
    // exponent 2.
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(seconds), std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
    const auto e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exponentText = scientific.substr(e + 1);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is skipped.
    std::from_chars(
        exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
        exponentText.data() + exponentText.size(),
        exponent);

    // Very small and very large values keep the exponent, with at least two digits: 0.00001 gives
    // "1e-05" and 10 to the 16th gives "1e+16".
    if (exponent < -4 || exponent >= 16) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1) {
            text += "." + digits.substr(1);
        }
        const int magnitude = std::abs(exponent);
        text += exponent < 0 ? "e-" : "e+";
        text += (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
        return text;
    }
    // 0.05 has the digit "5" and exponent -2, so one zero goes after the point.
    if (exponent < 0) {
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    // 7200 has the digits "72" and exponent 3, so it is padded to four places and becomes
    // "7200.0"; "1255" with exponent 2 is split after three digits into "125.5".
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
        return sign + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    }
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

} // namespace cvii::player
