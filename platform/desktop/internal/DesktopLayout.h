// The kit's layout, as constraints for GTK's constraint layout.
//
// Every view of a window is laid out in one constraint layout (see DesktopViewMirror.h), so a constraint may join
// any two views of the window, as the kit's constraints do. The constraints are:
// - the content view fills the layout;
// - the kit's own constraints (View::constraints()), a priority of 1000 required, a lower one a strength of as
//   much (250 is weaker than 750); GTK's own wish for a widget's natural size plays no part in the layout;
// - a view placed by the layout that has a size of its own (its content's: a label's text on one line, a button's
//   title) keeps to it as the kit's priorities say: no larger against its content hugging priority, no smaller
//   against its compression resistance priority (both as one preference where neither is required); a wrapping
//   text's own width is its one line, so it wraps only where the layout gives it less, and its own height is that
//   of its lines at the width it was given;
// - a stack view's arranged views (those with a place) one after the other along the stack, its spacing between
//   and its insets around them, filling it along its length (what is left goes to the view that hugs its content
//   least), lined up across it by its alignment, and the stack as narrow across as its widest view unless
//   something makes it wider (a view without a size of its own then stretches across it);
// - a view that keeps its autoresizing frame (translatesAutoresizingMaskIntoConstraints) and is not arranged in a
//   stack: its frame, fixed from its superview's bottom-left corner as the kit's coordinates go.
// Layout constants read as the kit's do: a positive top or leading constant moves inwards, whichever way y runs.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

namespace cvii::platform {

class View;

struct DesktopConstraint {
    const View* target = nullptr; // nullptr: the layout's own widget
    GtkConstraintAttribute targetAttribute = GTK_CONSTRAINT_ATTRIBUTE_NONE;
    GtkConstraintRelation relation = GTK_CONSTRAINT_RELATION_EQ;
    const View* source = nullptr; // nullptr with sourceAttribute NONE: a constant; else the layout's own widget
    GtkConstraintAttribute sourceAttribute = GTK_CONSTRAINT_ATTRIBUTE_NONE;
    double multiplier = 1;
    double constant = 0;
    int strength = GTK_CONSTRAINT_STRENGTH_REQUIRED;

    friend bool operator==(const DesktopConstraint&, const DesktopConstraint&) = default;
};

// A view's size of its own, in points, per direction; none where it has none (a plain view, a stack, a slider's
// length).
struct IntrinsicSize {
    std::optional<double> width;
    std::optional<double> height;

    friend bool operator==(const IntrinsicSize&, const IntrinsicSize&) = default;
};
using IntrinsicSizes = std::function<IntrinsicSize(const View&)>;

// The constraints of the view tree of `content` (see above), with each view's own size from `sizes`.
std::vector<DesktopConstraint> layoutConstraints(const View& content, const IntrinsicSizes& sizes);

// Whether `view`'s frame comes out of the layout (and is written back into the kit) rather than going in.
bool isPlacedByLayout(const View& view);

} // namespace cvii::platform
