// The names the control strip's sources share: its controls' actions, titles and scripted-answer kinds; included
// only by LibraryMovieControls.cpp and LibraryMovieControlsBuilder.cpp.
#pragma once

#include <string_view>

namespace cvii::player::controls_names {

inline constexpr std::string_view kTimelineChanged = "timelineChanged:";
inline constexpr std::string_view kVolumeChanged = "volumeChanged:";
inline constexpr std::string_view kPlayPressed = "playPressed";
inline constexpr std::string_view kStopPressed = "stopPressed";
inline constexpr std::string_view kPreviousChapterPressed = "previousChapterPressed";
inline constexpr std::string_view kNextChapterPressed = "nextChapterPressed";
inline constexpr std::string_view kMutePressed = "mutePressed";
inline constexpr std::string_view kFullscreenPressed = "fullscreenPressed";
inline constexpr std::string_view kAudioSelected = "audioSelected:";

inline constexpr std::string_view kAudioTitle = "Audio";
inline constexpr std::string_view kAudioMenuTitle = "Audio tracks";
inline constexpr std::string_view kSubtitlesTitle = "Subtitles";
inline constexpr std::string_view kUnknownTime = "\u2013:\u2013";
inline constexpr std::string_view kAudioAnswer = "movieAudioTracks";
inline constexpr std::string_view kSubtitlesAnswer = "movieSubtitles";

// The timeline steps this many seconds for Left, Right and assistive steps.
inline constexpr double kTimelineStep = 10;

} // namespace cvii::player::controls_names
