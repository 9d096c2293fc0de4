// fuzz_url: parseUrl and resolveUrl on addresses taken from pages. The input is an address, or a base address and
// a reference separated by the first line feed. Besides "never crashes", for every input:
//   - a parsed address has a lower-case scheme that starts its text, a port within 0-65535 and no space or
//     control character in its text;
//   - the text of a parsed or resolved address parses again to the very same address.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "FuzzTarget.h"
#include "platform/http/Url.h"

namespace {

using cvii::platform::Url;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkAddress(const std::optional<Url>& url)
{
    if (!url) {
        return;
    }
    check(!url->scheme.empty());
    for (const char c : url->scheme) {
        check(!(c >= 'A' && c <= 'Z'));
    }
    check(std::string_view(url->text).starts_with(url->scheme + ":"));
    check(!url->port || (*url->port >= 0 && *url->port <= 65535));
    for (const char c : url->text) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte > 0x20 && byte != 0x7f);
    }
    check(cvii::platform::parseUrl(url->text) == url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos) {
        checkAddress(cvii::platform::parseUrl(input));
        return 0;
    }
    const auto base = cvii::platform::parseUrl(input.substr(0, newline));
    checkAddress(base);
    if (base) {
        checkAddress(cvii::platform::resolveUrl(*base, input.substr(newline + 1)));
    }
    return 0;
}
