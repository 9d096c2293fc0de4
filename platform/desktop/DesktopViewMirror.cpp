/*
 * Mirrors a window's tree of kit views as GTK widgets that are all direct children of one host
 * widget. A sync pass walks the tree to make, show and redraw widgets, drops those it did not
 * meet, restores their stacking order and gives the host a constraint layout. Once GTK has
 * allocated, the frames are written back to the kit's views, and sizes that depend on a width are
 * measured again. The node map ties these steps together: constraints, the default button and hit
 * testing find widgets through it, so a view must have been met by a sync pass first.
 */
#include "platform/desktop/internal/DesktopViewMirror.h"

#include <algorithm>
#include <cmath>

#include "platform/desktop/internal/DesktopAppearance.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopViewKinds.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiImageView.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStyle.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

// Null passes through: to a GTK constraint, a null target or source is the widget that owns the
// layout, here host_.
GtkConstraintTarget* targetOf(GtkWidget* widget)
{
    return widget == nullptr ? nullptr : GTK_CONSTRAINT_TARGET(widget);
}

// Hidden ancestors count too, so a Return button inside a hidden view does not become the window's
// default.
bool isShownDefaultButton(const View& view)
{
    const auto* button = dynamic_cast<const Button*>(&view);
    return button != nullptr && button->keyEquivalent() == kReturnKey && button->isEnabled() &&
        !button->isHiddenOrHasHiddenAncestor();
}

// The kinds of view whose content gives them a size of their own.
bool hasOwnSize(const View& view)
{
    return dynamic_cast<const Label*>(&view) != nullptr || dynamic_cast<const Button*>(&view) != nullptr ||
        dynamic_cast<const PopUpButton*>(&view) != nullptr ||
        dynamic_cast<const ProgressIndicator*>(&view) != nullptr || dynamic_cast<const ImageView*>(&view) != nullptr;
}

// The -1 leaves the other dimension open, so the answer is not tied to a particular width or
// height.
int naturalLength(GtkWidget* widget, GtkOrientation orientation)
{
    int natural = 0;
    gtk_widget_measure(widget, orientation, -1, nullptr, &natural, nullptr, nullptr);
    return natural;
}

} // namespace

DesktopViewMirror::DesktopViewMirror(MainQueue& mainQueue, const Window& window)
    : mainQueue_(mainQueue)
    , window_(window)
    , ownRoot_(GObjectRef<GtkWidget>::adopt(viewWidgetNew()))
    , root_(ownRoot_.get())
    , host_(viewWidgetNew())
    , layout_(GTK_CONSTRAINT_LAYOUT(gtk_constraint_layout_new()))
{
    // The widget takes over the layout's reference; layout_ is a borrowed pointer, good while
    // host_ keeps this layout.
    gtk_widget_set_layout_manager(host_, GTK_LAYOUT_MANAGER(layout_));
    viewWidgetSetContent(root_, host_);
    viewWidgetKeepContentMinimum(root_);
    gtk_widget_set_hexpand(root_, TRUE);
    gtk_widget_set_vexpand(root_, TRUE);
    // The callback holds a bare this, so the destructor empties it before root_ leaves its parent.
    viewWidgetSetAllocated(root_, [this] {
        writeBackFrames();
        refreshOwnSizes();
    });
}

DesktopViewMirror::~DesktopViewMirror()
{
    // A refresh still waiting holds a bare this and would otherwise run on a destroyed mirror.
    if (refreshSource_ != 0) {
        g_source_remove(refreshSource_);
    }
    viewWidgetSetAllocated(root_, {});
    // Done while root_ is still in its window: once it is unparented, gtk_widget_get_root no
    // longer leads to the window whose default widget has to be unset.
    forgetDefaultButton();
    if (GtkWidget* parent = gtk_widget_get_parent(root_)) {
        // An overlay and a frame keep a pointer to their child, so they let go of it through their
        // own setters.
        if (GTK_IS_OVERLAY(parent) && gtk_overlay_get_child(GTK_OVERLAY(parent)) == root_) {
            gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
        } else if (GTK_IS_FRAME(parent)) {
            gtk_frame_set_child(GTK_FRAME(parent), nullptr);
        } else {
            gtk_widget_unparent(root_);
        }
    }
}

// Null until a sync pass has met the view, and again once a pass has dropped it.
GtkWidget* DesktopViewMirror::widgetFor(const View& view) const
{
    const auto found = nodes_.find(&view);
    return found == nodes_.end() ? nullptr : found->second.widget;
}

GtkWidget* DesktopViewMirror::contentWidgetFor(const View& view) const
{
    GtkWidget* widget = widgetFor(view);
    return widget == nullptr ? nullptr : viewWidgetContent(widget);
}

