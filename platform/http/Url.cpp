#include "platform/http/Url.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace cvii::platform {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlStringFree {
    void operator()(char* text) const { curl_free(text); }
};

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowered(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
    return lowered;
}

// Spaces and control characters never belong in an address, whatever its scheme.
bool hasForbiddenByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// The scheme at the start of `text` ("http" of "http://h/"): a letter, then letters, digits, "+", "-" or ".",
// ended by ":". Nullopt when `text` does not start with one.
std::optional<std::string_view> schemePrefix(std::string_view text)
{
    if (text.empty() || !isAsciiAlpha(text.front())) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return text.substr(0, i);
        }
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Schemes whose addresses always have an authority ("http:/h" still names host "h"); the URL parser handles them
// whatever follows the colon. Any other scheme has one only when "//" follows the colon.
bool isHierarchicalScheme(std::string_view lowerScheme)
{
    return lowerScheme == "http" || lowerScheme == "https" || lowerScheme == "file" || lowerScheme == "ftp" ||
        lowerScheme == "ws" || lowerScheme == "wss";
}

std::optional<std::string> getPart(CURLU* handle, CURLUPart part)
{
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CurlStringFree> owned(raw);
    return std::string(raw);
}

// "mailto:a@b", "about:blank", "foo:/x": the scheme and an opaque remainder, no host.
std::optional<Url> parseWithoutAuthority(std::string_view scheme, std::string_view rest)
{
    Url url;
    url.scheme = asciiLowered(scheme);
    const auto fragmentAt = rest.find('#');
    const std::string_view beforeFragment = rest.substr(0, fragmentAt);
    const auto queryAt = beforeFragment.find('?');
    url.path = std::string(beforeFragment.substr(0, queryAt));
    if (queryAt != std::string_view::npos) {
        url.query = std::string(beforeFragment.substr(queryAt + 1));
    }
    url.text = url.scheme + ":" + std::string(rest);
    return url;
}

// Reads the parts of an address the URL parser accepted. Host names are compared without regard to case, so
// they are kept in lower case.
std::optional<Url> fromHandle(CURLU* handle)
{
    Url url;
    auto scheme = getPart(handle, CURLUPART_SCHEME);
    if (!scheme) {
        return std::nullopt;
    }
    url.scheme = asciiLowered(*scheme);
    if (auto host = getPart(handle, CURLUPART_HOST)) {
        url.host = asciiLowered(*host);
        if (url.host != *host && curl_url_set(handle, CURLUPART_HOST, url.host.c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
    }
    // Without CURLU_DEFAULT_PORT the parser gives a port only when the address names one.
    if (auto port = getPart(handle, CURLUPART_PORT)) {
        int value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc() || end != port->data() + port->size() || value < 0 || value > 65535) {
            return std::nullopt;
        }
        url.port = value;
    }
    url.path = getPart(handle, CURLUPART_PATH).value_or("/");
    url.query = getPart(handle, CURLUPART_QUERY).value_or("");
    auto text = getPart(handle, CURLUPART_URL);
    if (!text) {
        return std::nullopt;
    }
    url.text = std::move(*text);
    return url;
}

} // namespace

std::optional<Url> parseUrl(std::string_view text)
{
    if (hasForbiddenByte(text)) {
        return std::nullopt;
    }
    const auto scheme = schemePrefix(text);
    if (!scheme) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(scheme->size() + 1);
    if (!isHierarchicalScheme(asciiLowered(*scheme)) && !rest.starts_with("//")) {
        return parseWithoutAuthority(*scheme, rest);
    }
    const CurlUrl handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    const std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    return fromHandle(handle.get());
}

std::optional<Url> resolveUrl(const Url& base, std::string_view reference)
{
    if (hasForbiddenByte(reference)) {
        return std::nullopt;
    }
    if (schemePrefix(reference)) {
        return parseUrl(reference);
    }
    // An empty reference is the base itself and a fragment alone keeps everything else of the base, whatever its
    // scheme.
    if (reference.empty() || reference.front() == '#') {
        const std::string_view baseText = base.text;
        return parseUrl(std::string(baseText.substr(0, baseText.find('#'))) + std::string(reference));
    }
    // An address without an authority ("about:blank") has nothing a relative reference could be resolved against.
    const std::string_view afterScheme =
        std::string_view(base.text).substr(std::min(base.text.size(), base.scheme.size() + 1));
    if (!isHierarchicalScheme(base.scheme) && !afterScheme.starts_with("//")) {
        return std::nullopt;
    }
    const CurlUrl handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), kParseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::string owned(reference);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    auto resolved = getPart(handle.get(), CURLUPART_URL);
    if (!resolved) {
        return std::nullopt;
    }
    return parseUrl(*resolved);
}

} // namespace cvii::platform
