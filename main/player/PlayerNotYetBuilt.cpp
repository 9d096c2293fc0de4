// The player's parts that the control bar, its track menus, chapters and subtitles fill in. Each keeps its final
// name and signature and changes nothing (an answer is the one that changes nothing), so that the window already
// calls what will do the work; the work that builds one moves it out of this file into its own.
#include "main/player/LibraryMovieControls.h"
#include "main/player/LibraryMovieWindow.h"

namespace cvii::player {

// The control bar.

void LibraryMovieControls::setTimeline(double /*position*/, std::optional<double> /*duration*/) {}

void LibraryMovieControls::setChapters(bool /*canGoBack*/, bool /*canGoForward*/) {}

void LibraryMovieControls::setTransport(bool /*isPlaying*/, bool /*isMuted*/, float /*volume*/, bool /*isFullscreen*/)
{
}

bool LibraryMovieControls::handlePlaybackKey(const platform::InputEvent& /*event*/)
{
    return false;
}

bool LibraryMovieControls::isScrubbing() const
{
    return false;
}

bool LibraryMovieControls::isInteracting() const
{
    return false;
}

// Steps 5 to 7 of refreshing the controls: the timeline, the chapter buttons and the transport.
void LibraryMovieWindow::updateControlStrip() {}

} // namespace cvii::player
