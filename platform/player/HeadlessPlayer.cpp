/*
 * Plays scripted media with no decoding: the playback position is a stored value plus the clock
 * time that has passed since it was stored. Installing an item copies its script and starts a load
 * timer; when that fires the item turns ready or failed. Rate, status, pending seeks and time
 * observers live in the shared player core, while this class decides where time stands and when
 * something happens next. Whatever affects the flow of time first calls settle() to fold in the
 * time already played, makes its change, then calls reschedule() to derive the new status and arm
 * one timer for the next end or failure.
 */
#include "platform/player/HeadlessPlayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/player/internal/LegibleOutputs.h"
#include "platform/player/internal/PlayerCore.h"

namespace cvii::platform {

namespace {

using Ticks = std::chrono::nanoseconds;
constexpr std::int32_t kTicksPerSecond = 1'000'000'000;

// Both halves are needed: a file and a URL with the same location text stay separate scripts. A
// File source at "/a.mp4" becomes "file:/a.mp4".
std::string scriptKey(const MediaSource& source)
{
    return (source.kind == MediaSource::Kind::File ? "file:" : "url:") + source.location;
}

// Infinite times map to the ends of the tick range, so that later min and max calls still order
// them correctly. Whatever is neither numeric nor infinite gives nullopt. A time of 3/2 seconds
// becomes 1500000000 ticks.
std::optional<Ticks> toTicks(const MediaTime& time)
{
    const MediaTime converted = time.convertScale(kTicksPerSecond);
    if (converted.isNumeric()) {
        return Ticks(converted.value());
    }
    if (converted.kind() == MediaTime::Kind::NegativeInfinity) {
        return Ticks::min();
    }
    if (converted.kind() == MediaTime::Kind::PositiveInfinity) {
        return Ticks::max();
    }
    return std::nullopt;
}

MediaTime fromTicks(Ticks ticks)
{
    return MediaTime::make(ticks.count(), kTicksPerSecond);
}

} // namespace

// Nothing is drawn here, so the callback for a change of suppression has nothing to do;
// drawsSubtitles() asks legible_ directly instead.
HeadlessPlayer::HeadlessPlayer(const Clock& clock, MainQueue& queue)
    : clock_(clock)
    , queue_(queue)
    , core_(std::make_unique<internal::PlayerCore>(queue, [this] { return currentTime(); }))
    , legible_(std::make_unique<internal::LegibleOutputs>([](bool) {}))
{
}

// The timer callbacks capture `this`, so none may stay in the queue once the player is gone.
HeadlessPlayer::~HeadlessPlayer()
{
    cancelTimer(loadTimer_);
    cancelTimer(seekTimer_);
    cancelTimer(playbackTimer_);
}

std::shared_ptr<MediaItem> HeadlessPlayer::currentItem() const
{
    return core_->currentItem();
}

// Puts the player back to its unloaded state, picks the script for the new source and starts
// loading. Passing the item already installed changes nothing: it does not load again. Null leaves
// the player empty, with no load timer.
void HeadlessPlayer::replaceCurrentItem(std::shared_ptr<MediaItem> item)
{
    if (item == core_->currentItem()) {
        return;
    }
    // Moves anchor_ to now. Otherwise a settle() further down that still sees the old Playing
    // status would add the old item's time to the new one: after 5 s of play the new position
    // would start at 5 s instead of 0.
    settle();
    cancelTimer(loadTimer_);
    cancelTimer(seekTimer_);
    cancelTimer(playbackTimer_);
    ready_ = false;
    stalled_ = false;
    position_ = Ticks(0);
    textStyleRules_.reset();
    selectedAudio_.reset();
    selectedLegible_.reset();
    legible_->show({});
    setPresentationSize({});
    script_ = HeadlessMediaScript{};
    if (item) {
        loads_.push_back(item->source());
        const auto found = scripts_.find(scriptKey(item->source()));
        if (found != scripts_.end()) {
            script_ = found->second;
        } else {
            script_.loadError = mediaError(MediaErrorCode::LoadFailed, "loading failed");
        }
        // A problem with the source itself replaces whatever error or success the script holds.
        if (auto problem = internal::sourceProblem(item->source())) {
            script_.loadError = std::move(problem);
        }
    }
    core_->installItem(item);
    // A status observer may have put another item in place meanwhile; that one is loading already.
    if (item && item == core_->currentItem()) {
        loadTimer_ =
            queue_.addTimer(std::max(script_.loadTime, Clock::Duration(0)), TimerRepeat::Once, kCommonModes, [this] {
                loadTimer_ = 0;
                becomeReady();
            });
    }
    reschedule();
}

// Runs when the load timer fires. Duration, ranges, default sound and picture size are all in
// place before the status turns ReadyToPlay, so an observer of that status finds a complete item.
void HeadlessPlayer::becomeReady()
{
    const auto item = core_->currentItem();
    if (!item) {
        return;
    }
    // ready_ stays false on this path, so currentTime() stays invalid, seeks are refused and a
    // nonzero rate shows as waiting.
    if (script_.loadError) {
        internal::PlayerCore::setStatus(*item, MediaItemStatus::Failed, script_.loadError);
        reschedule();
        return;
    }
    internal::PlayerCore::setDuration(*item, script_.duration);
    std::vector<MediaTimeRange> ranges;
    if (script_.seekableRanges) {
        ranges = *script_.seekableRanges;
    } else if (script_.duration.isNumeric()) {
        ranges.push_back({MediaTime::zero(), script_.duration});
    }
    internal::PlayerCore::setSeekableRanges(*item, std::move(ranges));
    ready_ = true;
    if (const auto audio = makeSelectionGroup(script_.tracks, MediaCharacteristic::Audible)) {
        // front() needs a group with at least one option in it.
        selectedAudio_ = audio->options.front();
    }
    anchor_ = clock_.steadyNow();
    setPresentationSize(script_.presentationSize);
    internal::PlayerCore::setStatus(*item, MediaItemStatus::ReadyToPlay);
    reschedule();
}

void HeadlessPlayer::play()
{
    settle();
    core_->setRate(1, RateChangeReason::SetRateCalled);
    reschedule();
}

void HeadlessPlayer::pause()
{
    settle();
    core_->setRate(0, RateChangeReason::SetRateCalled);
    reschedule();
}

float HeadlessPlayer::rate() const
{
    return core_->rate();
}

TimeControlStatus HeadlessPlayer::timeControlStatus() const
{
    return core_->timeControlStatus();
}

MediaSubscription HeadlessPlayer::observeRate(std::function<void(RateChange)> callback)
{
    return core_->observeRate(std::move(callback));
}

MediaSubscription HeadlessPlayer::observeTimeControlStatus(std::function<void(TimeControlStatus)> callback)
{
    return core_->observeTimeControlStatus(std::move(callback));
}

// While a seek is pending its requested target is reported, not the old position and not the place
// where the seek will land.
MediaTime HeadlessPlayer::currentTime() const
{
    if (!core_->currentItem() || !ready_) {
        return MediaTime::invalid();
    }
    if (core_->hasPendingSeek()) {
        return core_->pendingSeekTarget();
    }
    return fromTicks(positionNow());
}

// Works out the landing place at once but moves there only when the seek timer fires; until then a
// player with a nonzero rate waits.
void HeadlessPlayer::seek(MediaTime time, SeekTolerance tolerance, std::function<void(bool finished)> completion)
{
    // Recorded before the checks, so refused seeks show up in seeks() too.
    seeks_.push_back({time, tolerance});
    const auto target = toTicks(time);
    if (!core_->currentItem() || !ready_ || !time.isNumeric() || !target) {
        core_->refuseSeek(std::move(completion));
        return;
    }
    settle();
    // Keeps the landing within the item: with a length of 10 s, a target of -3 s lands at 0 and
    // one of 12 s at 10 s. Without a numeric length there is no upper bound.
    Ticks landing = std::max(*target, Ticks(0));
    if (const auto length = end()) {
        landing = std::min(landing, *length);
    }
    if (tolerance == SeekTolerance::Default && script_.keyframeInterval > 0) {
        const double seconds = std::chrono::duration<double>(landing).count();
        // Rounds down to a multiple of the interval: with 2 s between key frames, a target of 5.3
        // s gives floor(2.65) * 2 = 4 s.
        const double keyframe = std::floor(seconds / script_.keyframeInterval) * script_.keyframeInterval;
        landing = std::chrono::duration_cast<Ticks>(std::chrono::duration<double>(keyframe));
    }
    seekLanding_ = landing;
    // The timer of an earlier seek must not fire for this one, which has its own landing and its
    // own full seekTime.
    cancelTimer(seekTimer_);
    core_->beginSeek(time, std::move(completion));
    seekTimer_ =
        queue_.addTimer(std::max(script_.seekTime, Clock::Duration(0)), TimerRepeat::Once, kCommonModes, [this] {
            seekTimer_ = 0;
            landSeek();
        });
    reschedule();
}

// The new position is stored before the seek is finished, so a completion that asks for the time
// gets the place landed on.
void HeadlessPlayer::landSeek()
{
    position_ = seekLanding_;
    anchor_ = clock_.steadyNow();
    core_->finishSeek(true);
    const auto length = end();
    // Landing on the end counts as playing to the end, whether the player was playing or paused.
    if (length && position_ >= *length) {
        reachEnd();
        return;
    }
    reschedule();
}

// position_ was not touched by the pending seek, so playback goes on from where it stood when the
// seek began.
void HeadlessPlayer::cancelPendingSeeks()
{
    if (!core_->hasPendingSeek()) {
        return;
    }
    settle();
    cancelTimer(seekTimer_);
    core_->finishSeek(false);
    reschedule();
}

bool HeadlessPlayer::isMuted() const
{
    return core_->isMuted();
}

void HeadlessPlayer::setMuted(bool muted)
{
    core_->setMuted(muted);
}

float HeadlessPlayer::volume() const
{
    return core_->volume();
}

void HeadlessPlayer::setVolume(float volume)
{
    (void)core_->setVolume(volume);
}

MediaSubscription HeadlessPlayer::addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> callback)
{
    return core_->addPeriodicTimeObserver(interval, std::move(callback));
}

