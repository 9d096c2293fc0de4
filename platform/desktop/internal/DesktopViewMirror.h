// A kit window's view tree mirrored in GTK widgets.
//
// Every view of the window gets a view widget of its own (DesktopViewDrawing.h, DesktopViewKinds.h). They are all
// children of one host widget, in the order the kit draws them (a view before its subviews, subviews back to
// front), which is also the order GTK draws and picks them in; a view hidden itself or through an ancestor hides
// its widget. The host lays them out with one GtkConstraintLayout, so that a kit constraint can join any two views
// of the window (GTK's constraints join only children of one widget); DesktopLayout.h says what goes in.
//
// sync() brings the widgets up to date with the kit's tree: widgets for new views are made, those of views gone are
// destroyed, the order is mended, a view whose look revision moved (View::lookRevision) is presented again by its
// kind's presenter, and the constraints are replaced when they changed (by a new constraint layout: GTK's solver, once
// constraints were taken out of it, settles on layouts that are not the best one). After a layout that gave a wrapping
// text a new width, its height there is taken as its own and the layout runs again. A sync over an unchanged tree
// touches no widget. After each layout the solved frames of the views placed by the layout are written back into the
// kit's views (frames are plain values: writing them runs no kit code), in their superview's bottom-up coordinates.
//
// Behind the views the root draws the window's background colour, unless it is the system's window colour (the
// theme's, which GTK's window draws itself).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>

#include "platform/desktop/internal/DesktopLayout.h"
#include "platform/desktop/internal/DesktopViewKinds.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

class MainQueue;
class View;
class Window;

// Main thread only. GTK must have been started.
class DesktopViewMirror {
public:
    DesktopViewMirror(MainQueue& mainQueue, const Window& window);
    DesktopViewMirror(const DesktopViewMirror&) = delete;
    DesktopViewMirror& operator=(const DesktopViewMirror&) = delete;
    ~DesktopViewMirror();

    // The widget that holds the window's views (kept by the mirror; its parent is the window's sheet layer).
    GtkWidget* root() const { return root_; }
    // The widget the views are laid out in; points in it are the content's, y down.
    GtkWidget* host() const { return host_; }

    void sync();

    // The view widget of `view`, and the GTK widget inside it (a label's GtkLabel, ...); nullptr for none.
    GtkWidget* widgetFor(const View& view) const;
    GtkWidget* contentWidgetFor(const View& view) const;
    // The shared view of a mirrored subview (not the content view, which its window holds); null for none.
    std::shared_ptr<View> sharedFor(const View& view) const;
    // The button the window's Return presses (the enabled one whose key equivalent is Return); nullptr for none.
    GtkWidget* defaultButton() const { return defaultButton_; }
    // The frontmost shown view under `point` (the content's coordinates, y down); nullptr for none.
    View* viewAt(Point point) const;
    // A point in the host, y down, in the kit's content coordinates (y up).
    Point contentPoint(double x, double y) const;

private:
    struct Node {
        std::weak_ptr<View> view; // empty for the content view (the window holds it)
        View* raw = nullptr;
        GtkWidget* widget = nullptr;
        const ViewPresenter* kind = nullptr;
        std::optional<std::uint64_t> presented; // the look revision last presented
        Appearance presentedIn = Appearance::Inherited; // the appearance it was last presented in
        std::uint64_t seen = 0;
        bool visible = true;
        bool isContent = false;
    };

    void visit(View& view, const std::shared_ptr<View>& shared, bool hiddenAbove, std::vector<GtkWidget*>& order);
    Node& nodeFor(View& view, const std::shared_ptr<View>& shared);
    void dropUnseen();
    void mendOrder(const std::vector<GtkWidget*>& order);
    void applyConstraints(const View& content);
    IntrinsicSize intrinsicSize(const View& view) const;
    GtkConstraint* gtkConstraint(const DesktopConstraint& made) const;
    void refreshOwnSizes();
    void updateDefaultButton();
    void forgetDefaultButton();
    void writeBackFrames();
    void paintWindowBackground();
    View* viewOf(const Node& node) const;

    MainQueue& mainQueue_;
    const Window& window_;
    GObjectRef<GtkWidget> ownRoot_; // held for the mirror's life, whatever parent it is in
    GtkWidget* root_ = nullptr; // ownRoot_'s
    GtkWidget* host_ = nullptr;
    GtkConstraintLayout* layout_ = nullptr;
    std::unordered_map<const View*, Node> nodes_;
    std::vector<GtkWidget*> order_;
    std::vector<DesktopConstraint> constraints_;
    std::uint64_t generation_ = 0;
    const View* content_ = nullptr;
    GtkWidget* defaultButton_ = nullptr;
    bool constraintsFailed_ = false;
    guint refreshSource_ = 0; // the idle that lays out again with the views' sizes of their own
    std::optional<GdkRGBA> background_; // what the root draws behind the views: the window's background colour
};

} // namespace cvii::platform
