/*
 * Plays media through libmpv, sending it commands and property writes and learning the results
 * from its event queue. libmpv's wakeup callback only posts drain() to the main queue; drain()
 * reads the events there, and the handlers update cached state and pass changes on to the player
 * core, the item and the subtitle outputs. A load is followed by its command tag until the reply
 * gives a playlist entry id, and from then on events count only for that entry. Seeks carry tags
 * from the same counter. start() must succeed before the player is used, and shutdown takes the
 * renderer down before the handle.
 */
#include "platform/player/LibmpvPlayer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mpv/client.h>

#include "platform/player/internal/LegibleOutputs.h"
#include "platform/player/internal/LibavLog.h"
#include "platform/player/internal/LibmpvLibrary.h"
#include "platform/player/internal/LibmpvRenderer.h"
#include "platform/player/internal/LibmpvSupport.h"
#include "platform/player/internal/PlayerCore.h"

namespace cvii::platform {

using internal::cachedRanges;
using internal::kLibmpvTimescale;
using internal::mapValue;
using internal::nodeNumber;
using internal::secondsText;
using internal::sendCommand;
using internal::setFlag;

namespace {

// Events handled by one drain before the rest is left to the next one, so that a flood cannot hold the main
// thread.
constexpr int kEventsPerDrain = 256;

// The ids of the observed properties (the reply_userdata of their change events).
enum Observed : std::uint64_t {
    // These ids may equal command tags without harm: property events and command replies carry
    // theirs in different event types, and each handler compares only its own.
    kTimePos = 1,
    kDuration,
    kCoreIdle,
    kEofReached,
    kSeekable,
    kCacheState,
    kSubText,
    kVideoParams,
};

// Every item starts with its default sound and without subtitles, whatever the one before chose.
constexpr const char* kPerItemOptions = "aid=auto,sid=no";

// A string of a map node; empty when absent or of another format.
std::string nodeString(const mpv_node* node)
{
    return node != nullptr && node->format == MPV_FORMAT_STRING && node->u.string != nullptr ? node->u.string
                                                                                             : std::string();
}

// Puts the failed step in front of libmpv's own text, as in "initialize: ..." or "time-pos: ...".
Error setupError(std::string_view what, int code)
{
    return mediaError(MediaErrorCode::LoadFailed, std::string(what) + ": " + mpv_error_string(code));
}

} // namespace

// Null until start() has created the core, so the destructor has to allow for a player whose start
// failed early.
struct LibmpvPlayer::Handle {
    mpv_handle* mpv = nullptr;
};

// Shared with libmpv's threads: what the wakeup callback needs to post a drain. It lives until the callback has
// been taken away again.
struct LibmpvPlayer::Wakeup {
    MainQueue* queue = nullptr;
    LibmpvPlayer* player = nullptr;
    // Copied into each posted drain and tested on the main thread before `player` is followed.
    LifetimeWatch alive;
    // True from the posting of a drain until that drain starts, so a burst of wakeups costs one
    // task in the queue.
    std::atomic<bool> posted{false};

