/*
 * Decides whether a request's bytes, numbers and paths are acceptable and turns them into checked
 * values. parseRequest bounds and parses the bytes, and operationOf picks the operation;
 * checkRangeRequest asks it again, so it refuses other operations by itself. Numbers arrive as
 * doubles and become integers only after isIntegral has accepted them. rescueFolder compares
 * folders as text, which depends on resolvingLinks having resolved them first. Nothing is kept
 * between calls, but resolvingLinks reads the file system, so its answer can change with it.
 */
#include "drive/RecoveryReader/RecoveryRequest.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace cvii::recovery_reader {

namespace {

constexpr double kMaxOffset = 549'755'813'888.0; // 2^39
constexpr std::uint64_t kMaxRescueSize = 549'755'813'888ULL;
constexpr double kMaxSmallRange = 65'536.0;
constexpr double kMaxWindow = 3'000'000'000.0;
constexpr double kDefaultDeadline = 300.0;

Error rangeError(int code)
{
    return Error{
        std::string(kRangeErrorDomain),
        code,
        code == kInvalidDeadline ? "Invalid optical range deadline" : "Invalid optical range request"};
}

// 2048.0 passes and 2048.5 does not. NaN fails the first comparison and infinity the second, so
// neither reaches a cast.
bool isIntegral(double value)
{
    // Below 2^64, so that the value converts to an unsigned 64-bit integer exactly.
    return value >= 0 && value < 18'446'744'073'709'551'616.0 && std::floor(value) == value;
}

// The path up to its last "/" ("/" for a path directly below the root, "" without any "/"), and what follows.
std::pair<std::string, std::string> splitLast(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

Operation operationOf(const Json& request)
{
    // A missing operation is an empty optional, which equals none of the names below and so ends
    // as raw access.
    const auto operation = getString(request, "operation");
    if (operation == "rescue") {
        return Operation::Rescue;
    }
    if (operation == "read-range") {
        return Operation::ReadRange;
    }
    if (operation == "read-window") {
        return Operation::ReadWindow;
    }
    if (operation == "map-stream") {
        return Operation::MapStream;
    }
    return Operation::RawAccess;
}

bool isRangeOperation(Operation operation)
{
    return operation == Operation::ReadRange || operation == Operation::ReadWindow || operation == Operation::MapStream;
}

std::optional<Json> parseRequest(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > kMaxRequestBytes) {
        return std::nullopt;
    }
    auto request = parseJsonObject(bytes);
    if (!request) {
        return std::nullopt;
    }
    return std::move(*request);
}

bool isStreamName(std::string_view name)
{
    constexpr std::string_view kExtension = ".m2ts";
    // The length is compared first, so both substr calls stay within the name: "00800.m2ts" has
    // the required 10 characters.
    if (name.size() != 5 + kExtension.size() || name.substr(5) != kExtension) {
        return false;
    }
    for (const char c : name.substr(0, 5)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

Result<RangeRequest> checkRangeRequest(const Json& request, std::string_view blockDevicePath)
{
    RangeRequest checked;
    checked.operation = operationOf(request);
    if (!isRangeOperation(checked.operation)) {
        return rangeError(kInvalidRequest);
    }

    checked.maxSeconds = kDefaultDeadline;
    // Only an absent deadline gets the default. One that is present but not a number from 1 to 600
    // is refused, not replaced.
    if (request.is_object() && request.contains("max_seconds")) {
        const auto seconds = getNumber(request, "max_seconds");
        if (!seconds || !(*seconds >= 1.0 && *seconds <= 600.0)) {
            return rangeError(kInvalidDeadline);
        }
        checked.maxSeconds = *seconds;
    }

    auto stream = getString(request, "stream");
    if (!stream || !isStreamName(*stream)) {
        return rangeError(kInvalidRequest);
    }
    const auto offset = getNumber(request, "offset");
    const auto size = getNumber(request, "size");
    // The comparisons here and below are written as negations so that NaN, for which every
    // ordering comparison is false, is refused.
    if (!offset || !size || !(*offset >= 0) || !(*size >= 1)) {
        return rangeError(kInvalidRequest);
    }
    const double limit = checked.operation == Operation::ReadWindow ? kMaxWindow : kMaxSmallRange;
    // The offset limit applies to the start alone. The largest end is 549,755,813,888 +
    // 3,000,000,000 = 552,755,813,888, far below 2^64, so offset plus size cannot overflow.
    if (!(*size <= limit) || !isIntegral(*offset) || !isIntegral(*size) || !(*offset <= kMaxOffset)) {
        return rangeError(kInvalidRequest);
    }
    // A missing device also differs from the path and is refused.
    if (getString(request, "device") != std::string(blockDevicePath)) {
        return rangeError(kInvalidRequest);
    }
    checked.stream = std::move(*stream);
    checked.offset = static_cast<std::uint64_t>(*offset);
    checked.size = static_cast<std::uint64_t>(*size);
    return checked;
}

std::optional<std::uint64_t> rescueSize(const Json& request)
{
    std::uint64_t size = 0;
    if (request.is_object() && request.contains("size")) {
        const auto number = getNumber(request, "size");
        if (!number || !isIntegral(*number)) {
            return std::nullopt;
        }
        size = static_cast<std::uint64_t>(*number);
    }
    // A request without a size arrives here with 0 and is refused by the lower bound.
    if (size < 1 || size > kMaxRescueSize) {
        return std::nullopt;
    }
    return size;
}

std::optional<std::filesystem::path> resolvingLinks(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return std::filesystem::path(path);
    }
    // Given a null buffer, realpath allocates the result, which the unique_ptr releases with free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) {
        return std::filesystem::path(resolved.get());
    }
    // Each round drops the last part, so the recursion ends at the latest at "/", which resolves.
    // If "/s/link" leads to "/data" and holds no "new", then "/s/link/new" becomes "/data/new".
    auto [folder, name] = splitLast(path);
    if (name.empty()) {
        // A trailing "/": the same path without it.
        return resolvingLinks(folder);
    }
    // Appended as text, ".." would leave a path that seems to lie inside a folder it climbs out
    // of, and rescueFolder's prefix comparison would be wrong.
    if (name == "." || name == "..") {
        return std::nullopt;
    }
    auto base = resolvingLinks(folder);
    if (!base) {
        return std::nullopt;
    }
    const std::string text = base->string();
    return std::filesystem::path(text == "/" ? "/" + name : text + "/" + name);
}

std::optional<std::filesystem::path> rescueFolder(
    const std::string& staging, const std::string& output, const std::string& map)
{
    const auto [outputFolder, outputName] = splitLast(output);
    const auto [mapFolder, mapName] = splitLast(map);
    // The names are compared as written in the request; only the folders are resolved.
    if (outputName != "disc.iso" || mapName != "disc.map") {
        return std::nullopt;
    }
    const auto stagingResolved = resolvingLinks(staging);
    auto folder = resolvingLinks(outputFolder);
    const auto mapResolved = resolvingLinks(mapFolder);
    if (!stagingResolved || !folder || !mapResolved) {
        return std::nullopt;
    }
    const std::string s = stagingResolved->string();
    const std::string d = folder->string();
    // The added "/" keeps "/s2/x" from passing for staging "/s", and also rules out the staging
    // folder itself.
    if (s.size() <= 1 || s.front() != '/' || !d.starts_with(s + "/")) {
        return std::nullopt;
    }
    constexpr std::string_view kRecovery = "read-recovery";
    // The second test covers a path that ends in the folder's name, and the character before it
    // must be "/". In "/s/read-recovery" that is index 16 - 13 - 1 = 2, a "/"; in
    // "/s/my-read-recovery" it is index 5, a "-", so that folder is refused. The size test keeps
    // the index from wrapping below zero.
    const bool insideRecovery = d.find("/read-recovery/") != std::string::npos ||
        (d.size() > kRecovery.size() && d.ends_with(kRecovery) && d[d.size() - kRecovery.size() - 1] == '/');
    if (!insideRecovery || mapResolved->string() != d) {
        return std::nullopt;
    }
    return folder;
}

} // namespace cvii::recovery_reader
