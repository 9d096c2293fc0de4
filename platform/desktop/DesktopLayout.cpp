#include "platform/desktop/internal/DesktopLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UiLayout.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

namespace {

using Constraints = std::vector<DesktopConstraint>;

constexpr GtkConstraintAttribute kStart = GTK_CONSTRAINT_ATTRIBUTE_START;
constexpr GtkConstraintAttribute kEnd = GTK_CONSTRAINT_ATTRIBUTE_END;
constexpr GtkConstraintAttribute kTop = GTK_CONSTRAINT_ATTRIBUTE_TOP;
constexpr GtkConstraintAttribute kBottom = GTK_CONSTRAINT_ATTRIBUTE_BOTTOM;

GtkConstraintAttribute gtkAttribute(LayoutAttribute attribute)
{
    switch (attribute) {
    case LayoutAttribute::None:
        return GTK_CONSTRAINT_ATTRIBUTE_NONE;
    case LayoutAttribute::Leading:
        return kStart;
    case LayoutAttribute::Trailing:
        return kEnd;
    case LayoutAttribute::Top:
        return kTop;
    case LayoutAttribute::Bottom:
        return kBottom;
    case LayoutAttribute::Width:
        return GTK_CONSTRAINT_ATTRIBUTE_WIDTH;
    case LayoutAttribute::Height:
        return GTK_CONSTRAINT_ATTRIBUTE_HEIGHT;
    case LayoutAttribute::CenterX:
        return GTK_CONSTRAINT_ATTRIBUTE_CENTER_X;
    case LayoutAttribute::CenterY:
        return GTK_CONSTRAINT_ATTRIBUTE_CENTER_Y;
    }
    return GTK_CONSTRAINT_ATTRIBUTE_NONE;
}

GtkConstraintRelation gtkRelation(LayoutRelation relation)
{
    switch (relation) {
    case LayoutRelation::Equal:
        return GTK_CONSTRAINT_RELATION_EQ;
    case LayoutRelation::LessOrEqual:
        return GTK_CONSTRAINT_RELATION_LE;
    case LayoutRelation::GreaterOrEqual:
        return GTK_CONSTRAINT_RELATION_GE;
    }
    return GTK_CONSTRAINT_RELATION_EQ;
}

// A priority below required is a strength in proportion, all of them stronger than GTK's own wish for a widget's
// natural size (which only its measuring takes).
int gtkStrength(float priority)
{
    if (!(priority < kLayoutPriorityRequired)) {
        return GTK_CONSTRAINT_STRENGTH_REQUIRED;
    }
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(priority) * 1000)));
}

DesktopConstraint relate(
    const View* target,
    GtkConstraintAttribute attribute,
    GtkConstraintRelation relation,
    const View* source,
    GtkConstraintAttribute sourceAttribute,
    double constant,
    int strength = GTK_CONSTRAINT_STRENGTH_REQUIRED)
{
    return DesktopConstraint{target, attribute, relation, source, sourceAttribute, 1, constant, strength};
}

DesktopConstraint equal(
    const View* target, GtkConstraintAttribute attribute, const View* source, GtkConstraintAttribute other, double k)
{
    return relate(target, attribute, GTK_CONSTRAINT_RELATION_EQ, source, other, k);
}

DesktopConstraint fixedSize(const View* target, GtkConstraintAttribute attribute, double value)
{
    return relate(target, attribute, GTK_CONSTRAINT_RELATION_EQ, nullptr, GTK_CONSTRAINT_ATTRIBUTE_NONE, value);
}

bool isArrangedInStack(const View& view)
{
    const auto* stack = dynamic_cast<const StackView*>(view.superview());
    if (stack == nullptr) {
        return false;
    }
    const auto& arranged = stack->arrangedSubviews();
    return std::find(arranged.begin(), arranged.end(), &view) != arranged.end();
}