    static void onWakeup(void* context)
    {
        // libmpv's thread: only post. The drain runs on the main thread and finds the player gone if it went.
        auto* wakeup = static_cast<Wakeup*>(context);
        // exchange() returns the earlier value: of three wakeups in a row the first sees false and
        // posts, the other two see true and leave.
        if (!wakeup->posted.exchange(true)) {
            // The task holds copies and never touches the Wakeup itself, which may be gone by the
            // time it runs.
            wakeup->queue->post([player = wakeup->player, alive = wakeup->alive] {
                if (alive) {
                    player->drain();
                }
            });
        }
    }
};

// Construction cannot report an error, so the work that can fail sits in start(). When it fails,
// the half-started player is destroyed here and its destructor cleans up whatever was created.
Result<std::unique_ptr<LibmpvPlayer>> LibmpvPlayer::create(MainQueue& queue, LibmpvPlayerOptions options)
{
    std::unique_ptr<LibmpvPlayer> player(new LibmpvPlayer(queue));
    if (Status started = player->start(options); !started) {
        return std::move(started).error();
    }
    return player;
}

// The callbacks handed over here reach back into this object, so neither may be called until core_
// and handle_ are in place.
LibmpvPlayer::LibmpvPlayer(MainQueue& queue)
    : queue_(queue)
    , core_(std::make_unique<internal::PlayerCore>(queue, [this] { return currentTime(); }))
    , legible_(std::make_unique<internal::LegibleOutputs>([this](bool suppressed) {
        // The cues still reach "sub-text" while libmpv draws none. Waited for, so that it reads back at once.
        int visible = suppressed ? 0 : 1;
        mpv_set_property(handle_->mpv, "sub-visibility", MPV_FORMAT_FLAG, &visible);
    }))
    , handle_(std::make_unique<Handle>())
    , wakeup_(std::make_unique<Wakeup>())
{
}

LibmpvPlayer::~LibmpvPlayer()
{
    internal::markFrameCounts(handle_->mpv);
    // libmpv's render context goes before its handle.
    renderer_.reset();
    if (handle_->mpv != nullptr) {
        // Once the callback is taken away libmpv calls it no more, so the wakeup state can go.
        mpv_set_wakeup_callback(handle_->mpv, nullptr, nullptr);
        // Ends the whole core, not just this client's handle, and waits until it is down.
        mpv_terminate_destroy(handle_->mpv);
        handle_->mpv = nullptr;
        internal::silenceLibavLog();
    }
}

void LibmpvPlayer::loadLibraryAhead(WorkerPool& workers)
{
    internal::loadLibmpvAhead(workers);
}

// Brings libmpv up in a fixed order: library, handle, options, initialization, renderer, observed
// properties, and the wakeup callback last. The first failing step returns its error and leaves
// the cleanup to the destructor.
Status LibmpvPlayer::start(const LibmpvPlayerOptions& options)
{
    if (Status loaded = internal::loadLibmpv(); !loaded) {
        return mediaError(MediaErrorCode::LoadFailed, loaded.error().message);
    }
    handle_->mpv = mpv_create();
    if (handle_->mpv == nullptr) {
        return mediaError(MediaErrorCode::LoadFailed, "libmpv could not be created.");
    }
    mpv_handle* mpv = handle_->mpv;
    // Applied before mpv_initialize(), because some of libmpv's options only take effect when set
    // by then.
    if (Status applied = internal::applyLibmpvOptions(mpv, options); !applied) {
        return applied;
    }
    if (const int error = mpv_initialize(mpv); error < 0) {
        return setupError("initialize", error);
    }
    // Read before any rule has been applied: this is the style applyTextStyle() goes back to when
    // rules are dropped.
    plainSubtitleStyle_ = subtitleStyle();
    if (options.video != LibmpvVideoOutput::None) {
        // Before any load: a file loaded without a context would play without picture.
        auto size = [this] {
            return presentationSize();
        };
        auto renderer = options.video == LibmpvVideoOutput::OpenGL
            ? internal::LibmpvRenderer::createOpenGL(mpv, queue_, std::move(size), options.glContext)
            : internal::LibmpvRenderer::createSoftware(mpv, queue_, std::move(size));
        if (!renderer) {
            return std::move(renderer).error();
        }
        renderer_ = std::move(*renderer);
    }
    // handleProperty() casts each value according to the format asked for here, so a format
    // changed in this table has to change there as well.
    const std::array<std::pair<Observed, std::pair<const char*, mpv_format>>, 8> observed{{
        {kTimePos, {"time-pos", MPV_FORMAT_DOUBLE}},
        {kDuration, {"duration", MPV_FORMAT_DOUBLE}},
        {kCoreIdle, {"core-idle", MPV_FORMAT_FLAG}},
        {kEofReached, {"eof-reached", MPV_FORMAT_FLAG}},
        {kSeekable, {"seekable", MPV_FORMAT_FLAG}},
        {kCacheState, {"demuxer-cache-state", MPV_FORMAT_NODE}},
        {kSubText, {"sub-text", MPV_FORMAT_STRING}},
        {kVideoParams, {"video-params", MPV_FORMAT_NODE}},
    }};
    for (const auto& [id, property] : observed) {
        if (const int error = mpv_observe_property(mpv, id, property.first, property.second); error < 0) {
            return setupError(property.first, error);
        }
    }
    // Filled in before the callback is installed, since libmpv may call it from another thread
    // from that moment on.
    wakeup_->queue = &queue_;
    wakeup_->player = this;
    wakeup_->alive = lifetime_.watch();
    mpv_set_wakeup_callback(mpv, &Wakeup::onWakeup, wakeup_.get());
    // Events queued before the callback was in place would wait for the next wakeup.
    scheduleDrain();
    return {};
}

void LibmpvPlayer::scheduleDrain()
{
    Wakeup::onWakeup(wakeup_.get());
}

// Handles queued events on the main thread until none is left or the limit is reached.
void LibmpvPlayer::drain()
{
    // Cleared before the first read, so an event that arrives during the loop posts a new drain.
    // Cleared after the loop, the flag could swallow the wakeup of an event that came just behind
    // the last read.
    wakeup_->posted.store(false);
    // Handling an event runs observers, and one of them may destroy this player; after that no
    // member may be touched.
    const LifetimeWatch alive = lifetime_.watch();
    for (int handled = 0; handled < kEventsPerDrain; ++handled) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty. The event
        // stays valid only until the next call, so it is handled completely before the loop goes
        // round.
        const mpv_event* event = mpv_wait_event(handle_->mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            return;
        }
        handleEvent(event);
        if (!alive) {
            return;
        }
    }
    // The limit was reached and more may be waiting without a new wakeup, so the next drain is
    // posted here. Of 300 queued events, this one handles 256 and the next 44.
    scheduleDrain();
}

