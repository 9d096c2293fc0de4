#include "main/player/LibraryMovieWindow.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "common/Json.h"
#include "main/player/LibraryMovieChapters.h"
#include "main/player/LibraryStreamRequests.h"
#include "platform/player/DirectPlayback.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiCursor.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiModalResponse.h"
#include "platform/ui/UiStyle.h"

namespace cvii::player {

namespace {

using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MediaTime;
using platform::SeekTolerance;
using platform::TimeControlStatus;

double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// The latest target allowed in a movie of `duration` seconds.
double endLimit(double duration)
{
    return std::max(duration - LibraryMovieWindow::kEndMargin, 0.0);
}

} // namespace

// Hands the streaming processes' exits (reported on their own threads) to the main queue, for as long as the
// window exists: the window cuts it before it goes, so an exit that comes later posts nothing.
struct LibraryMovieWindow::ExitRelay {
    std::mutex mutex;
    platform::MainQueue* queue = nullptr;

    void post(platform::Task task)
    {
        std::lock_guard lock(mutex);
        if (queue != nullptr) {
            queue->post(std::move(task));
        }
    }
    void cut()
    {
        std::lock_guard lock(mutex);
        queue = nullptr;
    }
};

LibraryMovieWindow::LibraryMovieWindow(
    LibraryMovieWindowServices services,
    std::unique_ptr<platform::MediaPlayer> player,
    std::filesystem::path runtime,
    std::string python,
    std::unique_ptr<LibraryMoviePositionStore> positionStore)
    : kit_(services.kit)
    , workers_(services.workers)
    , stopLimits_(services.stopLimits)
    , player_(std::move(player))
    , controlVisibility_(services.kit.mainQueue(), services.kit.clock())
    , positionStore_(
          positionStore ? std::move(positionStore)
                        : std::make_unique<LibraryMoviePositionStore>(services.kit.defaults()))
    , playheadSession_(services.workers, services.kit.mainQueue(), kPlayheadSessionLimit)
    , playhead_(*this, playheadSession_, services.kit.mainQueue(), services.kit.clock())
    , exitRelay_(std::make_shared<ExitRelay>())
    , runtime_(std::move(runtime))
    , python_(std::move(python))
{
    exitRelay_->queue = &kit_.mainQueue();
    using platform::WindowStyle;
    window_ = std::make_unique<LibraryMoviePlayerWindow>(
        kit_,
        platform::Rect(0, 0, 960, 560),
        platform::WindowStyleMask{
            WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable});
    window_->setDelegate(this);
    window_->setReleasedWhenClosed(false);
    window_->setMinSize(platform::Size{560, 280});
    window_->setBackgroundColor(platform::Color::black());
    if (!window_->setFrameUsingName(kPlaybackWindowName)) {
        window_->center();
    }
    window_->setFrameAutosaveName(std::string(kPlaybackWindowName));
    terminateObserver_ = kit_.application().addWillTerminateObserver([this, alive = lifetime_.watch()] {
        if (alive) {
            saveBeforeTermination();
        }
    });

    content_ = std::make_shared<LibraryMovieTrackingView>();
    content_->onPointerExit = [this, alive = lifetime_.watch()] {
        if (alive) {
            showPointerAgain();
        }
    };
    window_->setContentView(content_);

    screen_ = std::make_shared<LibraryPlaybackVideoView>();
    screen_->setTranslatesAutoresizingMaskIntoConstraints(false);
    screen_->setIdentifier("moviePlaybackVideo");
    screen_->setHidden(true);
    message_ = platform::Label::makeWrapping("");
    message_->setTextColor(platform::Color::white());
    message_->setAlignment(platform::TextAlignment::Center);
    message_->setFont(platform::Font::system(15, platform::FontWeight::Medium));
    message_->setIdentifier("moviePlaybackMessage");
    openingIndicator_ = std::make_shared<platform::ProgressIndicator>(platform::ProgressIndicatorStyle::Spinning);
    openingIndicator_->setControlSize(platform::ControlSize::Small);
    openingIndicator_->setAppearance(platform::Appearance::Dark);
    openingIndicator_->setDisplayedWhenStopped(false);
    playbackNotice_ = platform::StackView::make(platform::LayoutOrientation::Vertical, {openingIndicator_, message_});
    playbackNotice_->setSpacing(12);
    playbackNotice_->setTranslatesAutoresizingMaskIntoConstraints(false);
    controls_ = std::make_shared<LibraryMovieControls>(kit_);
    controls_->setTranslatesAutoresizingMaskIntoConstraints(false);
    controls_->setHidden(true);
    content_->addSubview(screen_);
    content_->addSubview(controls_);
    content_->addSubview(playbackNotice_);
    using platform::LayoutAttribute;
    using platform::LayoutConstraint;
    platform::View::activate({
        LayoutConstraint::equal(*screen_, LayoutAttribute::Leading, *content_),
        LayoutConstraint::equal(*screen_, LayoutAttribute::Trailing, *content_),
        LayoutConstraint::equal(*screen_, LayoutAttribute::Top, *content_),
        LayoutConstraint::equal(*screen_, LayoutAttribute::Bottom, *content_),
        LayoutConstraint::equal(*controls_, LayoutAttribute::Leading, *content_),
        LayoutConstraint::equal(*controls_, LayoutAttribute::Trailing, *content_),
        LayoutConstraint::equal(*controls_, LayoutAttribute::Bottom, *content_),
        LayoutConstraint::equal(*playbackNotice_, LayoutAttribute::CenterX, *content_),
        LayoutConstraint::equal(*playbackNotice_, LayoutAttribute::CenterY, *content_),
        LayoutConstraint::relate(
            *playbackNotice_, LayoutAttribute::Width, platform::LayoutRelation::LessOrEqual, *content_, -48),
    });
    screen_->setFrame(content_->bounds());

    const auto alive = lifetime_.watch();
    controls_->onSeek = [this, alive](double seconds) {
        if (alive) {
            seek(seconds);
        }
    };
    controls_->onPlayPause = [this, alive] {
        if (alive) {
            playPause();
        }
    };
    controls_->onStop = [this, alive] {
        if (alive) {
            finishSession();
            window_->close();
        }
    };
    controls_->onPreviousChapter = [this, alive] {
        if (alive) {
            if (const auto to = chapterDestination(false)) {
                seek(*to);
            }
        }
    };
    controls_->onNextChapter = [this, alive] {
        if (alive) {
            if (const auto to = chapterDestination(true)) {
                seek(*to);
            }
        }
    };
    controls_->onAudioSelection = [this, alive](const platform::MediaSelectionOption& option) {
        if (alive) {
            selectAudio(option);
        }
    };
    controls_->onMute = [this, alive] {
        if (alive) {
            player_->setMuted(!player_->isMuted());
            refreshControls();
        }
    };
    controls_->onVolume = [this, alive](float volume) {
        if (alive) {
            player_->setVolume(volume);
        }
    };
    controls_->onFullscreen = [this, alive] {
        if (alive) {
            window_->toggleFullScreen();
        }
    };
    controls_->onInteractionEnded = [this, alive] {
        if (alive) {
            controlVisibility_.reveal();
        }
    };

    screen_->handlePlaybackKey = [this, alive](const platform::InputEvent& event) {
        return alive && !controls_->isHidden() && controls_->handlePlaybackKey(event);
    };
    window_->onControlInput = [this, alive](const platform::InputEvent& event) {
        return alive && controlInput(event);
    };
    controlVisibility_.canHide = [this, alive] {
        return !alive || canHideControls();
    };
    controlVisibility_.onVisibilityChange = [this, alive](bool visible) {
        if (alive) {
            controlVisibilityChanged(visible);
        }
    };

    subtitleAppearance_ = std::make_unique<LibrarySubtitleAppearanceController>(kit_.defaults());
    captions_ = std::make_unique<LibraryBitmapSubtitles>(kit_, workers_, *screen_, *player_);
    captions_->setAppearance(subtitleAppearance_->appearance());
    subtitleAppearance_->onChange = [this, alive](const LibrarySubtitleAppearance& appearance) {
        if (!alive) {
            return;
        }
        captions_->setAppearance(appearance);
        if (player_->currentItem()) {
            player_->setTextStyleRules(appearance.textStyleRules());
        }
    };
}

LibraryMovieWindow::~LibraryMovieWindow()
{
    cancelTrackTask();
    exitRelay_->cut();
    lifetime_.invalidate();
    kit_.application().removeObserver(terminateObserver_);
    cancelStartupTimer();
    if (seekDelay_ != 0) {
        kit_.mainQueue().cancelTimer(seekDelay_);
    }
    window_->setDelegate(nullptr);
    itemStatus_.reset();
    itemNotifications_.clear();
    timeObserver_.reset();
    playerStatus_.reset();
}

void LibraryMovieWindow::recordPlayer(std::string_view action, const OrderedJson& fields) const
{
    OrderedJson line = OrderedJson::object();
    line["action"] = action;
    for (const auto& [key, value] : fields.items()) {
        line[key] = value;
    }
    kit_.journal().record(kPlayerEvent, line);
}

// The derived values.

double LibraryMovieWindow::moviePosition() const
{
    if (pausedPosition_) {
        return pausedPosition_->seconds;
    }
    return finiteOr(player_->currentTime().seconds(), 0) + (stream_ ? stream_->origin : 0);
}

std::optional<double> LibraryMovieWindow::movieDuration() const
{
    if (stream_ && stream_->duration) {
        return stream_->duration;
    }
    return directDuration_;
}

bool LibraryMovieWindow::controlsOwnFocus() const
{
    const platform::View* responder = window_->firstResponder();
    return responder != nullptr && responder != controls_.get() && responder->isDescendantOf(*controls_);
}

bool LibraryMovieWindow::isCurrent(const std::shared_ptr<platform::MediaItem>& item) const
{
    return item != nullptr && player_->currentItem() == item;
}

void LibraryMovieWindow::cancelStartupTimer()
{
    if (startupTimer_ != 0) {
        kit_.mainQueue().cancelTimer(startupTimer_);
        startupTimer_ = 0;
    }
}

// Opening, the resume prompt and the session.

void LibraryMovieWindow::open(
    const std::filesystem::path& movie, const std::string& title, std::function<void()> returnToGallery)
{
    if (window_->isMiniaturized()) {
        window_->deminiaturize();
    }
    if (selected_ == movie && window_->isVisible()) {
        onReturnToGallery_ = std::move(returnToGallery);
        window_->makeKeyAndOrderFront();
        return;
    }
    reset();
    selected_ = movie;
    onReturnToGallery_ = std::move(returnToGallery);
    window_->setTitle(title + " \u2014 Corvane II");
    window_->makeKeyAndOrderFront();
    const std::int64_t opening = revision_;
    const auto point = positionStore_->resumePoint(movie);
    if (point && point->resumeSeconds() > 0) {
        showResumePrompt(title, *point);
        return;
    }
    beginPlayback(movie, opening, StartingPosition{0, true, std::nullopt});
}

void LibraryMovieWindow::showResumePrompt(const std::string& title, const LibraryMoviePositionStore::ResumePoint& point)
{
    message_->setText("");
    playbackNotice_->setHidden(true);
    screen_->setHidden(false);
    openingIndicator_->stopAnimation();

    const std::int64_t opening = revision_;
    auto alert = platform::Alert::make(kit_);
    alert->setMessageText("Resume " + title + "?");
    alert->setInformativeText("You stopped at " + LibraryMovieControls::timeText(point.savedSeconds) + ".");
    alert->addButton("Resume");
    alert->addButton("Start from Beginning");
    alert->addButton("Cancel");
    resumePrompt_ = alert;
    alert->beginSheetModal(
        *window_,
        [this, alive = lifetime_.watch(), opening, resume = point.resumeSeconds()](platform::ModalResponse code) {
            if (!alive || revision_ != opening) {
                return;
            }
            resumePrompt_.reset();
            if (!selected_) {
                return;
            }
            if (code == platform::kAlertFirstButtonReturn) {
                beginPlayback(*selected_, opening, StartingPosition{resume, true, 0.0});
            } else if (code == platform::kAlertFirstButtonReturn + 1) {
                beginPlayback(*selected_, opening, StartingPosition{0, true, std::nullopt});
            } else {
                window_->close();
            }
        });
}

void LibraryMovieWindow::beginPlayback(
    const std::filesystem::path& file, std::int64_t opening, StartingPosition position)
{
    showMessage(std::string(notice::kOpening), true);
    const std::uint64_t task = beginPreparation();
    platform::checkDirectlyPlayable(
        workers_,
        kit_.mainQueue(),
        file,
        [this, alive = lifetime_.watch(), opening, task, file, position](bool playable) {
            if (!alive || revision_ != opening || task != preparation_) {
                return;
            }
            if (!playable) {
                prepareStream(file, opening, position, false);
                return;
            }
            use(MediaItem::make(platform::MediaSource::file(file)), file, opening, position);
        });
}

void LibraryMovieWindow::reset()
{
    savePlaybackPosition(true);
    screen_->setHidden(true);
    ++revision_;
    if (resumePrompt_ != nullptr) {
        if (window_->attachedAlert() == resumePrompt_.get()) {
            window_->endAttachedSheet(0);
        }
        resumePrompt_.reset();
    }
    hasPlayedMovie_ = false;
    previousSaveTime_.reset();
    previousSavedPosition_.reset();
    cancelPreparation();
    chapters_.clear();
    audioPreference_.reset();
    selectedSubtitle_.reset();
    forcedSubtitles_ = false;
    seekDestination_.reset();
    pendingSeek_.reset();
    cancelStartupTimer();
    if (seekDelay_ != 0) {
        kit_.mainQueue().cancelTimer(seekDelay_);
        seekDelay_ = 0;
    }
    openingIndicator_->stopAnimation();
    clearItemObservers();
    wantsPlayback_ = false;
    retriedPlayback_ = false;
    startingItem_.reset();
    stream_.reset();
    streamURL_.reset();
    directDuration_.reset();
    showPointerAgain();
    timeObserver_.reset();
    playerStatus_.reset();
    keyboardControlFocus_ = false;
    controlVisibility_.setEnabled(false);
    controls_->setHidden(true);
    clearTracks();
    player_->pause();
    player_->replaceCurrentItem(nullptr);
    retireWorker();
    selected_.reset();
}

void LibraryMovieWindow::clearItemObservers()
{
    itemStatus_.reset();
    itemNotifications_.clear();
    reachedEnd_ = false;
    pausedPosition_.reset();
    playhead_.stopPlayheadClock();
    playhead_.forgetLastReport();
    lastPlaybackPosition_.reset();
    lastSeenPosition_.reset();
}

void LibraryMovieWindow::clearTracks()
{
    cancelDeferredAudioSelection();
    cancelTrackTask();
    lastStreamTransportChange_.reset();
    audioGroup_.reset();
    subtitleReader_.reset();
    subtitleTracks_.reset();
    nativeSubtitleGroup_.reset();
    captions_->stop();
    controls_->setAudioOptions({}, std::nullopt);
    controls_->setSubtitleMenu(nullptr);
}

void LibraryMovieWindow::showPointerAgain()
{
    if (playbackCursorHidden_) {
        playbackCursorHidden_ = false;
        kit_.pointer().setHiddenUntilMouseMoves(false);
    }
}

void LibraryMovieWindow::showMessage(std::optional<std::string> text, bool loading)
{
    showPointerAgain();
    const std::string shown = text.value_or("");
    message_->setText(shown);
    playbackNotice_->setHidden(false);
    screen_->setHidden(true);
    if (loading) {
        openingIndicator_->startAnimation();
    } else {
        openingIndicator_->stopAnimation();
    }
    recordPlayer("notice", OrderedJson{{"text", shown}, {"loading", loading}});
}

void LibraryMovieWindow::finishSession()
{
    auto action = std::exchange(onReturnToGallery_, nullptr);
    reset();
    if (action) {
        kit_.mainQueue().post(std::move(action));
    }
}

void LibraryMovieWindow::savePlaybackPosition(bool force)
{
    if (!selected_ || screen_->isHidden() || startingItem_ == nullptr || !isCurrent(startingItem_)) {
        return;
    }
    if (player_->timeControlStatus() == TimeControlStatus::Playing) {
        hasPlayedMovie_ = true;
        if (reachedEnd_ && !force && !stream_ && moviePosition() < startingItem_->duration().seconds() - kEndMargin) {
            reachedEnd_ = false;
        }
    }
    if (!hasPlayedMovie_) {
        return;
    }
    const auto now = kit_.clock().steadyNow();
    if (!force && previousSaveTime_ && now - *previousSaveTime_ < std::chrono::seconds(5)) {
        return;
    }
    double position = 0;
    if (!reachedEnd_) {
        if (!pausedPosition_ && !std::isfinite(player_->currentTime().seconds())) {
            return;
        }
        position = moviePosition();
    }
    if (!std::isfinite(position) || position < 0 || previousSavedPosition_ == position) {
        return;
    }
    positionStore_->record(position, *selected_);
    previousSaveTime_ = now;
    previousSavedPosition_ = position;
}

// The streaming process.

void LibraryMovieWindow::retireWorker()
{
    if (worker_ == nullptr) {
        return;
    }
    worker_->stop();
    lastRetired_ = workerId_;
    if (!worker_->hasExited()) {
        retiring_[workerId_] = std::move(worker_);
    }
    worker_.reset();
    workerId_ = 0;
}

bool LibraryMovieWindow::isRetiring() const
{
    return retiring_.contains(lastRetired_);
}

void LibraryMovieWindow::afterRetirement(std::function<void()> next)
{
    if (!isRetiring()) {
        next();
        return;
    }
    retirementWaiters_.push_back(std::move(next));
}

void LibraryMovieWindow::processExited(std::uint64_t id)
{
    retiring_.erase(id);
    if (isRetiring()) {
        return;
    }
    auto waiters = std::exchange(retirementWaiters_, {});
    for (auto& waiter : waiters) {
        waiter();
    }
}

void LibraryMovieWindow::prepareStream(
    const std::filesystem::path& file, std::int64_t opening, StartingPosition position, bool recovering)
{
    const std::uint64_t task = preparation_;
    afterRetirement([this, alive = lifetime_.watch(), file, opening, position, recovering, task] {
        if (!alive || revision_ != opening || task != preparation_) {
            return;
        }
        startStream(file, opening, position, recovering);
    });
}

void LibraryMovieWindow::startStream(
    const std::filesystem::path& file, std::int64_t opening, StartingPosition position, bool recovering)
{
    const StartingPosition effective = pendingSeek_.value_or(position);
    if (!recovering) {
        showMessage(std::string(effective.target == 0 ? notice::kPreparingMovie : notice::kPreparingScene), true);
    }
    directDuration_.reset();
    clearItemObservers();
    player_->replaceCurrentItem(nullptr);

    const std::uint64_t id = ++lastProcessId_;
    auto relay = exitRelay_;
    auto onExit = [relay, id, alive = lifetime_.watch(), this, opening, file, effective] {
        relay->post([alive, this, id, opening, file, effective] {
            if (!alive) {
                return;
            }
            processExited(id);
            if (revision_ == opening) {
                streamFailed(file, effective);
            }
        });
    };
    auto started = LibraryPlaybackProcess::start(
        LibraryPlaybackLaunch{file, effective.target, runtime_, python_}, std::move(onExit), stopLimits_);
    if (!started) {
        fallBack(file, effective);
        return;
    }
    worker_ = std::move(*started);
    workerId_ = id;
    startupTimer_ = kit_.mainQueue().addTimer(
        kStartupLimit,
        platform::TimerRepeat::Once,
        platform::kDefaultModes,
        [this, alive = lifetime_.watch(), opening, file, effective] {
            if (!alive || revision_ != opening) {
                return;
            }
            startupTimer_ = 0;
            fallBack(file, effective);
        });
    const std::uint64_t task = beginPreparation();
    worker_->readOffer(
        workers_,
        kit_.mainQueue(),
        [this, alive = lifetime_.watch(), opening, task, file, effective](std::optional<LibraryStreamOffer> offer) {
            if (!alive || revision_ != opening || task != preparation_) {
                return;
            }
            const auto url = offer ? streamURL(*offer) : std::nullopt;
            if (!url) {
                fallBack(file, effective);
                return;
            }
            stream_ = offer;
            streamURL_ = url;
            if (offer->chapters) {
                chapters_ = LibraryMovieChapters::normalized(*offer->chapters, offer->duration);
            }
            use(MediaItem::make(platform::MediaSource::url(*url)), std::nullopt, opening, effective);
        });
}

void LibraryMovieWindow::fallBack(const std::filesystem::path& file, const StartingPosition& position)
{
    const StartingPosition chosen = pendingSeek_.value_or(position);
    if (!chosen.restore) {
        reset();
        showMessage(std::string(notice::kCouldNotPlay), false);
        return;
    }
    restartStream(file, StartingPosition{*chosen.restore, chosen.plays, std::nullopt}, false);
}

// Installing an item and landing.

void LibraryMovieWindow::use(
    const std::shared_ptr<platform::MediaItem>& item,
    const std::optional<std::filesystem::path>& localFile,
    std::int64_t opening,
    StartingPosition position)
{
    const std::weak_ptr<MediaItem> weakItem = item;
    const auto alive = lifetime_.watch();
    // Each handler runs later on the main queue, and only while this start and its item are the current ones.
    auto later = [this, alive, weakItem, opening](std::function<void(const std::shared_ptr<MediaItem>&)> work) {
        kit_.mainQueue().post([this, alive, weakItem, opening, work = std::move(work)] {
            const auto current = weakItem.lock();
            if (!alive || current == nullptr || revision_ != opening || !isCurrent(current)) {
                return;
            }
            work(current);
        });
    };
    itemNotifications_.push_back(player_->observeRate([this, later](platform::RateChange change) {
        if (change.reason != platform::RateChangeReason::SetRateCalled) {
            return;
        }
        const bool playing = change.rate != 0;
        later([this, playing](const std::shared_ptr<MediaItem>& current) {
            if (current == startingItem_ && !screen_->isHidden() && (player_->rate() != 0) == playing) {
                setPlaybackRequested(playing);
            }
        });
    }));
    if (!localFile) {
        itemNotifications_.push_back(item->observeFailedToPlayToEnd([this, later, position](const Error&) {
            later([this, position](const std::shared_ptr<MediaItem>&) {
                if (selected_) {
                    streamFailed(*selected_, position);
                }
            });
        }));
    }
    itemNotifications_.push_back(item->observeDidPlayToEnd([this, later, localFile, opening, position] {
        later([this, localFile, opening, position](const std::shared_ptr<MediaItem>& current) {
            itemEnded(current, localFile, opening, position);
        });
    }));
    player_->replaceCurrentItem(item);
    player_->setTextStyleRules(subtitleAppearance_->appearance().textStyleRules());
    itemStatus_ = item->observeStatus([this, later, localFile, opening, position](MediaItemStatus) {
        later([this, localFile, opening, position](const std::shared_ptr<MediaItem>& current) {
            itemStatusChanged(current, localFile, opening, position);
        });
    });
}

void LibraryMovieWindow::itemStatusChanged(
    const std::shared_ptr<platform::MediaItem>& item,
    const std::optional<std::filesystem::path>& localFile,
    std::int64_t opening,
    const StartingPosition& position)
{
    switch (item->status()) {
    case MediaItemStatus::Failed:
        if (localFile) {
            if (item == startingItem_) {
                // The file broke off while it played: the stream takes over where it was, and falls back to
                // where this start began.
                // A failed item may have lost its time: the position last seen playing stands in for it.
                const bool timed = pausedPosition_ || std::isfinite(player_->currentTime().seconds());
                const double seen = timed ? moviePosition() : lastSeenPosition_.value_or(position.target);
                const double limit = movieDuration() ? endLimit(*movieDuration()) : std::max(seen, 0.0);
                const double target = std::clamp(finiteOr(seen, 0), 0.0, limit);
                restartStream(*localFile, StartingPosition{target, wantsPlayback_, position.target}, false);
                return;
            }
            prepareStream(*localFile, opening, position, false);
            return;
        }
        if (selected_) {
            streamFailed(*selected_, position);
        } else {
            reset();
            showMessage(std::string(notice::kCouldNotPlay), false);
        }
        return;
    case MediaItemStatus::ReadyToPlay:
        if (item != startingItem_) {
            land(item, localFile, opening, position);
        }
        return;
    case MediaItemStatus::Unknown:
        return;
    }
}

void LibraryMovieWindow::land(
    const std::shared_ptr<platform::MediaItem>& item,
    const std::optional<std::filesystem::path>& localFile,
    std::int64_t opening,
    const StartingPosition& position)
{
    startingItem_ = item;
    const double length = localFile ? item->duration().seconds() : std::nan("");
    const double target = position.target;
    const bool stays = !(target > 0) || (localFile && std::isfinite(length) && target >= length);
    if (stays) {
        completeStart(item, localFile, opening, position, length);
        return;
    }
    double local = target - (localFile ? 0 : stream_->origin);
    if (!(local >= 0)) {
        local = 0;
    }
    const MediaTime time = MediaTime::fromSeconds(local, platform::kMediaSeekTimescale);
    const std::weak_ptr<MediaItem> weakItem = item;
    player_->seek(
        time,
        SeekTolerance::Zero,
        [this, alive = lifetime_.watch(), weakItem, localFile, opening, position, length, time](bool finished) {
            const auto current = weakItem.lock();
            if (!alive || revision_ != opening || !isCurrent(current)) {
                return;
            }
            if (finished && std::fabs(moviePosition() - position.target) < kExactSeek) {
                completeStart(current, localFile, opening, position, length);
                return;
            }
            if (!localFile) {
                fallBack(selected_.value_or(std::filesystem::path()), position);
                return;
            }
            player_->seek(
                time, SeekTolerance::Default, [this, alive, weakItem, localFile, opening, position, length](bool) {
                    const auto again = weakItem.lock();
                    if (!alive || revision_ != opening || !isCurrent(again)) {
                        return;
                    }
                    completeStart(again, localFile, opening, position, length);
                });
        });
}

void LibraryMovieWindow::completeStart(
    const std::shared_ptr<platform::MediaItem>& item,
    const std::optional<std::filesystem::path>& localFile,
    std::int64_t opening,
    const StartingPosition& position,
    double directLength)
{
    const bool plays = pendingSeek_ ? pendingSeek_->plays : position.plays;
    pendingSeek_.reset();
    cancelStartupTimer();
    if (localFile) {
        directDuration_ =
            std::isfinite(directLength) && directLength > 0 ? std::optional<double>(directLength) : std::nullopt;
    }
    if (localFile) {
        // The item has landed and is the player's: its chapters are known now. A stream's came with its offer.
        chapters_ = LibraryMovieChapters::normalized(player_->chapterStarts(), directDuration_);
    }
    showPlayerControls();
    configureTracks(item, localFile ? std::nullopt : streamURL_, opening);
    wantsPlayback_ = plays;
    message_->setText("");
    playbackNotice_->setHidden(true);
    screen_->setHidden(false);
    openingIndicator_->stopAnimation();
    if (plays) {
        player_->play();
    } else {
        rememberPausedPosition();
    }
    playhead_.startPlayheadClock();
    refreshControls();
    recordPlayer("landed", OrderedJson{{"stream", !localFile.has_value()}, {"plays", plays}});
}

void LibraryMovieWindow::itemEnded(
    const std::shared_ptr<platform::MediaItem>& item,
    const std::optional<std::filesystem::path>& localFile,
    std::int64_t opening,
    const StartingPosition& position)
{
    if (localFile || !stream_ || !streamURL_ || !stream_->duration || !selected_) {
        endOfMovie();
        return;
    }
    const double seen = std::max(moviePosition(), lastPlaybackPosition_.value_or(0));
    if (*stream_->duration - seen <= 2) {
        endOfMovie();
        return;
    }
    const std::weak_ptr<MediaItem> weakItem = item;
    streamPlaylistFinished(
        playheadSession_, *streamURL_, [this, alive = lifetime_.watch(), weakItem, opening, position](bool finished) {
            const auto current = weakItem.lock();
            if (!alive || revision_ != opening || !isCurrent(current)) {
                return;
            }
            if (finished) {
                endOfMovie();
            } else if (selected_) {
                streamFailed(*selected_, position);
            }
        });
}

void LibraryMovieWindow::endOfMovie()
{
    reachedEnd_ = true;
    if (selected_) {
        positionStore_->record(0, *selected_);
    }
    finishSession();
    window_->close();
}

// Seeking, restarts and recovery.

void LibraryMovieWindow::seek(double seconds)
{
    const auto duration = movieDuration();
    if (!selected_ || !duration || !std::isfinite(seconds)) {
        return;
    }
    const double limit = endLimit(*duration);
    const double target = std::min(limit, seconds > 0 ? seconds : 0.0);
    if (pendingSeek_) {
        if (target == pendingSeek_->target) {
            return;
        }
        if (worker_ != nullptr) {
            restartStream(*selected_, StartingPosition{target, pendingSeek_->plays, pendingSeek_->restore}, false);
        } else {
            pendingSeek_->target = target;
        }
        refreshControls();
        return;
    }
    const double restore = std::min(limit, pausedPosition_ ? pausedPosition_->seconds : moviePosition());
    if (expiredPausePosition()) {
        restartStream(*selected_, StartingPosition{target, false, restore}, false);
        return;
    }
    const auto item = player_->currentItem();
    if (item == nullptr || item->status() != MediaItemStatus::ReadyToPlay || item != startingItem_) {
        return;
    }
    const MediaTime itemTime =
        MediaTime::fromSeconds(target - (stream_ ? stream_->origin : 0), platform::kMediaSeekTimescale);
    if (stream_) {
        const auto& ranges = item->seekableTimeRanges();
        if (std::none_of(ranges.begin(), ranges.end(), [&](const auto& range) { return range.contains(itemTime); })) {
            restartStream(*selected_, StartingPosition{target, wantsPlayback_, restore}, false);
            return;
        }
    }
    const std::uint64_t task = beginPreparation();
    if (seekDelay_ != 0) {
        kit_.mainQueue().cancelTimer(seekDelay_);
        seekDelay_ = 0;
    }
    player_->cancelPendingSeeks();
    seekDestination_ = target;
    refreshControls();
    const StartingPosition position{target, wantsPlayback_, restore};
    const std::int64_t opening = revision_;
    if (stream_ && lastStreamTransportChange_ &&
        lastStreamTransportChange_->kind == StreamTransportChange::Kind::Audio) {
        const auto due = lastStreamTransportChange_->at + std::chrono::milliseconds(250);
        const auto now = kit_.clock().continuousNow();
        if (due > now) {
            seekDelay_ = kit_.mainQueue().addTimer(
                std::chrono::duration_cast<platform::Clock::Duration>(due - now),
                platform::TimerRepeat::Once,
                platform::kDefaultModes,
                [this, alive = lifetime_.watch(), opening, task, itemTime, position] {
                    if (!alive) {
                        return;
                    }
                    seekDelay_ = 0;
                    if (revision_ == opening && task == preparation_) {
                        issueSeek(opening, task, itemTime, position);
                    }
                });
            return;
        }
    }
    issueSeek(opening, task, itemTime, position);
}

void LibraryMovieWindow::issueSeek(
    std::int64_t opening, std::uint64_t task, platform::MediaTime itemTime, StartingPosition position)
{
    player_->seek(
        itemTime, SeekTolerance::Zero, [this, alive = lifetime_.watch(), opening, task, position](bool finished) {
            if (!alive || revision_ != opening || task != preparation_) {
                return;
            }
            seekDestination_.reset();
            const double landed = finiteOr(player_->currentTime().seconds(), 0) + (stream_ ? stream_->origin : 0);
            if (finished && std::fabs(landed - position.target) < kExactSeek) {
                if (stream_) {
                    lastStreamTransportChange_ =
                        StreamTransportChange{StreamTransportChange::Kind::Seek, kit_.clock().continuousNow()};
                    applyAudioPreference();
                }
                reachedEnd_ = false;
                lastPlaybackPosition_ = position.target;
                if (pausedPosition_) {
                    pausedPosition_->seconds = position.target;
                }
                playhead_.startPlayheadClock();
                refreshControls();
                return;
            }
            if (stream_ && selected_) {
                restartStream(*selected_, position, false);
                return;
            }
            refreshControls();
        });
}

void LibraryMovieWindow::noteAudioSwitch()
{
    lastStreamTransportChange_ =
        StreamTransportChange{StreamTransportChange::Kind::Audio, kit_.clock().continuousNow()};
}

void LibraryMovieWindow::restartStream(const std::filesystem::path& file, StartingPosition position, bool recovering)
{
    savePlaybackPosition(true);
    seekDestination_.reset();
    pendingSeek_ = position;
    const std::int64_t opening = ++revision_;
    cancelPreparation();
    cancelStartupTimer();
    if (seekDelay_ != 0) {
        kit_.mainQueue().cancelTimer(seekDelay_);
        seekDelay_ = 0;
    }
    clearItemObservers();
    startingItem_.reset();
    clearTracks();
    player_->pause();
    player_->replaceCurrentItem(nullptr);
    showMessage(std::string(recovering ? notice::kReloading : notice::kPreparingScene), true);
    refreshControls();
    retireWorker();
    const std::uint64_t task = beginPreparation();
    kit_.mainQueue().post([this, alive = lifetime_.watch(), task, file, opening, position, recovering] {
        if (alive && task == preparation_) {
            prepareStream(file, opening, position, recovering);
        }
    });
}

void LibraryMovieWindow::streamFailed(const std::filesystem::path& file, StartingPosition position)
{
    if (reachedEnd_) {
        return;
    }
    if (startupTimer_ != 0) {
        fallBack(file, position);
        return;
    }
    if (pausedPosition_ && !wantsPlayback_) {
        pausedPosition_->needsReload = true;
        playhead_.stopPlayheadClock();
        refreshControls();
        return;
    }
    if (!retriedPlayback_ && stream_ && stream_->duration && startingItem_ != nullptr) {
        const double itemSeconds = player_->currentTime().seconds();
        const double base = lastPlaybackPosition_.value_or(stream_->origin);
        double goal = base;
        if (pausedPosition_) {
            goal = pausedPosition_->seconds;
        } else if (std::isfinite(itemSeconds) && itemSeconds > 0) {
            goal = stream_->origin + itemSeconds;
        }
        const double limit = endLimit(finiteOr(*stream_->duration, 0));
        const double target = std::min(limit, std::max(finiteOr(goal, 0), 0.0));
        retriedPlayback_ = true;
        restartStream(file, StartingPosition{target, wantsPlayback_, std::nullopt}, true);
        return;
    }
    reset();
    showMessage(std::string(notice::kStopped), false);
}

// Play and pause, pause expiry and the controls.

void LibraryMovieWindow::playPause()
{
    if (pendingSeek_) {
        pendingSeek_->plays = !pendingSeek_->plays;
        refreshControls();
        return;
    }
    if (!screen_->isHidden() && (player_->currentItem() != nullptr || pausedPosition_)) {
        setPlaybackRequested(!wantsPlayback_);
    }
}

void LibraryMovieWindow::setPlaybackRequested(bool playing)
{
    if (playing == wantsPlayback_) {
        return;
    }
    wantsPlayback_ = playing;
    if (!playing) {
        if (player_->timeControlStatus() != TimeControlStatus::Paused) {
            player_->pause();
        }
        rememberPausedPosition();
        savePlaybackPosition(true);
    } else {
        if (resumeExpiredPause()) {
            return;
        }
        pausedPosition_.reset();
        reachedEnd_ = false;
        if (player_->rate() == 0) {
            player_->play();
        }
        playhead_.startPlayheadClock();
    }
    refreshControls();
}

void LibraryMovieWindow::rememberPausedPosition()
{
    if (!movieDuration()) {
        return;
    }
    pausedPosition_ = PausedPosition{moviePosition(), false, kit_.clock().continuousNow()};
}

std::optional<double> LibraryMovieWindow::expiredPausePosition() const
{
    if (!stream_ || !pausedPosition_) {
        return std::nullopt;
    }
    if (pausedPosition_->needsReload || kit_.clock().continuousNow() - pausedPosition_->since >= kPauseExpiry) {
        return pausedPosition_->seconds;
    }
    return std::nullopt;
}

bool LibraryMovieWindow::resumeExpiredPause()
{
    const auto duration = movieDuration();
    const auto paused = expiredPausePosition();
    if (!selected_ || !duration || !paused) {
        return false;
    }
    const double target = std::min(endLimit(*duration), std::max(*paused, 0.0));
    restartStream(*selected_, StartingPosition{target, true, std::nullopt}, false);
    return true;
}

void LibraryMovieWindow::refreshControls()
{
    if (startingItem_ != nullptr && isCurrent(startingItem_) && std::isfinite(player_->currentTime().seconds())) {
        lastSeenPosition_ = moviePosition();
    }
    if (!screen_->isHidden()) {
        playhead_.sendPlayhead();
    }
    controlVisibility_.setPlaying(
        !screen_->isHidden() && wantsPlayback_ && player_->timeControlStatus() == TimeControlStatus::Playing);
    savePlaybackPosition(false);
    if (controls_->isHidden()) {
        return;
    }
    updateControlStrip();
}

void LibraryMovieWindow::updateControlStrip()
{
    if (!screen_->isHidden()) {
        controls_->setTimeline(moviePosition(), movieDuration());
    }
    controls_->setChapters(chapterDestination(false).has_value(), chapterDestination(true).has_value());
    controls_->setTransport(
        pendingSeek_ ? pendingSeek_->plays : wantsPlayback_,
        player_->isMuted(),
        player_->volume(),
        window_->isFullScreen());
}

void LibraryMovieWindow::showPlayerControls()
{
    if (!controlVisibility_.isEnabled()) {
        const auto alive = lifetime_.watch();
        auto refreshLater = [this, alive] {
            kit_.mainQueue().post([this, alive] {
                if (alive) {
                    refreshControls();
                }
            });
        };
        timeObserver_ =
            player_->addPeriodicTimeObserver(MediaTime::make(1, 5), [refreshLater](MediaTime) { refreshLater(); });
        playerStatus_ = player_->observeTimeControlStatus([refreshLater](TimeControlStatus) { refreshLater(); });
        controlVisibility_.setEnabled(true);
    }
    refreshControls();
}

// Input, control auto-hide and the pointer.

bool LibraryMovieWindow::controlInput(const platform::InputEvent& event)
{
    if (!controlVisibility_.isEnabled()) {
        return false;
    }
    controlVisibility_.reveal();
    if (event.isMouseDown()) {
        keyboardControlFocus_ = false;
    } else if (event.isKeyDown()) {
        keyboardControlFocus_ = true;
        if (window_->firstResponder() == nullptr) {
            window_->makeFirstResponder(screen_.get());
        }
    }
    if (pendingSeek_ && !controlsOwnFocus() && event.isKeyDown() && event.keyCode == platform::key_code::kSpace) {
        return controls_->handlePlaybackKey(event);
    }
    return false;
}

bool LibraryMovieWindow::canHideControls() const
{
    const auto& accessibility = kit_.accessibility();
    return !controls_->isInteracting() && !accessibility.voiceOverEnabled && !accessibility.switchControlEnabled &&
        (!keyboardControlFocus_ || !controlsOwnFocus());
}

void LibraryMovieWindow::controlVisibilityChanged(bool visible)
{
    if (visible) {
        setPlaybackCursorHidden(false);
        controls_->setHidden(false);
        refreshControls();
        return;
    }
    setPlaybackCursorHidden(controlVisibility_.isEnabled());
    if (controlsOwnFocus() && !window_->makeFirstResponder(screen_.get())) {
        window_->makeFirstResponder(nullptr);
    }
    controls_->setHidden(true);
}

void LibraryMovieWindow::setPlaybackCursorHidden(bool hide)
{
    bool hidden = false;
    if (hide && kit_.application().isActive() && window_->isKeyWindow() && !screen_->isHidden() &&
        player_->timeControlStatus() == TimeControlStatus::Playing) {
        const platform::Point pointer = kit_.pointer().location();
        const platform::Rect content = window_->contentRect();
        const platform::Point inWindow{pointer.x - content.minX(), pointer.y - content.minY()};
        // The video fills the content view (the kit solves no constraints, so its size is the content's).
        hidden = content_->bounds().contains(content_->convertFromWindow(inWindow)) &&
            kit_.application().windowAt(pointer) == window_.get();
    }
    if (hidden != playbackCursorHidden_) {
        playbackCursorHidden_ = hidden;
        kit_.pointer().setHiddenUntilMouseMoves(hidden);
    }
}

// The window's events.

void LibraryMovieWindow::windowWillClose(platform::Window& /*window*/)
{
    if (selected_ || onReturnToGallery_) {
        finishSession();
    }
}

void LibraryMovieWindow::windowDidBecomeKey(platform::Window& /*window*/)
{
    controlVisibility_.reveal();
}

void LibraryMovieWindow::windowDidResignKey(platform::Window& /*window*/)
{
    keyboardControlFocus_ = false;
    showPointerAgain();
}

void LibraryMovieWindow::windowWillMiniaturize(platform::Window& /*window*/)
{
    showPointerAgain();
}

void LibraryMovieWindow::windowDidEnterFullScreen(platform::Window& /*window*/)
{
    controlVisibility_.reveal();
    refreshControls();
}

void LibraryMovieWindow::windowDidExitFullScreen(platform::Window& /*window*/)
{
    controlVisibility_.reveal();
    refreshControls();
}

void LibraryMovieWindow::saveBeforeTermination()
{
    savePlaybackPosition(true);
    showPointerAgain();
}

// The playhead reporter's view.

PlayheadSnapshot LibraryMovieWindow::playheadSnapshot() const
{
    PlayheadSnapshot snapshot;
    snapshot.reachedEnd = reachedEnd_;
    snapshot.awaitingReload = pausedPosition_ && pausedPosition_->needsReload;
    snapshot.streamURL = stream_ ? streamURL_ : std::nullopt;
    snapshot.origin = stream_ ? stream_->origin : 0;
    snapshot.itemIsCurrent = startingItem_ != nullptr && isCurrent(startingItem_);
    if (pausedPosition_) {
        snapshot.pausedSeconds = pausedPosition_->seconds;
    }
    snapshot.playerSeconds = player_->currentTime().seconds();
    snapshot.wantsPlayback = wantsPlayback_;
    snapshot.playing = player_->timeControlStatus() == TimeControlStatus::Playing;
    snapshot.screenShown = !screen_->isHidden();
    return snapshot;
}

void LibraryMovieWindow::setLastPlaybackPosition(double movieSeconds)
{
    lastPlaybackPosition_ = movieSeconds;
}

} // namespace cvii::player
