// The movie player: one current item at a time, played, paused and sought, with its notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/player/MediaItem.h"
#include "platform/player/MediaSelection.h"
#include "platform/player/MediaSubscription.h"
#include "platform/player/MediaTime.h"
#include "platform/player/VideoFrames.h"
#include "platform/player/VideoSurface.h"

namespace cvii::platform {

// Whether time is moving.
enum class TimeControlStatus : std::uint8_t {
    Paused, // the rate is 0
    WaitingToPlay, // the rate is not 0, but nothing plays yet: no item, loading, buffering or seeking
    Playing, // time moves
};

// What changed the rate.
enum class RateChangeReason : std::uint8_t {
    SetRateCalled, // play() or pause() on this player, or something that acts for the user in the same way
    Other, // the player itself: it paused at the end of the item
};

struct RateChange {
    float rate = 0; // the new rate: 0 (paused) or 1
    RateChangeReason reason = RateChangeReason::SetRateCalled;
};

// How far a seek may land from its target.
enum class SeekTolerance : std::uint8_t {
    Zero, // on the target's frame exactly
    Default, // where the player finds it cheapest, near the target (a key frame at or before it)
};

// One player plays one item at a time; items are swapped, the player stays. Every operation is main thread only
// and every callback runs on the main thread, possibly inside the call that caused it (a rate change inside play()),
// so callbacks may call back into the player but must not destroy it. Callbacks still subscribed when the player
// is destroyed are never called again, pending seek completions included.
class MediaPlayer {
public:
    MediaPlayer() = default;
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;
    virtual ~MediaPlayer() = default;

    // The item being played or loaded; nullptr when none.
    virtual std::shared_ptr<MediaItem> currentItem() const = 0;
    // Makes `item` current (nullptr: none) and starts loading it: its status becomes Unknown, then ReadyToPlay or
    // Failed. The replaced item keeps the state it had; a pending seek completes unfinished. The rate is kept: a
    // playing player plays the new item once it is ready. Installing the current item again does nothing.
    virtual void replaceCurrentItem(std::shared_ptr<MediaItem> item) = 0;

    // Sets the rate to 1 or 0 (a rate change of reason SetRateCalled when it changes). Playing at the end of the
    // item reaches the end again at once.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual float rate() const = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    // Called with each rate change.
    virtual MediaSubscription observeRate(std::function<void(RateChange)> callback) = 0;
    // Called with each new time-control status (not the present one).
    virtual MediaSubscription observeTimeControlStatus(std::function<void(TimeControlStatus)> callback) = 0;

    // The position in the current item; invalid when there is none or it has no position yet. During a seek it
    // reads the seek's target.
    virtual MediaTime currentTime() const = 0;
    // Moves to `time` in the current item. `completion` runs exactly once, later, on the main thread: true when
    // the seek landed; false when it was superseded by a later seek, cancelled, the item was replaced, or the
    // seek could not be made (no ready item, a time that is not numeric).
    virtual void seek(MediaTime time, SeekTolerance tolerance, std::function<void(bool finished)> completion) = 0;
    // Completes the pending seek, if any, as unfinished.
    virtual void cancelPendingSeeks() = 0;

    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    // 0 (silent) to 1 (full); values outside are clamped, not-a-number is ignored.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;

    // Calls `callback` with the current time every `interval` of playback while the status is Playing, and once
    // whenever playing starts or stops and whenever a seek lands. An interval that is not a positive number gives
    // an empty subscription and no calls.
    virtual MediaSubscription addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> callback) = 0;

    // The current item's tracks of `characteristic`; nullopt until it is ready, and when it has none of them.
    virtual std::optional<MediaSelectionGroup> mediaSelectionGroup(MediaCharacteristic characteristic) const = 0;
    // The option of `characteristic` being played; nullopt when none is (every item starts without subtitles).
    virtual std::optional<MediaSelectionOption> selectedMediaOption(MediaCharacteristic characteristic) const = 0;
    // Plays `option` of the current item's group of `characteristic`; nullptr (or an option the group does not
    // hold) turns that characteristic off.
    virtual void selectMediaOption(MediaCharacteristic characteristic, const MediaSelectionOption* option) = 0;
    // Where the current item's chapters start, in seconds, in its order; empty until it is ready or without
    // chapters.
    virtual std::vector<double> chapterStarts() const = 0;
    // Receives the chosen subtitle track's text as plain text: `callback` gets each new cue's text, and an empty
    // string when the shown cue goes (a flush). While an output that suppresses is attached the player draws no
    // subtitles itself, so that the application can draw them.
    virtual MediaSubscription addLegibleOutput(
        bool suppressesPlayerRendering, std::function<void(const std::string& cue)> callback) = 0;

    // The current item's text style rules (none: its subtitles are drawn as they come). A new item starts without.
    virtual void setTextStyleRules(std::optional<TextStyleRules> rules) = 0;
    virtual std::optional<TextStyleRules> textStyleRules() const = 0;

    // The current item's first picture is decoded and can be shown; false without an item, while it loads, and
    // for an item without video.
    virtual bool isReadyForDisplay() const = 0;
    // The current item's display size; empty until it is ready for display. A surface shows it at
    // fittedVideoRect(presentationSize(), its bounds).
    virtual VideoSize presentationSize() const = 0;
    // Called whenever the ready flag or the display size changes.
    virtual MediaSubscription observeVideoSurface(std::function<void()> callback) = 0;

    // The source a video view draws this player's pictures from; nullptr when the pictures go nowhere (no video
    // output, or a player without pictures). Lives as long as the player.
    virtual VideoFrameSource* videoFrames() const { return nullptr; }

    // Why this player can play nothing at all (it stands where the real player could not start); nullopt for a
    // player that can try.
    virtual std::optional<Error> unavailable() const { return std::nullopt; }
};

} // namespace cvii::platform