std::shared_ptr<View> DesktopViewMirror::sharedFor(const View& view) const
{
    const auto found = nodes_.find(&view);
    if (found == nodes_.end() || found->second.isContent) {
        return nullptr;
    }
    std::shared_ptr<View> shared = found->second.view.lock();
    // The map is keyed by address, so a node may outlive its view; the weak pointer then no longer
    // yields this view and the answer is null.
    return shared.get() == &view ? shared : nullptr;
}

void DesktopViewMirror::sync()
{
    // visit stamps this number on each node it reaches; a node with an older number afterwards
    // belongs to a view that left the tree.
    ++generation_;
    View& content = window_.contentView();
    if (content_ != &content) {
        // A new content view: the old one's widget goes (its subviews' widgets go unless they moved over).
        if (const auto old = nodes_.find(content_); old != nodes_.end() && old->second.isContent) {
            gtk_widget_unparent(old->second.widget);
            nodes_.erase(old);
        }
        content_ = &content;
    }
    std::vector<GtkWidget*> order;
    order.reserve(order_.size());
    visit(content, nullptr, false, order);
    // Departed widgets go before the order is mended, so that host_'s children are just the ones
    // visit collected. Constraints come after both, as they are resolved to widgets through the
    // map.
    dropUnseen();
    mendOrder(order);
    applyConstraints(content);
    updateDefaultButton();
    paintWindowBackground();
}

// The window's background colour behind its views (a player's black). The system's window colour is left to the
// theme, which GTK's window draws already (dark with the dark appearance).
void DesktopViewMirror::paintWindowBackground()
{
    const Color& color = window_.backgroundColor();
    const bool system = color.space == ColorSpace::Named && color.name == Color::windowBackground().name;
    const std::optional<GdkRGBA> wanted = system ? std::nullopt : drawnColor(color, drawnAppearance(window_));
    // Both colours are dereferenced only when both are set; two absent ones count as equal, and a
    // set and an absent one do not.
    const bool same = wanted.has_value() == background_.has_value() &&
        (!wanted.has_value() || gdk_rgba_equal(&*wanted, &*background_) != FALSE);
    if (same) {
        return;
    }
    background_ = wanted;
    ViewDrawing drawing;
    drawing.background = wanted;
    viewWidgetSetDrawing(root_, std::move(drawing));
}

// A view's widget enters `order` before its subviews' widgets, so subviews are drawn over it and
// later siblings over earlier ones. hiddenAbove is handed down because the widgets are siblings in
// GTK: hiding a parent's widget would not hide those of its subviews.
void DesktopViewMirror::visit(
    View& view, const std::shared_ptr<View>& shared, bool hiddenAbove, std::vector<GtkWidget*>& order)
{
    Node& node = nodeFor(view, shared);
    node.seen = generation_;
    const bool hidden = hiddenAbove || view.isHidden();
    // visible is the opposite of hidden, so equal values mean a change: a node shown so far (true)
    // whose view is now hidden (true) is set to false.
    if (node.visible == hidden) {
        node.visible = !hidden;
        gtk_widget_set_visible(node.widget, hidden ? FALSE : TRUE);
    }
    // A view moved under another appearance, or whose window or application changed theirs, is drawn again.
    const Appearance appearance = drawnAppearance(view);
    if (node.presented != view.lookRevision() || node.presentedIn != appearance) {
        node.presented = view.lookRevision();
        node.presentedIn = appearance;
        // The content view has no shared owner here: its handlers (none for a plain view) post nothing.
        const std::shared_ptr<View> presented = shared ? shared : std::shared_ptr<View>(std::shared_ptr<View>(), &view);
        // The kind is looked up and the inner content made at the first presentation of a node;
        // later ones reuse both.
        if (node.kind == nullptr) {
            node.kind = &viewPresenterFor(view);
            makeViewContent(*node.kind, PresentedView{presented, node.widget, mainQueue_});
        }
        presentView(*node.kind, PresentedView{presented, node.widget, mainQueue_});
    }
    order.push_back(node.widget);
    for (const auto& subview : view.subviews()) {
        visit(*subview, subview, hidden, order);
    }
}

DesktopViewMirror::Node& DesktopViewMirror::nodeFor(View& view, const std::shared_ptr<View>& shared)
{
    auto found = nodes_.find(&view);
    if (found != nodes_.end()) {
        Node& node = found->second;
        // A new view can get the address of a freed one. The old node's weak pointer then does not
        // lock to it, and the node is replaced along with its widget, as it is when a view turns
        // from content view to subview or back.
        const bool same = shared ? !node.isContent && node.view.lock() == shared : node.isContent;
        if (same) {
            return node;
        }
        gtk_widget_unparent(node.widget);
        nodes_.erase(found);
    }
    Node node;
    node.view = shared;
    node.raw = &view;
    node.isContent = !shared;
    node.widget = viewWidgetNew();
    // host_ keeps the widget alive and the node has a bare pointer to it, so unparenting a widget
    // and erasing its node go together.
    gtk_widget_set_parent(node.widget, host_);
    return nodes_.emplace(&view, std::move(node)).first->second;
}

