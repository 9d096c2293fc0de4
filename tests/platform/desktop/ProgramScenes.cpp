/*
 * Builds small kit windows that hold one or two texts, some with a spinner, on backgrounds of
 * different colours. Each scene function creates the titled window first, puts its views into the
 * content view and then fixes their places with constraints. The returned Scene keeps the window
 * and lists the texts and spinners, so a caller reaches them without searching the view tree. No
 * function here orders its window to the front; that is left to the caller.
 */
#include "tests/platform/desktop/ProgramScenes.h"

#include <string>

#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiStackView.h"

namespace cvii::platform::test_desktop {

namespace {

std::unique_ptr<Window> titledWindow(UiKit& kit, double width, double height, const std::string& title)
{
    auto window = std::make_unique<Window>(kit, Rect(0, 0, width, height), WindowStyleMask{WindowStyle::Titled});
    window->setTitle(title);
    return window;
}

// The width a label is given (the layout's share of a row is not what is looked at here).
void wide(View& view, double width)
{
    View::activate({LayoutConstraint::fixed(view, LayoutAttribute::Width, width)});
}

// Ties three sides of `view` to `content` and leaves the top free, so the height must come from
// the view's contents or from another constraint. The distances are insets given as positive
// numbers; trailing and bottom are negated to point inwards. With 28 on both sides of a content
// 520 wide, the view runs from 28 to 492.
void pin(View& view, View& content, double leading, double trailing, double bottom)
{
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    View::activate({
        LayoutConstraint::equal(view, LayoutAttribute::Leading, content, leading),
        LayoutConstraint::equal(view, LayoutAttribute::Trailing, content, -trailing),
        LayoutConstraint::equal(view, LayoutAttribute::Bottom, content, -bottom),
    });
}

} // namespace

// The setup and upgrade windows: a spinner beside a heading and a secondary text, on the theme's window colour.
Scene progressWindow(UiKit& kit)
{
    // The two lists start empty and are filled at the end, once the views exist.
    Scene scene{titledWindow(kit, 520, 165, "Updating"), {}, {}};
    auto heading = Label::make("Updating Corvane II…");
    heading->setFont(Font::system(16, FontWeight::Semibold));
    auto text = Label::makeWrapping("Your settings are kept.");
    text->setTextColor(Color::secondaryLabel());
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    spinner->setIndeterminate(true);
    spinner->startAnimation();
    auto lines = StackView::make(LayoutOrientation::Vertical, {heading, text});
    lines->setAlignment(LayoutAttribute::Leading);
    auto row = StackView::make(LayoutOrientation::Horizontal, {spinner, lines});
    row->setAlignment(LayoutAttribute::CenterY);
    row->setSpacing(20);
    View& content = scene.window->contentView();
    content.addSubview(row);
    pin(*row, content, 28, 28, 60);
    // The row is 520 - 2 * 28 = 464 wide; 380 for the texts and 20 of spacing leave 64 for the
    // spinner.
    wide(*heading, 380);
    wide(*text, 380);
    scene.texts = {heading, text};
    scene.spinners = {spinner};
    return scene;
}

// The main window's footer: a small secondary note on the window's own near-black.
Scene mainWindowFooter(UiKit& kit)
{
    Scene scene{titledWindow(kit, 600, 200, "Corvane II"), {}, {}};
    // In steps of 255 this is about 17, 14 and 16: nearly black, but not quite.
    scene.window->setBackgroundColor(Color::calibratedRGB(0.067, 0.055, 0.063, 1.0));
    auto note = Label::makeWrapping("Movies stay where they are.");
    note->setFont(Font::system(10));
    note->setTextColor(Color::secondaryLabel());
    auto footer = StackView::make(LayoutOrientation::Horizontal, {note});
    footer->setEdgeInsets(EdgeInsets{9, 18, 9, 18});
    scene.window->contentView().addSubview(footer);
    // The footer touches the window's edges; the space around the note comes from the footer's own
    // insets.
    pin(*footer, scene.window->contentView(), 0, 0, 0);
    scene.texts = {note};
    return scene;
}

// The player's control strip: its own dark appearance over nearly opaque black, on the black window.
Scene playerStrip(UiKit& kit)
{
    Scene scene{titledWindow(kit, 640, 300, "Player"), {}, {}};
    scene.window->setBackgroundColor(Color::black());
    auto strip = std::make_shared<View>();
    // Set on the strip rather than on the window, so the secondary label colour of the times
    // inside is resolved for a dark background.
    strip->setAppearance(Appearance::Dark);
    // Asks for the layer that the next line writes to.
    strip->setWantsLayer(true);
    strip->layer()->backgroundColor = Color::sRGB(0, 0, 0, 0.84);
    auto elapsed = Label::make("1:05");
    auto remaining = Label::make("-1:41:05");
    for (const auto& time : {elapsed, remaining}) {
        time->setFont(Font::monospacedDigits(12));
        time->setTextColor(Color::secondaryLabel());
    }
    auto row = StackView::make(LayoutOrientation::Horizontal, {elapsed, remaining});
    row->setSpacing(300);
    strip->addSubview(row);
    scene.window->contentView().addSubview(strip);
    pin(*strip, scene.window->contentView(), 40, 40, 20);
    // pin() leaves the top free, so the strip needs a height of its own. It is 640 - 2 * 40 = 560
    // wide, and the row within it 560 - 2 * 16 = 528, enough for 80 + 300 + 80 = 460.
    View::activate({LayoutConstraint::fixed(*strip, LayoutAttribute::Height, 60)});
    pin(*row, *strip, 16, 16, 20);
    wide(*elapsed, 80);
    wide(*remaining, 80);
    scene.texts = {elapsed, remaining};
    return scene;
}

// The player's notice while a movie is prepared: a small spinner above a centred message on the
// black window. The message has a fixed white colour, so only the spinner is given the dark
// appearance.
Scene playerLoading(UiKit& kit)
{
    Scene scene{titledWindow(kit, 640, 300, "Player"), {}, {}};
    scene.window->setBackgroundColor(Color::black());
    auto message = Label::makeWrapping("Preparing movie for playback…");
    message->setTextColor(Color::white());
    message->setAlignment(TextAlignment::Center);
    message->setFont(Font::system(15, FontWeight::Medium));
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    spinner->setControlSize(ControlSize::Small);
    spinner->setAppearance(Appearance::Dark);
    // A stopped spinner is hidden, so it has to be started to be seen in this scene.
    spinner->setDisplayedWhenStopped(false);
    spinner->startAnimation();
    auto notice = StackView::make(LayoutOrientation::Vertical, {spinner, message});
    notice->setSpacing(12);
    View& content = scene.window->contentView();
    content.addSubview(notice);
    // Insets of 120 leave 640 - 240 = 400, exactly the width given to the message.
    pin(*notice, content, 120, 120, 100);
    wide(*message, 400);
    scene.texts = {message};
    scene.spinners = {spinner};
    return scene;
}

// A pop-up button (the camera picker) with the name it shows, on the window's colour.
Scene cameraPicker(UiKit& kit)
{
    Scene scene{titledWindow(kit, 600, 200, "Scan packaging barcode"), {}, {}};
    auto picker = std::make_shared<PopUpButton>();
    picker->addItem("Integrated Camera");
    picker->setFont(Font::system(14));
    scene.window->contentView().addSubview(picker);
    pin(*picker, scene.window->contentView(), 100, 100, 80);
    // The picker is no label but counts as a text here, since it draws the name of its only item.
    scene.texts = {picker};
    return scene;
}

} // namespace cvii::platform::test_desktop
