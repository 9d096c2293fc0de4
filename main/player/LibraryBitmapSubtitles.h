// The player window's subtitle controller. For a streamed movie it follows the chosen bitmap subtitle track while
// the streaming process extracts it, finds the cue of the playback time thirty times a second, fetches, caches and
// restyles its pictures and shows them in a click-through canvas over the video. For a file's own plain text
// subtitles in a non-default appearance it takes the cues from the player (which then draws none itself) and draws
// them in a second canvas. A canvas marked for redrawing is drawn once, on the main queue after the changes at hand
// (not at every tick while nothing changes), and shown as its layer's picture.
//
// Journal lines (kind "player"; R is [x,y,w,h] in points, y down, from the video surface's top left; A the canvas's
// alpha):
//   {"action":"subtitles","canvas":"bitmap","pictures":[{"image":N,"rect":R}],"clip":R or null,"alpha":A} each time
//   the bitmap canvas is given its list of pictures (N the picture's file name as the cue gives it, R where it is
//   drawn, restyled or not; a cue is given its list even while its pictures are still on their way, while stop()
//   and a time without a cue empty the list only when it holds pictures);
//   {"action":"subtitles","canvas":"text","cues":[S],"video":R,"alpha":A} each time the text canvas's cues or its
//   video rectangle change.
// In builds with test seams, CORVANE_TEST_SUBTITLE_SNAPSHOTS=<folder> adds "snapshot":"<k>.png" (k = 1, 2, …) to
// each of these lines: the PNG, written before the line, is both canvases as they stand on the surface, each drawn by
// its own code at its alpha over transparent, one pixel a point, 8-bit straight RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonFwd.h"
#include "main/player/BitmapSubtitleCanvas.h"
#include "main/player/BitmapSubtitlePoller.h"
#include "main/player/LibraryPlayerViews.h"
#include "main/player/LibrarySubtitleAppearance.h"
#include "main/player/LibrarySubtitleCanvases.h"
#include "main/player/LibrarySubtitleReader.h"
#include "main/player/LibrarySubtitleRecords.h"
#include "main/player/TextSubtitleDrawing.h"
#include "main/player/TextSubtitleLayout.h"
#include "platform/core/Lifetime.h"
#include "platform/core/WorkerPool.h"
#include "platform/player/MediaPlayer.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::player {

// The snapshot folder's variable (seam builds only).
inline constexpr const char* kSubtitleSnapshotsVariable = "CORVANE_TEST_SUBTITLE_SNAPSHOTS";

// What a legible output delivers, handed on as cues: a new text is one plain-text cue, an empty text or a flush
// none.
class LibraryNativeSubtitleOutput {
public:
    std::function<void(std::vector<TextSubtitleCue> cues)> onCues;

    void legibleOutput(const std::string& text);
    void outputSequenceWasFlushed();
};

// Main thread only. Made once with the player window, after its video surface and player, and destroyed before
// them.
class LibraryBitmapSubtitles {
public:
    // Gives `screen` the player when it has none. Nothing is attached; the appearance is the default.
    LibraryBitmapSubtitles(
        platform::UiKit& kit,
        platform::WorkerPool& workers,
        LibraryPlaybackVideoView& screen,
        platform::MediaPlayer& player);
    ~LibraryBitmapSubtitles();
    LibraryBitmapSubtitles(const LibraryBitmapSubtitles&) = delete;
    LibraryBitmapSubtitles& operator=(const LibraryBitmapSubtitles&) = delete;

    // Shows `track` of the track list `metadata`, read through `reader`, from scratch (the cue file from byte 0,
    // pictures fetched anew); `forcedOnly` shows only forced pictures of a track that is not itself forced. No
    // reader or no track: off. A track that is not available, or a list whose offset passes
    // kMaxSubtitleOffsetTicks either way, stays off without a word.
    void attach(
        std::optional<LibrarySubtitleReader> reader,
        std::optional<LibrarySubtitleTracks> metadata,
        std::optional<LibrarySubtitleTrack> track,
        bool forcedOnly);
    // Detaches everything: the track, its cues and pictures, the canvases and the text output. Safe at any time
    // and repeatedly; results still on their way are dropped.
    void stop();

