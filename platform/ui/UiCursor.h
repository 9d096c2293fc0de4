// Mouse cursors and the pointer: which cursor shows, whether it is hidden, and where the mouse is.
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiImage.h"

namespace cvii::platform {

class UiKit;

// A system cursor, or an image with a hot spot (the point of the image, from its top-left corner, that is the
// mouse location).
class Cursor {
public:
    enum class Kind {
        Arrow,
        IBeam,
        PointingHand,
        OpenHand,
        ClosedHand,
        Crosshair,
        Image,
    };

    static Cursor arrow() { return Cursor(Kind::Arrow); }
    static Cursor iBeam() { return Cursor(Kind::IBeam); }
    static Cursor pointingHand() { return Cursor(Kind::PointingHand); }
    static Cursor openHand() { return Cursor(Kind::OpenHand); }
    static Cursor closedHand() { return Cursor(Kind::ClosedHand); }
    static Cursor crosshair() { return Cursor(Kind::Crosshair); }
    Cursor(Image image, Point hotSpot)
        : kind_(Kind::Image)
        , image_(std::move(image))
        , hotSpot_(hotSpot)
    {
    }

    Kind kind() const { return kind_; }
    // The image of an image cursor; nullopt for a system cursor.
    const std::optional<Image>& image() const { return image_; }
    Point hotSpot() const { return hotSpot_; }

    friend bool operator==(const Cursor&, const Cursor&) = default;

private:
    explicit Cursor(Kind kind)
        : kind_(kind)
    {
    }

    Kind kind_;
    std::optional<Image> image_;
    Point hotSpot_;
};

// The application's pointer. Main thread only. Starts as the arrow at the main screen's origin, shown.
class Pointer {
public:
    explicit Pointer(UiKit& kit);
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    // The cursor shown now: the top of the pushed cursors, else the one last set.
    const Cursor& current() const;
    // Makes `cursor` the one shown (replacing the top of the pushed cursors, if any).
    void set(Cursor cursor);
    // Shows `cursor` until the matching pop().
    void push(Cursor cursor);
    // Returns to the cursor shown before the last push(); does nothing when nothing was pushed.
    void pop();
    std::size_t pushedCount() const { return stack_.size() - 1; }

    // hide() and unhide() nest: the pointer shows again after as many unhide() as hide() calls.
    void hide();
    void unhide();
    // Hides the pointer until the mouse next moves (true), or ends such hiding at once (false).
    void setHiddenUntilMouseMoves(bool hidden);
    bool isHiddenUntilMouseMoves() const { return hiddenUntilMoved_; }
    // True when the pointer does not show, for either reason.
    bool isHidden() const { return hideCount_ > 0 || hiddenUntilMoved_; }

    // The mouse location in screen coordinates.
    Point location() const { return location_; }
    // Test driver: the mouse moves to `location` (which ends hiding until the mouse moves).
    void moveTo(Point location);

private:
    void changed();

    UiKit& kit_;
    std::vector<Cursor> stack_;
    int hideCount_ = 0;
    bool hiddenUntilMoved_ = false;
    Point location_;
};

} // namespace cvii::platform
