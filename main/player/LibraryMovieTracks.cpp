// The player item's tracks: loading its audio and subtitle groups and the stream's bitmap subtitle list when an
// item is installed, and the Subtitles menu, which offers the item's own text tracks, else the stream's bitmap
// tracks (each also forced-only), and always ends with the Appearance submenu.
#include <algorithm>
#include <utility>

#include "main/player/LibraryMovieWindow.h"
#include "platform/core/WorkerPool.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::player {

namespace {

using platform::ControlState;
using platform::MediaCharacteristic;
using platform::MediaSelectionOption;

ControlState checked(bool on)
{
    return on ? ControlState::On : ControlState::Off;
}

} // namespace

void LibraryMovieWindow::cancelTrackTask()
{
    if (trackTask_) {
        trackTask_->store(true);
        trackTask_.reset();
    }
}

void LibraryMovieWindow::configureTracks(
    const std::shared_ptr<platform::MediaItem>& item, const std::optional<std::string>& url, std::int64_t opening)
{
    cancelTrackTask();
    if (!url) {
        // A file played directly has no bitmap track list to wait for.
        tracksLoaded(item, std::nullopt, std::nullopt, opening);
        return;
    }
    LibrarySubtitleReader reader(*url);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    trackTask_ = cancelled;
    platform::postWorkThenReply(
        workers_,
        kit_.mainQueue(),
        [reader, cancelled] { return reader.tracks(cancelled.get()); },
        [this, alive = lifetime_.watch(), weakItem = std::weak_ptr<platform::MediaItem>(item), reader, opening](
            Result<LibrarySubtitleTracks> tracks) {
            const auto loadedItem = weakItem.lock();
            // Stale once the session has started again (a restart or a reset also stops the read).
            if (!alive || session_->revision() != opening || !loadedItem) {
                return;
            }
            trackTask_.reset();
            // A list that could not be read is no list: the stream simply offers no bitmap subtitles.
            tracksLoaded(
                loadedItem,
                reader,
                tracks ? std::optional<LibrarySubtitleTracks>(std::move(*tracks)) : std::nullopt,
                opening);
        });
}

void LibraryMovieWindow::tracksLoaded(
    const std::shared_ptr<platform::MediaItem>& item,
    std::optional<LibrarySubtitleReader> reader,
    std::optional<LibrarySubtitleTracks> tracks,
    std::int64_t opening)
{
    if (session_->revision() != opening || !item || player().currentItem() != item) {
        return;
    }
    audioGroup_ = player().mediaSelectionGroup(MediaCharacteristic::Audible);
    // The item's own text tracks are offered for a file played directly only.
    nativeSubtitleGroup_ = reader ? std::nullopt : player().mediaSelectionGroup(MediaCharacteristic::Legible);
    showAudioTracks();
    subtitleTracks_ = std::move(tracks);
    subtitleReader_ = std::move(reader);
    if (selectedSubtitle_) {
        // The choice carries over to the new list when that still has the track available.
        std::optional<LibrarySubtitleTrack> same;
        if (subtitleTracks_) {
            const auto found = std::find_if(
                subtitleTracks_->tracks.begin(), subtitleTracks_->tracks.end(), [&](const LibrarySubtitleTrack& track) {
                    return track.index == selectedSubtitle_->index && track.available;
                });
            if (found != subtitleTracks_->tracks.end()) {
                same = *found;
            }
        }
        selectedSubtitle_ = same;
        if (!selectedSubtitle_) {
            // Gone with its track: otherwise Off would not be marked either.
            forcedSubtitles_ = false;
        }
    }
    updateSubtitles();
}

