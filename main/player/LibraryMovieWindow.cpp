/*
 * Joins the views, the playback session and the control strip, passing requests between them while
 * the session itself does the playing. open() selects a movie in the session, then starts it or
 * first asks where to resume; the session calls back through its Host methods to show a notice,
 * the video or the controls. Stop, a closing window and the session's own close request all end in
 * finishSession(), which resets the session and posts the return action. Callbacks that may
 * outlive the window hold a lifetime watch and do nothing once it is invalidated. The revision
 * number ties late answers to the movie they were asked for.
 */
#include "main/player/LibraryMovieWindow.h"

#include <utility>

#include "platform/ui/UiAlert.h"
#include "platform/ui/UiCursor.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiModalResponse.h"

namespace cvii::player {

namespace {

using platform::TimeControlStatus;
using StartingPosition = LibraryMovieSession::StartingPosition;

} // namespace

LibraryMovieWindow::LibraryMovieWindow(
    LibraryMovieWindowServices services,
    std::unique_ptr<platform::MediaPlayer> player,
    std::filesystem::path runtime,
    std::string python,
    std::unique_ptr<LibraryMoviePositionStore> positionStore)
    : kit_(services.kit)
    , workers_(services.workers)
    , controlVisibility_(services.kit.mainQueue(), services.kit.clock())
{
    // The views come first: the delegate call and the wiring below dereference them. The session
    // must then exist before wireSubtitleAppearance(), because player() goes through it.
    takeViews(LibraryPlayerViews::build(kit_));
    window_->setDelegate(this);
    session_ = std::make_unique<LibraryMovieSession>(
        LibraryMovieSessionServices{kit_, workers_, services.stopLimits},
        static_cast<LibraryMovieSession::Host&>(*this),
        std::move(player),
        std::move(runtime),
        std::move(python),
        positionStore ? std::move(positionStore) : std::make_unique<LibraryMoviePositionStore>(kit_.defaults()));
    terminateObserver_ = kit_.application().addWillTerminateObserver([this, alive = lifetime_.watch()] {
        if (alive) {
            saveBeforeTermination();
        }
    });
    wireControls();
    wireInput();
    wireSubtitleAppearance();
}

LibraryMovieWindow::~LibraryMovieWindow()
{
    // The track read is cancelled and the watches invalidated before anything is destroyed, so a
    // callback that arrives during teardown finds the window gone. The delegate is cleared while
    // window_ still exists; the members go only after this body.
    cancelTrackTask();
    lifetime_.invalidate();
    kit_.application().removeObserver(terminateObserver_);
    window_->setDelegate(nullptr);
}

// Building and wiring.

void LibraryMovieWindow::takeViews(LibraryPlayerViews views)
{
    window_ = std::move(views.window);
    content_ = std::move(views.content);
    screen_ = std::move(views.screen);
    message_ = std::move(views.message);
    openingIndicator_ = std::move(views.openingIndicator);
    playbackNotice_ = std::move(views.playbackNotice);
    controls_ = std::move(views.controls);
}

void LibraryMovieWindow::wireControls()
{
    // Each closure keeps its own copy of the watch and tests it before touching this, which may
    // dangle by then.
    const auto alive = lifetime_.watch();
    // Each control acts only while the window exists.
    const auto act = [alive](std::function<void()> action) {
        return [alive, action = std::move(action)] {
            if (alive) {
                action();
            }
        };
    };
    // The destination is worked out when the button is pressed, not when it is wired, so it
    // follows the current position. Without a chapter in that direction the press does nothing.
    const auto chapter = [this, act](bool forward) {
        return act([this, forward] {
            if (const auto to = chapterDestination(forward)) {
                session_->seek(*to);
            }
        });
    };
    controls_->onSeek = [this, alive](double seconds) {
        if (alive) {
            session_->seek(seconds);
        }
    };
    controls_->onPlayPause = act([this] { session_->playPause(); });
    // The session ends before the window closes. finishSession() has then already taken the return
    // action, so a second call from windowWillClose() cannot post it again.
    controls_->onStop = act([this] {
        finishSession();
        window_->close();
    });
    controls_->onPreviousChapter = chapter(false);
    controls_->onNextChapter = chapter(true);
    controls_->onAudioSelection = [this, alive](const platform::MediaSelectionOption& option) {
        if (alive) {
            selectAudio(option);
        }
    };
    controls_->onMute = act([this] {
        player().setMuted(!player().isMuted());
        session_->refreshControls();
    });
    controls_->onVolume = [this, alive](float volume) {
        if (alive) {
            player().setVolume(volume);
        }
    };
    controls_->onFullscreen = act([this] { window_->toggleFullScreen(); });
    controls_->onInteractionEnded = act([this] { controlVisibility_.reveal(); });
}

void LibraryMovieWindow::wireInput()
{
    const auto alive = lifetime_.watch();
    content_->onPointerExit = [this, alive] {
        if (alive) {
            showPointerAgain();
        }
    };
    // With the controls hidden, or the window gone, this answers false and the key is not handled
    // here.
    screen_->handlePlaybackKey = [this, alive](const platform::InputEvent& event) {
        return alive && !controls_->isHidden() && controls_->handlePlaybackKey(event);
    };
    window_->onControlInput = [this, alive](const platform::InputEvent& event) {
        return alive && controlInput(event);
    };
    // A window that is gone raises no objection to hiding; otherwise canHideControls() decides.
    controlVisibility_.canHide = [this, alive] {
        return !alive || canHideControls();
    };
    controlVisibility_.onVisibilityChange = [this, alive](bool visible) {
        if (alive) {
            controlVisibilityChanged(visible);
        }
    };
}

void LibraryMovieWindow::wireSubtitleAppearance()
{
    // The appearance controller is made first because the bitmap captions take their initial
    // appearance from it. Later changes reach both kinds of subtitle: the captions directly, and
    // the item's own text tracks through the player's style rules.
    subtitleAppearance_ = std::make_unique<LibrarySubtitleAppearanceController>(kit_.defaults());
    captions_ = std::make_unique<LibraryBitmapSubtitles>(kit_, workers_, *screen_, player());
    captions_->setAppearance(subtitleAppearance_->appearance());
    subtitleAppearance_->onChange = [this, alive = lifetime_.watch()](const LibrarySubtitleAppearance& appearance) {
        if (!alive) {
            return;
        }
        captions_->setAppearance(appearance);
        // Without an item the rules are not set now; itemInstalled() applies the current
        // appearance when one arrives.
        if (player().currentItem()) {
            player().setTextStyleRules(appearance.textStyleRules());
        }
    };
}

bool LibraryMovieWindow::controlsOwnFocus() const
{
    const platform::View* responder = window_->firstResponder();
    // Focus on the strip itself does not count, only focus on a view inside it.
    return responder != nullptr && responder != controls_.get() && responder->isDescendantOf(*controls_);
}

// Opening, the resume prompt and the session.

void LibraryMovieWindow::open(
    const std::filesystem::path& movie, const std::string& title, std::function<void()> returnToGallery)
{
    if (window_->isMiniaturized()) {
        window_->deminiaturize();
    }
    // Opening the movie that is already showing only replaces the return action and raises the
    // window, so playback is neither restarted nor prompted for again.
    if (session_->selected() == movie && window_->isVisible()) {
        onReturnToGallery_ = std::move(returnToGallery);
        window_->makeKeyAndOrderFront();
        return;
    }
    // The number returned identifies this opening and goes to beginPlayback() with the movie.
    const std::int64_t opening = session_->select(movie);
    onReturnToGallery_ = std::move(returnToGallery);
    window_->setTitle(title + " \u2014 Corvane II");
    window_->makeKeyAndOrderFront();
    const auto point = session_->positionStore().resumePoint(movie);
    // A resume point at zero seconds would offer the same start twice, so it skips the prompt.
    if (point && point->resumeSeconds() > 0) {
        showResumePrompt(title, *point);
        return;
    }
    session_->beginPlayback(movie, opening, StartingPosition{0, true, std::nullopt});
}

void LibraryMovieWindow::showResumePrompt(const std::string& title, const LibraryMoviePositionStore::ResumePoint& point)
{
    message_->setText("");
    playbackNotice_->setHidden(true);
    screen_->setHidden(false);
    openingIndicator_->stopAnimation();

    // The sheet is answered later, when another movie may have been selected. The handler compares
    // this number with the session's current one and ignores an answer meant for an earlier
    // opening.
    const std::int64_t opening = session_->revision();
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
            if (!alive || session_->revision() != opening) {
                return;
            }
            // The prompt is dropped before the answer is acted on, so a clearViews() that follows
            // has no sheet of ours left to end.
            resumePrompt_.reset();
            if (!session_->selected()) {
                return;
            }
            const std::filesystem::path movie = *session_->selected();
            // Codes count up from the first button in the order the buttons were added: the first
            // resumes, the next starts at zero, and any other code counts as Cancel.
            if (code == platform::kAlertFirstButtonReturn) {
                session_->beginPlayback(movie, opening, StartingPosition{resume, true, 0.0});
            } else if (code == platform::kAlertFirstButtonReturn + 1) {
                session_->beginPlayback(movie, opening, StartingPosition{0, true, std::nullopt});
            } else {
                // Closing is enough to cancel: windowWillClose() sees the selected movie and
                // finishes the session, which also posts the return action.
                window_->close();
            }
        });
}