// Each node is judged by its own stamp: subviews of a removed view that moved elsewhere in the
// tree were stamped there and keep their widgets.
void DesktopViewMirror::dropUnseen()
{
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->second.seen != generation_) {
            if (defaultButton_ != nullptr && viewWidgetContent(it->second.widget) == defaultButton_) {
                forgetDefaultButton();
            }
            gtk_widget_unparent(it->second.widget);
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
}

void DesktopViewMirror::mendOrder(const std::vector<GtkWidget*>& order)
{
    if (order == order_) {
        return;
    }
    GtkWidget* previous = nullptr;
    for (GtkWidget* widget : order) {
        // Only widgets out of place are moved. With siblings A B C and the order A C B, A stays, C
        // is put after A, and B then already follows C.
        if (gtk_widget_get_prev_sibling(widget) != previous) {
            gtk_widget_insert_after(widget, host_, previous);
        }
        previous = widget;
    }
    order_ = order;
}

// A view's size of its own is its widget's natural size: a label's text on one line (a wrapping one's height: its
// lines at the width it was last given), a button's title.
IntrinsicSize DesktopViewMirror::intrinsicSize(const View& view) const
{
    IntrinsicSize size;
    GtkWidget* widget = widgetFor(view);
    // visit has folded hidden ancestors into the widget's own visible flag, so a view below a
    // hidden one reports no size either.
    if (widget == nullptr || !hasOwnSize(view) || !gtk_widget_get_visible(widget)) {
        return size;
    }
    size.width = naturalLength(widget, GTK_ORIENTATION_HORIZONTAL);
    size.height = naturalLength(widget, GTK_ORIENTATION_VERTICAL);
    return size;
}

void DesktopViewMirror::applyConstraints(const View& content)
{
    std::vector<DesktopConstraint> wanted =
        layoutConstraints(content, [this](const View& view) { return intrinsicSize(view); });
    // An unchanged list keeps the layout and its solver. constraints_ is also what refreshOwnSizes
    // compares with to tell whether another layout is needed.
    if (wanted == constraints_) {
        return;
    }
    constraints_ = std::move(wanted);
    // A new layout, with a solver of its own: GTK's solver, once constraints were taken out of it, settles on
    // layouts that are not the best one (a row's labels wide and its slider gone).
    layout_ = GTK_CONSTRAINT_LAYOUT(gtk_constraint_layout_new());
    gtk_widget_set_layout_manager(host_, GTK_LAYOUT_MANAGER(layout_));
    for (const DesktopConstraint& made : constraints_) {
        // Null means that a view the constraint names has no widget; that constraint is left out
        // and the others still apply. The layout takes ownership of those added.
        if (GtkConstraint* constraint = gtkConstraint(made); constraint != nullptr) {
            gtk_constraint_layout_add_constraint(layout_, constraint);
        }
    }
}

GtkConstraint* DesktopViewMirror::gtkConstraint(const DesktopConstraint& made) const
{
    GtkWidget* target = made.target == nullptr ? nullptr : widgetFor(*made.target);
    if (made.target != nullptr && target == nullptr) {
        return nullptr;
    }
    // With neither a source view nor a source attribute the constraint is a fixed value, such as a
    // width of 100. An attribute without a view is measured against host_, such as a left edge on
    // the host's left edge.
    if (made.source == nullptr && made.sourceAttribute == GTK_CONSTRAINT_ATTRIBUTE_NONE) {
        return gtk_constraint_new_constant(
            targetOf(target), made.targetAttribute, made.relation, made.constant, made.strength);
    }
    GtkWidget* source = made.source == nullptr ? nullptr : widgetFor(*made.source);
    if (made.source != nullptr && source == nullptr) {
        return nullptr;
    }
    return gtk_constraint_new(
        targetOf(target),
        made.targetAttribute,
        made.relation,
        targetOf(source),
        made.sourceAttribute,
        made.multiplier,
        made.constant,
        made.strength);
}

void DesktopViewMirror::updateDefaultButton()
{
    GtkWidget* wanted = nullptr;
    for (const auto& [view, node] : nodes_) {
        // viewOf gives null for a view that is gone, so the button test runs on live views only.
        if (View* live = viewOf(node); live != nullptr && isShownDefaultButton(*live)) {
            wanted = viewWidgetContent(node.widget);
            break;
        }
    }
    defaultButton_ = wanted;
    GtkRoot* root = gtk_widget_get_root(root_);
    // The window's own default widget is compared, not the remembered one, so a button found
    // before root_ was in a window is set by a later sync.
    if (root != nullptr && GTK_IS_WINDOW(root) && gtk_window_get_default_widget(GTK_WINDOW(root)) != wanted) {
        gtk_window_set_default_widget(GTK_WINDOW(root), wanted);
    }
}

