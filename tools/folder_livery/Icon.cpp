/*
 * Draws the folder icon and turns the drawing into PNG bytes or into a pixel record for the icon
 * setter. The path through the code is make(): artwork of the design, label on top, then a logo or
 * fitted text clipped to the label's content box. Text goes through fontconfig to find the face
 * and through pango to measure and draw it, with the same layout settings for both. The text code
 * shares one font map, created on first use and kept until releaseDrawingCaches(), which is called
 * once drawing is over; later text would simply create a new map.
 */
#include "tools/folder_livery/Icon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include "common/Files.h"
#include "platform/glib/LibraryMessages.h"
#include "tools/folder_livery/Designs.h"

namespace cvii::folder_livery {

namespace {

// Upper limit handed to the file reader for a logo: 16,777,216 bytes.
constexpr std::size_t kMaxLogoBytes = 16 * 1024 * 1024;

// The fonts every icon is drawn with, whatever the machine's defaults say.
constexpr const char* kMonospacedFamily = "DejaVu Sans Mono";
constexpr const char* kSystemFamily = "DejaVu Sans";

// The deleters here tie library objects to unique_ptr, so that the early returns below release
// them too.
struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

// Gives up one reference; the object lives on while something else, such as a layout holding its
// context, still refers to it.
struct GObjectFree {
    void operator()(void* object) const { g_object_unref(object); }
};

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};

// The first installed face whose `property` is `name`.
std::unique_ptr<FcPattern, PatternFree> installedFace(const char* property, std::string_view name)
{
    // fontconfig takes a C string, which would end at an embedded zero byte and match a shorter
    // name than the one asked for.
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    const std::string text(name);
    const std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), property, reinterpret_cast<const FcChar8*>(text.c_str()));
    // The listed faces carry just the properties named here. fontFor() reads family, weight and
    // slant from them, so a further property it needs must be added to this set.
    const std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
        FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr));
    const std::unique_ptr<FcFontSet, FontSetFree> faces(FcFontList(nullptr, pattern.get(), objects.get()));
    if (!faces || faces->nfont < 1) {
        return nullptr;
    }
    // The font set owns its patterns and is destroyed on return; the extra reference keeps this
    // face alive for the caller.
    FcPatternReference(faces->fonts[0]);
    return std::unique_ptr<FcPattern, PatternFree>(faces->fonts[0]);
}

// The size is absolute, so no screen resolution enters into it. Pango counts in units of 1/1024:
// size 60 is passed as 61440.
FontDescriptionPtr boldFamily(const char* family, double size)
{
    FontDescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), family);
    pango_font_description_set_weight(description.get(), PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
    return description;
}

// The font of a font setting at `size` points.
FontDescriptionPtr fontFor(std::string_view setting, double size)
{
    if (setting == "Original monospaced") {
        return boldFamily(kMonospacedFamily, size);
    }
    if (setting == "System") {
        return boldFamily(kSystemFamily, size);
    }
    // The setting is tried as a family, then as a full face name, then as a PostScript name; the
    // first hit wins. If none is installed, the text falls back to the bold system family.
    std::unique_ptr<FcPattern, PatternFree> face = installedFace(FC_FAMILY, setting);
    // A family match may return a face of any weight or slant, whichever is listed first, so those
    // values are used only when a single face was named.
    const bool wholeFamily = face != nullptr;
    if (!face) {
        face = installedFace(FC_FULLNAME, setting);
    }
    if (!face) {
        face = installedFace(FC_POSTSCRIPT_NAME, setting);
    }
    FcChar8* family = nullptr;
    if (!face || FcPatternGetString(face.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family) {
        return boldFamily(kSystemFamily, size);
    }
    FontDescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), reinterpret_cast<const char*>(family));
    pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
    // A face named in full is that face; a family name means its regular face.
    if (!wholeFamily) {
        // fontconfig and pango number weights differently: bold is 200 in the one and 700 in the
        // other, hence the conversion.
        int weight = 0;
        if (FcPatternGetInteger(face.get(), FC_WEIGHT, 0, &weight) == FcResultMatch) {
            pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(FcWeightToOpenType(weight)));
        }
        int slant = 0;
        if (FcPatternGetInteger(face.get(), FC_SLANT, 0, &slant) == FcResultMatch && slant != FC_SLANT_ROMAN) {
            pango_font_description_set_style(
                description.get(), slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_ITALIC);
        }
    }
    return description;
}

