/*
 * Drives views, stacks and controls inside a headless window and checks what they report back. A
 * test usually builds its views, hangs them in the content view of the shared fixture window, then
 * changes one thing and reads state such as constraints, frames or recorded actions. Being in that
 * window's tree is itself under test: clicks, first responder status and constraints between views
 * depend on it, so the order of adding and activating counts. The last test is table-driven and
 * works on views that are in no window.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// Stands in for the dashboard's web view: a view a later subsystem derives.
class PageView final : public View {
public:
    // Accepting is what lets makeFirstResponder() take this view, where the plain content view is
    // turned down.
    bool acceptsFirstResponder() const override { return true; }
    // With a single known action, a send of "copy:" along the responder chain can end here, and
    // once this view is gone it finds no taker.
    bool respondsTo(std::string_view action) const override { return action == "copy:"; }
    // Actions are kept in order with duplicates, so comparing the whole vector also shows that an
    // action arrived just once.
    void perform(std::string_view action, const ActionSender& /*sender*/) override { performed.emplace_back(action); }

    std::vector<std::string> performed;
};

// Searches the constraints held by this one view, not those of its subviews. A match therefore
// proves both that the constraint is active and which view it was stored on.
bool holds(const View& view, const LayoutConstraint& constraint)
{
    const auto& all = view.constraints();
    return std::find(all.begin(), all.end(), constraint) != all.end();
}

// The window is a member, so each test starts with a new one. The base fixture is constructed
// before it and destroyed after it, which keeps kit() usable for the window's whole life.
class ViewTest : public UiKitTest {
protected:
    // The rectangle is the content area: tests below expect a content view of exactly 1180 by 900.
    Window window_{
        kit(),
        Rect(0, 0, 1180, 900),
        {WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable}};
};

TEST_F(ViewTest, TheMainWindowLayoutIsKeptAsConstraints)
{
    View& content = window_.contentView();
    auto stack = std::make_shared<StackView>(LayoutOrientation::Vertical);
    stack->setSpacing(0);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The stack has to join the tree before its edges are pinned, because activation is refused
    // for views without a common ancestor.
    content.addSubview(stack);
    ASSERT_TRUE(View::activate(pinEdges(*stack, content)));
    auto page = std::make_shared<PageView>();
    stack->addArrangedSubview(page);
    // Page and stack are related by width, and the stack is the ancestor of the two, so the stack
    // holds this constraint, as checked below.
    ASSERT_TRUE(View::activate({LayoutConstraint::equal(*page, LayoutAttribute::Width, *stack)}));
    page->setContentHuggingPriority(250, LayoutOrientation::Vertical);
    auto note = Label::makeWrapping("Closing or quitting this window leaves background work running.");
    note->setFont(Font::system(10));
    note->setTextColor(Color::secondaryLabel());
    auto footer = StackView::make(LayoutOrientation::Horizontal, {note});
    footer->setEdgeInsets(EdgeInsets{9, 18, 9, 18});
    stack->addArrangedSubview(footer);
    ASSERT_TRUE(View::activate({LayoutConstraint::equal(*footer, LayoutAttribute::Width, *stack)}));

    // Four pinned edges make four constraints on the content view. The two width constraints are
    // not counted here since the stack holds them.
    EXPECT_EQ(content.constraints().size(), 4U);
    EXPECT_TRUE(holds(content, LayoutConstraint::equal(*stack, LayoutAttribute::Leading, content)));
    EXPECT_TRUE(holds(content, LayoutConstraint::equal(*stack, LayoutAttribute::Bottom, content)));
    EXPECT_TRUE(holds(*stack, LayoutConstraint::equal(*page, LayoutAttribute::Width, *stack)));
    EXPECT_EQ(stack->arrangedSubviews(), (std::vector<View*>{page.get(), footer.get()}));
    EXPECT_EQ(page->window(), &window_);
    EXPECT_EQ(note->window(), &window_);
    EXPECT_TRUE(note->wraps());

    // A view that leaves takes its constraints with it.
    page->removeFromSuperview();
    // The stack held two width constraints, one for the page and one for the footer. Removing the
    // page drops its own, so 2 - 1 = 1 is left.
    EXPECT_EQ(stack->constraints().size(), 1U);
    EXPECT_EQ(stack->arrangedSubviews(), std::vector<View*>{footer.get()});
    EXPECT_EQ(page->window(), nullptr);
}