void LibraryMovieWindow::reset()
{
    session_->reset();
}

void LibraryMovieWindow::finishSession()
{
    // The action is taken out before the reset, so a nested or repeated call finds none and it is
    // posted at most once. It is posted rather than called, so it runs after the current event
    // handler has returned.
    auto action = std::exchange(onReturnToGallery_, nullptr);
    session_->reset();
    if (action) {
        kit_.mainQueue().post(std::move(action));
    }
}

// The session's Host.

void LibraryMovieWindow::showNotice(const std::string& text, bool loading)
{
    // The pointer may have been hidden over the video that this notice now replaces.
    showPointerAgain();
    message_->setText(text);
    playbackNotice_->setHidden(false);
    screen_->setHidden(true);
    if (loading) {
        openingIndicator_->startAnimation();
    } else {
        openingIndicator_->stopAnimation();
    }
}

void LibraryMovieWindow::showControls(
    const std::shared_ptr<platform::MediaItem>& item, const std::optional<std::string>& streamURL)
{
    showPlayerControls();
    // The current revision goes along so that a track list loaded later can be matched to this
    // opening.
    configureTracks(item, streamURL, session_->revision());
}

void LibraryMovieWindow::showVideo()
{
    message_->setText("");
    playbackNotice_->setHidden(true);
    screen_->setHidden(false);
    openingIndicator_->stopAnimation();
}

