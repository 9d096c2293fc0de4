/*
 * Paints the artwork of the folder icon designs in the shades of a tier colour, and gives the box
 * each design leaves for the badge label. A design name is first turned into a Design, which then
 * selects both the drawing routine and the label box, so those two have to be changed together.
 * The drawings work from back to front: a later shape covers an earlier one, which makes the order
 * of the calls part of the picture. Shapes that need a drop shadow are drawn in a saved state that
 * is restored before the outlines and highlights, so that those cast none.
 */
#include "tools/folder_livery/Designs.h"

#include <cmath>
#include <numbers>

namespace cvii::folder_livery {

namespace {

using Shape = Canvas::Shape;

// std::cos and std::sin take radians, while the loops below count in whole degrees: 72 becomes
// about 1.257.
double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

// Of the parts with a shadow the body is painted last, to hide the joints: it starts at y 103 and
// covers the stand from there up, and it ends at x 384, over the first 21 points of the lens hood.
void drawProjector(Canvas& canvas, const Shades& s)
{
    canvas.saveWithShadow(kBodyShadow);
    canvas.gradient(Canvas::roundedRect({155, 52, 70, 92}, 12), s.middle, s.deep); // stand
    canvas.gradient(Canvas::roundedRect({91, 39, 233, 28}, 12), s.light, s.middle); // foot
    canvas.gradient(Canvas::polygon({{363, 169}, {452, 145}, {452, 279}, {363, 254}}), s.middle, s.deep); // lens hood
    canvas.metal(Canvas::roundedRect({440, 146, 30, 133}, 9)); // lens ring
    canvas.gradient(Canvas::roundedRect({42, 103, 342, 226}, 28), s.light, s.middle); // body
    canvas.restore();

    canvas.stroke(Canvas::roundedRect({45, 106, 336, 220}, 26), withAlpha(kWhite, 0.4), 1.5);
    canvas.fill(Canvas::roundedRect({56, 116, 314, 193}, 20), withAlpha(s.deep, 0.2));
    // Seven slots, at x 73, 83 and so on to 133; the next would be 143, past the limit.
    for (double x = 73; x <= 140; x += 10) {
        canvas.fill(Canvas::roundedRect({x, 282, 4, 17}, 2), withAlpha(s.deep, 0.7));
    }
    for (const Point at : {Point{65, 127}, Point{360, 127}, Point{65, 307}, Point{360, 307}}) {
        canvas.screw(s.ink, at);
    }
    canvas.gradientLeftToRight(Canvas::oval({447, 158, 17, 109}), Rgba{0.13, 0.27, 0.35, 1}, s.ink); // lens glass
    canvas.stroke(Canvas::oval({451, 166, 8, 91}), Rgba{0, 1, 1, 0.32}, 1.3);
    canvas.stroke(Canvas::line({451, 191}, {451, 244}), withAlpha(kWhite, 0.45), 1);

    // The two reels span x 50 to 208 and 230 to 388, so they do not touch. Their lowest point is
    // 400 - 79 = 321, below the body's top edge at 329, and being painted later they overlap it.
    for (const double x : {129.0, 309.0}) {
        const Point center{x, 400};
        const Shape outer = Canvas::circle(center, 79);
        const Shape inner = Canvas::circle(center, 71);
        canvas.saveWithShadow(kReelShadow);
        canvas.gradient(outer, s.light, s.deep);
        canvas.restore();
        canvas.gradient(inner, blended(s.tier, 0.28, kWhite), s.middle);
        canvas.stroke(outer, withAlpha(kWhite, 0.5), 1.4);
        canvas.stroke(inner, s.deep, 2);
        // Five holes, the last at 288 degrees. They reach from 29 to 59 points off the centre,
        // which keeps them clear of the hub (13) and inside the inner disc (71).
        for (double angle = 0; angle < 360; angle += 72) {
            const Shape hole =
                Canvas::circle({x + 44 * std::cos(radians(angle)), 400 + 44 * std::sin(radians(angle))}, 15);
            canvas.gradient(hole, s.deep, blended(s.tier, 0.40, kBlack));
            canvas.stroke(hole, withAlpha(s.light, 0.6), 1);
        }
        canvas.metal(Canvas::circle(center, 13)); // hub
        canvas.fill(Canvas::circle(center, 4), s.ink); // pin
    }

    canvas.fill(Canvas::oval({339, 282, 13, 13}), s.ink); // pilot light
    canvas.fill(Canvas::oval({342, 285, 7, 7}), s.light);
}

void drawFolder(Canvas& canvas, const Shades& s)
{
    // A function rather than a finished path, because the outline is traced twice: once to fill it
    // and once to stroke it.
    const Shape back = [](cairo_t* c) {
        cairo_move_to(c, 37, 98);
        cairo_line_to(c, 37, 406);
        cairo_curve_to(c, 37, 418, 42, 423, 53, 423);
        cairo_line_to(c, 193, 423);
        cairo_line_to(c, 234, 381);
        cairo_line_to(c, 459, 381);
        cairo_line_to(c, 475, 98);
        cairo_close_path(c);
    };
    canvas.saveWithShadow(kBodyShadow);
    canvas.gradient(back, s.light, s.middle);
    canvas.restore();
    canvas.stroke(back, s.deep, 2);

    // Three sheets, each painted over the one before and 5 points lower and narrower at both
    // sides, so that an edge of the earlier sheet stays visible. The tops lie at 378, 373 and 368,
    // and the greys darken from 0.94 to 0.86.
    for (int i = 0; i < 3; ++i) {
        const double v = 5.0 * i;
        canvas.gradient(
            Canvas::roundedRect({55 + v, 132, 402 - 2 * v, 246 - v}, 5), white(0.94 - 0.04 * i), white(0.71));
        canvas.stroke(Canvas::line({64 + v, 369 - v}, {447 - v, 369 - v}), withAlpha(kWhite, 0.75), 1);
    }

    // The front's top edge is at 350, so painting it after the sheets leaves just their upper
    // strips in view.
    const Shape front = [](cairo_t* c) {
        cairo_move_to(c, 40, 91);
        cairo_line_to(c, 25, 333);
        cairo_curve_to(c, 24, 345, 31, 350, 44, 350);
        cairo_line_to(c, 468, 350);
        cairo_curve_to(c, 481, 350, 489, 345, 487, 333);
        cairo_line_to(c, 472, 91);
        cairo_close_path(c);
    };
    canvas.gradient(front, s.light, s.tier);
    canvas.stroke(front, withAlpha(s.deep, 0.6), 2);
    canvas.stroke(Canvas::roundedRect({51, 103, 410, 231}, 10), withAlpha(kWhite, 0.28), 1);
    canvas.stroke(Canvas::line({51, 111}, {462, 111}), withAlpha(s.deep, 0.3), 2);
    for (const double y : {298.0, 310.0, 322.0}) {
        canvas.stroke(Canvas::line({68, y}, {153, y}), withAlpha(s.deep, 0.28), 2);
    }
}

void drawClapper(Canvas& canvas, const Shades& s)
{
    canvas.saveWithShadow(kBodyShadow);
    canvas.gradient(Canvas::roundedRect({36, 67, 440, 300}, 17), s.middle, s.deep);
    canvas.restore();
    canvas.stroke(Canvas::roundedRect({40, 71, 432, 292}, 15), s.light, 2);
    canvas.gradient(Canvas::roundedRect({51, 82, 410, 267}, 8), blended(s.tier, 0.18, kWhite), s.middle); // board
    // These heights stay clear of the label box, which spans y 164 to 277.
    for (const double y : {113.0, 142.0, 291.0, 324.0}) {
        canvas.stroke(Canvas::line({63, y}, {448, y}), withAlpha(s.light, 0.5), 1.3);
    }
    canvas.stroke(Canvas::line({185, 87}, {185, 141}), withAlpha(s.light, 0.5), 1);
    canvas.stroke(Canvas::line({326, 87}, {326, 141}), withAlpha(s.light, 0.5), 1);
    // One group of three lines per column; k shortens them from 36 to 30 to 24 points as y rises.
    for (const double from : {76.0, 197.0, 338.0}) {
        int k = 0;
        for (const double y : {123.0, 127.0, 131.0}) {
            canvas.stroke(Canvas::line({from, y}, {from + 36 - 6 * k, y}), withAlpha(s.light, 0.32), 1);
            ++k;
        }
    }

    const Shape stick = Canvas::roundedRect({31, 369, 450, 67}, 9);
    canvas.gradient(stick, white(0.2), white(0.05));
    canvas.stroke(stick, white(0.5), 2);
    // The stripes start at x -5 and the last one ends at 500, while the stick spans 31 to 481: the
    // clip trims them to its rounded outline. It has to be restored before the hinge, which
    // reaches beyond the stick above and below.
    canvas.save();
    canvas.clip(stick);
    for (double x = -5; x <= 500; x += 86) {
        canvas.gradient(
            Canvas::polygon({{x, 370}, {x + 36, 436}, {x + 75, 436}, {x + 39, 370}}), white(0.93), white(0.6));
    }
    canvas.restore();
    canvas.metal(Canvas::roundedRect({39, 346, 36, 94}, 7)); // hinge
    for (const Point at : {Point{57, 421}, Point{57, 362}, Point{53, 86}, Point{459, 86}}) {
        canvas.screw(s.ink, at);
    }
}

void drawReel(Canvas& canvas, const Shades& s)
{
    canvas.saveWithShadow(kBodyShadow);
    canvas.gradient(Canvas::oval({29, 29, 454, 454}), s.light, s.deep);
    canvas.restore();
    canvas.gradient(Canvas::oval({43, 43, 426, 426}), s.light, s.middle);
    canvas.stroke(Canvas::oval({34, 34, 444, 444}), withAlpha(kWhite, 0.6), 1.4);
    for (const double inset : {41.0, 49.0, 57.0}) {
        canvas.stroke(Canvas::oval({inset, inset, 512 - 2 * inset, 512 - 2 * inset}), withAlpha(s.deep, 0.33), 1.4);
    }
    // Six holes, from 30 to 330 degrees. Their inner edge is 147 - 38 = 109 points from the
    // centre, inside the hub's radius of 119, so the hub must be painted after them.
    for (double angle = 30; angle < 390; angle += 60) {
        const Point center{256 + 147 * std::cos(radians(angle)), 256 + 147 * std::sin(radians(angle))};
        const Shape hole = Canvas::circle(center, 38);
        canvas.gradient(hole, s.deep, s.ink);
        canvas.stroke(hole, s.light, 2);
        canvas.stroke(Canvas::circle(center, 33), withAlpha(kBlack, 0.3), 2);
    }
    canvas.gradient(Canvas::oval({137, 137, 238, 238}), s.light, s.deep); // hub
    canvas.stroke(Canvas::oval({143, 143, 226, 226}), withAlpha(kWhite, 0.45), 2);
    canvas.screw(s.ink, {185, 256});
    canvas.screw(s.ink, {327, 256});
}

} // namespace

// Names match exactly, case included. An empty or unknown name is no error: it gives the reel.
Design designNamed(std::string_view name)
{
    if (name == "projector") {
        return Design::Projector;
    }
    if (name == "folder") {
        return Design::Folder;
    }
    if (name == "clapper") {
        return Design::Clapper;
    }
    return Design::Reel;
}

// Reel leaves the switch for the final return, so there is a box for any value. That box is
// centred on the icon: 161 + 190 / 2 = 256 and 211 + 90 / 2 = 256.
Rect labelBoxOf(Design design)
{
    switch (design) {
    case Design::Projector:
        return {77, 155, 270, 112};
    case Design::Folder:
        return {119, 161, 274, 118};
    case Design::Clapper:
        return {105, 164, 302, 113};
    case Design::Reel:
        break;
    }
    return {161, 211, 190, 90};
}

void drawDesign(Canvas& canvas, Design design, const Shades& shades)
{
    switch (design) {
    case Design::Projector:
        drawProjector(canvas, shades);
        return;
    case Design::Folder:
        drawFolder(canvas, shades);
        return;
    case Design::Clapper:
        drawClapper(canvas, shades);
        return;
    case Design::Reel:
        drawReel(canvas, shades);
        return;
    }
}

} // namespace cvii::folder_livery