// The current item plays from its own copy in script_, so a new script does not disturb it. A
// second script for the same source replaces the first.
void HeadlessPlayer::scriptMedia(const MediaSource& source, HeadlessMediaScript script)
{
    scripts_[scriptKey(source)] = std::move(script);
}

void HeadlessPlayer::failCurrentItem(const Error& error)
{
    if (core_->currentItem()) {
        breakOff(error);
    }
}

void HeadlessPlayer::setStalled(bool stalled)
{
    settle();
    stalled_ = stalled;
    reschedule();
}

// Ignored until the item is ready, since becomeReady() sets the ranges from the script.
void HeadlessPlayer::setSeekableRanges(std::vector<MediaTimeRange> ranges)
{
    if (const auto item = core_->currentItem(); item && ready_) {
        internal::PlayerCore::setSeekableRanges(*item, std::move(ranges));
    }
}

void HeadlessPlayer::changeRateFromOutside(float rate, RateChangeReason reason)
{
    settle();
    core_->setRate(rate, reason);
    reschedule();
}

bool HeadlessPlayer::isAdvancing() const
{
    return core_->timeControlStatus() == TimeControlStatus::Playing;
}

// The stored position, plus the clock time since anchor_ while Playing, capped at the length. With
// position_ at 8 s, a length of 10 s and 3 s gone by, the answer is 10 s, not 11 s.
HeadlessPlayer::Ticks HeadlessPlayer::positionNow() const
{
    Ticks position = position_;
    if (isAdvancing()) {
        position += std::chrono::duration_cast<Ticks>(clock_.steadyNow() - anchor_);
    }
    if (const auto length = end()) {
        position = std::min(position, *length);
    }
    return position;
}