// Returns a reference to the pointer itself, so that iconFontMap() can fill the slot and
// releaseDrawingCaches() can empty it.
PangoFontMap*& fontMapSlot()
{
    static PangoFontMap* fontMap = nullptr;
    return fontMap;
}

// The icon's own font map, so that its caches can be let go of (releaseDrawingCaches()).
PangoFontMap* iconFontMap()
{
    PangoFontMap*& fontMap = fontMapSlot();
    if (!fontMap) {
        fontMap = pango_cairo_font_map_new();
    }
    return fontMap;
}

// A one-line layout of `text` that measures and draws the same on every machine: no hinting, unrounded glyphs.
std::unique_ptr<PangoLayout, GObjectFree> textLayout(
    cairo_t* context, std::string_view text, const PangoFontDescription* font)
{
    // The layout takes its own reference to the context, so this owner may let go at the end of
    // the function.
    const std::unique_ptr<PangoContext, GObjectFree> pangoContextOwner(pango_font_map_create_context(iconFontMap()));
    PangoContext* pangoContext = pangoContextOwner.get();
    pango_cairo_update_context(context, pangoContext);
    std::unique_ptr<PangoLayout, GObjectFree> layout(pango_layout_new(pangoContext));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pangoContext, options);
    // Pango has copied the options by now, so they can be freed before the layout is used.
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(pangoContext, FALSE);
    // The options were changed after the layout was created; this makes it discard anything
    // computed from the earlier context.
    pango_layout_context_changed(layout.get());
    pango_layout_set_font_description(layout.get(), font);
    // Line breaks in the text do not start a new paragraph, so the badge stays on one line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    // The length is passed because a string_view need not end in a zero byte.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
}

// The logical box of a layout in pixels, y downward; x and y are its offset from the layout's
// origin.
struct Measured {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

Measured measure(PangoLayout* layout)
{
    // The logical rectangle covers the font's line height rather than the ink, so text with and
    // without descenders is centred alike. Converting to double before dividing keeps fractions:
    // 1536 units are 1.5.
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return {
        static_cast<double>(logical.x) / PANGO_SCALE,
        static_cast<double>(logical.y) / PANGO_SCALE,
        static_cast<double>(logical.width) / PANGO_SCALE,
        static_cast<double>(logical.height) / PANGO_SCALE};
}

// A layout context that is not the icon's, for measuring only.
struct MeasuringContext {
    // The surface is declared before the context because members are initialised in that order and
    // cairo_create() needs the surface. Copying is disabled since two copies would destroy the
    // same context.
    MeasuringContext()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1))
        , context(cairo_create(surface.get()))
    {
    }
    ~MeasuringContext() { cairo_destroy(context); }
    MeasuringContext(const MeasuringContext&) = delete;
    MeasuringContext& operator=(const MeasuringContext&) = delete;
    SurfacePtr surface;
    cairo_t* context;
};

// Called by cairo for exactly `length` bytes at a time. The closure is a view of what is still
// unread, moved forward on each call; data that runs short is reported as a read error, which ends
// the decoding.
cairo_status_t readPngBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* rest = static_cast<std::string_view*>(closure);
    if (rest->size() < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, rest->data(), length);
    rest->remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendPngBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Reads four bytes, most significant first, as PNG stores numbers: 00 00 02 00 gives 512. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended. The caller must make sure
