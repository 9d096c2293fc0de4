// A view that arranges a list of views in a row or a column.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/UiView.h"

namespace cvii::platform {

// The arranged views are also subviews. Like the rest of the headless kit the stack does not compute frames;
// it keeps the arrangement (order, spacing, insets, alignment) for checks and for a drawing backend.
class StackView final : public View {
public:
    explicit StackView(LayoutOrientation orientation = LayoutOrientation::Horizontal);
    // A stack holding `views` in order.
    static std::shared_ptr<StackView> make(LayoutOrientation orientation, std::vector<std::shared_ptr<View>> views);

    LayoutOrientation orientation() const { return orientation_; }
    void setOrientation(LayoutOrientation orientation) { orientation_ = orientation; }
    // Points between neighbouring arranged views (default 8).
    double spacing() const { return spacing_; }
    void setSpacing(double spacing) { spacing_ = spacing; }
    // Space kept between the stack's edges and its views (default none).
    EdgeInsets edgeInsets() const { return edgeInsets_; }
    void setEdgeInsets(EdgeInsets insets) { edgeInsets_ = insets; }
    // How the views line up across the stack: Leading, CenterX or Trailing in a column (default CenterX), Top,
    // CenterY or Bottom in a row (default CenterY). Setting the orientation does not change it.
    LayoutAttribute alignment() const { return alignment_; }
    void setAlignment(LayoutAttribute alignment) { alignment_ = alignment; }

    // Whether a hidden arranged view gives up its place, taking no room and no spacing (default false: it keeps
    // its place, empty).
    bool detachesHiddenViews() const { return detachesHiddenViews_; }
    void setDetachesHiddenViews(bool detaches) { detachesHiddenViews_ = detaches; }
    // The arranged views that take a place in the stack, in order: all of them, or those not hidden while hidden
    // views are detached.
    std::vector<View*> placedArrangedSubviews() const;
    // The arranged views in order (each is also a subview, owned there).
    const std::vector<View*>& arrangedSubviews() const { return arranged_; }
    // Appends `view` to the arranged views, making it a subview when it is not one yet. A view already arranged
    // here moves to the end.
    void addArrangedSubview(std::shared_ptr<View> view);
    // Inserts `view` at `index` among the arranged views (an index past the end appends).
    void insertArrangedSubview(std::shared_ptr<View> view, std::size_t index);
    // Stops arranging `view`; it stays a subview. Removing a view from the stack altogether is
    // view.removeFromSuperview().
    void removeArrangedSubview(View& view);

protected:
    void willRemoveSubview(View& subview) override;

private:
    LayoutOrientation orientation_;
    double spacing_ = 8;
    EdgeInsets edgeInsets_;
    LayoutAttribute alignment_;
    std::vector<View*> arranged_;
    bool detachesHiddenViews_ = false;
};

} // namespace cvii::platform