platform::Subscription LibraryMovieWindow::whenVideoDrawn(std::function<void()> drawn)
{
    return kit_.whenVideoFrameDrawn(*screen_, std::move(drawn));
}

bool LibraryMovieWindow::isVideoShown() const
{
    return !screen_->isHidden();
}

void LibraryMovieWindow::refresh()
{
    // Playback counts as running only if the video is visible, the session wants to play and the
    // player really is playing. A stalled or still loading movie therefore does not count.
    controlVisibility_.setPlaying(
        !screen_->isHidden() && session_->wantsPlayback() &&
        player().timeControlStatus() == TimeControlStatus::Playing);
    // A hidden strip is left stale on purpose; controlVisibilityChanged() asks for a refresh when
    // it reappears.
    if (controls_->isHidden()) {
        return;
    }
    updateControlStrip();
}

void LibraryMovieWindow::itemInstalled()
{
    player().setTextStyleRules(subtitleAppearance_->appearance().textStyleRules());
}

void LibraryMovieWindow::clearTracks()
{
    // The pending audio switch and the track read are stopped before the state they work on is
    // cleared. The user's audio and subtitle choices stay, since this also serves a change of item
    // within one movie; clearViews() is what forgets them.
    cancelDeferredAudioSelection();
    cancelTrackTask();
    audioGroup_.reset();
    subtitleReader_.reset();
    subtitleTracks_.reset();
    nativeSubtitleGroup_.reset();
    captions_->stop();
    controls_->setAudioOptions({}, std::nullopt);
    controls_->setSubtitleMenu(nullptr);
}

void LibraryMovieWindow::clearViews()
{
    screen_->setHidden(true);
    if (resumePrompt_ != nullptr) {
        // Only our own prompt is ended; another sheet attached to the window is left alone.
        if (window_->attachedAlert() == resumePrompt_.get()) {
            window_->endAttachedSheet(0);
        }
        resumePrompt_.reset();
    }
    audioPreference_.reset();
    selectedSubtitle_.reset();
    forcedSubtitles_ = false;
    openingIndicator_->stopAnimation();
    showPointerAgain();
    keyboardControlFocus_ = false;
    controlVisibility_.setEnabled(false);
    controls_->setHidden(true);
    clearTracks();
}

void LibraryMovieWindow::streamSeekLanded()
{
    applyAudioPreference();
}

void LibraryMovieWindow::close()
{
    finishSession();
    window_->close();
}

// The controls.

void LibraryMovieWindow::updateControlStrip()
{
    // While a notice covers the video, the timeline keeps its last values.
    if (!screen_->isHidden()) {
        controls_->setTimeline(session_->moviePosition(), session_->movieDuration());
    }
    controls_->setChapters(chapterDestination(false).has_value(), chapterDestination(true).has_value());
    // During a seek the play button shows what will happen once it lands. If the pending seek has
    // plays set to true, the button shows playing even when wantsPlayback() is false.
    const auto& pending = session_->pendingSeek();
    controls_->setTransport(
        pending ? pending->plays : session_->wantsPlayback(),
        player().isMuted(),
        player().volume(),
        window_->isFullScreen());
}