void LibmpvPlayer::handleEvent(const void* raw)
{
    const auto* event = static_cast<const mpv_event*>(raw);
    switch (event->event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        handleProperty(event);
        break;
    case MPV_EVENT_COMMAND_REPLY:
        handleCommandReply(
            event->reply_userdata, event->error, &static_cast<const mpv_event_command*>(event->data)->result);
        break;
    case MPV_EVENT_START_FILE:
        // Later events that carry no entry id of their own are judged by this one, through
        // isCurrentEntry().
        playingEntryId_ = static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
        break;
    case MPV_EVENT_FILE_LOADED:
        // A file that finishes loading after another item took its place no longer matches and is
        // passed over.
        if (isCurrentEntry() && !loaded_) {
            fileLoaded();
        }
        break;
    case MPV_EVENT_END_FILE:
        handleEndFile(event->data);
        break;
    case MPV_EVENT_SEEK:
        // A seek completes in three steps: the reply accepts it, this event marks it as begun, and
        // the playback restart finishes it. A restart that comes before the first two, such as the
        // one at the start of a file, does not complete it.
        if (seekTag_ != 0 && seekAccepted_) {
            seekBegun_ = true;
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!isCurrentEntry() || !loaded_) {
            break;
        }
        // Read directly, because the observed change may arrive after this event; a completion
        // that asks for the time then gets the new position.
        if (double position = 0; mpv_get_property(handle_->mpv, "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0) {
            timePos_ = position;
        }
        if (seekTag_ != 0 && seekBegun_) {
            // Cleared first: a completion that starts another seek sets a new tag, which clearing
            // afterwards would wipe out.
            seekTag_ = 0;
            core_->finishSeek(true);
        }
        updateTimeControl();
        break;
    default:
        break;
    }
}

void LibmpvPlayer::handleProperty(const void* raw)
{
    const auto* event = static_cast<const mpv_event*>(raw);
    const auto* property = static_cast<const mpv_event_property*>(event->data);
    // libmpv reports a property that has no value at the moment as MPV_FORMAT_NONE. Each case
    // below then falls back to its own neutral value and does not read `data`.
    const bool available = property->format != MPV_FORMAT_NONE && property->data != nullptr;
    const auto flag = [&] {
        return available && *static_cast<const int*>(property->data) != 0;
    };
    const auto number = [&]() -> std::optional<double> {
        return available ? std::optional<double>(*static_cast<const double*>(property->data)) : std::nullopt;
    };
    switch (event->reply_userdata) {
    case kTimePos:
        timePos_ = number();
        break;
    case kDuration:
        duration_ = number();
        updateSeekableRanges();
        break;
    case kCoreIdle:
        // Without a value the core counts as idle, so the player shows as waiting and not as
        // playing.
        coreIdle_ = !available || flag();
        updateTimeControl();
        break;
    case kEofReached: {
        const bool reached = flag();
        // Only the change from false to true ends the item, so a repeated report does not end it
        // twice. The flag is stored before reachEnd(), because observers called from there may use
        // play(), which reads it.
        const bool arrived = reached && !eofReached_;
        eofReached_ = reached;
        if (arrived && loaded_ && isCurrentEntry()) {
            reachEnd();
        }
        break;
    }
    case kSeekable:
        seekable_ = flag();
        updateSeekableRanges();
        break;
    case kSubText: {
        const char* text = available ? *static_cast<const char* const*>(property->data) : nullptr;
        // Cues that still come from an entry being replaced are dropped.
        if (isCurrentEntry() && loaded_) {
            legible_->show(text != nullptr ? std::string(text) : std::string());
        }
        break;
    }
    case kVideoParams: {
        VideoSize size;
        if (available && isCurrentEntry() && loaded_) {
            const auto& params = *static_cast<const mpv_node*>(property->data);
            // "dw" and "dh" give the size meant for display, with the aspect ratio applied; a
            // missing one counts as 0.
            size = {nodeNumber(mapValue(params, "dw")).value_or(0), nodeNumber(mapValue(params, "dh")).value_or(0)};
        }
        setPresentationSize(size);
        break;
    }
    case kCacheState:
        // Kept even while the whole file can be sought, so updateSeekableRanges() can fall back on
        // it when that changes.
        cacheRanges_ =
            available ? cachedRanges(*static_cast<const mpv_node*>(property->data)) : std::vector<MediaTimeRange>{};
        updateSeekableRanges();
        break;
    default:
        break;
    }
}

// Matches a reply to the load or seek that is still wanted. Tags only go up and are not reused, so
// when seek 8 has replaced seek 7, the late reply to 7 matches nothing and is ignored.
void LibmpvPlayer::handleCommandReply(std::uint64_t tag, int error, const void* result)
{
    // Tag 0 marks commands whose outcome nobody waits for, such as "stop".
    if (tag == 0) {
        return;
    }
    if (tag == loadTag_) {
        const auto item = core_->currentItem();
        if (error < 0) {
            if (item) {
                internal::PlayerCore::setStatus(
                    *item, MediaItemStatus::Failed, mediaError(MediaErrorCode::LoadFailed, mpv_error_string(error)));
            }
            updateTimeControl();
            return;
        }
        // The reply to "loadfile" names the playlist entry it created. Until this id is known
        // isCurrentEntry() is false, so events cannot be credited to the item.
        if (const auto id = nodeNumber(mapValue(*static_cast<const mpv_node*>(result), "playlist_entry_id"))) {
            entryId_ = static_cast<std::int64_t>(*id);
        }
        return;
    }
    if (tag == seekTag_) {
        if (error < 0) {
            seekTag_ = 0;
            core_->finishSeek(false);
            updateTimeControl();
        } else {
            // Accepted does not mean landed: the completion waits for the playback restart.
            seekAccepted_ = true;
        }
    }
}

void LibmpvPlayer::handleEndFile(const void* raw)
{
    const auto* end = static_cast<const mpv_event_end_file*>(raw);
    const auto item = core_->currentItem();
    // Replacing a file also ends the old entry, and that event carries the old id, so it must not
    // touch the new item.
    if (!item || entryId_ == 0 || end->playlist_entry_id != entryId_) {
        return;
    }
    // The earlier value decides how an error is reported: as a failure to load before the file was
    // loaded, and as a failure to play to the end afterwards. It is cleared before any observer
    // runs.
    const bool wasLoaded = std::exchange(loaded_, false);
    if (end->reason == MPV_END_FILE_REASON_ERROR) {
        seekTag_ = 0;
        core_->finishSeek(false);
        updateTimeControl();
        const std::string reason = mpv_error_string(end->error);
        if (wasLoaded) {
            internal::PlayerCore::tellFailedToPlayToEnd(*item, mediaError(MediaErrorCode::PlaybackFailed, reason));
        } else {
            internal::PlayerCore::setStatus(
                *item, MediaItemStatus::Failed, mediaError(MediaErrorCode::LoadFailed, reason));
        }
        return;
    }
    if (end->reason == MPV_END_FILE_REASON_EOF && wasLoaded) {
        // The file ended without being kept open (it could not be): it ends as one kept open would.
        reachEnd();
    }
    updateTimeControl();
}

// Called once per entry, for the current item only, which is why the item is not tested for null.
// The item gets its tracks, duration and ranges first and its ready status after them.
void LibmpvPlayer::fileLoaded()
{
    const auto item = core_->currentItem();
    mpv_handle* mpv = handle_->mpv;
    // Set first, because updateSeekableRanges() does nothing while this is false.
    loaded_ = true;
    // The observed values arrive after this event; read them now so that the item is whole when it turns ready.
    double value = 0;
    duration_ =
        mpv_get_property(mpv, "duration", MPV_FORMAT_DOUBLE, &value) >= 0 ? std::optional<double>(value) : std::nullopt;
    timePos_ =
        mpv_get_property(mpv, "time-pos", MPV_FORMAT_DOUBLE, &value) >= 0 ? std::optional<double>(value) : std::nullopt;
    int flag = 0;
    seekable_ = mpv_get_property(mpv, "seekable", MPV_FORMAT_FLAG, &flag) >= 0 && flag != 0;
    // A value left from before would hide this file's own arrival at the end, which is noticed
    // only as a change from false to true.
    eofReached_ = false;
    readTracksAndChapters();
    updateSeekableRanges();
    internal::PlayerCore::setStatus(*item, MediaItemStatus::ReadyToPlay);
    updateTimeControl();
}

// Stops the player and tells the item it has played to its end. It is reached from the end-of-file
// flag, from the end of an entry that was not kept open, and from play() at the end.
void LibmpvPlayer::reachEnd()
{
    const auto item = core_->currentItem();
    if (!item) {
        return;
    }
    // libmpv pauses by itself at the end of a file kept open; the pause is sent too, for files that were not.
    setFlag(handle_->mpv, "pause", true);
    // Set by hand, since libmpv's own report arrives later as an event.
    coreIdle_ = true;
    // A seek that runs into the end is finished here, without waiting for a playback restart.
    if (seekTag_ != 0 && seekBegun_) {
        seekTag_ = 0;
        core_->finishSeek(true);
    }
    core_->setRate(0, RateChangeReason::Other);
    updateTimeControl();
    // Told last, when rate and status already show the stop.
    internal::PlayerCore::tellDidPlayToEnd(*item);
}

// Called after loading and whenever the duration, the seekable flag or the cache changes, as the
// result depends on all three.
void LibmpvPlayer::updateSeekableRanges()
{
    const auto item = core_->currentItem();
    if (!item || !loaded_) {
        return;
    }
    // A stream that cannot seek itself (a playlist still growing) has no known length, and can only be sought in
    // the part held in memory.
    if (seekable_ && duration_ && *duration_ > 0) {
        const MediaTime length = MediaTime::fromSeconds(*duration_, kLibmpvTimescale);
        internal::PlayerCore::setDuration(*item, length);
        internal::PlayerCore::setSeekableRanges(*item, {{MediaTime::zero(), length}});
    } else {
        internal::PlayerCore::setDuration(*item, MediaTime::indefinite());
        internal::PlayerCore::setSeekableRanges(*item, cacheRanges_);
    }
}

// Derives the status from the rate and the cached flags, so it has to be called after a change to
// any of them. A rate of 1 with a seek still pending gives WaitingToPlay even while the core is
// running.
void LibmpvPlayer::updateTimeControl()
{
    TimeControlStatus status = TimeControlStatus::Paused;
    if (core_->rate() != 0) {
        const bool waiting = !core_->currentItem() || !loaded_ || coreIdle_ || core_->hasPendingSeek();
        status = waiting ? TimeControlStatus::WaitingToPlay : TimeControlStatus::Playing;
    }
    core_->setTimeControlStatus(status);
}

// True only when the entry libmpv is working on is the one loaded for the current item. If entry 4
// is still playing while the reply has named 5, its events are not taken for the new item's. An id
// of 0 means the reply has not come yet.
bool LibmpvPlayer::isCurrentEntry() const
{
    return core_->currentItem() && entryId_ != 0 && entryId_ == playingEntryId_;
}

std::shared_ptr<MediaItem> LibmpvPlayer::currentItem() const
{
    return core_->currentItem();
}

// Forgets all that is known about the old item, installs the new one and sends its load command,
// whose result arrives through events. Passing the item already installed does nothing.
void LibmpvPlayer::replaceCurrentItem(std::shared_ptr<MediaItem> item)
{
    if (item == core_->currentItem()) {
        return;
    }
    // With both tags and the entry id at 0, late replies and events of the old item find no match.
    // lastTag_ keeps counting, so an old tag cannot come up again.
    seekTag_ = 0;
    loadTag_ = 0;
    entryId_ = 0;
    loaded_ = false;
    eofReached_ = false;
    coreIdle_ = true;
    seekable_ = false;
    timePos_.reset();
    duration_.reset();
    cacheRanges_.clear();
    tracks_.clear();
    chapters_.clear();
    // Style rules last only as long as the item they were set for; libmpv itself would keep them
    // for the next file.
    if (textStyleRules_) {
        textStyleRules_.reset();
        applyTextStyle();
    }
    legible_->show({});
    setPresentationSize({});
    core_->installItem(item);
    if (item != core_->currentItem()) {
        return; // a status observer put another item in place, which is loading already
    }
    std::optional<Error> problem = item ? internal::sourceProblem(item->source()) : std::nullopt;
    if (!item || problem) {
        // With nothing to load the old file has to be stopped explicitly; otherwise "loadfile"
        // with "replace" takes care of it.
        sendCommand(handle_->mpv, 0, {"stop"});
    }
    if (problem) {
        // Reported later, as a load failure would be.
        queue_.post([this, alive = lifetime_.watch(), weakItem = std::weak_ptr<MediaItem>(item), error = *problem] {
            const auto failed = weakItem.lock();
            if (alive && failed && failed == core_->currentItem()) {
                internal::PlayerCore::setStatus(*failed, MediaItemStatus::Failed, error);
            }
        });
    } else if (item) {
        // Set before sending, so that the reply finds it.
        loadTag_ = ++lastTag_;
        const int error = sendCommand(
            handle_->mpv, loadTag_, {"loadfile", item->source().location.c_str(), "replace", kPerItemOptions});
        // A command that could not be queued gets no reply, so the failure is reported here.
        if (error < 0) {
            internal::PlayerCore::setStatus(
                *item, MediaItemStatus::Failed, mediaError(MediaErrorCode::LoadFailed, mpv_error_string(error)));
        }
    }
    updateTimeControl();
}

void LibmpvPlayer::play()
{
    core_->setRate(1, RateChangeReason::SetRateCalled);
    setFlag(handle_->mpv, "pause", false);
    if (loaded_ && eofReached_) {
        // At the end of a file kept open libmpv pauses again at once without a new event: the end is reached again.
        queue_.post([this, alive = lifetime_.watch(), item = std::weak_ptr<MediaItem>(core_->currentItem())] {
            if (alive && item.lock() == core_->currentItem() && core_->rate() != 0 && loaded_ && eofReached_) {
                reachEnd();
            }
        });
    }
    updateTimeControl();
}

void LibmpvPlayer::pause()
{
    core_->setRate(0, RateChangeReason::SetRateCalled);
    setFlag(handle_->mpv, "pause", true);
    // Ahead of libmpv's own report: a play() that follows at once shows as waiting until the core
    // says it is running.
    coreIdle_ = true;
    updateTimeControl();
}

float LibmpvPlayer::rate() const
{
    return core_->rate();
}

TimeControlStatus LibmpvPlayer::timeControlStatus() const
{
    return core_->timeControlStatus();
}

MediaSubscription LibmpvPlayer::observeRate(std::function<void(RateChange)> callback)
{
    return core_->observeRate(std::move(callback));
}

MediaSubscription LibmpvPlayer::observeTimeControlStatus(std::function<void(TimeControlStatus)> callback)
{
    return core_->observeTimeControlStatus(std::move(callback));
}

// Invalid without a loaded item, and also while libmpv gives no position. During a seek the
// requested target is reported, so the time does not jump back to the old position.
MediaTime LibmpvPlayer::currentTime() const
{
    if (!core_->currentItem() || !loaded_) {
        return MediaTime::invalid();
    }
    if (core_->hasPendingSeek()) {
        return core_->pendingSeekTarget();
    }
    return timePos_ ? MediaTime::fromSeconds(*timePos_, kLibmpvTimescale) : MediaTime::invalid();
}

void LibmpvPlayer::seek(MediaTime time, SeekTolerance tolerance, std::function<void(bool finished)> completion)
{
    if (!core_->currentItem() || !loaded_ || !time.isNumeric()) {
        core_->refuseSeek(std::move(completion));
        return;
    }
    // A negative absolute time would count from the end.
    const std::string target = secondsText(std::max(time.seconds(), 0.0));
    // Loads and seeks share the counter, so a reply can match only one of loadTag_ and seekTag_.
    const std::uint64_t tag = ++lastTag_;
    core_->beginSeek(time, std::move(completion));
    seekTag_ = tag;
    // Both start over for each seek, so the progress of an earlier one does not count for this
    // one.
    seekAccepted_ = false;
    seekBegun_ = false;
    // Zero tolerance asks for the exact time; any other value lets libmpv stop at a key frame,
    // which is quicker because fewer frames need decoding.
    const char* flags = tolerance == SeekTolerance::Zero ? "absolute+exact" : "absolute+keyframes";
    if (sendCommand(handle_->mpv, tag, {"seek", target.c_str(), flags}) < 0) {
        seekTag_ = 0;
        core_->finishSeek(false);
    }
    updateTimeControl();
}

// Only stops waiting: libmpv is not told and may still carry the seek out. Its events then find no
// tag to finish, though the position they bring is still taken over.
void LibmpvPlayer::cancelPendingSeeks()
{
    if (!core_->hasPendingSeek()) {
        return;
    }
    seekTag_ = 0;
    core_->finishSeek(false);
    updateTimeControl();
}

bool LibmpvPlayer::isMuted() const
{
    return core_->isMuted();
}

void LibmpvPlayer::setMuted(bool muted)
{
    core_->setMuted(muted);
    setFlag(handle_->mpv, "mute", muted);
}

float LibmpvPlayer::volume() const
{
    return core_->volume();
}

void LibmpvPlayer::setVolume(float volume)
{
    // The core decides which value is kept, and libmpv hears of it only when there is one. It
    // counts in percent, so 0.5 is sent as 50.
    if (const auto kept = core_->setVolume(volume)) {
        double percent = static_cast<double>(*kept) * 100.0;
        mpv_set_property_async(handle_->mpv, 0, "volume", MPV_FORMAT_DOUBLE, &percent);
    }
}

MediaSubscription LibmpvPlayer::addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> callback)
{
    return core_->addPeriodicTimeObserver(interval, std::move(callback));
}