void LibraryMovieWindow::updateSubtitles()
{
    const auto item = player().currentItem();
    if (item && nativeSubtitleGroup_ && !nativeSubtitleGroup_->options.empty()) {
        auto menu = std::make_unique<platform::Menu>("Subtitles");
        const std::optional<MediaSelectionOption> selected = player().selectedMediaOption(MediaCharacteristic::Legible);
        captions_->configureNativeText(item, selected);
        auto add = [&](std::string title, std::any option, bool on) {
            auto& entry = menu->addItem(
                std::make_unique<platform::MenuItem>(std::move(title), std::string(kSelectNativeSubtitle)));
            entry.setTarget(platform::Target::object(*this));
            entry.setRepresentedObject(std::move(option));
            entry.setState(checked(on));
        };
        add("Off", {}, !selected);
        for (const MediaSelectionOption& option : nativeSubtitleGroup_->options) {
            add(option.displayName, option, selected == option);
        }
        addSubtitleAppearance(*menu);
        controls_->setSubtitleMenu(menu.get());
        return;
    }
    if (subtitleReader_ && subtitleTracks_) {
        std::vector<LibrarySubtitleTrack> kept;
        std::copy_if(
            subtitleTracks_->tracks.begin(),
            subtitleTracks_->tracks.end(),
            std::back_inserter(kept),
            [](const LibrarySubtitleTrack& track) { return track.available; });
        if (kept.empty()) {
            controls_->setSubtitleMenu(nullptr);
            return;
        }
        auto menu = std::make_unique<platform::Menu>("Subtitles");
        auto forcedMenu = std::make_unique<platform::Menu>("Forced Only");
        auto add = [&](platform::Menu& into, std::string title, SubtitleChoice choice, bool on) {
            auto& entry =
                into.addItem(std::make_unique<platform::MenuItem>(std::move(title), std::string(kSelectSubtitle)));
            entry.setTarget(platform::Target::object(*this));
            entry.setRepresentedObject(std::move(choice));
            entry.setState(checked(on));
        };
        add(*menu, "Off", SubtitleChoice{}, !selectedSubtitle_ && !forcedSubtitles_);
        for (const LibrarySubtitleTrack& track : kept) {
            const bool chosen = selectedSubtitle_ && selectedSubtitle_->index == track.index;
            add(*menu, track.name(), SubtitleChoice{track, false}, chosen && !forcedSubtitles_);
            add(*forcedMenu, track.name(), SubtitleChoice{track, true}, chosen && forcedSubtitles_);
        }
        menu->addItem(std::make_unique<platform::MenuItem>("Forced Only")).setSubmenu(std::move(forcedMenu));
        addSubtitleAppearance(*menu);
        controls_->setSubtitleMenu(menu.get());
        // Every rebuild starts the bitmap subtitles again from the beginning of the cue file.
        captions_->attach(subtitleReader_, subtitleTracks_, selectedSubtitle_, forcedSubtitles_);
        return;
    }
    controls_->setSubtitleMenu(nullptr);
}

void LibraryMovieWindow::addSubtitleAppearance(platform::Menu& menu)
{
    menu.addSeparator();
    menu.addItem(std::make_unique<platform::MenuItem>("Appearance")).setSubmenu(subtitleAppearance_->makeMenu());
}

void LibraryMovieWindow::selectNativeSubtitle(const platform::MenuItem& item)
{
    if (!player().currentItem() || !nativeSubtitleGroup_) {
        return;
    }
    // Off carries no option and turns the item's text subtitles off.
    const auto* option = std::any_cast<MediaSelectionOption>(&item.representedObject());
    player().selectMediaOption(MediaCharacteristic::Legible, option);
    updateSubtitles();
}

void LibraryMovieWindow::selectSubtitle(const platform::MenuItem& item)
{
    const auto* choice = std::any_cast<SubtitleChoice>(&item.representedObject());
    if (choice == nullptr) {
        return;
    }
    selectedSubtitle_ = choice->track;
    forcedSubtitles_ = choice->forced;
    updateSubtitles();
}

bool LibraryMovieWindow::respondsTo(std::string_view action) const
{
    return action == kSelectNativeSubtitle || action == kSelectSubtitle;
}

void LibraryMovieWindow::perform(std::string_view action, const platform::ActionSender& sender)
{
    const auto* item = std::get_if<platform::MenuItem*>(&sender);
    if (item == nullptr || *item == nullptr) {
        return;
    }
    if (action == kSelectNativeSubtitle) {
        selectNativeSubtitle(**item);
    } else if (action == kSelectSubtitle) {
        selectSubtitle(**item);
    }
}

} // namespace cvii::player
