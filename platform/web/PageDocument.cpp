#include "platform/web/PageDocument.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "platform/web/internal/Utf8.h"

namespace cvii::platform {

namespace {

// Deeper nesting than this is still read, but its elements no longer track their own text (the open-element
// stack stays small however the markup nests).
constexpr std::size_t kMaxOpenElements = 512;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlnum(char c)
{
    return isAlpha(c) || isDigit(c);
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - std::min(at, text.size()) < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// What a numeric reference to 0x80..0x9F stands for: pages written for windows-1252 use these code points.
constexpr std::array<std::uint32_t, 32> kWindows1252 = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2014, 0x2013,
                                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct NamedReference {
    std::string_view name;
    std::uint32_t code;
    bool legacy; // also recognised without the closing ";"
};

// The named references pages actually use; anything else stays as written.
constexpr std::array<NamedReference, 40> kNamedReferences = {{
    {"amp", '&', true},       {"lt", '<', true},         {"gt", '>', true},         {"quot", '"', true},
    {"apos", '\'', false},    {"nbsp", 0xA0, true},      {"copy", 0xA9, true},      {"reg", 0xAE, true},
    {"trade", 0x2122, false}, {"hellip", 0x2026, false}, {"mdash", 0x2014, false},  {"ndash", 0x2013, false},
    {"lsquo", 0x2018, false}, {"rsquo", 0x2019, false},  {"ldquo", 0x201C, false},  {"rdquo", 0x201D, false},
    {"laquo", 0xAB, true},    {"raquo", 0xBB, true},     {"middot", 0xB7, true},    {"bull", 0x2022, false},
    {"times", 0xD7, true},    {"divide", 0xF7, true},    {"deg", 0xB0, true},       {"plusmn", 0xB1, true},
    {"euro", 0x20AC, false},  {"pound", 0xA3, true},     {"yen", 0xA5, true},       {"cent", 0xA2, true},
    {"sect", 0xA7, true},     {"para", 0xB6, true},      {"larr", 0x2190, false},   {"rarr", 0x2192, false},
    {"uarr", 0x2191, false},  {"darr", 0x2193, false},   {"harr", 0x2194, false},   {"shy", 0xAD, true},
    {"ensp", 0x2002, false},  {"emsp", 0x2003, false},   {"thinsp", 0x2009, false}, {"zwj", 0x200D, false},
}};

// Decodes the numeric reference at `at` ("&#" just before it): its decimal or hexadecimal digits and an optional
// ";". Answers where the text goes on after it, or nothing when no digit follows (then "&#" is text).
std::optional<std::size_t> decodeNumericReference(std::string_view text, std::size_t at, std::string& out)
{
    const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    if (hex) {
        ++at;
    }
    const std::size_t digitsStart = at;
    std::uint32_t code = 0;
    bool overflow = false;
    while (at < text.size() && (hex ? isHexDigit(text[at]) : isDigit(text[at]))) {
        const char c = text[at];
        const std::uint32_t digit =
            isDigit(c) ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(lower(c) - 'a' + 10);
        if (!overflow) {
            code = code * (hex ? 16 : 10) + digit;
            overflow = code > 0x10FFFF;
        }
        ++at;
    }
    if (at == digitsStart) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == ';') {
        ++at;
    }
    if (overflow || code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    } else if (code >= 0x80 && code <= 0x9F) {
        code = kWindows1252[code - 0x80];
    }
    internal::appendUtf8(out, code);
    return at;
}

// Decodes the named reference at `at` ("&" just before it). Answers where the text goes on after it, or nothing
// when it is not one (then "&" is text).
std::optional<std::size_t> decodeNamedReference(
    std::string_view text, std::size_t at, bool inAttribute, std::string& out)
{
    std::size_t nameEnd = at;
    while (nameEnd < text.size() && nameEnd - at < 8 && isAlnum(text[nameEnd])) {
        ++nameEnd;
    }
    const std::string_view name = text.substr(at, nameEnd - at);
    if (nameEnd < text.size() && text[nameEnd] == ';') {
        for (const NamedReference& reference : kNamedReferences) {
            if (reference.name == name) {
                internal::appendUtf8(out, reference.code);
                return nameEnd + 1;
            }
        }
    }
    // Otherwise a legacy name that starts the run of letters stands alone ("&copy2" is "©2"); the first such name
    // decides.
    for (const NamedReference& reference : kNamedReferences) {
        if (!reference.legacy || !name.starts_with(reference.name)) {
            continue;
        }
        const std::size_t after = at + reference.name.size();
        const bool blocked = inAttribute && after < text.size() && (text[after] == '=' || isAlnum(text[after]));
        if (blocked) {
            return std::nullopt;
        }
        internal::appendUtf8(out, reference.code);
        return after;
    }
    return std::nullopt;
}

// Decodes the character references of `text`. In an attribute value a legacy reference without ";" that is
// followed by "=" or an alphanumeric stays as written (so "?a=1&copy=2" keeps its "&copy").
std::string decodeReferences(std::string_view text, bool inAttribute)
{
    if (text.find('&') == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const bool numeric = i + 1 < text.size() && text[i + 1] == '#';
        const std::optional<std::size_t> after =
            numeric ? decodeNumericReference(text, i + 2, out) : decodeNamedReference(text, i + 1, inAttribute, out);
        if (after) {
            i = *after;
        } else {
            out += '&';
            ++i;
        }
    }
    return out;
}

// HTML's void elements: they never hold content and have no end tag.
bool isVoid(std::string_view tag)
{
    static constexpr std::array<std::string_view, 16> kVoid = {
        "area",
        "base",
        "br",
        "col",
        "embed",
        "hr",
        "img",
        "input",
        "keygen",
        "link",
        "meta",
        "param",
        "source",
        "track",
        "wbr",
        "basefont"};
    return std::find(kVoid.begin(), kVoid.end(), tag) != kVoid.end();
}

enum class TextKind {
    Normal,
    Raw, // up to the matching end tag, taken as written
    Escapable, // up to the matching end tag, references decoded
    Script, // raw, with the script data rules for "<!--"
    Rest, // the whole rest of the page (<plaintext>)
};

TextKind textKindOf(std::string_view tag)
{
    if (tag == "script") {
        return TextKind::Script;
    }
    if (tag == "title" || tag == "textarea") {
        return TextKind::Escapable;
    }
    // <noscript> too: scripts run here, so its content is text.
    if (tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" || tag == "noframes" ||
        tag == "noscript") {
        return TextKind::Raw;
    }
    if (tag == "plaintext") {
        return TextKind::Rest;
    }
    return TextKind::Normal;
}

// A "type" (or, without one, "language") under which a script element holds a classic script.
bool isJavaScriptType(const std::map<std::string, std::string>& attributes)
{
    std::string type;
    if (const auto found = attributes.find("type"); found != attributes.end()) {
        type = found->second;
    } else if (const auto language = attributes.find("language"); language != attributes.end()) {
        if (language->second.empty()) {
            return true;
        }
        type = "text/" + language->second;
    } else {
        return true;
    }
    const auto first = type.find_first_not_of(" \t\n\r\f");
    if (first == std::string::npos) {
        return true; // empty or blank: the default type
    }
    const auto last = type.find_last_not_of(" \t\n\r\f");
    const std::string essence = lowered(std::string_view(type).substr(first, last - first + 1));
    static constexpr std::array<std::string_view, 16> kTypes = {
        "application/ecmascript",
        "application/javascript",
        "application/x-ecmascript",
        "application/x-javascript",
        "text/ecmascript",
        "text/javascript",
        "text/javascript1.0",
        "text/javascript1.1",
        "text/javascript1.2",
        "text/javascript1.3",
        "text/javascript1.4",
        "text/javascript1.5",
        "text/jscript",
        "text/livescript",
        "text/x-ecmascript",
        "text/x-javascript"};
    return std::find(kTypes.begin(), kTypes.end(), essence) != kTypes.end();
}

std::string collapsedWhitespace(std::string_view text)
{
    std::string out;
    bool pendingSpace = false;
    for (const char c : text) {
        if (isSpace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out += ' ';
            pendingSpace = false;
        }
        out += c;
    }
    return out;
}

struct OpenElement {
    std::string tag;
    std::optional<std::size_t> element; // index in PageDocument::elements when it has an id
    std::string text;
    bool hasChildElement = false;
};

class Tokeniser {
public:
    explicit Tokeniser(std::string_view html)
        : html_(html.substr(0, std::min(html.size(), kMaxPageBytes)))
    {
    }

