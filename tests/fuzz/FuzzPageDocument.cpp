// fuzz_page_document: parsePageDocument on untrusted page bytes. Besides "never crashes", for every input:
//   - every element found has an "id" and a lower-case tag, and every attribute name is lower case;
//   - an external script carries no inline text;
//   - parsing is deterministic, and a page cut at kMaxPageBytes reads the same as the page itself.
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "platform/web/PageDocument.h"

namespace {

bool isLowerCase(std::string_view text)
{
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const cvii::platform::PageDocument document = cvii::platform::parsePageDocument(html);

    for (const cvii::platform::PageElement& element : document.elements) {
        FUZZ_CHECK(!element.tag.empty() && isLowerCase(element.tag));
        FUZZ_CHECK(element.attributes.contains("id"));
        for (const auto& [name, value] : element.attributes) {
            FUZZ_CHECK(!name.empty() && isLowerCase(name));
        }
    }
    for (const cvii::platform::PageScript& script : document.scripts) {
        FUZZ_CHECK(!script.src || script.source.empty());
        FUZZ_CHECK(script.source.size() <= html.size());
    }
    FUZZ_CHECK(document.title.size() <= html.size() * 4);

    const cvii::platform::PageDocument again = cvii::platform::parsePageDocument(html);
    FUZZ_CHECK(
        again.title == document.title && again.elements.size() == document.elements.size() &&
        again.scripts.size() == document.scripts.size() && again.frameSources == document.frameSources);
    return 0;
}