void addFixedFrame(const View& view, Constraints& out)
{
    const View* parent = view.superview();
    const Rect frame = view.frame();
    out.push_back(equal(&view, kStart, parent, kStart, frame.minX()));
    out.push_back(equal(&view, kBottom, parent, kBottom, -frame.minY()));
    out.push_back(fixedSize(&view, GTK_CONSTRAINT_ATTRIBUTE_WIDTH, std::max(0.0, frame.width())));
    out.push_back(fixedSize(&view, GTK_CONSTRAINT_ATTRIBUTE_HEIGHT, std::max(0.0, frame.height())));
}

void addKitConstraints(const View& view, Constraints& out)
{
    for (const LayoutConstraint& kit : view.constraints()) {
        if (kit.first == nullptr) {
            continue;
        }
        const bool constant = kit.second == nullptr || kit.secondAttribute == LayoutAttribute::None;
        DesktopConstraint made{
            kit.first,
            gtkAttribute(kit.firstAttribute),
            gtkRelation(kit.relation),
            constant ? nullptr : kit.second,
            constant ? GTK_CONSTRAINT_ATTRIBUTE_NONE : gtkAttribute(kit.secondAttribute),
            constant ? 1 : kit.multiplier,
            kit.constant,
            gtkStrength(kit.priority)};
        out.push_back(made);
    }
}

// How strongly a stack pulls its views' edges towards its own across it: just weaker than a view's default content
// hugging, so a view of its own size keeps it, and the stack is as narrow as its widest view unless something
// makes it wider, when a view without a size of its own stretches across it.
constexpr float kStackHugging = kLayoutPriorityDefaultLow - 1;
// How strongly a stack's views fill it along its length: stronger than any hugging, short of required (a stack
// given more room than fixed sizes fill keeps its layout, with room left over at its end).
constexpr float kStackFilling = kLayoutPriorityRequired - 1;

// One arranged view across the stack: lined up by the alignment, kept within the insets, pulled out to them.
void addAcross(const StackView& stack, const View* view, Constraints& out)
{
    const bool row = stack.orientation() == LayoutOrientation::Horizontal;
    const EdgeInsets insets = stack.edgeInsets();
    const GtkConstraintAttribute low = row ? kTop : kStart;
    const GtkConstraintAttribute high = row ? kBottom : kEnd;
    const double lowInset = row ? insets.top : insets.left;
    const double highInset = row ? insets.bottom : insets.right;
    out.push_back(relate(view, low, GTK_CONSTRAINT_RELATION_GE, &stack, low, lowInset));
    out.push_back(relate(view, high, GTK_CONSTRAINT_RELATION_LE, &stack, high, -highInset));
    const LayoutAttribute alignment = stack.alignment();
    const bool atLow = alignment == LayoutAttribute::Top || alignment == LayoutAttribute::Leading;
    const bool atHigh = alignment == LayoutAttribute::Bottom || alignment == LayoutAttribute::Trailing;
    if (atLow) {
        out.push_back(equal(view, low, &stack, low, lowInset));
    } else if (atHigh) {
        out.push_back(equal(view, high, &stack, high, -highInset));
    } else {
        const GtkConstraintAttribute centre =
            row ? GTK_CONSTRAINT_ATTRIBUTE_CENTER_Y : GTK_CONSTRAINT_ATTRIBUTE_CENTER_X;
        out.push_back(equal(view, centre, &stack, centre, (lowInset - highInset) / 2));
    }
    const int hugging = gtkStrength(kStackHugging);
    if (!atLow) {
        out.push_back(relate(view, low, GTK_CONSTRAINT_RELATION_EQ, &stack, low, lowInset, hugging));
    }
    if (!atHigh) {
        out.push_back(relate(view, high, GTK_CONSTRAINT_RELATION_EQ, &stack, high, -highInset, hugging));
    }
}