// that at + 4 does not pass the end.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Scales the logo, keeping its proportions, to fit both the content box and a limit of 288 x 125
// points times symbolScale. In a box of 250 x 98 at symbolScale 1, a 1000 x 500 image gets
// min(0.25, 0.196) = 0.196 and is drawn 196 x 98.
void drawBadgeLogo(Canvas& canvas, cairo_surface_t* logo, const Rect& content, double symbolScale)
{
    const double imageWidth = cairo_image_surface_get_width(logo);
    const double imageHeight = cairo_image_surface_get_height(logo);
    const double scale = std::min(
        std::min(content.width, 288 * symbolScale) / imageWidth,
        std::min(content.height, 125 * symbolScale) / imageHeight);
    const double width = imageWidth * scale;
    const double height = imageHeight * scale;
    const Point center = content.center();
    cairo_t* context = canvas.context();
    cairo_save(context);
    // Images have their first row at the top: stand the image upright at the rectangle's upper-left corner.
    cairo_translate(context, center.x - width / 2, center.y + height / 2);
    cairo_scale(context, 1, -1);
    cairo_rectangle(context, 0, 0, width, height);
    cairo_clip(context);
    // A symbol scale of zero or below draws no logo. Scaling by zero would also put the cairo
    // context into an error state that stops later drawing.
    if (scale > 0) {
        cairo_scale(context, scale, scale);
        cairo_set_source_surface(context, logo, 0, 0);
        // Multiplying lets the label show through: white logo pixels leave it as it is and dark
        // ones darken it. The operator is part of the saved state, so the restore below ends it.
        cairo_set_operator(context, CAIRO_OPERATOR_MULTIPLY);
        cairo_paint_with_alpha(context, 0.95);
    }
    cairo_restore(context);
}

void drawBadgeText(
    Canvas& canvas, std::string_view badge, const AppearanceSettings& settings, const Rect& content, const Rgba& color)
{
    const BadgeLayout layout = layoutBadge(badge, settings, content);
    // Written as a negation so that a size that is not a number is refused as well.
    if (!(layout.fittedSize > 0)) {
        return;
    }
    const FontDescriptionPtr font = fontFor(settings.font, layout.fittedSize);
    cairo_t* context = canvas.context();
    const auto text = textLayout(context, badge, font.get());
    const Measured measured = measure(text.get());
    const Point center = content.center();
    // The text box's upper-left corner in icon points, then in pixels, where text is set upright.
    const Point corner = canvas.toDevice({center.x - measured.width / 2, center.y + measured.height / 2});
    cairo_save(context);
    // Text is drawn in pixels, because under the canvas's upward y axis it would come out upside
    // down. The layout was made under the old transform and has to be updated to the new one
    // before it is shown. The clip set by make() stays in force, as cairo does not move it with
    // the transform.
    cairo_identity_matrix(context);
    pango_cairo_update_layout(context, text.get());
    cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
    // Subtracting the offset puts the logical box, not the layout's origin, on the computed
    // corner.
    cairo_move_to(context, corner.x - measured.x, corner.y - measured.y);
    pango_cairo_show_layout(context, text.get());
    cairo_restore(context);
}

} // namespace

// An exact match on the badge text; a badge without a logo file gives nothing and is drawn as
// text.
std::optional<std::string> logoFileFor(std::string_view badge)
{
    if (badge == "ATMOS") {
        return "Dolby Atmos source.png";
    }
    if (badge == "DTS:X") {
        return "DTS-X source.png";
    }
    return std::nullopt;
}

// Gives nullptr on any failure, on which make() draws the badge as text instead.
SurfacePtr loadLogo(const std::filesystem::path& path)
{
    const auto bytes = readRegularFile(path, kMaxLogoBytes, Links::Follow);
    if (!bytes) {
        return nullptr;
    }
    // The PNG signature, then IHDR with the width and height: checked before anything is decoded.
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes reach to the end of the height: signature at 0, chunk length at 8, chunk type at
    // 12, width at 16, height at 20.
    if (bytes->size() < 24 || std::string_view(*bytes).substr(0, 8) != signature ||
        std::string_view(*bytes).substr(12, 4) != "IHDR") {
        return nullptr;
    }
    const std::uint32_t width = bigEndian32(*bytes, 16);
    const std::uint32_t height = bigEndian32(*bytes, 20);
    // Decoding needs memory for width times height pixels, which a small file can state as a huge
    // number, so the sides are limited first.
    if (width == 0 || height == 0 || width > kMaxLogoSide || height > kMaxLogoSide) {
        return nullptr;
    }
    std::string_view rest(*bytes);
    SurfacePtr image(cairo_image_surface_create_from_png_stream(readPngBytes, &rest));
    // On failure cairo returns a surface in an error state rather than a null pointer, so the
    // status has to be asked for.
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return image;
}