    PageDocument run()
    {
        while (pos_ < html_.size()) {
            const std::size_t lt = html_.find('<', pos_);
            if (lt == std::string_view::npos) {
                addText(decodeReferences(html_.substr(pos_), false));
                pos_ = html_.size();
                break;
            }
            if (lt > pos_) {
                addText(decodeReferences(html_.substr(pos_, lt - pos_), false));
            }
            pos_ = lt;
            readMarkup();
        }
        while (!open_.empty()) {
            closeTop();
        }
        return std::move(document_);
    }

private:
    // At a "<": a tag, a comment, a declaration or a plain "<".
    void readMarkup()
    {
        const std::size_t next = pos_ + 1;
        if (html_.substr(pos_).starts_with("<!--")) {
            skipComment(pos_ + 4);
        } else if (next < html_.size() && (html_[next] == '!' || html_[next] == '?')) {
            skipTo('>', next + 1); // <!doctype ...>, <![CDATA[...]]> and <?...> end at the first ">"
        } else if (next < html_.size() && html_[next] == '/') {
            if (next + 1 < html_.size() && isAlpha(html_[next + 1])) {
                pos_ = next + 1;
                const std::string name = readTagName();
                (void)readAttributes();
                closeElement(name);
            } else if (next + 1 < html_.size() && html_[next + 1] == '>') {
                pos_ = next + 2; // "</>" is dropped
            } else {
                skipTo('>', next + 1); // "</ ...>" is a comment
            }
        } else if (next < html_.size() && isAlpha(html_[next])) {
            pos_ = next;
            const std::string name = readTagName();
            auto attributes = readAttributes();
            openElement(name, std::move(attributes));
        } else {
            addText("<");
            pos_ = next;
        }
    }

    // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" are empty comments; an unclosed one runs to the end.
    void skipComment(std::size_t from)
    {
        if (html_.substr(from).starts_with(">")) {
            pos_ = from + 1;
            return;
        }
        if (html_.substr(from).starts_with("->")) {
            pos_ = from + 2;
            return;
        }
        std::size_t at = from;
        while (true) {
            const std::size_t dashes = html_.find("--", at);
            if (dashes == std::string_view::npos) {
                pos_ = html_.size();
                return;
            }
            std::size_t after = dashes + 2;
            while (after < html_.size() && html_[after] == '-') {
                ++after; // "--->" ends it too
            }
            if (after < html_.size() && html_[after] == '>') {
                pos_ = after + 1;
                return;
            }
            if (html_.substr(after).starts_with("!>")) {
                pos_ = after + 2;
                return;
            }
            at = after;
        }
    }

    void skipTo(char c, std::size_t from)
    {
        const std::size_t found = html_.find(c, from);
        pos_ = found == std::string_view::npos ? html_.size() : found + 1;
    }

    std::string readTagName()
    {
        const std::size_t start = pos_;
        while (pos_ < html_.size() && !isSpace(html_[pos_]) && html_[pos_] != '/' && html_[pos_] != '>') {
            ++pos_;
        }
        return lowered(html_.substr(start, pos_ - start));
    }