void addStack(const StackView& stack, Constraints& out)
{
    const std::vector<View*> placed = stack.placedArrangedSubviews();
    if (placed.empty()) {
        return;
    }
    const bool row = stack.orientation() == LayoutOrientation::Horizontal;
    const EdgeInsets insets = stack.edgeInsets();
    const GtkConstraintAttribute first = row ? kStart : kTop;
    const GtkConstraintAttribute last = row ? kEnd : kBottom;
    const double firstInset = row ? insets.left : insets.top;
    const double lastInset = row ? insets.right : insets.bottom;
    out.push_back(equal(placed.front(), first, &stack, first, firstInset));
    for (std::size_t i = 1; i < placed.size(); ++i) {
        out.push_back(equal(placed[i], first, placed[i - 1], last, stack.spacing()));
    }
    out.push_back(relate(placed.back(), last, GTK_CONSTRAINT_RELATION_LE, &stack, last, -lastInset));
    out.push_back(
        relate(placed.back(), last, GTK_CONSTRAINT_RELATION_EQ, &stack, last, -lastInset, gtkStrength(kStackFilling)));
    for (const View* view : placed) {
        addAcross(stack, view, out);
    }
}

// One direction of a view's own size: no larger against its hugging, no smaller against its compression resistance.
// GTK 4.8's solver corrupts its memory when a constraint that is neither required nor an equality leaves it, so the
// two are one equality, as strong as both together: the view of the stack that gives way is still the one whose
// content holds it least.
void addOwnLength(const View& view, LayoutOrientation orientation, double length, Constraints& out)
{
    const GtkConstraintAttribute attribute =
        orientation == LayoutOrientation::Horizontal ? GTK_CONSTRAINT_ATTRIBUTE_WIDTH : GTK_CONSTRAINT_ATTRIBUTE_HEIGHT;
    const float hugging = view.contentHuggingPriority(orientation);
    const float resistance = view.compressionResistancePriority(orientation);
    const auto fix = [&](GtkConstraintRelation relation, float priority) {
        out.push_back(
            relate(&view, attribute, relation, nullptr, GTK_CONSTRAINT_ATTRIBUTE_NONE, length, gtkStrength(priority)));
    };
    if (!(resistance < kLayoutPriorityRequired)) {
        fix(GTK_CONSTRAINT_RELATION_GE, resistance);
        fix(GTK_CONSTRAINT_RELATION_EQ, hugging);
    } else if (!(hugging < kLayoutPriorityRequired)) {
        fix(GTK_CONSTRAINT_RELATION_LE, hugging);
        fix(GTK_CONSTRAINT_RELATION_EQ, resistance);
    } else {
        fix(GTK_CONSTRAINT_RELATION_EQ, std::min(hugging + resistance, kStackFilling - 1));
    }
}

void addOwnSize(const View& view, const IntrinsicSize& size, Constraints& out)
{
    if (size.width) {
        addOwnLength(view, LayoutOrientation::Horizontal, *size.width, out);
    }
    if (size.height) {
        addOwnLength(view, LayoutOrientation::Vertical, *size.height, out);
    }
}

void collect(const View& view, bool isContent, const IntrinsicSizes& sizes, Constraints& out)
{
    if (!isContent && view.translatesAutoresizingMaskIntoConstraints() && !isArrangedInStack(view)) {
        addFixedFrame(view, out);
    } else if (!isContent) {
        addOwnSize(view, sizes(view), out);
    }
    addKitConstraints(view, out);
    if (const auto* stack = dynamic_cast<const StackView*>(&view)) {
        addStack(*stack, out);
    }
    for (const auto& subview : view.subviews()) {
        collect(*subview, false, sizes, out);
    }
}

} // namespace

std::vector<DesktopConstraint> layoutConstraints(const View& content, const IntrinsicSizes& sizes)
{
    Constraints out;
    for (const GtkConstraintAttribute edge : {kStart, kEnd, kTop, kBottom}) {
        out.push_back(equal(&content, edge, nullptr, edge, 0));
    }
    collect(content, true, sizes, out);
    return out;
}

bool isPlacedByLayout(const View& view)
{
    return !view.translatesAutoresizingMaskIntoConstraints() || isArrangedInStack(view);
}

} // namespace cvii::platform