// The order matters: positionNow() measures from the old anchor_, so moving the anchor first would
// lose the time played since then.
void HeadlessPlayer::settle()
{
    position_ = positionNow();
    anchor_ = clock_.steadyNow();
}

// The length in ticks, or nullopt for an item without a numeric duration, which then has no end to
// reach.
std::optional<HeadlessPlayer::Ticks> HeadlessPlayer::end() const
{
    if (!script_.duration.isNumeric()) {
        return std::nullopt;
    }
    return toTicks(script_.duration);
}

void HeadlessPlayer::reschedule()
{
    // Must come before the status changes, because positionNow() counts elapsed time only under
    // the status that was in force.
    settle();
    cancelTimer(playbackTimer_);
    TimeControlStatus status = TimeControlStatus::Paused;
    if (core_->rate() != 0) {
        const bool waiting = !core_->currentItem() || !ready_ || stalled_ || core_->hasPendingSeek();
        status = waiting ? TimeControlStatus::WaitingToPlay : TimeControlStatus::Playing;
    }
    core_->setTimeControlStatus(status);
    if (status != TimeControlStatus::Playing) {
        return;
    }
    std::optional<Ticks> stop = end();
    if (script_.failAt) {
        if (const auto failAt = toTicks(*script_.failAt); failAt && *failAt >= position_) {
            // The nearer of the two points wins: at position 1 s, with the end at 10 s and failAt
            // at 4 s, the timer runs for 3 s.
            stop = stop ? std::min(*stop, *failAt) : *failAt;
        }
    }
    if (!stop) {
        return;
    }
    playbackTimer_ = queue_.addTimer(
        std::chrono::duration_cast<Clock::Duration>(std::max(*stop - position_, Ticks(0))),
        TimerRepeat::Once,
        kCommonModes,
        [this] {
            playbackTimer_ = 0;
            settle();
            const auto failAt = script_.failAt ? toTicks(*script_.failAt) : std::nullopt;
            // Tested before the end, so that a failAt equal to the length breaks off instead of
            // ending normally.
            if (failAt && position_ >= *failAt) {
                // Cleared only in the current copy: the failure happens once per load, and loading
                // the source again brings it back.
                script_.failAt.reset();
                breakOff(script_.failure);
            } else if (const auto length = end(); length && position_ >= *length) {
                reachEnd();
            } else {
                // The timer fired short of both points, so it is armed again for the rest.
                reschedule();
            }
        });
}