// Copies the tracks and chapters out of libmpv's lists. They are read once per file, when it has
// loaded.
void LibmpvPlayer::readTracksAndChapters()
{
    tracks_.clear();
    chapters_.clear();
    mpv_node list{};
    if (mpv_get_property(handle_->mpv, "track-list", MPV_FORMAT_NODE, &list) >= 0) {
        if (list.format == MPV_FORMAT_NODE_ARRAY && list.u.list != nullptr) {
            for (int i = 0; i < list.u.list->num; ++i) {
                const mpv_node& entry = list.u.list->values[i];
                const std::string type = nodeString(mapValue(entry, "type"));
                const auto id = nodeNumber(mapValue(entry, "id"));
                // Video tracks are left out, and so is an entry without an id, which could not be
                // selected.
                if ((type != "audio" && type != "sub") || !id) {
                    continue;
                }
                MediaTrackDescription track;
                track.trackId = static_cast<std::int64_t>(*id);
                track.kind = type == "audio" ? MediaCharacteristic::Audible : MediaCharacteristic::Legible;
                track.language = nodeString(mapValue(entry, "lang"));
                track.title = nodeString(mapValue(entry, "title"));
                track.codec = nodeString(mapValue(entry, "codec"));
                tracks_.push_back(std::move(track));
            }
        }
        // The node's contents belong to the caller after a successful read. They are freed once
        // the strings have been copied, whatever format came back.
        mpv_free_node_contents(&list);
    }
    mpv_node chapters{};
    if (mpv_get_property(handle_->mpv, "chapter-list", MPV_FORMAT_NODE, &chapters) >= 0) {
        if (chapters.format == MPV_FORMAT_NODE_ARRAY && chapters.u.list != nullptr) {
            for (int i = 0; i < chapters.u.list->num; ++i) {
                if (const auto start = nodeNumber(mapValue(chapters.u.list->values[i], "time"))) {
                    chapters_.push_back(*start);
                }
            }
        }
        mpv_free_node_contents(&chapters);
    }
}