// Activation is all or nothing: one constraint that can't be placed makes the whole list fail.
TEST_F(ViewTest, ConstraintsBetweenSeparateTreesAreRefused)
{
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    window_.contentView().addSubview(a);

    // The first constraint would be fine alone. The second joins a, which is in the window, to b,
    // which has no superview, so no view could hold it.
    EXPECT_FALSE(View::activate({
        LayoutConstraint::fixed(*a, LayoutAttribute::Width, 450),
        LayoutConstraint::equal(*a, LayoutAttribute::Width, *b),
    }));
    // A fixed width is held by the view itself, so an empty list here shows that the good half of
    // the batch was not left behind.
    EXPECT_TRUE(a->constraints().empty());

    // The same fixed width passes on its own, which pins the refusal above on the link to b.
    EXPECT_TRUE(View::activate({LayoutConstraint::fixed(*a, LayoutAttribute::Width, 450)}));
    EXPECT_EQ(a->constraints().size(), 1U);
}

// A stack keeps two lists: its subviews and, among them, the arranged ones. Leaving the second
// does not mean leaving the first.
TEST_F(ViewTest, ArrangedViewsCanBeInsertedAndStopBeingArranged)
{
    auto stack = std::make_shared<StackView>(LayoutOrientation::Vertical);
    auto title = Label::make("Updating Corvane II…");
    auto body = Label::makeWrapping("Your settings are kept.");
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    stack->addArrangedSubview(title);
    stack->addArrangedSubview(body);
    // Index 0 puts the spinner ahead of the two views already there, giving spinner, title, body.
    stack->insertArrangedSubview(spinner, 0);
    // No alignment was set, so this is the default of a vertical stack.
    EXPECT_EQ(stack->alignment(), LayoutAttribute::CenterX);
    EXPECT_EQ(stack->arrangedSubviews(), (std::vector<View*>{spinner.get(), title.get(), body.get()}));

    // Takes the spinner out of the arrangement only: two arranged views remain, while subviews()
    // still counts three.
    stack->removeArrangedSubview(*spinner);

    EXPECT_EQ(stack->arrangedSubviews(), (std::vector<View*>{title.get(), body.get()}));
    EXPECT_EQ(spinner->superview(), stack.get()) << "still a subview";
    EXPECT_EQ(stack->subviews().size(), 3U);
}

// The arranged list is the fixed order, and the placed list is derived from it. Hiding a view
// affects only the placed list, and only when the stack detaches hidden views.
TEST_F(ViewTest, HiddenArrangedViewsKeepTheirPlaceUnlessTheStackDetachesThem)
{
    auto title = Label::make("Audio");
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    auto body = Label::make("Subtitles");
    auto stack = StackView::make(LayoutOrientation::Horizontal, {title, spinner, body});
    spinner->setHidden(true);
    // Detaching is off unless asked for, so the hidden spinner still takes its place between the
    // two labels.
    EXPECT_FALSE(stack->detachesHiddenViews());
    EXPECT_EQ(stack->placedArrangedSubviews(), (std::vector<View*>{title.get(), spinner.get(), body.get()}));
    stack->setDetachesHiddenViews(true);
    EXPECT_EQ(stack->placedArrangedSubviews(), (std::vector<View*>{title.get(), body.get()}));
    // Showing the spinner again puts it back in the middle, not at the end, since its position in
    // the arrangement was kept while it was hidden.
    spinner->setHidden(false);
    EXPECT_EQ(stack->placedArrangedSubviews(), (std::vector<View*>{title.get(), spinner.get(), body.get()}));
    EXPECT_EQ(stack->arrangedSubviews().size(), 3U) << "hiding never changes the arrangement";
}