// Shorter badges start larger: up to one character 130, up to three 100, up to five 70, beyond
// that 60. "ATMOS" at a text scale of 1.5 gives 70 * 1.5 = 105. Counting graphemes makes a letter
// with combining marks one character.
double baseTextSize(std::string_view badge, double textScale)
{
    const std::size_t characters = graphemeCount(badge);
    const double size = characters <= 1 ? 130 : characters <= 3 ? 100 : characters <= 5 ? 70 : 60;
    return size * textScale;
}

// Measures the text at its base size, shrinks it to fit the box, then measures again at the fitted
// size for the reported width and height. With base size 70, a box of 250 x 98 and text measuring
// 300 x 80, the fit is 250 / 300 = 0.833 and the fitted size about 58.3.
BadgeLayout layoutBadge(std::string_view badge, const AppearanceSettings& settings, const Rect& contentBox)
{
    BadgeLayout layout;
    layout.baseSize = baseTextSize(badge, settings.textScale);
    // A text scale of zero or below gives text of no size: nothing to set, nothing to draw.
    if (!(layout.baseSize > 0)) {
        return layout;
    }
    const MeasuringContext measuring;
    const FontDescriptionPtr baseFont = fontFor(settings.font, layout.baseSize);
    const Measured first = measure(textLayout(measuring.context, badge, baseFont.get()).get());
    // Starting at 1 means text is shrunk but never enlarged; a side measuring zero is skipped to
    // avoid dividing by it.
    double fit = 1;
    if (first.width > 0) {
        fit = std::min(fit, contentBox.width / first.width);
    }
    if (first.height > 0) {
        fit = std::min(fit, contentBox.height / first.height);
    }
    layout.fittedSize = layout.baseSize * fit;
    const FontDescriptionPtr fitted = fontFor(settings.font, layout.fittedSize);
    const Measured second = measure(textLayout(measuring.context, badge, fitted.get()).get());
    layout.width = second.width;
    layout.height = second.height;
    return layout;
}

// Looks through the same properties as fontFor(), but gives its built-in settings no special
// treatment: "System" counts as installed only if a font bears that name.
bool fontInstalled(std::string_view name)
{
    return installedFace(FC_FAMILY, name) || installedFace(FC_FULLNAME, name) ||
        installedFace(FC_POSTSCRIPT_NAME, name);
}

double labelCornerRadius(std::string_view design)
{
    return design == "reel" ? 20 : 11;
}

// The folder design's label of 274 x 118 leaves 250 x 98 for the badge.
Rect contentBoxOf(const Rect& labelBox)
{
    return labelBox.insetBy(12, 10);
}