std::optional<MediaSelectionGroup> LibmpvPlayer::mediaSelectionGroup(MediaCharacteristic characteristic) const
{
    if (!core_->currentItem() || !loaded_) {
        return std::nullopt;
    }
    return makeSelectionGroup(tracks_, characteristic);
}

// Asks libmpv each time instead of remembering the choice, so a default track that libmpv picked
// itself is reported too.
std::optional<MediaSelectionOption> LibmpvPlayer::selectedMediaOption(MediaCharacteristic characteristic) const
{
    const auto group = mediaSelectionGroup(characteristic);
    if (!group) {
        return std::nullopt;
    }
    // "aid" and "sid" read the track being played: its id, or "no".
    const char* name = characteristic == MediaCharacteristic::Audible ? "aid" : "sid";
    std::int64_t id = 0;
    // "no" cannot be read as a number, so a kind that is switched off fails here and gives
    // nullopt.
    if (mpv_get_property(handle_->mpv, name, MPV_FORMAT_INT64, &id) < 0) {
        return std::nullopt;
    }
    for (const MediaSelectionOption& option : group->options) {
        // Track ids are counted per kind. The group holds a single kind, so sound track 1 is not
        // mistaken for subtitle track 1.
        if (option.trackId == id) {
            return option;
        }
    }
    return std::nullopt;
}

