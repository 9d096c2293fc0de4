// A text label: one line, or wrapping over several.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/UiStyle.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

enum class TextAlignment {
    Natural,
    Left,
    Center,
    Right,
};

// Not editable. The default font is the system font of 13 points, the default colour the label colour.
class Label final : public View {
public:
    explicit Label(std::string text = {}, bool wraps = false)
        : text_(std::move(text))
        , wraps_(wraps)
    {
    }
    // A one-line label.
    static std::shared_ptr<Label> make(std::string text) { return std::make_shared<Label>(std::move(text), false); }
    // A label that wraps its text over as many lines as it needs.
    static std::shared_ptr<Label> makeWrapping(std::string text)
    {
        return std::make_shared<Label>(std::move(text), true);
    }

    const std::string& text() const { return text_; }
    void setText(std::string text) { changeLook(text_, std::move(text)); }
    bool wraps() const { return wraps_; }
    void setWraps(bool wraps) { changeLook(wraps_, wraps); }
    const Font& font() const { return font_; }
    void setFont(Font font) { changeLook(font_, font); }
    const Color& textColor() const { return textColor_; }
    void setTextColor(Color color) { changeLook(textColor_, std::move(color)); }
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment) { changeLook(alignment_, alignment); }

protected:
    AccessibilityRole defaultAccessibilityRole() const override { return AccessibilityRole::StaticText; }

private:
    std::string text_;
    bool wraps_;
    Font font_;
    Color textColor_ = Color::label();
    TextAlignment alignment_ = TextAlignment::Natural;
};

} // namespace cvii::platform
