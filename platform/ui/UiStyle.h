// Colours, fonts and appearances as the kit's views and windows keep them.
//
// These are values only: the headless kit draws nothing, so a system colour is kept by its name (its components
// depend on the appearance a desktop would draw it in), and a font by its design, size and weight.
#pragma once

#include <string>
#include <string_view>

namespace cvii::platform {

enum class ColorSpace {
    Named, // a system colour known by `name`; the components are not used
    CalibratedRGB, // the device-independent RGB space used for window backgrounds
    SRGB,
};

struct Color {
    ColorSpace space = ColorSpace::Named;
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    std::string name; // the system colour's name; empty for a colour given by components

    static Color calibratedRGB(double red, double green, double blue, double alpha)
    {
        return Color{ColorSpace::CalibratedRGB, red, green, blue, alpha, {}};
    }
    static Color sRGB(double red, double green, double blue, double alpha)
    {
        return Color{ColorSpace::SRGB, red, green, blue, alpha, {}};
    }
    static Color named(std::string_view name) { return Color{ColorSpace::Named, 0, 0, 0, 1, std::string(name)}; }

    // The system colours the application's views use.
    static Color windowBackground() { return named("windowBackgroundColor"); }
    static Color label() { return named("labelColor"); }
    static Color secondaryLabel() { return named("secondaryLabelColor"); }
    static Color systemRed() { return named("systemRed"); }
    static Color white() { return named("white"); }
    static Color black() { return named("black"); }
    static Color clear() { return named("clear"); }

    friend bool operator==(const Color&, const Color&) = default;
};

enum class FontWeight {
    Regular,
    Medium,
    Semibold,
    Bold,
};

enum class FontDesign {
    System, // the system's proportional font
    MonospacedDigits, // the system font with digits of equal width (timers, counters)
    Monospaced, // the system's monospaced font
};

struct Font {
    FontDesign design = FontDesign::System;
    double size = 13;
    FontWeight weight = FontWeight::Regular;

    static Font system(double size, FontWeight weight = FontWeight::Regular)
    {
        return Font{FontDesign::System, size, weight};
    }
    static Font boldSystem(double size) { return Font{FontDesign::System, size, FontWeight::Bold}; }
    static Font monospacedDigits(double size, FontWeight weight = FontWeight::Regular)
    {
        return Font{FontDesign::MonospacedDigits, size, weight};
    }
    static Font monospaced(double size, FontWeight weight = FontWeight::Regular)
    {
        return Font{FontDesign::Monospaced, size, weight};
    }

    friend bool operator==(const Font&, const Font&) = default;
};

// The look an application, window or view is drawn in. Inherited follows the enclosing object (for the
// application: the system's choice).
enum class Appearance {
    Inherited,
    Light,
    Dark,
};

// "inherited", "light" or "dark".
constexpr std::string_view appearanceName(Appearance appearance)
{
    switch (appearance) {
    case Appearance::Inherited:
        return "inherited";
    case Appearance::Light:
        return "light";
    case Appearance::Dark:
        return "dark";
    }
    return "unknown";
}

} // namespace cvii::platform