// Null, or an option the current file does not have, turns that kind off by setting "no"; an
// option with track id 2 sets "2". Before the file is loaded the call has no effect.
void LibmpvPlayer::selectMediaOption(MediaCharacteristic characteristic, const MediaSelectionOption* option)
{
    const auto group = mediaSelectionGroup(characteristic);
    if (!group) {
        return;
    }
    const bool held =
        option != nullptr && std::find(group->options.begin(), group->options.end(), *option) != group->options.end();
    const std::string value = held ? std::to_string(option->trackId) : std::string("no");
    const char* name = characteristic == MediaCharacteristic::Audible ? "aid" : "sid";
    // Set and waited for, so that the choice reads back at once.
    mpv_set_property_string(handle_->mpv, name, value.c_str());
}

std::vector<double> LibmpvPlayer::chapterStarts() const
{
    return core_->currentItem() && loaded_ ? chapters_ : std::vector<double>{};
}

MediaSubscription LibmpvPlayer::addLegibleOutput(
    bool suppressesPlayerRendering, std::function<void(const std::string& cue)> callback)
{
    return legible_->add(suppressesPlayerRendering, std::move(callback));
}

bool LibmpvPlayer::drawsSubtitles() const
{
    int visible = 0;
    return selectedMediaOption(MediaCharacteristic::Legible).has_value() &&
        mpv_get_property(handle_->mpv, "sub-visibility", MPV_FORMAT_FLAG, &visible) >= 0 && visible != 0;
}