void LibraryMovieWindow::showPlayerControls()
{
    if (!controlVisibility_.isEnabled()) {
        controlVisibility_.setEnabled(true);
    }
    session_->refreshControls();
}

// Input, control auto-hide and the pointer.

bool LibraryMovieWindow::controlInput(const platform::InputEvent& event)
{
    if (!controlVisibility_.isEnabled()) {
        return false;
    }
    // Any input passed in here brings the controls back, whether or not it is handled below.
    controlVisibility_.reveal();
    if (event.isMouseDown()) {
        keyboardControlFocus_ = false;
    } else if (event.isKeyDown()) {
        keyboardControlFocus_ = true;
        // Hiding the strip can leave the window with no first responder; the video view then takes
        // the focus.
        if (window_->firstResponder() == nullptr) {
            window_->makeFirstResponder(screen_.get());
        }
    }
    // While a seek is pending, the space bar goes straight to the controls unless one of them has
    // the focus and should receive it. Everything else returns false and is left to normal
    // handling.
    if (session_->pendingSeek() && !controlsOwnFocus() && event.isKeyDown() &&
        event.keyCode == platform::key_code::kSpace) {
        return controls_->handlePlaybackKey(event);
    }
    return false;
}

bool LibraryMovieWindow::canHideControls() const
{
    // Assistive input needs the controls to stay put. Focus inside the strip holds them only if it
    // was last used by keyboard: after a key press there they stay, while after a mouse click they
    // may hide.
    const auto& accessibility = kit_.accessibility();
    return !controls_->isInteracting() && !accessibility.voiceOverEnabled && !accessibility.switchControlEnabled &&
        (!keyboardControlFocus_ || !controlsOwnFocus());
}

void LibraryMovieWindow::controlVisibilityChanged(bool visible)
{
    if (visible) {
        setPlaybackCursorHidden(false);
        controls_->setHidden(false);
        // The refresh must follow the unhiding, because refresh() skips a hidden strip.
        session_->refreshControls();
        return;
    }
    setPlaybackCursorHidden(controlVisibility_.isEnabled());
    // Focus leaves the strip before it is hidden, so that keys do not go to an invisible control.
    // If the video view refuses it, the window is left without a first responder.
    if (controlsOwnFocus() && !window_->makeFirstResponder(screen_.get())) {
        window_->makeFirstResponder(nullptr);
    }
    controls_->setHidden(true);
}

void LibraryMovieWindow::showPointerAgain()
{
    if (playbackCursorHidden_) {
        playbackCursorHidden_ = false;
        kit_.pointer().setHiddenUntilMouseMoves(false);
    }
}

void LibraryMovieWindow::setPlaybackCursorHidden(bool hide)
{
    bool hidden = false;
    // The pointer is hidden only over playing, visible video in the key window of the active
    // application; in any other case the request to hide turns into a request to show.
    if (hide && kit_.application().isActive() && window_->isKeyWindow() && !screen_->isHidden() &&
        player().timeControlStatus() == TimeControlStatus::Playing) {
        const platform::Point pointer = kit_.pointer().location();
        const platform::Rect content = window_->contentRect();
        // Subtracting the content's origin gives window coordinates: a pointer at (500, 400) with
        // the content starting at (300, 250) becomes (200, 150). The test below also requires this
        // window to be the one under the pointer, so a window lying on top keeps it visible.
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
    // A close that follows finishSession() normally has nothing left to end; a close by the user
    // still does.
    if (session_->selected() || onReturnToGallery_) {
        finishSession();
    }
}

void LibraryMovieWindow::windowDidBecomeKey(platform::Window& /*window*/)
{
    controlVisibility_.reveal();
}

void LibraryMovieWindow::windowDidResignKey(platform::Window& /*window*/)
{
    // A key press from before the switch no longer keeps the strip open.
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
    // The strip shows the full-screen state, so it is refreshed after the change.
    session_->refreshControls();
}

void LibraryMovieWindow::windowDidExitFullScreen(platform::Window& /*window*/)
{
    controlVisibility_.reveal();
    session_->refreshControls();
}

void LibraryMovieWindow::saveBeforeTermination()
{
    // The position is saved while the session is still intact, before its processes are ended.
    session_->savePlaybackPosition(true);
    showPointerAgain();
    // No streaming process may outlive the application: this waits, bounded by the stop limits, until each is
    // gone (one the kernel cannot end after its SIGKILL is left to it).
    static_cast<void>(session_->endProcessesBeforeTermination());
}

} // namespace cvii::player