SurfacePtr make(
    const Rgba& tier, std::string_view badge, const AppearanceSettings& settings, const std::filesystem::path& assets)
{
    // Whatever pango or the picture library has to say stays off the tool's standard streams.
    tools::keepLibraryMessagesOffStandardStreams();
    // Must come before designNamed(), which would take this name for the reel.
    if (settings.design == "mac-default") {
        return genericFolderIcon();
    }
    Canvas canvas;
    const Shades shades = shadesOf(tier);
    const Design design = designNamed(settings.design);
    drawDesign(canvas, design, shades);

    const Rect labelBox = labelBoxOf(design);
    const Canvas::Shape label = Canvas::roundedRect(labelBox, labelCornerRadius(settings.design));
    // The shadow belongs to the label's fill alone; it is restored before the two outlines are
    // stroked.
    canvas.saveWithShadow(kLabelShadow);
    canvas.gradient(label, blended(tier, 0.77, kWhite), blended(tier, 0.53, kWhite));
    canvas.restore();
    canvas.stroke(label, withAlpha(shades.deep, 0.65), 1.6);
    canvas.stroke(Canvas::roundedRect(labelBox.insetBy(3, 3), 8), withAlpha(kWhite, 0.5), 1);

    const Rect content = contentBoxOf(labelBox);
    // The clip keeps the badge inside the content box and lasts until the restore after it.
    canvas.save();
    canvas.clip(Canvas::roundedRect(content, 4));
    SurfacePtr logo;
    // The logo stays null when the badge has none, when the settings turn logos off or when
    // loading fails; each case leads to the text below.
    if (const auto file = logoFileFor(badge); file && settings.useLogo) {
        logo = loadLogo(assets / *file);
    }
    if (logo) {
        drawBadgeLogo(canvas, logo.get(), content, settings.symbolScale);
    } else {
        drawBadgeText(canvas, badge, settings, content, blended(tier, 0.86, kBlack));
    }
    canvas.restore();
    return canvas.finish();
}

SurfacePtr genericFolderIcon()
{
    // A plain blue folder with its tab, as a file manager shows a folder without an icon of its own.
    Canvas canvas;
    const Rgba back{0.29, 0.60, 0.90, 1};
    const Rgba front{0.45, 0.73, 0.96, 1};
    const Rgba edge{0.18, 0.45, 0.75, 1};
    const Canvas::Shape tab = [](cairo_t* c) {
        cairo_move_to(c, 40, 380);
        cairo_line_to(c, 40, 420);
        cairo_line_to(c, 200, 420);
        cairo_line_to(c, 230, 390);
        cairo_line_to(c, 472, 390);
        cairo_line_to(c, 472, 100);
        cairo_line_to(c, 40, 100);
        cairo_close_path(c);
    };
    canvas.saveWithShadow(kBodyShadow);
    canvas.gradient(tab, back, edge);
    canvas.restore();
    // The body reaches up to y 368 and is painted over the first shape, of which the part from
    // there to 420 remains visible as the tab.
    const Canvas::Shape body = Canvas::roundedRect({32, 72, 448, 296}, 16);
    canvas.gradient(body, front, back);
    canvas.stroke(body, withAlpha(edge, 0.8), 2);
    canvas.stroke(Canvas::line({48, 340}, {464, 340}), withAlpha(kWhite, 0.45), 2);
    return canvas.finish();
}

void releaseDrawingCaches()
{
    // Emptying the slot makes a second call harmless and lets iconFontMap() start afresh.
    PangoFontMap*& fontMap = fontMapSlot();
    if (fontMap) {
        g_object_unref(fontMap);
        fontMap = nullptr;
    }
    // cairo's and fontconfig's own static caches stay: they are reachable, so no leak checker reports them, and
    // tearing them down (cairo_debug_reset_static_data, FcFini) aborts the process whenever a cached font is still
    // referenced somewhere.
}

// Copies the pixels, so the result does not depend on the surface afterwards. The flush comes
// first because cairo may still hold drawing that has not reached the memory read here.
finder::IconImage iconImageOf(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    finder::IconImage image;
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Whole rows are copied, padding included, so the stride must travel with the pixels. At 512 x
    // 512 with 4 bytes a pixel that is 2048 * 512 = 1,048,576 bytes; the wider type keeps the
    // product from overflowing int.
    image.pixels.assign(data, data + static_cast<std::ptrdiff_t>(image.stride) * image.height);
    return image;
}

// Collects the PNG in memory through appendPngBytes(). If cairo fails, the bytes gathered so far
// are dropped and its status becomes the error code.
Result<std::string> pngOf(cairo_surface_t* surface)
{
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendPngBytes, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        return Error{"PNG", static_cast<int>(status), cairo_status_to_string(status)};
    }
    return bytes;
}

} // namespace cvii::folder_livery