namespace {

// subtitleStyle() saves exactly these, so a property that applyTextStyle() changes has to be
// listed here, or it would keep the changed value after the rules are dropped.
constexpr std::array<const char*, 6> kSubtitleStyleProperties{
    "sub-scale", "sub-color", "sub-border-size", "sub-border-color", "sub-shadow-offset", "sub-shadow-color"};

// libmpv's colour form: red/green/blue/alpha, each 0…1.
std::string mpvColor(double red, double green, double blue, double alpha)
{
    // Four values between 0 and 1 take 6 characters each and the slashes 3 more, so 28 bytes would
    // do with the terminator. Black at three quarters opacity gives "0.0000/0.0000/0.0000/0.7500".
    char text[64];
    std::snprintf(text, sizeof text, "%.4f/%.4f/%.4f/%.4f", red, green, blue, alpha);
    return text;
}

} // namespace

void LibmpvPlayer::setTextStyleRules(std::optional<TextStyleRules> rules)
{
    textStyleRules_ = std::move(rules);
    applyTextStyle();
}

std::optional<TextStyleRules> LibmpvPlayer::textStyleRules() const
{
    return textStyleRules_;
}

// Starts from the plain style on each call and lays the rules over it, so a rule that was set
// before and is missing now falls back to its plain value.
void LibmpvPlayer::applyTextStyle()
{
    std::map<std::string, std::string> style = plainSubtitleStyle_;
    if (textStyleRules_) {
        const TextStyleRules& rules = *textStyleRules_;
        if (rules.relativeFontSize) {
            // The rule is in percent and libmpv wants a factor: 150 becomes 1.5.
            style["sub-scale"] = std::to_string(*rules.relativeFontSize / 100.0);
        }
        if (rules.foregroundArgb) {
            // The rule stores alpha first, while mpvColor() takes it last.
            const auto& [alpha, red, green, blue] = *rules.foregroundArgb;
            style["sub-color"] = mpvColor(red, green, blue, alpha);
        }
        // Each edge style also sets the size or offset of the other one to 0, so an outline and a
        // shadow do not appear together.
        if (rules.edgeStyle == TextStyleRules::EdgeStyle::Uniform) {
            style["sub-border-size"] = "3";
            style["sub-border-color"] = mpvColor(0, 0, 0, 1);
            style["sub-shadow-offset"] = "0";
        } else if (rules.edgeStyle == TextStyleRules::EdgeStyle::DropShadow) {
            style["sub-border-size"] = "0";
            style["sub-shadow-offset"] = "2";
            style["sub-shadow-color"] = mpvColor(0, 0, 0, 0.75);
        }
    }
    for (const auto& [name, value] : style) {
        mpv_set_property_string(handle_->mpv, name.c_str(), value.c_str());
    }
}

