#include "platform/player/internal/LibmpvSupport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <system_error>

#include <mpv/client.h>

#include "platform/core/TimeMarks.h"
#include "platform/player/MediaItem.h"

namespace cvii::platform::internal {

namespace {

struct OptionSetting {
    const char* name;
    const char* value;
};

// Nothing from the user's or the system's mpv set-up (configuration, input bindings, scripts,
// resume files, the site helper); keep the last frame at the end instead of unloading, so that the item can still
// be sought and played again; exact seeks; growing playlists from their first segment; and no proxy for the
// streams this player is given, which are loopback ones: the stream layer's own option is the one that keeps
// libavformat's HTTP client off a proxy named in the environment.
constexpr std::array kOptions{
    OptionSetting{"config", "no"},
    OptionSetting{"terminal", "no"},
    OptionSetting{"input-default-bindings", "no"},
    OptionSetting{"input-vo-keyboard", "no"},
    OptionSetting{"load-scripts", "no"},
    OptionSetting{"osc", "no"},
    OptionSetting{"ytdl", "no"},
    OptionSetting{"resume-playback", "no"},
    OptionSetting{"idle", "yes"},
    OptionSetting{"pause", "yes"},
    OptionSetting{"keep-open", "yes"},
    OptionSetting{"hr-seek", "yes"},
    OptionSetting{"demuxer-lavf-o", "live_start_index=0"},
    OptionSetting{"stream-lavf-o", "http_proxy=none"},
};

} // namespace

Status applyLibmpvOptions(mpv_handle* mpv, const LibmpvPlayerOptions& options)
{
    std::vector<OptionSetting> settings(kOptions.begin(), kOptions.end());
    // Pictures go nowhere, or to the render context the player makes; sound goes nowhere, or where libmpv finds
    // the system's output (its own choice of output stays when the option is not set).
    settings.push_back({"vo", options.video == LibmpvVideoOutput::None ? "null" : "libmpv"});
    if (options.video != LibmpvVideoOutput::None) {
        // Frames are drawn on the main thread, which must not wait for a frame's display time: libmpv announces each
        // frame when it is due instead of ahead of it.
        settings.push_back({"video-timing-offset", "0"});
    }
    if (options.video == LibmpvVideoOutput::OpenGL) {
        // Frames are decoded in software: no hardware decoder's GL interop is looked for (nor its libraries).
        settings.push_back({"gpu-hwdec-interop", "no"});
    }
    if (options.audio == LibmpvAudioOutput::None) {
        settings.push_back({"ao", "null"});
    } else {
        // Where no sound output can be opened, libmpv would otherwise drop the audio track, and then no track reads
        // as playing, some time after the file loaded: the track plays on into no output instead.
        settings.push_back({"audio-fallback-to-null", "yes"});
    }
    // Plays as fast as frames decode, for tests that want the end of a movie at once.
    settings.push_back({"untimed", options.untimed ? "yes" : "no"});
    for (const OptionSetting& option : settings) {
        if (const int error = mpv_set_option_string(mpv, option.name, option.value); error < 0) {
            return mediaError(MediaErrorCode::LoadFailed, std::string(option.name) + ": " + mpv_error_string(error));
        }
    }
    return {};
}

const mpv_node* mapValue(const mpv_node& node, std::string_view key)
{
    if (node.format != MPV_FORMAT_NODE_MAP || node.u.list == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < node.u.list->num; ++i) {
        if (key == node.u.list->keys[i]) {
            return &node.u.list->values[i];
        }
    }
    return nullptr;
}

std::optional<double> nodeNumber(const mpv_node* node)
{
    if (node == nullptr) {
        return std::nullopt;
    }
    if (node->format == MPV_FORMAT_DOUBLE) {
        return node->u.double_;
    }
    if (node->format == MPV_FORMAT_INT64) {
        return static_cast<double>(node->u.int64);
    }
    return std::nullopt;
}

std::vector<MediaTimeRange> cachedRanges(const mpv_node& state)
{
    std::vector<MediaTimeRange> ranges;
    const mpv_node* list = mapValue(state, "seekable-ranges");
    if (list == nullptr || list->format != MPV_FORMAT_NODE_ARRAY || list->u.list == nullptr) {
        return ranges;
    }
    for (int i = 0; i < list->u.list->num; ++i) {
        const auto start = nodeNumber(mapValue(list->u.list->values[i], "start"));
        const auto end = nodeNumber(mapValue(list->u.list->values[i], "end"));
        if (start && end && *start <= *end) {
            ranges.push_back(
                {MediaTime::fromSeconds(std::max(*start, 0.0), kLibmpvTimescale),
                 MediaTime::fromSeconds(*end, kLibmpvTimescale)});
        }
    }
    return ranges;
}

int sendCommand(mpv_handle* mpv, std::uint64_t tag, std::initializer_list<const char*> arguments)
{
    std::vector<const char*> list(arguments);
    list.push_back(nullptr);
    return mpv_command_async(mpv, tag, list.data());
}

void setFlag(mpv_handle* mpv, const char* name, bool value)
{
    int flag = value ? 1 : 0;
    mpv_set_property_async(mpv, 0, name, MPV_FORMAT_FLAG, &flag);
}

std::string secondsText(double seconds)
{
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

void markFrameCounts(mpv_handle* mpv)
{
    if (mpv == nullptr || !timeMarksOn()) {
        return;
    }
    for (const char* name : {"frame-drop-count", "decoder-frame-drop-count", "vo-delayed-frame-count"}) {
        if (std::int64_t count = 0; mpv_get_property(mpv, name, MPV_FORMAT_INT64, &count) >= 0) {
            markValue(name, count);
        }
    }
}

} // namespace cvii::platform::internal