// A view answers with the role of its kind until setAccessibilityRole() overrides it. The last
// case gives a plain view, otherwise a group, the role of a slider.
TEST_F(ViewTest, EachKindOfViewHasItsAccessibilityRoleUnlessOneIsSet)
{
    EXPECT_EQ(View().accessibilityRole(), AccessibilityRole::Group);
    EXPECT_EQ(Label::make("Volume")->accessibilityRole(), AccessibilityRole::StaticText);
    EXPECT_EQ(Button::make("Cancel", "cancel", Target())->accessibilityRole(), AccessibilityRole::Button);
    EXPECT_EQ(PopUpButton().accessibilityRole(), AccessibilityRole::PopUpButton);
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    EXPECT_EQ(spinner->accessibilityRole(), AccessibilityRole::ProgressIndicator);
    View custom;
    custom.setAccessibilityRole(AccessibilityRole::Slider);
    EXPECT_EQ(custom.accessibilityRole(), AccessibilityRole::Slider);
}

// performClick() reports whether the action was sent. The test removes one obstacle at a time and
// then adds others, so that each refusal has one cause.
TEST_F(ViewTest, AButtonClickReachesItsTargetOnlyFromAnEnabledVisibleButtonInAWindow)
{
    RecordingTarget updater({"cancel"});
    auto button = Button::make("Cancel", "cancel", Target::object(updater));

    EXPECT_FALSE(button->performClick()) << "not in a window";
    window_.contentView().addSubview(button);
    EXPECT_TRUE(button->performClick());
    button->setEnabled(false);
    EXPECT_FALSE(button->performClick());
    // Enabled again first, so that the hidden ancestor is the only reason left for the next
    // refusal.
    button->setEnabled(true);
    // The content view is hidden, not the button: visibility counts through the superviews.
    window_.contentView().setHidden(true);
    EXPECT_FALSE(button->performClick());

    // Of the four clicks one succeeded, and the single entry shows that the refused ones reached
    // nobody.
    EXPECT_EQ(updater.performed, std::vector<std::string>{"cancel"});
    // The sender is a variant, and std::get on the wrong alternative would throw, so its kind is
    // asserted first.
    ASSERT_TRUE(std::holds_alternative<View*>(updater.lastSender));
    EXPECT_EQ(std::get<View*>(updater.lastSender), button.get());
}

// A view must be in the window and willing to accept before it can become first responder. Once it
// leaves, the window forgets it and doesn't keep a pointer to a detached view.
TEST_F(ViewTest, TheFirstResponderLeadsTheResponderChainUntilItLeavesTheWindow)
{
    auto page = std::make_shared<PageView>();
    auto loose = std::make_shared<PageView>();
    window_.contentView().addSubview(page);
    // The sends below go through the application and name no window, so this one is made key
    // first.
    window_.makeKeyAndOrderFront();
    // This view would accept, being a PageView, so only its absence from the window can cause the
    // refusal.
    EXPECT_FALSE(window_.makeFirstResponder(loose.get())) << "not in this window";
    EXPECT_FALSE(window_.makeFirstResponder(&window_.contentView())) << "a plain view does not accept";
    ASSERT_TRUE(window_.makeFirstResponder(page.get()));

    EXPECT_TRUE(app().sendAction("copy:", Target::responderChain(), {}));
    EXPECT_EQ(page->performed, std::vector<std::string>{"copy:"});

    page->removeFromSuperview();
    EXPECT_EQ(window_.firstResponder(), nullptr);
    // With the page gone nothing else in the chain answers "copy:", and the send reports that by
    // returning false.
    EXPECT_FALSE(app().sendAction("copy:", Target::responderChain(), {}));
}