// A property libmpv cannot read is left out, and applyTextStyle() then has no plain value to put
// back for it.
std::map<std::string, std::string> LibmpvPlayer::subtitleStyle() const
{
    std::map<std::string, std::string> style;
    for (const char* name : kSubtitleStyleProperties) {
        if (char* value = mpv_get_property_string(handle_->mpv, name); value != nullptr) {
            style[name] = value;
            // The string was allocated by libmpv and must go back through its own free function,
            // after the copy above.
            mpv_free(value);
        }
    }
    return style;
}

bool LibmpvPlayer::isReadyForDisplay() const
{
    return !presentationSize_.isEmpty();
}

VideoSize LibmpvPlayer::presentationSize() const
{
    return presentationSize_;
}

// Null when the player was started without video output. The player keeps ownership, so the
// pointer must not be used after the player is gone.
VideoFrameSource* LibmpvPlayer::videoFrames() const
{
    return renderer_.get();
}

MediaSubscription LibmpvPlayer::observeVideoSurface(std::function<void()> callback)
{
    return surfaceSubscribers_.add(std::move(callback));
}

// Each empty size is stored as the same value, so a change between two empty sizes is no change
// and notifies nobody.
void LibmpvPlayer::setPresentationSize(VideoSize size)
{
    if (size.isEmpty()) {
        size = {};
    }
    if (size != presentationSize_) {
        // The new size is in place before anyone is told. The renderer hears of it first, with the
        // old size for comparison, and the surface observers after it.
        const VideoSize was = std::exchange(presentationSize_, size);
        if (renderer_) {
            renderer_->pictureSizeChanged(was);
        }
        surfaceSubscribers_.notify();
    }
}

} // namespace cvii::platform
