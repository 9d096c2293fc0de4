/*
 * Finds the file name of a bundle's executable. bundleExecutableName asks executableFromPlist for
 * the name in Info.plist, falls back to the bundle's folder name when that gives nothing, and puts
 * either result through the same final checks.
 */
#include "platform/tools/support/BundleExecutable.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/Files.h"

namespace cvii::tools {

namespace {

constexpr std::size_t kMaxInfoPlist = 1 << 20;

Error bundleError(std::string message)
{
    return Error{"Bundle", 1, std::move(message)};
}

// The text of the first <string> element after the CFBundleExecutable key, with XML's five named entities decoded.
std::string executableFromPlist(std::string_view text)
{
    // Matched as plain text, not parsed as XML: only this exact spelling is found, and only
    // whitespace may stand between the key and its <string>. Anything else gives an empty name,
    // which leads to the fallback.
    const std::string_view key = "<key>CFBundleExecutable</key>";
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    std::size_t cursor = at + key.size();
    while (cursor < text.size() &&
           (text[cursor] == ' ' || text[cursor] == '\t' || text[cursor] == '\n' || text[cursor] == '\r')) {
        ++cursor;
    }
    const std::string_view open = "<string>";
    if (text.substr(cursor, open.size()) != open) {
        return {};
    }
    cursor += open.size();
    const std::size_t close = text.find("</string>", cursor);
    if (close == std::string_view::npos) {
        return {};
    }
    const std::string_view raw = text.substr(cursor, close - cursor);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool decoded = false;
        for (const auto& [entity, character] : kEntities) {
            if (raw.substr(i, entity.size()) == entity) {
                out.push_back(character);
                // The loop's own ++i adds the last step. Decoded text is not scanned again, so
                // "&amp;lt;" becomes "&lt;" and not "<".
                i += entity.size() - 1;
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            out.push_back('&');
        }
    }
    return out;
}

} // namespace

Result<std::string> bundleExecutableName(const std::filesystem::path& bundle)
{
    std::string name;
    Result<std::string> plist = readRegularFile(bundle / "Contents/Info.plist", kMaxInfoPlist, Links::Refuse);
    if (plist) {
        // Only a missing file allows the fallback; any other read failure is an error.
        name = executableFromPlist(*plist);
    } else if (plist.error().code != ENOENT) {
        return bundleError("The bundle's Info.plist cannot be read: " + plist.error().message);
    }
    if (name.empty()) {
        name = bundle.filename().string();
        // A path with a trailing slash has an empty filename: "Foo.app/" takes "Foo.app" from its
        // parent path.
        if (name.empty()) {
            name = bundle.parent_path().filename().string();
        }
        const std::size_t dot = name.rfind('.');
        // Cuts only the last extension, so "a.b.app" gives "a.b"; a name whose only dot comes
        // first, such as ".app", stays whole.
        if (dot != std::string::npos && dot > 0) {
            name.resize(dot);
        }
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        std::any_of(name.begin(), name.end(), [](char c) {
            // Without the cast, UTF-8 bytes from 0x80 up could be negative and be taken for
            // control characters.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        })) {
        return bundleError("The bundle names no usable executable.");
    }
    return name;
}

} // namespace cvii::tools
