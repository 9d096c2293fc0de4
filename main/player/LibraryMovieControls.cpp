/*
 * Runs the player's control bar: presses, slider moves, menu choices and keys go out through
 * callbacks, and the resulting state comes back through the setters. A press on Play, for
 * instance, just calls onPlayPause; the button's picture changes when setTransport is called. The
 * timeline slider's value is the source of the current time text, so it is set before refreshTime
 * runs. Updates with a known duration or volume leave a slider alone while it is dragged. Open
 * menus of the two pop-ups are kept in trackingMenus_, which together with the drags tells whether
 * the user is busy with the bar.
 */
#include "main/player/LibraryMovieControls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "common/Json.h"
#include "main/player/LibraryMovieSession.h"
#include "main/player/internal/MovieControlsNames.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiStackView.h"

namespace cvii::player {

using namespace controls_names;

namespace {

// The pointer form of any_cast gives null instead of throwing, so the title item, which carries no
// option, is told apart from the tracks. The result points into the item and must not outlive it.
const platform::MediaSelectionOption* optionOf(const platform::MenuItem& item)
{
    return std::any_cast<platform::MediaSelectionOption>(&item.representedObject());
}

// Titles of the audio items: a name given to more than one option gets the option's position, an empty name
// becomes "Track" and the position.
std::vector<std::string> audioTitles(const std::vector<platform::MediaSelectionOption>& options)
{
    std::map<std::string, int> uses;
    // The names are counted before any title is made, because the first of two equal names needs
    // its number too: "English", "English" and "" become "English (1)", "English (2)" and "Track
    // 3".
    for (const auto& option : options) {
        ++uses[option.displayName];
    }
    std::vector<std::string> titles;
    titles.reserve(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& name = options[i].displayName;
        const std::string number = std::to_string(i + 1);
        if (name.empty()) {
            titles.push_back("Track " + number);
        } else if (uses[name] == 1) {
            titles.push_back(name);
        } else {
            titles.push_back(name + " (" + number + ")");
        }
    }
    return titles;
}

// Describes a menu for the journal, going down into submenus by calling itself; a separator
// becomes the plain string "-" instead of an object.
OrderedJson menuItems(const platform::Menu& menu)
{
    OrderedJson items = OrderedJson::array();
    for (const platform::MenuItem* item : menu.items()) {
        if (item->isSeparator()) {
            items.push_back("-");
            continue;
        }
        OrderedJson entry{{"title", item->title()}, {"on", item->state() == platform::ControlState::On}};
        if (const platform::Menu* submenu = item->submenu()) {
            entry["items"] = menuItems(*submenu);
        }
        items.push_back(std::move(entry));
    }
    return items;
}

} // namespace

LibraryMovieControls::LibraryMovieControls(platform::UiKit& kit)
    : kit_(kit)
{
    // The bar's own look: dark, over a nearly opaque black.
    setAppearance(platform::Appearance::Dark);
    setWantsLayer(true);
    layer()->backgroundColor = platform::Color::sRGB(0, 0, 0, 0.84);

    // Menus of every window are heard; menuBeganTracking keeps only those of the two pop-ups.
    menuObserver_ = kit_.menuTracking().addObserver(
        [this](platform::Menu& menu) { menuBeganTracking(menu); },
        [this](platform::Menu& menu) { menuEndedTracking(menu); });

    auto timelineRow = makeTimelineRow();
    auto buttonRow = makeButtonRow();
    layOutRows(timelineRow, buttonRow);

    // These calls use the controls, so they come after the rows are built. They start the bar with
    // no tracks, paused, unmuted, at full volume and with an unknown time.
    setAudioOptions({}, std::nullopt);
    setTransport(false, false, 1, false);
    refreshTime();
}

LibraryMovieControls::~LibraryMovieControls()
{
    // Callbacks already posted check this token before they touch the bar. The menu observer
    // captures the bar without such a check, so it has to be removed here.
    lifetime_.invalidate();
    kit_.menuTracking().removeObserver(menuObserver_);
}

// The tool tip doubles as the record of what the button shows, so repeated calls with the same
// state cost nothing. The two states of a button therefore need different labels: a new symbol
// under an unchanged label would not be shown.
void LibraryMovieControls::updateButton(platform::Button& button, std::string_view symbol, std::string_view label)
{
    if (button.toolTip() == label) {
        return;
    }
    button.setImage(platform::Image::symbol(symbol, label));
    button.setToolTip(std::string(label));
    button.setAccessibilityLabel(std::string(label));
}

std::string LibraryMovieControls::timeText(double seconds)
{
    // The upper bound is 2 to the power of 63, the first value too large for the 64-bit integer
    // below; converting it would be undefined behaviour.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0) {
        return std::string(kUnknownTime);
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    char text[48];
    // Fractions are cut off, not rounded: 3599.9 gives "59:59", 3600 gives "1:00:00" and 3725
    // gives "1:02:05".
    if (whole < 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
    } else {
        std::snprintf(
            text,
            sizeof text,
            "%lld:%02lld:%02lld",
            static_cast<long long>(whole / 3600),
            static_cast<long long>(whole / 60 % 60),
            static_cast<long long>(whole % 60));
    }
    return text;
}

void LibraryMovieControls::refreshTime()
{
    // Reads the slider and the total time text, so callers update both first. Each text is set
    // only when it differs, which spares needless updates when the position is reported often.
    std::string text = timeText(timeline_->value());
    std::string description =
        timeline_->isEnabled() ? text + " of " + totalTime_->text() : std::string("Duration unavailable");
    if (currentTime_->text() != text) {
        currentTime_->setText(std::move(text));
    }
    if (timeline_->accessibilityValueDescription() != description) {
        timeline_->setAccessibilityValueDescription(std::move(description));
    }
}

void LibraryMovieControls::setTimeline(double position, std::optional<double> duration)
{
    if (duration && std::isfinite(*duration) && *duration > 0) {
        // During a drag the whole update is dropped, or the knob would jump away from the pointer.
        // An unknown duration is not held back: it disables and resets the slider even then.
        if (timeline_->isMouseTracking()) {
            return;
        }
        timeline_->setRange(0, *duration);
        // A position outside the movie is pulled to the nearer end, so 130 in a movie of 120
        // seconds shows 2:00; one that is not finite shows the beginning.
        timeline_->setValue(std::isfinite(position) ? std::clamp(position, 0.0, *duration) : 0.0);
        timeline_->setEnabled(true);
        std::string total = timeText(*duration);
        if (totalTime_->text() != total) {
            totalTime_->setText(std::move(total));
        }
    } else {
        timeline_->setEnabled(false);
        timeline_->setValue(0);
        if (totalTime_->text() != kUnknownTime) {
            totalTime_->setText(std::string(kUnknownTime));
        }
    }
    refreshTime();
}

void LibraryMovieControls::setChapters(bool canGoBack, bool canGoForward)
{
    previousChapter_->setEnabled(canGoBack);
    nextChapter_->setEnabled(canGoForward);
}

void LibraryMovieControls::setTransport(bool isPlaying, bool isMuted, float volume, bool isFullscreen)
{
    if (isPlaying) {
        updateButton(*playButton_, "pause.fill", "Pause");
    } else {
        updateButton(*playButton_, "play.fill", "Play");
    }
    if (isMuted) {
        updateButton(*muteButton_, "speaker.slash.fill", "Unmute");
    } else {
        updateButton(*muteButton_, "speaker.wave.2.fill", "Mute");
    }
    if (isFullscreen) {
        updateButton(*fullscreenButton_, "arrow.down.right.and.arrow.up.left", "Exit Full Screen");
    } else {
        updateButton(*fullscreenButton_, "arrow.up.left.and.arrow.down.right", "Enter Full Screen");
    }
    // A volume that is not finite leaves the slider where it is, and so does a drag in progress.
    // Muting does not move the slider.
    if (std::isfinite(volume) && !volume_->isMouseTracking()) {
        volume_->setValue(std::clamp(static_cast<double>(volume), 0.0, 1.0));
    }
}

void LibraryMovieControls::setAudioOptions(
    const std::vector<platform::MediaSelectionOption>& options,
    const std::optional<platform::MediaSelectionOption>& selected)
{
    // The options are read back from the menu itself, so there is no second list to keep in step
    // with it.
    std::vector<platform::MediaSelectionOption> current;
    if (audio_->hasMenu()) {
        for (const platform::MenuItem* item : audio_->menu().items()) {
            if (const auto* option = optionOf(*item)) {
                current.push_back(*option);
            }
        }
    }
    // An unchanged list keeps its menu and just gets new marks. The count matters on the first
    // call with no options: both lists are then equal and empty, yet the title item still has to
    // be made.
    const bool rebuild = current != options || audio_->numberOfItems() == 0;
    if (rebuild) {
        auto menu = std::make_unique<platform::Menu>(std::string(kAudioMenuTitle));
        menu->setAutoenablesItems(false);
        menu->addItem(std::make_unique<platform::MenuItem>(std::string(kAudioTitle)));
        const auto titles = audioTitles(options);
        for (std::size_t i = 0; i < options.size(); ++i) {
            auto item = std::make_unique<platform::MenuItem>(titles[i], std::string(kAudioSelected));
            item->setKeyEquivalentModifierMask({});
            item->setTarget(platform::Target::object(*this));
            item->setRepresentedObject(options[i]);
            menu->addItem(std::move(item));
        }
        audio_->setMenu(std::move(menu));
        audio_->selectItem(0);
    }
    for (platform::MenuItem* item : audio_->menu().items()) {
        const auto* option = optionOf(*item);
        // The title item carries no option and is marked when nothing is selected, so a missing
        // choice also shows in the journaled menu.
        const bool on = option != nullptr ? selected.has_value() && *option == *selected : !selected.has_value();
        item->setState(on ? platform::ControlState::On : platform::ControlState::Off);
    }
    audio_->setEnabled(!options.empty());
    audio_->setToolTip(selected ? selected->displayName : std::string(kAudioMenuTitle));
    recordMenu(*audio_);
    // A call that only moves the mark, as after a choice, must not take another scripted answer; a
    // newly built menu with tracks may.
    if (rebuild && !options.empty()) {
        answerFromScript(kAudioAnswer, *audio_);
    }
}

void LibraryMovieControls::setSubtitleMenu(const platform::Menu* menu)
{
    if (menu == nullptr || menu->numberOfItems() == 0) {
        // Hidden before the menu is recorded, because recordMenu writes an empty item list for a
        // hidden pop-up.
        subtitles_->setHidden(true);
        subtitles_->setMenu(nullptr);
        recordMenu(*subtitles_);
        return;
    }
    // The title item goes into a copy, so the caller's menu is not given an extra entry. The
    // delegate is handed over explicitly to keep serving the copy.
    auto copy = menu->copy();
    auto title = std::make_unique<platform::MenuItem>(std::string(kSubtitlesTitle));
    title->setKeyEquivalentModifierMask({});
    copy->insertItem(std::move(title), 0);
    copy->setDelegate(menu->delegate());
    subtitles_->setMenu(std::move(copy));
    subtitles_->selectItem(0);
    subtitles_->setHidden(false);
    recordMenu(*subtitles_);
    answerFromScript(kSubtitlesAnswer, *subtitles_);
}

void LibraryMovieControls::recordMenu(const platform::PopUpButton& popUp) const
{
    OrderedJson line{
        {"action", "menu"},
        {"identifier", popUp.identifier()},
        {"items", popUp.isHidden() || !popUp.hasMenu() ? OrderedJson::array() : menuItems(popUp.menu())},
    };
    kit_.journal().record(kPlayerEvent, line);
}

void LibraryMovieControls::answerFromScript(std::string_view kind, platform::PopUpButton& popUp)
{
    auto answer = kit_.answers().take(kind);
    if (!answer) {
        return;
    }
    std::vector<std::string> titles;
    // The answer is checked as a whole before anything is posted: one entry that is not a string
    // rejects the list, and an empty list is rejected too.
    bool fits = answer->is_array() && !answer->empty();
    if (fits) {
        for (const auto& title : *answer) {
            if (!title.is_string()) {
                fits = false;
                break;
            }
            titles.push_back(title.get<std::string>());
        }
    }
    const std::string name(kind);
    if (!fits) {
        kit_.answers().noteProblem(name + " answer is not a list of menu titles; nothing was chosen");
        return;
    }
    // Chosen as a person would: reaching for the bar brings it back first (the window's answer to the end of an
    // interaction reveals it; a bar that may not show chooses nothing), then the menu opens and the item is
    // picked. An item that is not there is noted and nothing is chosen.
    kit_.mainQueue().post(
        [this, alive = lifetime_.watch(), popUp = &popUp, titles = std::move(titles), name]() mutable {
            if (!alive) {
                return;
            }
            if (isHidden() && onInteractionEnded) {
                auto reveal = onInteractionEnded;
                reveal();
            }
            if (!popUp->trackMenu(titles)) {
                kit_.answers().noteProblem(name + " answer names no item of the menu; nothing was chosen");
            }
        });
}

// Returns true when the key is used up. Control, Option and Command leave the key to others, while
// Shift does not matter here.
bool LibraryMovieControls::handlePlaybackKey(const platform::InputEvent& event)
{
    using platform::KeyModifier;
    if (event.modifiers.includes(KeyModifier::Control) || event.modifiers.includes(KeyModifier::Option) ||
        event.modifiers.includes(KeyModifier::Command)) {
        return false;
    }
    if (event.keyCode == platform::key_code::kSpace && onPlayPause) {
        // A held space bar is still used up, but only its first press toggles, so playback does
        // not flip back and forth with the key repeat.
        if (!event.isRepeat) {
            // A copy: the callback may replace itself.
            auto playPause = onPlayPause;
            playPause();
        }
        return true;
    }
    // With no known duration there is nowhere to seek, and during a drag the pointer owns the
    // knob; the key is then passed on.
    if (!timeline_->isEnabled() || timeline_->isMouseTracking()) {
        return false;
    }
    double target = 0;
    switch (event.keyCode) {
    case platform::key_code::kHome:
        target = 0;
        break;
    case platform::key_code::kEnd:
        target = timeline_->maxValue();
        break;
    case platform::key_code::kLeftArrow:
        target = timeline_->value() - kTimelineStep;
        break;
    case platform::key_code::kRightArrow:
        target = timeline_->value() + kTimelineStep;
        break;
    default:
        return false;
    }
    // Steps stop at the ends: a step back from near the start lands on 0, one forward from near
    // the end on the maximum. NaN fails every comparison, so it is tested by name and also becomes
    // 0.
    timeline_->setValue(std::isnan(target) || target < 0 ? 0.0 : std::min(target, timeline_->maxValue()));
    if (timeline_->isEnabled()) {
        refreshTime();
        if (onSeek) {
            auto seek = onSeek;
            seek(timeline_->value());
        }
    }
    return true;
}

bool LibraryMovieControls::isScrubbing() const
{
    return timeline_->isMouseTracking();
}

bool LibraryMovieControls::isInteracting() const
{
    return timeline_->isMouseTracking() || volume_->isMouseTracking() || !trackingMenus_.empty();
}

void LibraryMovieControls::timelineChanged()
{
    if (timeline_->isMouseTracking()) {
        refreshTime(); // the current time follows the knob; the seek waits for the release
        return;
    }
    // A change without a drag has no release to wait for, so it seeks at once.
    if (timeline_->isEnabled()) {
        refreshTime();
        if (onSeek) {
            auto seek = onSeek;
            seek(timeline_->value());
        }
    }
}

void LibraryMovieControls::timelineCommitted()
{
    if (onInteractionEnded) {
        auto ended = onInteractionEnded;
        ended();
    }
    // The slider may have been disabled during the drag, when setTimeline was given no usable
    // duration; the release then ends the interaction without a seek.
    if (timeline_->isEnabled()) {
        refreshTime();
        if (onSeek) {
            auto seek = onSeek;
            seek(timeline_->value());
        }
    }
}

void LibraryMovieControls::audioSelected(const platform::ActionSender& sender)
{
    // The sender can be of several kinds; anything but a menu item is ignored, and so is an item
    // without an option, such as the title.
    const auto* item = std::get_if<platform::MenuItem*>(&sender);
    if (item == nullptr || *item == nullptr) {
        return;
    }
    const auto* option = optionOf(**item);
    if (option == nullptr || !onAudioSelection) {
        return;
    }
    // The item may go with the menu while the callback runs.
    const platform::MediaSelectionOption chosen = *option;
    auto select = onAudioSelection;
    select(chosen);
}

void LibraryMovieControls::menuBeganTracking(platform::Menu& menu)
{
    // Climbs from the opened menu through its parent items, so a submenu of the subtitles menu
    // counts as well. The opened menu itself is stored, not the root, because its own end is what
    // removes it again.
    for (const platform::Menu* walk = &menu; walk != nullptr;) {
        if ((audio_->hasMenu() && walk == &audio_->menu()) || (subtitles_->hasMenu() && walk == &subtitles_->menu())) {
            trackingMenus_.insert(&menu);
            return;
        }
        const platform::MenuItem* parent = walk->supermenuItem();
        walk = parent != nullptr ? parent->menu() : nullptr;
    }
}

void LibraryMovieControls::menuEndedTracking(platform::Menu& menu)
{
    // Erasing tells whether the menu was noted at its start, so the closing of another window's
    // menu is not reported. With a submenu open, each noted menu reports its own end, and
    // isInteracting stays true until the last has closed.
    if (trackingMenus_.erase(&menu) > 0 && onInteractionEnded) {
        auto ended = onInteractionEnded;
        ended();
    }
}

// The names here must match the branches of perform: a name missing here is denied although
// perform handles it, and one without a branch there does nothing.
bool LibraryMovieControls::respondsTo(std::string_view action) const
{
    return action == kTimelineChanged || action == kVolumeChanged || action == kPlayPressed || action == kStopPressed ||
        action == kPreviousChapterPressed || action == kNextChapterPressed || action == kMutePressed ||
        action == kFullscreenPressed || action == kAudioSelected;
}

void LibraryMovieControls::perform(std::string_view action, const platform::ActionSender& sender)
{
    // Copies: a callback may replace itself.
    const auto call = [](const std::function<void()>& callback) {
        if (callback) {
            auto copy = callback;
            copy();
        }
    };
    if (action == kTimelineChanged) {
        timelineChanged();
    } else if (action == kVolumeChanged) {
        // Unlike the timeline, the volume is passed on during a drag too, so the change is heard
        // while the knob moves.
        if (onVolume) {
            auto changed = onVolume;
            changed(static_cast<float>(volume_->value()));
        }
    } else if (action == kPlayPressed) {
        call(onPlayPause);
    } else if (action == kStopPressed) {
        call(onStop);
    } else if (action == kPreviousChapterPressed) {
        call(onPreviousChapter);
    } else if (action == kNextChapterPressed) {
        call(onNextChapter);
    } else if (action == kMutePressed) {
        call(onMute);
    } else if (action == kFullscreenPressed) {
        call(onFullscreen);
    } else if (action == kAudioSelected) {
        audioSelected(sender);
    }
}

} // namespace cvii::player
