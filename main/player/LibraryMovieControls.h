// The player's control strip along the bottom of the video: it shows the values it is given and reports what the
// user asks for through callbacks. The strip's own views and key handling come with the control bar; until then it
// is an empty view whose operations change nothing (PlayerNotYetBuilt.cpp), except the time text, which the resume
// prompt already shows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/UiEvent.h"
#include "platform/ui/UiView.h"

namespace cvii::player {

// Main thread only. A missing callback makes its control do nothing.
class LibraryMovieControls final : public platform::View {
public:
    LibraryMovieControls() = default;

    std::function<void(double seconds)> onSeek;
    std::function<void()> onPlayPause;
    std::function<void()> onStop;
    std::function<void()> onPreviousChapter;
    std::function<void()> onNextChapter;
    std::function<void()> onMute;
    std::function<void(float volume)> onVolume;
    std::function<void()> onFullscreen;
    std::function<void()> onInteractionEnded;

    // The timeline: the position in movie seconds and the movie's length (none: unknown).
    void setTimeline(double position, std::optional<double> duration);
    void setChapters(bool canGoBack, bool canGoForward);
    void setTransport(bool isPlaying, bool isMuted, float volume, bool isFullscreen);
    // True when the strip consumed the key (Space, Home, End, Left, Right).
    bool handlePlaybackKey(const platform::InputEvent& event);
    // A slider is being dragged.
    bool isScrubbing() const;
    // A slider is being dragged or one of the strip's menus is open.
    bool isInteracting() const;

    // Seconds as the strip shows them: "0:59", "59:59", "1:00:00"; "–:–" for a value that is not finite, negative
    // or 2^63 and more.
    static std::string timeText(double seconds);
};

} // namespace cvii::player
