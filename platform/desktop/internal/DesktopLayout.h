// The kit's layout, as constraints for GTK's constraint layout.
//
// Every view of a window is laid out in one constraint layout (see DesktopViewMirror.h), so a constraint may join
// any two views of the window, as the kit's constraints do. The constraints are:
// - the content view fills the layout;
// - the kit's own constraints (View::constraints()), a priority of 1000 required, a lower one a strength in
//   proportion (250 is weaker than 750; both are stronger than GTK's own wish for a widget's natural size);
// - a stack view's arranged views (those with a place) one after the other along the stack, its spacing between
//   and its insets around them, lined up across it by its alignment;
// - a view that keeps its autoresizing frame (translatesAutoresizingMaskIntoConstraints) and is not arranged in a
//   stack: its frame, fixed from its superview's bottom-left corner as the kit's coordinates go.
// Layout constants read as the kit's do: a positive top or leading constant moves inwards, whichever way y runs.
#pragma once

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

// The constraints of the view tree of `content` (see above).
std::vector<DesktopConstraint> layoutConstraints(const View& content);

// Whether `view`'s frame comes out of the layout (and is written back into the kit) rather than going in.
bool isPlacedByLayout(const View& view);

} // namespace cvii::platform