// GTK's window keeps its default widget without a reference: it is unset before the widget goes.
void DesktopViewMirror::forgetDefaultButton()
{
    GtkRoot* root = gtk_widget_get_root(root_);
    // A default widget that something else has set on the window is left in place.
    if (defaultButton_ != nullptr && root != nullptr && GTK_IS_WINDOW(root) &&
        gtk_window_get_default_widget(GTK_WINDOW(root)) == defaultButton_) {
        gtk_window_set_default_widget(GTK_WINDOW(root), nullptr);
    }
    defaultButton_ = nullptr;
}

// The raw pointer is handed out only once shown to be current: the content view against the
// window's present one, the others through their weak pointer. The result is borrowed, as the lock
// ends with the call.
View* DesktopViewMirror::viewOf(const Node& node) const
{
    if (node.isContent) {
        return &window_.contentView() == node.raw ? node.raw : nullptr;
    }
    const std::shared_ptr<View> view = node.view.lock();
    return view.get() == node.raw ? node.raw : nullptr;
}

// A wrapping text's height depends on the width the layout gave it: once laid out at a new width, its size of its
// own is taken again and the layout runs once more with it (at idle: not from inside the allocation).
void DesktopViewMirror::refreshOwnSizes()
{
    if (refreshSource_ != 0 || content_ == nullptr) {
        return;
    }
    const auto sizes = [this](const View& view) {
        return intrinsicSize(view);
    };
    // This ends the cycle: a new layout leads to a new allocation, which comes back here, and
    // nothing is queued once the measured sizes give the constraints already in force.
    if (layoutConstraints(window_.contentView(), sizes) == constraints_) {
        return;
    }
    refreshSource_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<DesktopViewMirror*>(data);
            // Cleared first, because the source ends with this call: a kept number would block
            // later refreshes and have the destructor remove a source that no longer exists.
            self->refreshSource_ = 0;
            self->applyConstraints(self->window_.contentView());
            return G_SOURCE_REMOVE;
        },
        this,
        nullptr);
}

void DesktopViewMirror::writeBackFrames()
{
    for (const auto& [key, node] : nodes_) {
        View* view = viewOf(node);
        // The content view, a view without a superview and one the layout does not place keep the
        // frames they have.
        if (view == nullptr || view == content_ || view->superview() == nullptr || !isPlacedByLayout(*view)) {
            continue;
        }
        GtkWidget* parent = widgetFor(*view->superview());
        graphene_rect_t own;
        graphene_rect_t outer;
        // Both rectangles are taken in host_'s coordinates, since the superview's widget is a
        // sibling here and not a GTK parent.
        if (parent == nullptr || !gtk_widget_compute_bounds(node.widget, host_, &own) ||
            !gtk_widget_compute_bounds(parent, host_, &outer)) {
            continue;
        }
        const double x = own.origin.x - outer.origin.x;
        // The kit measures y upwards from the superview's bottom edge, GTK downwards from the top.
        // A superview at 100 and 200 high with a view at 110 and 30 high gives (100 + 200) - (110
        // + 30) = 160.
        const double y = (outer.origin.y + outer.size.height) - (own.origin.y + own.size.height);
        view->setFrame(Rect(x, y, own.size.width, own.size.height));
    }
}

View* DesktopViewMirror::viewAt(Point point) const
{
    // order_ runs from back to front, so going backwards finds the topmost widget first. `point`
    // is in host_'s coordinates, with y downwards.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        GtkWidget* widget = *it;
        graphene_rect_t bounds;
        if (!gtk_widget_get_mapped(widget) || !gtk_widget_compute_bounds(widget, host_, &bounds)) {
            continue;
        }
        const graphene_point_t at = makePoint(static_cast<float>(point.x), static_cast<float>(point.y));
        if (!graphene_rect_contains_point(&bounds, &at)) {
            continue;
        }
        for (const auto& [key, node] : nodes_) {
            if (node.widget == widget) {
                // If the topmost widget's view has gone since the last sync, the answer is null
                // and not the view beneath.
                return viewOf(node);
            }
        }
    }
    return nullptr;
}

// Turns a point in host_'s coordinates into the kit's, whose y starts at the bottom: in a host 600
// high, y 150 becomes 450.
Point DesktopViewMirror::contentPoint(double x, double y) const
{
    return Point{x, static_cast<double>(gtk_widget_get_height(host_)) - y};
}

} // namespace cvii::platform
