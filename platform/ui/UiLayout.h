// Layout constraints, kept as data.
//
// The headless kit does not solve constraints: a view's frame is what was last set. Constraints are recorded so
// that the layout a window asks for (pinned edges, equal widths, centring, fixed widths, priorities) can be
// checked, and so that a drawing backend can apply them.
#pragma once

#include <vector>

namespace cvii::platform {

class View;

enum class LayoutAttribute {
    None, // for a constraint on one view against a constant
    Leading,
    Trailing,
    Top,
    Bottom,
    Width,
    Height,
    CenterX,
    CenterY,
};

enum class LayoutRelation {
    Equal,
    LessOrEqual,
    GreaterOrEqual,
};

inline constexpr float kLayoutPriorityRequired = 1000;
inline constexpr float kLayoutPriorityDefaultHigh = 750;
inline constexpr float kLayoutPriorityDefaultLow = 250;

// first.firstAttribute <relation> second.secondAttribute * multiplier + constant. The views are not owned: a
// constraint lives in the closest common ancestor of its views (see View::activate) and is removed when either
// view leaves that ancestor's tree.
struct LayoutConstraint {
    View* first = nullptr;
    LayoutAttribute firstAttribute = LayoutAttribute::None;
    LayoutRelation relation = LayoutRelation::Equal;
    View* second = nullptr; // nullptr for a constant
    LayoutAttribute secondAttribute = LayoutAttribute::None;
    double multiplier = 1;
    double constant = 0;
    float priority = kLayoutPriorityRequired;

    // first.attribute == second.attribute + constant.
    static LayoutConstraint equal(View& first, LayoutAttribute attribute, View& second, double constant = 0)
    {
        return LayoutConstraint{&first, attribute, LayoutRelation::Equal, &second, attribute, 1, constant};
    }
    // first.attribute <relation> second.attribute + constant.
    static LayoutConstraint relate(
        View& first, LayoutAttribute attribute, LayoutRelation relation, View& second, double constant)
    {
        return LayoutConstraint{&first, attribute, relation, &second, attribute, 1, constant};
    }
    // view.attribute == constant (a fixed width or height).
    static LayoutConstraint fixed(View& view, LayoutAttribute attribute, double constant)
    {
        return LayoutConstraint{&view, attribute, LayoutRelation::Equal, nullptr, LayoutAttribute::None, 1, constant};
    }

    friend bool operator==(const LayoutConstraint&, const LayoutConstraint&) = default;
};

enum class LayoutOrientation {
    Horizontal,
    Vertical,
};

// Constraints pinning the leading, trailing, top and bottom edges of `view` to those of `container`, in that
// order, each `inset` points inside it (constants +inset, -inset, +inset, -inset: top and leading constants grow
// inwards, as layout constants do whichever way a view's y axis points).
std::vector<LayoutConstraint> pinEdges(View& view, View& container, double inset = 0);

} // namespace cvii::platform
