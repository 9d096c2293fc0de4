/*
 * Keeps an ordered list of raw pointers to views that the inherited subview list owns. Insertions
 * all end in insertArrangedSubview(), which makes the view a subview before listing it. When a
 * view is removed from the stack, willRemoveSubview() drops its pointer before the owning
 * reference goes.
 */
#include "platform/ui/UiStackView.h"

#include <algorithm>

namespace cvii::platform {

StackView::StackView(LayoutOrientation orientation)
    : orientation_(orientation)
    , alignment_(orientation == LayoutOrientation::Vertical ? LayoutAttribute::CenterX : LayoutAttribute::CenterY)
{
}

std::shared_ptr<StackView> StackView::make(LayoutOrientation orientation, std::vector<std::shared_ptr<View>> views)
{
    auto stack = std::make_shared<StackView>(orientation);
    for (auto& view : views) {
        stack->addArrangedSubview(std::move(view));
    }
    return stack;
}

void StackView::addArrangedSubview(std::shared_ptr<View> view)
{
    insertArrangedSubview(std::move(view), arranged_.size());
}

void StackView::insertArrangedSubview(std::shared_ptr<View> view, std::size_t index)
{
    if (!view) {
        return;
    }
    View* raw = view.get();
    if (raw->superview() != this) {
        addSubview(std::move(view));
        if (raw->superview() != this) {
            return; // a stack cannot arrange itself or one of its ancestors
        }
    }
    // Erasing first keeps a view from being listed twice, and the index then counts the list
    // without it: moving A to index 2 in [A, B, C] gives [B, C, A].
    std::erase(arranged_, raw);
    const auto at = arranged_.begin() + static_cast<std::ptrdiff_t>(std::min(index, arranged_.size()));
    arranged_.insert(at, raw);
}

std::vector<View*> StackView::placedArrangedSubviews() const
{
    std::vector<View*> placed;
    for (View* view : arranged_) {
        if (!detachesHiddenViews_ || !view->isHidden()) {
            placed.push_back(view);
        }
    }
    return placed;
}

void StackView::removeArrangedSubview(View& view)
{
    std::erase(arranged_, &view);
}

void StackView::willRemoveSubview(View& subview)
{
    std::erase(arranged_, &subview);
}

} // namespace cvii::platform
