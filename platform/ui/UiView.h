// The base of every view: a rectangle in its superview with subviews, layout data and a place in the responder
// chain. Later subsystems subclass it for their own views (the web view, the player's video view).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiEvent.h"
#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiStyle.h"
#include "platform/ui/UiTrackingArea.h"
#include "platform/ui/UiViewLayer.h"

namespace cvii::platform {

class Window;

// The kinds of element assistive technologies tell apart.
enum class AccessibilityRole : std::uint8_t {
    Group, // a plain view holding others
    Button,
    PopUpButton,
    Slider,
    StaticText,
    Image,
    ProgressIndicator,
};

// Main thread only. Views are shared: a superview holds its subviews, and a controller may hold the views it
// changes later. A view is in at most one superview; a window's content view is the root of its tree.
class View : public ActionTarget {
public:
    View();
    explicit View(Rect frame);
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() override;

    // The frame in the superview's coordinates. The headless kit does not lay views out: the frame is what was
    // last set (a window sets its content view's frame to its content size).
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    // The view's own coordinates: its size at the origin.
    Rect bounds() const { return Rect(Point{}, frame_.size); }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // True when this view or any superview is hidden.
    bool isHiddenOrHasHiddenAncestor() const;

    // A name for finding the view in tests and for a drawing backend; the kit does not use it.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance appearance) { appearance_ = appearance; }

    // Layer backing: off by default. Turning it on gives the view an empty layer (transparent, no border); turning
    // it off drops the layer. layer() is nullptr while the view has none.
    bool wantsLayer() const { return layer_.has_value(); }
    void setWantsLayer(bool wants);
    // The layer to change: taking it moves the look's revision (below), as whatever is written through it shows.
    ViewLayer* layer()
    {
        lookChanged();
        return layer_ ? &*layer_ : nullptr;
    }
    const ViewLayer* layer() const { return layer_ ? &*layer_ : nullptr; }
    // The help text shown when the pointer rests on the view; empty for none.
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { changeLook(toolTip_, std::move(toolTip)); }

    // Moves whenever what a person sees of the view itself changes: its text, pictures, colours, state, tool tip
    // or layer (not its place, its visibility or its subviews; a kind drawn along its size, such as a slider's
    // track, also its size). Every setter of a visible property moves it when the value changes, so a drawing
    // backend presents a view again exactly when its revision has moved since it last presented it.
    std::uint64_t lookRevision() const { return lookRevision_; }

    // What assistive technologies read: the view's name ("Movie timeline") and, for a control with a value, the
    // value in words ("1:05 of 1:42:10"); empty for none. The identifier above is the accessibility identifier.
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::string& accessibilityValueDescription() const { return accessibilityValueDescription_; }
    void setAccessibilityValueDescription(std::string text) { accessibilityValueDescription_ = std::move(text); }
    // What kind of element assistive technologies announce: the view's own kind unless one is set.
    AccessibilityRole accessibilityRole() const { return accessibilityRole_.value_or(defaultAccessibilityRole()); }
    void setAccessibilityRole(AccessibilityRole role) { accessibilityRole_ = role; }

    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Adds `view` in front of the other subviews, taking it out of its old superview first. Adding a view to
    // itself or to one of its own subviews is ignored.
    void addSubview(std::shared_ptr<View> view);
    // Takes the view out of its superview, with every constraint that involves it or a view inside it. The view
    // is destroyed here when nobody else holds it.
    void removeFromSuperview();
    // True when this view is `other` or lies inside it.
    bool isDescendantOf(const View& other) const;
    // The window whose content holds this view; nullptr when it is in none.
    Window* window() const;

    // Whether the view's frame is fixed by the (unsolved) autoresizing mask rather than by constraints. Views
    // placed by constraints set this to false, as the layout would otherwise conflict.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesAutoresizing_ = translates; }
    // How strongly the view resists growing beyond its natural size (default kLayoutPriorityDefaultLow) and
    // shrinking below it (default kLayoutPriorityDefaultHigh), per orientation.
    float contentHuggingPriority(LayoutOrientation orientation) const;
    void setContentHuggingPriority(float priority, LayoutOrientation orientation);
    float compressionResistancePriority(LayoutOrientation orientation) const;
    void setCompressionResistancePriority(float priority, LayoutOrientation orientation);

    // The constraints held by this view (those whose closest common ancestor it is).
    const std::vector<LayoutConstraint>& constraints() const { return constraints_; }
    // Adds each constraint to the closest common ancestor of its views (its one view for a constant). Returns
    // false, and adds nothing, when a constraint has no first view or its views share no ancestor.
    static bool activate(const std::vector<LayoutConstraint>& constraints);

    // Converts a point in the window's content coordinates to this view's, and back, through the frames of the
    // superviews. Without a window the view's root counts as the content.
    Point convertFromWindow(Point point) const;
    Point convertToWindow(Point point) const;

    // Whether the view can be its window's first responder (default false; text and video views say true).
    virtual bool acceptsFirstResponder() const { return false; }
    // A key pressed while this view (or one inside it that passed it on) is the first responder. The default
    // passes it to the superview; the root drops it.
    virtual void keyDown(const InputEvent& event);
    // The tracking areas the view has installed (none for a plain view). Where there is a pointer to follow, the
    // kit's TrackingAreaMonitor (UiTrackingAreas.h) reports the pointer entering and leaving them through the three
    // handlers below, which do nothing here.
    virtual std::vector<std::shared_ptr<const TrackingArea>> installedTrackingAreas() const { return {}; }
    virtual void mouseEntered(const MouseEvent& /*event*/) {}
    virtual void mouseExited(const MouseEvent& /*event*/) {}
    virtual void cursorUpdate(const MouseEvent& /*event*/) {}
    // A plain view handles no action; subclasses take part in the responder chain by overriding these.
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const ActionSender& sender) override;

protected:
    // Moves the look's revision: for a change a kind sees outside its setters (an item of its menu retitled).
    void lookChanged() { ++lookRevision_; }
    // Sets `field` to `value` and moves the look's revision when they differ.
    template <typename Field, typename Value>
    void changeLook(Field& field, Value&& value)
    {
        if (!(field == value)) {
            field = std::forward<Value>(value);
            lookChanged();
        }
    }
    // Whether the kind's drawing follows its size (a slider's track and knob): a new size then moves the revision.
    virtual bool drawsAlongItsSize() const { return false; }
    // The role of this kind of view (a plain view is a group).
    virtual AccessibilityRole defaultAccessibilityRole() const { return AccessibilityRole::Group; }
    // Called on the superview just before `subview` leaves it (removeFromSuperview or a move to another view).
    virtual void willRemoveSubview(View& subview);

private:
    friend class Window;

    void removeConstraintsLeaving(const View& subtree);

    Rect frame_;
    bool hidden_ = false;
    std::string identifier_;
    Appearance appearance_ = Appearance::Inherited;
    std::optional<ViewLayer> layer_;
    std::string toolTip_;
    std::uint64_t lookRevision_ = 0;
    std::string accessibilityLabel_;
    std::string accessibilityValueDescription_;
    std::optional<AccessibilityRole> accessibilityRole_;
    View* superview_ = nullptr;
    Window* window_ = nullptr; // set on a window's content view only
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<LayoutConstraint> constraints_;
    bool translatesAutoresizing_ = true;
    float huggingHorizontal_ = kLayoutPriorityDefaultLow;
    float huggingVertical_ = kLayoutPriorityDefaultLow;
    float resistanceHorizontal_ = kLayoutPriorityDefaultHigh;
    float resistanceVertical_ = kLayoutPriorityDefaultHigh;
};

} // namespace cvii::platform