    // The attributes after a tag name, up to and past the tag's ">". A repeated name keeps its first value.
    std::map<std::string, std::string> readAttributes()
    {
        std::map<std::string, std::string> attributes;
        while (pos_ < html_.size()) {
            const char c = html_[pos_];
            if (isSpace(c) || c == '/') {
                ++pos_;
                continue;
            }
            if (c == '>') {
                ++pos_;
                return attributes;
            }
            // A name runs to a space, "/", ">" or "="; a leading "=" belongs to it.
            const std::size_t nameStart = pos_;
            ++pos_;
            while (pos_ < html_.size() && !isSpace(html_[pos_]) && html_[pos_] != '/' && html_[pos_] != '>' &&
                   html_[pos_] != '=') {
                ++pos_;
            }
            std::string name = lowered(html_.substr(nameStart, pos_ - nameStart));
            std::size_t at = pos_;
            while (at < html_.size() && isSpace(html_[at])) {
                ++at;
            }
            std::string value;
            if (at < html_.size() && html_[at] == '=') {
                ++at;
                while (at < html_.size() && isSpace(html_[at])) {
                    ++at;
                }
                if (at < html_.size() && (html_[at] == '"' || html_[at] == '\'')) {
                    const char quote = html_[at];
                    const std::size_t close = html_.find(quote, at + 1);
                    const std::size_t end = close == std::string_view::npos ? html_.size() : close;
                    value = decodeReferences(html_.substr(at + 1, end - at - 1), true);
                    pos_ = close == std::string_view::npos ? html_.size() : close + 1;
                } else {
                    const std::size_t start = at;
                    while (at < html_.size() && !isSpace(html_[at]) && html_[at] != '>') {
                        ++at;
                    }
                    value = decodeReferences(html_.substr(start, at - start), true);
                    pos_ = at;
                }
            }
            attributes.emplace(std::move(name), std::move(value));
        }
        return attributes;
    }

    bool insideTemplate() const { return templateDepth_ > 0; }

    void openElement(const std::string& tag, std::map<std::string, std::string> attributes)
    {
        if (!open_.empty()) {
            open_.back().hasChildElement = true;
        }
        // A <template>'s content is not part of the page: its ids are not looked up and its scripts never run.
        std::optional<std::size_t> index;
        if (!insideTemplate() && attributes.contains("id")) {
            index = document_.elements.size();
            document_.elements.push_back(PageElement{.tag = tag, .attributes = attributes, .text = {}});
        }
        if (tag == "iframe" && !insideTemplate()) {
            if (const auto src = attributes.find("src"); src != attributes.end()) {
                document_.frameSources.push_back(src->second);
            }
        }

        const TextKind kind = textKindOf(tag);
        if (kind != TextKind::Normal) {
            std::string text = readText(tag, kind);
            if (index) {
                document_.elements[*index].text =
                    kind == TextKind::Raw || kind == TextKind::Script ? text : decodeReferences(text, false);
            }
            if (tag == "title" && !titleSeen_ && !insideTemplate()) {
                titleSeen_ = true;
                document_.title = collapsedWhitespace(decodeReferences(text, false));
            } else if (kind == TextKind::Script && !insideTemplate() && isJavaScriptType(attributes)) {
                PageScript script;
                if (const auto src = attributes.find("src"); src != attributes.end()) {
                    script.src = src->second;
                } else {
                    script.source = std::move(text);
                }
                document_.scripts.push_back(std::move(script));
            }
            return;
        }
        if (isVoid(tag)) {
            return;
        }
        if (tag == "template") {
            ++templateDepth_;
        }
        ++openCounts_[tag];
        if (open_.size() < kMaxOpenElements) {
            open_.push_back(OpenElement{.tag = tag, .element = index, .text = {}, .hasChildElement = false});
        } else {
            // Too deep to follow: close it at once, it keeps no text.
            closeUntracked(tag);
        }
    }

    // The text of a raw-text element from pos_ to its end tag, leaving pos_ after that end tag.
    std::string readText(std::string_view tag, TextKind kind)
    {
        const std::size_t start = pos_;
        std::size_t end = html_.size();
        if (kind == TextKind::Script) {
            end = findScriptEnd(start);
        } else if (kind != TextKind::Rest) {
            end = findEndTag(tag, start);
        }
        std::string text(html_.substr(start, end - start));
        pos_ = end;
        if (end < html_.size()) {
            pos_ = end + 2 + tag.size();
            (void)readAttributes(); // the end tag's own remainder, quotes and all
        }
        return text;
    }

