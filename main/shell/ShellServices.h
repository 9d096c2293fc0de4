// What the shell's controller is made with: the services it works through and the values read at start. One
// struct, so that a new service (the player factory, the camera source, the drive backend) is a new field here
// rather than another constructor argument.
#pragma once

#include <functional>
#include <memory>

#include "common/Result.h"
#include "main/shell/OutsideWork.h"
#include "main/shell/RuntimeValues.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/player/MediaPlayer.h"
#include "platform/system/Bundle.h"

namespace cvii::platform {
class Log;
class MainQueue;
class UiKit;
class WebContext;
class WorkerPool;
} // namespace cvii::platform

namespace cvii::shell {

// Makes the player window's one player on the main queue; an error says why no player could start.
using PlayerFactory = std::function<Result<std::unique_ptr<platform::MediaPlayer>>(platform::MainQueue&)>;

// The player on libmpv, its pictures and sound going nowhere (the headless backend's, and the tests').
Result<std::unique_ptr<platform::MediaPlayer>> makeLibmpvPlayer(platform::MainQueue& queue);
// Players on libmpv with `options`: the pictures drawn for the player window and the sound heard on a desktop.
PlayerFactory libmpvPlayerFactory(platform::LibmpvPlayerOptions options);

// The services are borrowed and must outlive every controller made with them.
struct ShellServices {
    platform::UiKit& kit;
    // The web views' shared services: the main queue, the cookie store and the URL session.
    platform::WebContext& webContext;
    // Background jobs of the shell itself, such as the engine agents' manager runs.
    platform::WorkerPool& workers;
    platform::Log& log;
    RuntimeValues runtime;
    platform::Bundle bundle;
    // The player window's player. When it fails the window says the movie cannot be played; only a test asks for
    // a player that plays without libmpv.
    PlayerFactory makePlayer = makeLibmpvPlayer;
    // Called when the Movies window opens, ahead of the first movie: starts loading the player's library off the
    // main thread (LibmpvPlayer::loadLibraryAhead), so that the first play does not wait on it there. Left empty
    // (the tests' players), nothing is loaded ahead.
    std::function<void()> preparePlayer = nullptr;
    // Where the controller's commands start outside work. Left empty, the controller's own collaborators start
    // it; only a test gives one (borrowed, outliving the controller) that notes the starts instead.
    OutsideWork* outsideWork = nullptr;
};

} // namespace cvii::shell
