// The engine's request to RecoveryReader and the checks made on it before anything is opened: the operation, the
// stream range rules, the rescue size and the rescue folder. Pure functions over the request's JSON and paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/Result.h"

namespace cvii::recovery_reader {

// The most the one receive of a request takes.
inline constexpr std::size_t kMaxRequestBytes = 8191;

enum class Operation {
    RawAccess, // anything else, or missing: the descriptor reply
    Rescue,
    ReadRange,
    ReadWindow,
    MapStream,
};

// The request's "operation" (a string; anything else is raw access).
Operation operationOf(const Json& request);
bool isRangeOperation(Operation operation);

// The request in `bytes`: a JSON object of at most kMaxRequestBytes bytes; nullopt for anything else.
std::optional<Json> parseRequest(std::string_view bytes);

// A stream range request that passed its checks.
struct RangeRequest {
    Operation operation = Operation::ReadRange;
    std::string stream; // "NNNNN.m2ts"
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    double maxSeconds = 300;

    friend bool operator==(const RangeRequest&, const RangeRequest&) = default;
};

// The error domain of a refused range request; the code says which of the fixed replies it gets, the message is
// that reply's "message".
inline constexpr std::string_view kRangeErrorDomain = "RecoveryReader.Range";
inline constexpr int kInvalidDeadline = 1; // "Invalid optical range deadline"
inline constexpr int kInvalidRequest = 2; // "Invalid optical range request"

// Checks a range operation's request, deadline first, then "stream", "offset", "size" and "device" (which must
// equal `blockDevicePath`). Numbers are JSON numbers (a Boolean or a numeric string is not one); "offset" and
// "size" must be integral.
Result<RangeRequest> checkRangeRequest(const Json& request, std::string_view blockDevicePath);

// Whether the whole of `name` is five ASCII digits followed by ".m2ts".
bool isStreamName(std::string_view name);

// The rescue's "size": an integral JSON number from 1 to 2^39; nullopt otherwise (missing reads as 0).
std::optional<std::uint64_t> rescueSize(const Json& request);

// `path` with symbolic links resolved as far as it exists: the whole path when it resolves, else its folder
// resolved the same way and the last part kept as written (so a missing file keeps its name). A relative or empty
// path stays as it is; nullopt when a part that does not resolve is "." or "..".
std::optional<std::filesystem::path> resolvingLinks(const std::string& path);

// The rescue's output folder D when "output" and "map" pass the folder check against the staging folder: D (the
// folder of "output", links resolved) lies inside the resolved staging folder (itself longer than "/"), is or lies
// inside a "read-recovery" folder, holds both files (the folder of "map" resolves to D), and the files are named
// "disc.iso" and "disc.map". nullopt when any of it fails.
std::optional<std::filesystem::path> rescueFolder(
    const std::string& staging, const std::string& output, const std::string& map);

} // namespace cvii::recovery_reader
