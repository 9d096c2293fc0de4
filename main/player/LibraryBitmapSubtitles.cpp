/*
 * Shows library subtitles over a video, either pictures of a bitmap track or the player's text
 * cues on a second canvas. attach() starts the poller and a frame tick, which both lead to
 * render(); it finds the cue for the current time, lays out its pictures and hands missing ones to
 * a loader that renders again when done. While a text output exists, render() draws text instead.
 * attach() begins with stop(), which also forgets the text item, so configureNativeText() has to
 * come after it. Canvas changes are written to the journal.
 */
#include "main/player/LibraryBitmapSubtitles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/Files.h"
#include "common/Json.h"
#include "main/player/LibraryMovieWindow.h"
#include "platform/ui/UiKit.h"

namespace cvii::player {

namespace {

// The canvases are drawn this often while playing.
constexpr platform::MediaTime kFrameInterval = platform::MediaTime::make(1, 30);

OrderedJson rectJson(const platform::Rect& rect)
{
    // The order is left, top, width, height, not two corners.
    return OrderedJson::array({rect.minX(), rect.minY(), rect.width(), rect.height()});
}

// Without the test define this is always empty, so no snapshots are written; with it, an unset or
// empty variable gives the same result.
std::optional<std::filesystem::path> snapshotFolderFromEnvironment()
{
#ifdef CORVANE_TEST_SEAMS
    const char* value = std::getenv(kSubtitleSnapshotsVariable); // NOLINT(concurrency-mt-unsafe): read once
    if (value != nullptr && *value != '\0') {
        return std::filesystem::path(value);
    }
#endif
    return std::nullopt;
}

// `layer` (straight RGBA) laid over `base` (straight RGBA) with its top left at (x, y).
void composite(BitmapSubtitleImage& base, const BitmapSubtitleImage& layer, int left, int top)
{
    for (int y = 0; y < layer.height; ++y) {
        const int by = top + y;
        // Rows and columns that fall outside the base are skipped, so a layer may hang over any
        // edge, with a negative left or top too.
        if (by < 0 || by >= base.height) {
            continue;
        }
        for (int x = 0; x < layer.width; ++x) {
            const int bx = left + x;
            if (bx < 0 || bx >= base.width) {
                continue;
            }
            const std::uint8_t* source = layer.pixel(x, y);
            const double sa = source[3] / 255.0;
            if (sa <= 0) {
                continue;
            }
            std::uint8_t* target =
                base.pixels.data() + (static_cast<std::size_t>(by) * static_cast<std::size_t>(base.width) + bx) * 4;
            const double da = target[3] / 255.0;
            // Source-over for straight colour, which is why the sum is divided by the resulting
            // alpha; that is above 0 because clear source pixels were skipped. White with alpha
            // 128 over opaque black: sa is 0.502, outA is 1, so each colour becomes 128 and the
            // alpha 255. Over a clear base the source colour comes out unchanged.
            const double outA = sa + da * (1 - sa);
            for (int c = 0; c < 3; ++c) {
                const double value = (source[c] * sa + target[c] * da * (1 - sa)) / outA;
                target[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
            target[3] = static_cast<std::uint8_t>(std::clamp(std::lround(outA * 255), 0L, 255L));
        }
    }
}

} // namespace

void LibraryNativeSubtitleOutput::legibleOutput(const std::string& text)
{
    if (!onCues) {
        return;
    }
    // Empty text means that nothing is to be shown now, so it is passed on as an empty list that
    // clears the canvas rather than as a cue without words.
    if (text.empty()) {
        onCues({});
        return;
    }
    onCues({TextSubtitleCue::plain(text)});
}

void LibraryNativeSubtitleOutput::outputSequenceWasFlushed()
{
    if (onCues) {
        onCues({});
    }
}

// The controller.

struct LibraryBitmapSubtitles::Loader {
    LibrarySubtitleReader reader;
    std::int64_t track = 0;
    std::vector<std::string> names;
    // Index of the name being fetched; loadNext() moves it on when that picture's reply arrives.
    std::size_t next = 0;
    // The controller's generation when the load began; a reply that finds another one is dropped.
    std::uint64_t generation = 0;
    // Shared with the worker's read, so the main thread can call off a fetch that is already
    // running.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

LibraryBitmapSubtitles::LibraryBitmapSubtitles(
    platform::UiKit& kit,
    platform::WorkerPool& workers,
    LibraryPlaybackVideoView& screen,
    platform::MediaPlayer& player)
    : kit_(kit)
    , workers_(workers)
    , screen_(screen)
    , player_(player)
    , view_(std::make_shared<LibrarySubtitleCanvas>())
    , nativeCanvas_(std::make_shared<LibrarySubtitleTextCanvas>())
    , poller_(kit.mainQueue(), workers)
    , snapshots_(snapshotFolderFromEnvironment())
{
    // A screen that already has a player keeps it.
    if (screen_.player() == nullptr) {
        screen_.setPlayer(&player_);
    }
    view_->onNeedsDisplay = [this] {
        scheduleDisplay();
    };
    nativeCanvas_->onNeedsDisplay = [this] {
        scheduleDisplay();
    };
    surfaceObserver_ = player_.observeVideoSurface([this] { scheduleRender(); });
}

LibraryBitmapSubtitles::~LibraryBitmapSubtitles()
{
    // Done first, so that tasks and replies still in the queue see a dead controller and leave its
    // members alone. stop() is not used here, as it would also write journal lines.
    lifetime_.invalidate();
    view_->onNeedsDisplay = nullptr; // a canvas held elsewhere outlives its controller
    nativeCanvas_->onNeedsDisplay = nullptr;
    surfaceObserver_.reset();
    frameObserver_.reset();
    nativeOutput_.reset();
    if (loader_) {
        loader_->cancelled->store(true);
    }
    poller_.stop();
    view_->removeFromSuperview();
    nativeCanvas_->removeFromSuperview();
}

void LibraryBitmapSubtitles::scheduleRender()
{
    kit_.mainQueue().post([this, alive = lifetime_.watch()] {
        if (alive) {
            render();
        }
    });
}

void LibraryBitmapSubtitles::scheduleDisplay()
{
    // Several marks before the queue gets round to it share one drawing.
    if (displayScheduled_) {
        return;
    }
    displayScheduled_ = true;
    kit_.mainQueue().post([this, alive = lifetime_.watch()] {
        if (alive) {
            // Cleared before drawing, so a canvas marked again from now on gets a new task instead
            // of being missed.
            displayScheduled_ = false;
            displayCanvases();
        }
    });
}

// A canvas the test seam drew for its snapshot since it was marked is not drawn again.
void LibraryBitmapSubtitles::displayCanvases()
{
    if (view_->needsDisplay()) {
        view_->draw();
    }
    if (nativeCanvas_->needsDisplay()) {
        nativeCanvas_->draw();
    }
}

void LibraryBitmapSubtitles::attach(
    std::optional<LibrarySubtitleReader> reader,
    std::optional<LibrarySubtitleTracks> metadata,
    std::optional<LibrarySubtitleTrack> track,
    bool forcedOnly)
{
    // Comes before the checks, so attaching without a reader or an available track simply clears
    // what was shown.
    stop();
    if (!reader || !track || !track->available) {
        return;
    }
    // Missing metadata counts as an offset of 0, but metadata without a usable offset means the
    // cues cannot be timed, and nothing is attached.
    const std::optional<std::int64_t> offset =
        metadata ? usableSubtitleOffset(*metadata) : std::optional<std::int64_t>(0);
    if (!offset) {
        return;
    }
    reader_ = std::move(reader);
    selection_ = std::move(track);
    forcedOnly_ = forcedOnly;
    // Read after stop() has raised it, so the ended callback below acts on this attachment and not
    // on a later one.
    const std::uint64_t generation = generation_;
    poller_.start(
        *reader_,
        selection_->index,
        *offset,
        [this] { render(); },
        [this, alive = lifetime_.watch(), generation] {
            // The poller keeps its cues when a track ends; this stop() is what takes them off the
            // screen.
            if (alive && generation == generation_) {
                stop();
            }
        });
    frameObserver_ = player_.addPeriodicTimeObserver(kFrameInterval, [this](platform::MediaTime) { scheduleRender(); });
}

void LibraryBitmapSubtitles::stop()
{
    // Outdates picture replies and the ended callback of the attachment that is being left.
    ++generation_;
    poller_.stop();
    if (loader_) {
        loader_->cancelled->store(true);
        loader_.reset();
    }
    frameObserver_.reset();
    selection_.reset();
    reader_.reset();
    forcedOnly_ = false;
    pictures_.reset();
    drawnDisplay_.reset();
    drawBounds_ = {};
    // Cleared before the pictures, because assignPictures() writes the clip into the journal line.
    view_->setClipRect(std::nullopt);
    // An already empty canvas is left alone, so repeated stops add no empty picture lines to the
    // journal.
    if (!view_->pictures().empty()) {
        assignPictures({});
    }
    view_->setNeedsDisplay();
    view_->removeFromSuperview();
    detachNativeText();
    nativeItem_.reset();
    nativeTextSelected_ = false;
}

void LibraryBitmapSubtitles::setAppearance(const LibrarySubtitleAppearance& appearance)
{
    if (appearance == appearance_) {
        return;
    }
    appearance_ = appearance;
    pictures_.setAppearance(appearance);
    view_->setAlpha(appearance.alpha());
    nativeCanvas_->setAlpha(appearance.alpha());
    nativeCanvas_->setSubtitleAppearance(appearance);
    nativeCanvas_->setNeedsDisplay();
    // Changing to or from the default look can remove or create the text output, and render()
    // below chooses its canvas by that output.
    reconcileNativeText();
    // Cue and video rectangle are still the same, so without this render() would take the old
    // picture as up to date and return early.
    drawnDisplay_.reset();
    render();
}

const LibrarySubtitleDisplay* LibraryBitmapSubtitles::cue(const platform::MediaTime& time) const
{
    return poller_.cues().cueAt(time);
}

platform::Rect LibraryBitmapSubtitles::inScreen(const platform::View& view, const platform::Rect& rect) const
{
    const platform::Point origin = screen_.convertFromWindow(view.convertToWindow(rect.origin));
    // Only the origin is converted and the size is kept, which holds as long as the views differ
    // in position and not in scale.
    return {origin, rect.size};
}

platform::Rect LibraryBitmapSubtitles::screenToView(const platform::View& view, const platform::Rect& rect) const
{
    const platform::Point origin = view.convertFromWindow(screen_.convertToWindow(rect.origin));
    return {origin, rect.size};
}

void LibraryBitmapSubtitles::render()
{
    // Text wins over the bitmap track for as long as its output exists.
    if (nativeOutput_) {
        renderNativeText();
        return;
    }
    if (!selection_ || !screen_.isReadyForDisplay()) {
        clearCanvas();
        return;
    }
    platform::View& overlay = screen_.contentOverlayView();
    const platform::Rect bounds = screen_.videoBounds();
    if (bounds.isEmpty()) {
        clearCanvas();
        return;
    }
    const LibrarySubtitleDisplay* shown = cue(player_.currentTime());
    if (shown == nullptr || shown->width <= 0 || shown->height <= 0) {
        clearCanvas();
        return;
    }
    if (view_->superview() != &overlay) {
        view_->removeFromSuperview();
        view_->setFrame(overlay.bounds());
        overlay.addSubview(view_);
        // A canvas that has just been put in an overlay must be laid out again, even for the cue
        // it showed before.
        drawnDisplay_.reset();
    } else if (view_->frame() != overlay.bounds()) {
        view_->setFrame(overlay.bounds()); // it resizes with the overlay, and its picture is drawn at its size
        view_->setNeedsDisplay();
    }
    const platform::Rect video = screenToView(*view_, bounds);
    // The frame tick asks for this up to 30 times a second; the same cue in the same rectangle
    // ends here, without a new layout or journal line.
    if (drawnDisplay_ && *drawnDisplay_ == *shown && drawBounds_ == video) {
        return;
    }
    BitmapSubtitleFrame frame = pictures_.frame(*shown, video, forcedOnly_, selection_->forced);
    // Set before the pictures for the same reason as in stop(): the journal line reads it from the
    // canvas.
    view_->setClipRect(frame.clip);
    assignPictures(std::move(frame.pictures));
    // Remembered before loading starts. The loader clears it after its last picture, and that
    // makes the next render() lay out this cue again with the pictures that came.
    drawnDisplay_ = *shown;
    drawBounds_ = video;
    load(std::move(frame.toLoad), selection_->index);
}

void LibraryBitmapSubtitles::clearCanvas()
{
    drawnDisplay_.reset();
    if (!view_->pictures().empty()) {
        assignPictures({});
    }
}

void LibraryBitmapSubtitles::load(std::vector<std::string> names, std::int64_t track)
{
    // With nothing to fetch, a loader that is already running goes on undisturbed; one is replaced
    // when there are new names.
    if (names.empty() || !reader_) {
        return;
    }
    if (loader_) {
        loader_->cancelled->store(true);
    }
    loader_ = std::make_shared<Loader>(Loader{*reader_, track, std::move(names), 0, generation_});
    loadNext(loader_);
}

void LibraryBitmapSubtitles::loadNext(const std::shared_ptr<Loader>& loader)
{
    // Pictures are fetched one after another: each reply starts the next read, and the captured
    // loader keeps the list alive in between.
    const std::string name = loader->names[loader->next];
    platform::postWorkThenReply(
        workers_,
        kit_.mainQueue(),
        [reader = loader->reader, track = loader->track, name, cancelled = loader->cancelled] {
            return reader.image(track, name, cancelled.get());
        },
        [this, alive = lifetime_.watch(), loader, name](Result<std::string> png) {
            // `alive` must be tested first, since the later conditions read members. The last one
            // drops replies of a loader that load() has replaced within the same generation.
            if (!alive || loader->generation != generation_ || loader->cancelled->load() || loader_ != loader) {
                return;
            }
            // The result is handed over whether the read worked or not, and the chain goes on, so
            // one failed picture does not hold up the rest. With three names, `next` becomes 1 and
            // 2, each starting a read, then 3, which ends the load with a single render.
            pictures_.pictureArrived(name, png);
            if (++loader->next < loader->names.size()) {
                loadNext(loader);
                return;
            }
            loader_.reset();
            drawnDisplay_.reset();
            render();
        });
}

void LibraryBitmapSubtitles::assignPictures(std::vector<BitmapSubtitlePicture> pictures)
{
    view_->setPictures(std::move(pictures));
    // Built from what the canvas now holds, with rectangles converted to the screen's coordinates.
    OrderedJson list = OrderedJson::array();
    for (const BitmapSubtitlePicture& picture : view_->pictures()) {
        list.push_back(OrderedJson{{"image", picture.name}, {"rect", rectJson(inScreen(*view_, picture.rect))}});
    }
    OrderedJson line{{"action", "subtitles"}, {"canvas", "bitmap"}, {"pictures", std::move(list)}};
    line["clip"] = view_->clipRect() ? rectJson(inScreen(*view_, *view_->clipRect())) : OrderedJson(nullptr);
    line["alpha"] = view_->alpha();
    recordSubtitles(std::move(line));
}

// Text subtitles drawn by the application.

void LibraryBitmapSubtitles::configureNativeText(
    const std::shared_ptr<platform::MediaItem>& item, const std::optional<platform::MediaSelectionOption>& selected)
{
    // The item is held weakly, so one that has been released counts as changed too, and cues of
    // the old item are taken down before the new one is stored.
    const std::shared_ptr<platform::MediaItem> current = nativeItem_.lock();
    if (current == nullptr || current != item) {
        detachNativeText();
    }
    nativeItem_ = item;
    nativeTextSelected_ = selected && selected->isPlainText();
    reconcileNativeText();
}

void LibraryBitmapSubtitles::reconcileNativeText()
{
    // An output is needed just for plain text in a changed look; in the other cases it is
    // detached.
    if (nativeItem_.lock() == nullptr || !nativeTextSelected_ || appearance_.isDefault()) {
        detachNativeText();
        return;
    }
    // Keeping the existing output avoids clearing its cues on each change of colour or size.
    if (nativeOutput_) {
        return;
    }
    auto delegate = std::make_shared<LibraryNativeSubtitleOutput>();
    // `from` is a plain pointer used for comparison alone. Capturing the shared pointer would make
    // the delegate own itself through its callback, and it would not be freed.
    delegate->onCues = [this, alive = lifetime_.watch(), from = delegate.get()](std::vector<TextSubtitleCue> cues) {
        if (alive) {
            nativeCuesArrived(from, std::move(cues));
        }
    };
    nativeDelegate_ = delegate;
    nativeOutput_ = player_.addLegibleOutput(
        true, [weak = std::weak_ptr<LibraryNativeSubtitleOutput>(delegate)](const std::string& text) {
            if (const auto output = weak.lock()) {
                output->legibleOutput(text);
            }
        });
}

void LibraryBitmapSubtitles::nativeCuesArrived(
    const LibraryNativeSubtitleOutput* from, std::vector<TextSubtitleCue> cues)
{
    if (from != nativeDelegate_.get() || !nativeOutput_) {
        return; // an output that was replaced or detached
    }
    nativeCanvas_->setCues(std::move(cues));
    nativeCanvas_->setNeedsDisplay();
    renderNativeText();
    // renderNativeText() returns early when the screen is not ready or has no video area; the new
    // cues are noted here in that case. Otherwise this call finds nothing changed.
    noteTextCanvas();
}

void LibraryBitmapSubtitles::detachNativeText()
{
    nativeOutput_.reset();
    nativeDelegate_.reset();
    if (!nativeCanvas_->cues().empty()) {
        nativeCanvas_->setCues({});
        nativeCanvas_->setNeedsDisplay();
    }
    // Noted while the canvas is still in place, because the rectangle in the line is converted
    // from the canvas's position in the window.
    noteTextCanvas();
    nativeCanvas_->removeFromSuperview();
}

void LibraryBitmapSubtitles::renderNativeText()
{
    // Unlike render() for pictures, this leaves the cues on the canvas when the screen is not
    // ready, so they are there once it is.
    if (!nativeOutput_ || !screen_.isReadyForDisplay()) {
        return;
    }
    platform::View& overlay = screen_.contentOverlayView();
    const platform::Rect bounds = screen_.videoBounds();
    if (bounds.isEmpty()) {
        return;
    }
    if (nativeCanvas_->superview() != &overlay) {
        nativeCanvas_->removeFromSuperview();
        nativeCanvas_->setFrame(overlay.bounds());
        overlay.addSubview(nativeCanvas_);
    } else if (nativeCanvas_->frame() != overlay.bounds()) {
        nativeCanvas_->setFrame(overlay.bounds()); // it resizes with the overlay, and its picture is drawn at its size
        nativeCanvas_->setNeedsDisplay();
    }
    const platform::Rect video = screenToView(*nativeCanvas_, bounds);
    if (video != nativeCanvas_->videoRect()) {
        nativeCanvas_->setVideoRect(video);
        nativeCanvas_->setNeedsDisplay();
    }
    noteTextCanvas();
}

void LibraryBitmapSubtitles::noteTextCanvas()
{
    std::vector<std::string> texts;
    texts.reserve(nativeCanvas_->cues().size());
    for (const TextSubtitleCue& cue : nativeCanvas_->cues()) {
        texts.push_back(cue.text);
    }
    const platform::Rect video = inScreen(*nativeCanvas_, nativeCanvas_->videoRect());
    // Compares with the last line written, since this runs on every frame tick with text; a change
    // of alpha alone writes no line.
    if (texts == journaledCues_ && video == journaledVideo_) {
        return;
    }
    journaledCues_ = texts;
    journaledVideo_ = video;
    OrderedJson line{{"action", "subtitles"}, {"canvas", "text"}, {"cues", std::move(texts)}};
    line["video"] = rectJson(video);
    line["alpha"] = nativeCanvas_->alpha();
    recordSubtitles(std::move(line));
}

// The journal and its snapshots.

void LibraryBitmapSubtitles::recordSubtitles(OrderedJson line)
{
    if (snapshots_) {
        // A snapshot that cannot be written just leaves the key out; the line itself is still
        // recorded.
        if (auto name = writeSnapshot()) {
            line["snapshot"] = *name;
        }
    }
    kit_.journal().record(kPlayerEvent, line);
}

std::optional<std::string> LibraryBitmapSubtitles::writeSnapshot()
{
    const platform::Rect area = screen_.bounds();
    BitmapSubtitleImage image;
    // Rounded up so that a partly covered last pixel is kept: a width of 639.2 gives 640.
    image.width = std::max(0, static_cast<int>(std::ceil(area.width())));
    image.height = std::max(0, static_cast<int>(std::ceil(area.height())));
    // Zero in all four channels makes a clear picture, so places that no canvas covers stay
    // transparent.
    image.pixels.assign(image.cost(), 0);
    const auto drawCanvas = [&](platform::View& canvas, const BitmapSubtitleImage& drawn) {
        const platform::Point at = inScreen(canvas, canvas.bounds()).origin;
        composite(image, drawn, static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
    };
    // Only what is on the surface shows, in the order the overlay stacks it.
    for (const auto& subview : screen_.contentOverlayView().subviews()) {
        if (subview == view_ && !view_->isHidden()) {
            drawCanvas(*view_, view_->draw());
        } else if (subview == nativeCanvas_ && !nativeCanvas_->isHidden()) {
            drawCanvas(*nativeCanvas_, nativeCanvas_->draw());
        }
    }
    // Counted up before writing, so the first file is 1.png, and a failed write leaves a gap
    // instead of having its number used again.
    std::string name = std::to_string(++snapshotCount_) + ".png";
    auto png = encodeBitmapSubtitlePng(image);
    if (!png || !writeFileAtomically(*snapshots_ / name, *png)) {
        return std::nullopt;
    }
    return name;
}

} // namespace cvii::player
