/*
 * Keeps one domain's settings as a JSON object in a file and holds no copy in memory between
 * calls. Reads go through values(), which loads the whole object; set() and remove() load it the
 * same way, change one entry and hand the result to store(). Binary data travels the same path as
 * base64 text, since a JSON string must be valid UTF-8. store() is the one place that writes, and
 * it settles text and size before it touches the disk.
 */
#include "platform/system/UserDefaults.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "corvane";

bool isPlainFileName(std::string_view name)
{
    // The name becomes one path component: a slash or ".." would lead out of the folder, and a NUL
    // would cut the path short in a system call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
        name.find('\0') == std::string_view::npos;
}

fs::path configFolder()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the application runs.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
        // An empty variable has its terminator at value[0], so it falls through to the home folder
        // just as a relative path does.
        return value;
    }
    const fs::path home = homeFolder();
    // With an empty home, the join would give the relative path ".config", which depends on the
    // working directory; the empty path tells the caller to fail instead.
    return home.empty() ? fs::path() : home / ".config";
}

// Makes `folder` and any missing parents with mode 0700 (as the configuration folders are meant to be private).
Status makePrivateFolders(const fs::path& folder)
{
    fs::path partial;
    // For "/a/b" the loop tries "/", "/a" and "/a/b" in turn; folders already there answer EEXIST
    // and keep the mode they have.
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            continue;
        }
        // Saved first, because the stat() below may overwrite errno.
        const int error = errno;
        struct stat info = {};
        // stat() follows symbolic links, so a link to a folder counts as a folder.
        if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        return posixError(error == EEXIST ? ENOTDIR : error, "cannot make " + partial.string());
    }
    return {};
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(std::string_view bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // The cast keeps bytes from 0x80 up from being sign-extended over the bits already
            // gathered. Places past the end are filled with zero bits.
            group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // A group of n bytes gives n + 1 letters and then padding. The single byte "M" (0x4D)
            // makes the group 0x4D0000, whose first two sextets are 19 and 16, so the text is
            // "TQ==".
            text += k <= count ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

// Standard base64 with padding, nothing else: a length that is not a multiple of four, a character outside the
// alphabet, or padding anywhere but at the end gives nothing.
std::optional<std::string> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        std::size_t padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::uint32_t sextet = 0;
            if (c == '=') {
                // Padding may stand only in the third or fourth place of the last group, as a
                // group needs two letters to carry one byte.
                if (!last || k < 2) {
                    return std::nullopt;
                }
                ++padding;
            } else {
                const auto found = kBase64Alphabet.find(c);
                // The padding test refuses a letter after "=", as in "TQ=A".
                if (found == std::string_view::npos || padding > 0) {
                    return std::nullopt;
                }
                sextet = static_cast<std::uint32_t>(found);
            }
            group = (group << 6) | sextet;
        }
        // Each "=" takes one byte off the group: "TQ==" has two, so only the top byte, 0x4D, comes
        // out.
        for (std::size_t k = 0; k < 3 - padding; ++k) {
            bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        }
    }
    return bytes;
}

} // namespace

Result<fs::path> UserDefaults::fileForDomain(std::string_view domain)
{
    if (!isPlainFileName(domain)) {
        return posixError(EINVAL, "not a defaults domain: " + std::string(domain));
    }
    const fs::path config = configFolder();
    if (config.empty()) {
        return posixError(ENOENT, "no home folder");
    }
    return config / kFolderName / (std::string(domain) + ".json");
}

Result<UserDefaults> UserDefaults::forDomain(std::string_view domain)
{
    auto file = fileForDomain(domain);
    if (!file) {
        return std::move(file).error();
    }
    return UserDefaults(std::move(*file));
}

UserDefaults::UserDefaults(fs::path file)
    : file_(std::move(file))
{
}

Json UserDefaults::values() const
{
    return readJsonObjectFile(file_, kMaxFileBytes, Links::Follow);
}

std::optional<Json> UserDefaults::value(std::string_view key) const
{
    const Json all = values();
    const auto it = all.find(key);
    if (it == all.end()) {
        return std::nullopt;
    }
    return *it;
}

Status UserDefaults::set(std::string_view key, Json value)
{
    Json all = values();
    all[std::string(key)] = std::move(value);
    return store(all);
}

std::optional<std::string> UserDefaults::data(std::string_view key) const
{
    const auto stored = value(key);
    if (!stored || !stored->is_string()) {
        return std::nullopt;
    }
    // The reference avoids a copy and stays valid because `stored` lives until the call returns.
    return decodeBase64(stored->get_ref<const std::string&>());
}

Status UserDefaults::setData(std::string_view key, std::string_view bytes)
{
    return set(key, Json(encodeBase64(bytes)));
}

Status UserDefaults::remove(std::string_view key)
{
    Json all = values();
    const auto it = all.find(key);
    if (it == all.end()) {
        // Returning before store() means that removing an absent key creates no file or folder.
        return {};
    }
    all.erase(it);
    return store(all);
}

Status UserDefaults::store(const Json& values) const
{
    auto text = writeJson(values, JsonWriteOptions{.trailingNewline = true, .indent = 2});
    if (!text) {
        return std::move(text).error();
    }
    // The limit is the one values() reads with, so a file written here can be read back.
    if (text->size() > kMaxFileBytes) {
        return posixError(EFBIG, "defaults too large for " + file_.string());
    }
    if (Status made = makePrivateFolders(file_.parent_path()); !made) {
        return made;
    }
    return writeFileAtomically(file_, *text, 0600);
}

} // namespace cvii::platform
