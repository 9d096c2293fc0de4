// What the headless web view takes from a page's HTML: its title, the elements that scripts look up, the scripts
// in document order and the inner frames' addresses. Not a browser's parser: enough of HTML's tokenising rules
// to find tags, attributes and the raw text of <script>, <style>, <title> and <textarea> correctly.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::platform {

struct PageElement {
    std::string tag; // lower case
    std::map<std::string, std::string> attributes; // names lower case, values with character references decoded
    std::string text; // the element's own text content, references decoded, when it holds no child elements
};

struct PageScript {
    std::string source; // an inline script's text, exactly as written
    std::optional<std::string> src; // the "src" attribute of an external script (its text is then ignored)
};

struct PageDocument {
    std::string title;
    std::vector<PageElement> elements; // every element with an "id" attribute, in document order
    std::vector<PageScript> scripts; // <script> elements without a "type" or with a JavaScript type, in order
    std::vector<std::string> frameSources; // the "src" of each <iframe>, in order, as written
};

// The largest page parsed; the rest of a longer page is ignored.
inline constexpr std::size_t kMaxPageBytes = 8 * 1024 * 1024;

// Never fails: broken markup gives what could be read.
PageDocument parsePageDocument(std::string_view html);

} // namespace cvii::platform
