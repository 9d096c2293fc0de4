// Addresses as the web layer looks at them: scheme, host, explicit port, path and query, and relative references
// resolved against a page's address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cvii::platform {

struct Url {
    std::string text; // the address as a whole, normalised
    std::string scheme; // lower case ("http", "mailto", "about", "file")
    std::string host; // empty when the address has none ("about:blank", "mailto:a@b", "file:///x")
    std::optional<int> port; // only when written in the address: "http://127.0.0.1/" has none
    std::string path; // "/" for "http://h"; the opaque part for "mailto:a@b" and "about:blank"
    std::string query; // without the "?"

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute address of any scheme. Nullopt when `text` has no scheme or is not a valid address (a space
// or a control character in it, a bad port, a host with a character no host may hold).
std::optional<Url> parseUrl(std::string_view text);

// Resolves `reference` (absolute, or relative like "/help", "page.html", "?kind=tv_shows", "//host/x") against
// `base`. Nullopt when the result is not a valid address.
std::optional<Url> resolveUrl(const Url& base, std::string_view reference);

} // namespace cvii::platform