    // Whether "</tag" at `at` is followed by what ends a tag name.
    bool isEndTagAt(std::string_view tag, std::size_t at) const
    {
        if (!startsWithNoCase(html_, at, "</") || !startsWithNoCase(html_, at + 2, tag)) {
            return false;
        }
        const std::size_t after = at + 2 + tag.size();
        return after < html_.size() && (isSpace(html_[after]) || html_[after] == '/' || html_[after] == '>');
    }

    std::size_t findEndTag(std::string_view tag, std::size_t from) const
    {
        std::size_t at = from;
        while ((at = html_.find("</", at)) != std::string_view::npos) {
            if (isEndTagAt(tag, at)) {
                return at;
            }
            at += 2;
        }
        return html_.size();
    }

    bool isScriptStartAt(std::size_t at) const
    {
        if (!startsWithNoCase(html_, at, "<script")) {
            return false;
        }
        const std::size_t after = at + 7;
        return after < html_.size() && (isSpace(html_[after]) || html_[after] == '/' || html_[after] == '>');
    }

    // Script data: "</script" ends it, except inside "<!-- <script> ... -->", where the first "</script" only
    // leaves the inner script and the text goes on (HTML's escaped and double-escaped states).
    std::size_t findScriptEnd(std::size_t from) const
    {
        enum class State {
            Data,
            Escaped,
            DoubleEscaped
        };
        State state = State::Data;
        std::size_t dashes = 0;
        std::size_t at = from;
        while (at < html_.size()) {
            const char c = html_[at];
            if (c == '-') {
                ++dashes;
                ++at;
                continue;
            }
            const std::size_t run = dashes;
            dashes = 0;
            switch (state) {
            case State::Data:
                if (c == '<' && isEndTagAt("script", at)) {
                    return at;
                }
                if (c == '<' && html_.substr(at).starts_with("<!--")) {
                    state = State::Escaped;
                    dashes = 2; // "<!-->" leaves at once
                    at += 4;
                    continue;
                }
                break;
            case State::Escaped:
                if (c == '>' && run >= 2) {
                    state = State::Data;
                } else if (c == '<' && isEndTagAt("script", at)) {
                    return at;
                } else if (c == '<' && isScriptStartAt(at)) {
                    state = State::DoubleEscaped;
                    at += 7;
                    continue;
                }
                break;
            case State::DoubleEscaped:
                if (c == '>' && run >= 2) {
                    state = State::Data;
                } else if (c == '<' && isEndTagAt("script", at)) {
                    state = State::Escaped;
                    at += 8;
                    continue;
                }
                break;
            }
            ++at;
        }
        return html_.size();
    }

    void addText(std::string_view text)
    {
        if (!open_.empty() && open_.back().element) {
            open_.back().text += text;
        }
    }

    void closeTop()
    {
        OpenElement& top = open_.back();
        if (top.element && !top.hasChildElement) {
            document_.elements[*top.element].text = std::move(top.text);
        }
        closeUntracked(top.tag);
        open_.pop_back();
    }

    void closeUntracked(const std::string& tag)
    {
        if (const auto found = openCounts_.find(tag); found != openCounts_.end() && --found->second == 0) {
            openCounts_.erase(found);
        }
        if (tag == "template") {
            --templateDepth_;
        }
    }

    // An end tag closes the nearest open element of its name and everything opened inside it; a stray one is
    // ignored.
    void closeElement(const std::string& tag)
    {
        if (!openCounts_.contains(tag)) {
            return;
        }
        while (!open_.empty()) {
            const bool match = open_.back().tag == tag;
            closeTop();
            if (match) {
                return;
            }
        }
    }

    std::string_view html_;
    std::size_t pos_ = 0;
    PageDocument document_;
    std::vector<OpenElement> open_;
    std::unordered_map<std::string, std::size_t> openCounts_; // open elements by tag, to skip stray end tags fast
    std::size_t templateDepth_ = 0;
    bool titleSeen_ = false;
};

} // namespace

PageDocument parsePageDocument(std::string_view html)
{
    return Tokeniser(html).run();
}

} // namespace cvii::platform