// Setting a view as content moves it: it is resized to the new window's content area and the old
// window gets another content view in its place.
TEST_F(ViewTest, AContentViewBelongsToOneWindowAtATime)
{
    auto page = std::make_shared<PageView>();
    window_.setContentView(page);
    EXPECT_EQ(&window_.contentView(), page.get());
    // The page was built without a frame, and the window gave it the content size at origin 0, 0.
    EXPECT_EQ(page->frame(), Rect(0, 0, 1180, 900));

    Window test(kit(), Rect(100, 100, 500, 240), {WindowStyle::Titled});
    test.setContentView(page);

    EXPECT_EQ(page->window(), &test);
    // The window's screen position of 100, 100 does not show up here, because the frame is
    // relative to the window.
    EXPECT_EQ(page->frame(), Rect(0, 0, 500, 240));
    EXPECT_NE(&window_.contentView(), page.get());
    // contentView() returns a reference, so the window that lost its page still needs a view to
    // return, and that replacement must know its window.
    EXPECT_EQ(window_.contentView().window(), &window_);
}

// Conversion subtracts the origin of each frame on the way down and adds them on the way up.
TEST_F(ViewTest, PointsConvertThroughTheSuperviewsFrames)
{
    auto outer = std::make_shared<View>(Rect(10, 20, 500, 400));
    auto inner = std::make_shared<View>(Rect(5, 7, 100, 100));
    outer->addSubview(inner);
    window_.contentView().addSubview(outer);

    // For x, 16 - 10 - 5 = 1, and for y, 30 - 20 - 7 = 3. The content view sits at 0, 0 and adds
    // nothing.
    EXPECT_EQ(inner->convertFromWindow(Point{16, 30}), (Point{1, 3}));
    EXPECT_EQ(inner->convertToWindow(Point{1, 3}), (Point{16, 30}));
    // Bounds start at 0, 0 and not at the frame's 5, 7, so the point 1, 3 lies inside them
    // although it would lie outside the frame.
    EXPECT_TRUE(inner->bounds().contains(inner->convertFromWindow(Point{16, 30})));
}

// The selection is optional: empty without items, then set to index 0 by the first addItem() and
// not shifted by the second.
TEST_F(ViewTest, APopUpButtonSelectsItsFirstChoice)
{
    PopUpButton choices(Rect(0, 0, 280, 26));
    EXPECT_EQ(choices.indexOfSelectedItem(), std::nullopt);

    choices.addItem("Default Player (Default)");
    choices.addItem("alpha viewer");
    EXPECT_EQ(choices.indexOfSelectedItem(), std::optional<std::size_t>(0));
    choices.selectItem(1);
    EXPECT_EQ(choices.selectedItem()->title(), "alpha viewer");
    // Two items make 0 and 1 the valid indexes. Index 2 clears the selection instead of keeping
    // the earlier choice or failing.
    choices.selectItem(2);
    EXPECT_EQ(choices.indexOfSelectedItem(), std::nullopt);
}

// Values are clamped to 0 through 100, so 150 is stored as 100 and -1 as 0.
TEST_F(ViewTest, AProgressIndicatorKeepsItsValueInRange)
{
    ProgressIndicator bar;
    bar.setIndeterminate(false);
    bar.setValue(150);
    EXPECT_EQ(bar.value(), 100);
    bar.setValue(-1);
    EXPECT_EQ(bar.value(), 0);
    // With this off, the bar shows only while it is animating, so starting the animation is enough
    // to bring it back.
    bar.setDisplayedWhenStopped(false);
    EXPECT_FALSE(bar.isDisplayed());
    bar.startAnimation();
    EXPECT_TRUE(bar.isDisplayed());
}