    const LibrarySubtitleAppearance& appearance() const { return appearance_; }
    // Restyles what is shown (colour and edge redraw the pictures from the decoded ones, opacity is the canvases'
    // alpha, size moves rectangles) and decides again who draws text subtitles.
    void setAppearance(const LibrarySubtitleAppearance& appearance);

    // The player item and the subtitle option chosen in its legible group (none: off). With a plain-text option
    // and a non-default appearance the application draws its cues; a new item lets go of the old one's output.
    void configureNativeText(
        const std::shared_ptr<platform::MediaItem>& item,
        const std::optional<platform::MediaSelectionOption>& selected);
    // Attaches the text output when the item is there, its option is plain text and the appearance is not the
    // default; detaches it otherwise.
    void reconcileNativeText();
    // Removes the text output and empties and removes the text canvas.
    void detachNativeText();
    // Places the text canvas over the video (with an output attached and the surface showing a picture).
    void renderNativeText();

    // Brings the canvases up to date for the player's current time. Returns at once when nothing changed.
    void render();

    // The cue on screen at player time `time`.
    const LibrarySubtitleDisplay* cue(const platform::MediaTime& time) const;
    // Fetches the pictures `names` of track `track`, one at a time on the worker pool, instead of any earlier
    // fetching; then draws the cue again.
    void load(std::vector<std::string> names, std::int64_t track);

    // State, for the window and for tests.
    const std::optional<LibrarySubtitleTrack>& selection() const { return selection_; }
    bool forcedOnly() const { return forcedOnly_; }
    std::int64_t offset() const { return poller_.cues().offset; }
    const LibrarySubtitleCueList& cues() const { return poller_.cues(); }
    bool isPolling() const { return poller_.isPolling(); }
    bool isLoading() const { return loader_ != nullptr; }
    bool isFollowingTime() const { return static_cast<bool>(frameObserver_); }
    const BitmapSubtitlePictures& pictures() const { return pictures_; }
    bool hasNativeOutput() const { return static_cast<bool>(nativeOutput_); }
    bool nativeTextSelected() const { return nativeTextSelected_; }
    LibrarySubtitleCanvas& canvas() const { return *view_; }
    LibrarySubtitleTextCanvas& textCanvas() const { return *nativeCanvas_; }

private:
    struct Loader;

    void clearCanvas();
    void assignPictures(std::vector<BitmapSubtitlePicture> pictures);
    void nativeCuesArrived(const LibraryNativeSubtitleOutput* from, std::vector<TextSubtitleCue> cues);
    void noteTextCanvas();
    void loadNext(const std::shared_ptr<Loader>& loader);
    void scheduleRender();
    // Draws the canvases marked for redrawing, once, on the main queue after the changes at hand.
    void scheduleDisplay();
    void displayCanvases();
    // Where a rectangle of `view` lies in the video surface.
    platform::Rect inScreen(const platform::View& view, const platform::Rect& rect) const;
    platform::Rect screenToView(const platform::View& view, const platform::Rect& rect) const;
    void recordSubtitles(OrderedJson line);
    std::optional<std::string> writeSnapshot();

    platform::UiKit& kit_;
    platform::WorkerPool& workers_;
    LibraryPlaybackVideoView& screen_;
    platform::MediaPlayer& player_;
    std::shared_ptr<LibrarySubtitleCanvas> view_;
    std::shared_ptr<LibrarySubtitleTextCanvas> nativeCanvas_;
    BitmapSubtitlePictures pictures_;
    BitmapSubtitlePoller poller_;
    std::optional<LibrarySubtitleReader> reader_;
    std::optional<LibrarySubtitleTrack> selection_;
    bool forcedOnly_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<Loader> loader_;
    platform::MediaSubscription frameObserver_;
    platform::MediaSubscription surfaceObserver_;
    std::optional<LibrarySubtitleDisplay> drawnDisplay_;
    platform::Rect drawBounds_;
    std::weak_ptr<platform::MediaItem> nativeItem_;
    bool nativeTextSelected_ = false;
    platform::MediaSubscription nativeOutput_;
    std::shared_ptr<LibraryNativeSubtitleOutput> nativeDelegate_;
    // What the last "text" journal line showed.
    std::vector<std::string> journaledCues_;
    platform::Rect journaledVideo_;
    LibrarySubtitleAppearance appearance_;
    std::optional<std::filesystem::path> snapshots_;
    int snapshotCount_ = 0;
    bool displayScheduled_ = false;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