// Rate and status are brought to a stop first and the item is told last, so its observers see a
// player that has already stopped. The local pointer keeps the item alive should an observer
// replace it.
void HeadlessPlayer::reachEnd()
{
    const auto item = core_->currentItem();
    core_->setRate(0, RateChangeReason::Other);
    reschedule();
    if (item) {
        internal::PlayerCore::tellDidPlayToEnd(*item);
    }
}

// Needs a current item. One that was ready is told that playback failed; one still loading gets
// the Failed status instead. Either way the pending seek ends unfinished and both the load and
// seek timers are dropped.
void HeadlessPlayer::breakOff(const Error& error)
{
    const auto item = core_->currentItem();
    settle();
    cancelTimer(loadTimer_);
    cancelTimer(seekTimer_);
    core_->finishSeek(false);
    const bool wasReady = ready_;
    ready_ = false;
    reschedule();
    if (wasReady) {
        internal::PlayerCore::tellFailedToPlayToEnd(*item, error);
    } else {
        internal::PlayerCore::setStatus(*item, MediaItemStatus::Failed, error);
    }
}

// Zero means no timer. The id is zeroed as it is cancelled, so a second call does nothing; the
// timer callbacks zero their own ids when they fire.
void HeadlessPlayer::cancelTimer(TimerId& timer)
{
    if (timer != 0) {
        queue_.cancelTimer(std::exchange(timer, 0));
    }
}

std::optional<MediaSelectionGroup> HeadlessPlayer::mediaSelectionGroup(MediaCharacteristic characteristic) const
{
    if (!ready_) {
        return std::nullopt;
    }
    return makeSelectionGroup(script_.tracks, characteristic);
}

std::optional<MediaSelectionOption> HeadlessPlayer::selectedMediaOption(MediaCharacteristic characteristic) const
{
    return characteristic == MediaCharacteristic::Audible ? selectedAudio_ : selectedLegible_;
}

// Chooses only from the options the ready item really has; one that is not among them clears the
// selection, and so does a call before the item is ready.
void HeadlessPlayer::selectMediaOption(MediaCharacteristic characteristic, const MediaSelectionOption* option)
{
    auto& selected = characteristic == MediaCharacteristic::Audible ? selectedAudio_ : selectedLegible_;
    const auto group = mediaSelectionGroup(characteristic);
    if (!group) {
        selected.reset();
        return;
    }
    // Null is looked up as a default-constructed option, which selects nothing unless the group
    // holds an equal one.
    const auto found =
        std::find(group->options.begin(), group->options.end(), option ? *option : MediaSelectionOption{});
    selected = found != group->options.end() ? std::optional(*found) : std::nullopt;
    if (characteristic == MediaCharacteristic::Legible && !selected) {
        // Clears the last cue, which would otherwise stay on the outputs after subtitles are
        // turned off.
        legible_->show({});
    }
}

std::vector<double> HeadlessPlayer::chapterStarts() const
{
    return ready_ ? script_.chapters : std::vector<double>{};
}

MediaSubscription HeadlessPlayer::addLegibleOutput(
    bool suppressesPlayerRendering, std::function<void(const std::string& cue)> callback)
{
    return legible_->add(suppressesPlayerRendering, std::move(callback));
}

void HeadlessPlayer::showSubtitleText(const std::string& text)
{
    if (selectedLegible_) {
        legible_->show(text);
    }
}

bool HeadlessPlayer::drawsSubtitles() const
{
    return selectedLegible_.has_value() && !legible_->suppressed();
}

void HeadlessPlayer::setTextStyleRules(std::optional<TextStyleRules> rules)
{
    textStyleRules_ = std::move(rules);
}

std::optional<TextStyleRules> HeadlessPlayer::textStyleRules() const
{
    return textStyleRules_;
}

bool HeadlessPlayer::isReadyForDisplay() const
{
    return !presentationSize_.isEmpty();
}

VideoSize HeadlessPlayer::presentationSize() const
{
    return presentationSize_;
}

MediaSubscription HeadlessPlayer::observeVideoSurface(std::function<void()> callback)
{
    return surfaceSubscribers_.add(std::move(callback));
}

// Each empty size is stored as the same value, so going from one empty size to another does not
// notify. The new size is stored before observers run.
void HeadlessPlayer::setPresentationSize(VideoSize size)
{
    if (size.isEmpty()) {
        size = {};
    }
    if (size != presentationSize_) {
        presentationSize_ = size;
        surfaceSubscribers_.notify();
    }
}

} // namespace cvii::platform