// One row of the look table. The shared pointer keeps the view alive after lookChanges() returns
// and lets several rows act on the same view.
struct LookChange {
    std::string what;
    std::shared_ptr<View> view;
    // Takes a plain View so that rows for different controls fit one type. The rows cast back by
    // reference, which throws std::bad_cast if a row names the wrong view.
    std::function<void(View&)> change;
    bool moves; // whether what a person sees changes
};

// Builds the views once and returns changes that must run in the listed order, since later rows
// start from what earlier ones left. Setting the label to the same text counts as no change only
// because the row before has set it.
std::vector<LookChange> lookChanges()
{
    auto label = Label::make("Insert a disc");
    auto button = Button::make("Import", "import:", Target::responderChain());
    auto slider = std::make_shared<Slider>(Rect(0, 0, 200, 24));
    auto popUp = std::make_shared<PopUpButton>();
    popUp->addItem("English");
    popUp->addItem("Français");
    auto bar = std::make_shared<ProgressIndicator>();
    auto plain = std::make_shared<View>();
    // The slider shows the rule for frames: going from 200 to 300 wide changes its look, while
    // moving to 10, 10 at the same size does not.
    return {
        {"a label's new text", label, [](View& v) { dynamic_cast<Label&>(v).setText("Reading…"); }, true},
        {"a label's same text", label, [](View& v) { dynamic_cast<Label&>(v).setText("Reading…"); }, false},
        {"a button's new title", button, [](View& v) { dynamic_cast<Button&>(v).setTitle("Cancel"); }, true},
        {"a button's action", button, [](View& v) { dynamic_cast<Button&>(v).setAction("cancel:"); }, false},
        {"a slider's value", slider, [](View& v) { dynamic_cast<Slider&>(v).setValue(0.5); }, true},
        {"a slider's same value", slider, [](View& v) { dynamic_cast<Slider&>(v).setValue(0.5); }, false},
        {"a slider's width", slider, [](View& v) { v.setFrame(Rect(0, 0, 300, 24)); }, true},
        {"a slider's place", slider, [](View& v) { v.setFrame(Rect(10, 10, 300, 24)); }, false},
        {"a label's place", label, [](View& v) { v.setFrame(Rect(0, 0, 300, 24)); }, false},
        {"a pop-up button's choice", popUp, [](View& v) { dynamic_cast<PopUpButton&>(v).selectItem(1); }, true},
        {"the title of its chosen item",
         popUp,
         [](View& v) { dynamic_cast<PopUpButton&>(v).selectedItem()->setTitle("Deutsch"); },
         true},
        {"a bar's value", bar, [](View& v) { dynamic_cast<ProgressIndicator&>(v).setValue(40); }, true},
        {"a view's tool tip", plain, [](View& v) { v.setToolTip("Eject"); }, true},
        {"a view's layer, taken to be changed",
         plain,
         [](View& v) {
             // The layer is requested before it is used. Its colour is then written straight into
             // a field, past any setter of the view, which is why the row speaks of a change that
             // is assumed.
             v.setWantsLayer(true);
             v.layer()->backgroundColor = Color::black();
         },
         true},
        {"a view's identifier", plain, [](View& v) { v.setIdentifier("eject"); }, false},
        {"a view hidden", plain, [](View& v) { v.setHidden(true); }, false},
    };
}

// Compares the revision before and after each change. Only equality matters, so a change may raise
// it by more than one.
TEST_F(ViewTest, TheLookRevisionMovesExactlyWhenWhatAPersonSeesOfTheViewChanges)
{
    // The loop keeps the returned vector alive to its end, and with it the views the rows share.
    for (const LookChange& change : lookChanges()) {
        SCOPED_TRACE(change.what);
        const std::uint64_t before = change.view->lookRevision();
        change.change(*change.view);
        EXPECT_EQ(change.view->lookRevision() != before, change.moves);
    }
}

} // namespace
} // namespace cvii::platform::test_ui
