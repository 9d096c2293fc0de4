// The calls the libmpv player makes into libmpv: its options, reading result nodes, and commands and property
// changes sent without waiting.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/player/MediaTime.h"

struct mpv_handle;
struct mpv_node;

namespace cvii::platform::internal {

// Times read from libmpv are seconds as doubles; they are kept to the microsecond.
inline constexpr std::int32_t kLibmpvTimescale = 1'000'000;

// Sets the player's options on a handle not yet initialised. Errors: the option's name and libmpv's reason.
Status applyLibmpvOptions(mpv_handle* mpv, const LibmpvPlayerOptions& options);

// The value under `key` of a map node; nullptr when the node is no map or has no such key.
const mpv_node* mapValue(const mpv_node& node, std::string_view key);
// A number node's value (double or integer); nullopt for anything else, nullptr included.
std::optional<double> nodeNumber(const mpv_node* node);
// "seekable-ranges" of the demuxer's cache state: the parts held in memory that a seek can reach.
std::vector<MediaTimeRange> cachedRanges(const mpv_node& state);

// Sends a command without waiting; its reply comes back as an event tagged `tag` (0: no interest in it). Returns
// libmpv's error when the command could not even be queued.
int sendCommand(mpv_handle* mpv, std::uint64_t tag, std::initializer_list<const char*> arguments);
// Sets a flag property without waiting for libmpv's core.
void setFlag(mpv_handle* mpv, const char* name, bool value);
// Seconds as libmpv reads them: fixed notation with six decimals, a point whatever the locale.
std::string secondsText(double seconds);

// With time marks on (platform/core/TimeMarks.h), libmpv's counts of frames dropped and delayed so far, marked under
// their property names, for the player benchmark. Nothing otherwise.
void markFrameCounts(mpv_handle* mpv);

} // namespace cvii::platform::internal
