/*
 * Keeps the view tree: a superview owns its subviews through shared pointers, and the way back up
 * is a raw pointer, cleared on removal and when the superview is destroyed. Walking up that link
 * answers whether a view is hidden, which window it is in and where it lies, and passes on
 * unhandled keys. A constraint is held by the closest view containing both its ends, so taking a
 * view out of the tree also clears the constraints and the first responder that point into it.
 */
#include "platform/ui/UiView.h"

#include <algorithm>

#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

const View& rootOf(const View& view)
{
    const View* root = &view;
    while (root->superview() != nullptr) {
        root = root->superview();
    }
    return *root;
}

// The closest view that both `a` and `b` lie in (each view lies in itself); nullptr when they share none.
View* commonAncestor(View& a, View* b)
{
    // A constraint without a second view is held by its first view.
    if (b == nullptr) {
        return &a;
    }
    // Candidates run outwards from `a`, so the first one that contains `b` is the closest.
    for (View* candidate = &a; candidate != nullptr; candidate = candidate->superview()) {
        if (b->isDescendantOf(*candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

} // namespace

std::vector<LayoutConstraint> pinEdges(View& view, View& container, double inset)
{
    // An inset of 10 gives offsets of 10, -10, 10 and -10, which pulls each edge inwards. The
    // constraints have no effect until they are passed to View::activate().
    return {
        LayoutConstraint::equal(view, LayoutAttribute::Leading, container, inset),
        LayoutConstraint::equal(view, LayoutAttribute::Trailing, container, -inset),
        LayoutConstraint::equal(view, LayoutAttribute::Top, container, inset),
        LayoutConstraint::equal(view, LayoutAttribute::Bottom, container, -inset),
    };
}

View::View() = default;

View::View(Rect frame)
    : frame_(frame)
{
}

View::~View()
{
    // A subview may outlive this view through another shared pointer, and must not walk up into a
    // destroyed one.
    for (const auto& subview : subviews_) {
        subview->superview_ = nullptr;
    }
}

void View::setFrame(Rect frame)
{
    // A move alone is no change of look; only a new size is, and only for views that draw along
    // it.
    if (drawsAlongItsSize() && frame.size != frame_.size) {
        lookChanged();
    }
    frame_ = frame;
}

void View::setWantsLayer(bool wants)
{
    // Asking for the state the view is already in keeps the existing layer.
    if (wants == layer_.has_value()) {
        return;
    }
    if (wants) {
        layer_.emplace();
    } else {
        layer_.reset();
    }
    lookChanged();
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* view = this; view != nullptr; view = view->superview_) {
        if (view->hidden_) {
            return true;
        }
    }
    return false;
}

void View::addSubview(std::shared_ptr<View> view)
{
    // Refuses the view itself and its ancestors: a cycle would make the walks up the tree endless.
    if (!view || isDescendantOf(*view)) {
        return;
    }
    // Keeps the view alive while it moves from its old superview, which may hold the only other reference.
    const std::shared_ptr<View> moving = view;
    // This also runs when the view is already a subview here, so adding it again moves it to the
    // end and drops its constraints to views outside it.
    if (view->superview_ != nullptr) {
        view->removeFromSuperview();
    }
    view->superview_ = this;
    subviews_.push_back(std::move(view));
}

void View::removeFromSuperview()
{
    View* parent = superview_;
    if (parent == nullptr) {
        return;
    }
    // The hook runs while the view is still in the tree, so an override sees it in place.
    parent->willRemoveSubview(*this);
    if (Window* window = parent->window();
        window != nullptr && window->firstResponder_ != nullptr && window->firstResponder_->isDescendantOf(*this)) {
        // The first responder may be the view or anything below it, and would otherwise stay set
        // on a view outside the window.
        window->firstResponder_ = nullptr;
    }
    // A constraint reaching into the subtree may be held by any ancestor, so all are searched.
    // Those wholly inside the subtree are held there and leave with it.
    for (View* ancestor = parent; ancestor != nullptr; ancestor = ancestor->superview_) {
        ancestor->removeConstraintsLeaving(*this);
    }
    const auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(), [this](const auto& subview) {
        return subview.get() == this;
    });
    // Held here until the function ends: the view may be destroyed once it leaves its superview.
    const std::shared_ptr<View> self = std::move(*it);
    parent->subviews_.erase(it);
    superview_ = nullptr;
}

void View::willRemoveSubview(View& /*subview*/) {}

bool View::isDescendantOf(const View& other) const
{
    for (const View* view = this; view != nullptr; view = view->superview_) {
        if (view == &other) {
            return true;
        }
    }
    return false;
}

Window* View::window() const
{
    // Only the root's pointer is read, so moving a subtree needs no update in its views.
    return rootOf(*this).window_;
}

float View::contentHuggingPriority(LayoutOrientation orientation) const
{
    return orientation == LayoutOrientation::Horizontal ? huggingHorizontal_ : huggingVertical_;
}

void View::setContentHuggingPriority(float priority, LayoutOrientation orientation)
{
    (orientation == LayoutOrientation::Horizontal ? huggingHorizontal_ : huggingVertical_) = priority;
}

float View::compressionResistancePriority(LayoutOrientation orientation) const
{
    return orientation == LayoutOrientation::Horizontal ? resistanceHorizontal_ : resistanceVertical_;
}

void View::setCompressionResistancePriority(float priority, LayoutOrientation orientation)
{
    (orientation == LayoutOrientation::Horizontal ? resistanceHorizontal_ : resistanceVertical_) = priority;
}

bool View::activate(const std::vector<LayoutConstraint>& constraints)
{
    // Holders are found for the whole list before anything is stored, so one constraint without a
    // common ancestor leaves none of them active.
    std::vector<View*> holders;
    for (const LayoutConstraint& constraint : constraints) {
        View* holder = constraint.first == nullptr ? nullptr : commonAncestor(*constraint.first, constraint.second);
        if (holder == nullptr) {
            return false;
        }
        holders.push_back(holder);
    }
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        holders[i]->constraints_.push_back(constraints[i]);
    }
    return true;
}

void View::removeConstraintsLeaving(const View& subtree)
{
    std::erase_if(constraints_, [&subtree](const LayoutConstraint& constraint) {
        // activate() refuses a constraint without a first view, so only the second is tested for
        // null.
        return constraint.first->isDescendantOf(subtree) ||
            (constraint.second != nullptr && constraint.second->isDescendantOf(subtree));
    });
}

Point View::convertFromWindow(Point point) const
{
    for (const View* view = this; view->superview_ != nullptr; view = view->superview_) {
        point.x -= view->frame_.origin.x;
        point.y -= view->frame_.origin.y;
    }
    return point;
}

Point View::convertToWindow(Point point) const
{
    // Stops before adding the root's own origin. A point (1, 1) in a view at (10, 5), inside a
    // child of the root at (20, 30), becomes (31, 36).
    for (const View* view = this; view->superview_ != nullptr; view = view->superview_) {
        point.x += view->frame_.origin.x;
        point.y += view->frame_.origin.y;
    }
    return point;
}

bool View::respondsTo(std::string_view /*action*/) const
{
    return false;
}

void View::perform(std::string_view /*action*/, const ActionSender& /*sender*/) {}

void View::keyDown(const InputEvent& event)
{
    // A key that reaches the root unhandled is dropped.
    if (superview_ != nullptr) {
        superview_->keyDown(event);
    }
}

} // namespace cvii::platform
