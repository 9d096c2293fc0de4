/*
 * Converts a seal's manifest between its JSON bytes and the Manifest model. The reader settles the
 * format number first, then the identifier, executable and team, and only then walks the four
 * tables, so a caller gets either a complete model or an error. The writer does not repeat the
 * reader's checks: it relies on being handed a valid model and emits what the reader expects to
 * find. Some of the text predicates also serve the sealing code, which applies them to names on
 * disk and to sealing requests.
 */
#include "platform/tools/codesign/Manifest.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/Json.h"

namespace cvii::codesign {

namespace {

// Format 2 seals folders too.
constexpr int kManifestFormat = 2;

bool isHexDigest(const std::string& text, std::size_t length)
{
    // Upper-case hex is refused, so each digest has one spelling and can be compared as plain
    // text.
    return text.size() == length &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isManifestPath(const std::string& path)
{
    // The empty test must come first, because front() and back() need at least one character.
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        return false;
    }
    std::size_t start = 0;
    // The bound is <= so that the piece after the last slash is visited too. For "a/b" the pieces
    // start at 0 and 2; then start becomes 4, past the size of 3, and the loop ends.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view piece = std::string_view(path).substr(start, slash - start);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        start = slash + 1;
    }
    return isPrintableText(path);
}

// The "mode" of a record: permission bits, 0 to 07777.
std::optional<std::uint32_t> modeOf(const Json& record)
{
    // value_or, not a test and a dereference: GCC at -O2 takes the latter for a read of an uninitialized value.
    const std::int64_t mode = record.is_object() ? getInt64(record, "mode").value_or(-1) : -1;
    // A missing or non-integer mode arrives as -1 and fails here. JSON numbers are decimal, so
    // permissions 0644 stand in the manifest as 420.
    if (mode < 0 || mode > 07777) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(mode);
}

} // namespace

bool isPrintableText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast keeps UTF-8 names printable. Empty text passes, so callers that need content test
        // for it themselves.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isMainExecutablePath(std::string_view path)
{
    constexpr std::string_view kFolder = "Contents/MacOS/";
    if (!path.starts_with(kFolder)) {
        return false;
    }
    const std::string_view name = path.substr(kFolder.size());
    // Exactly one piece may follow the folder: "Contents/MacOS/Tool" passes, "Contents/MacOS/a/b"
    // does not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
        isPrintableText(name);
}

bool isTeamIdentifier(std::string_view text)
{
    return text.size() == 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// A relative path as the manifest must hold it: the same rules an archive entry path meets.
Result<Manifest> parseManifest(std::string_view bytes)
{
    const Error bad = failure("the seal's manifest does not parse");
    Result<Json> parsed = parseJsonObject(bytes);
    if (!parsed) {
        return bad;
    }
    const auto format = getInt64(*parsed, "format");
    if (format == 1) {
        // Format 1 sealed no folders: an empty folder added later would pass.
        return failure("the seal is of an older format that does not cover folders; seal the bundle again");
    }
    // An absent format compares unequal to every number, so it ends here as well.
    if (format != kManifestFormat) {
        return bad;
    }
    Manifest manifest;
    const auto identifier = getString(*parsed, "identifier");
    const auto executable = getString(*parsed, "executable");
    const Json* files = getObject(*parsed, "files");
    const Json* folders = getObject(*parsed, "folders");
    const Json* links = getObject(*parsed, "links");
    const Json* bundles = getObject(*parsed, "bundles");
    // The identifier and the executable are printed one per line by the display: neither may hold a line break.
    if (!identifier || identifier->empty() || !isPrintableText(*identifier) || !executable ||
        !isMainExecutablePath(*executable) || files == nullptr || folders == nullptr || links == nullptr ||
        bundles == nullptr) {
        return bad;
    }
    manifest.identifier = *identifier;
    manifest.executable = *executable;
    // Absence is legal and leaves the team unset, as an ad-hoc seal requires; a team that is
    // present but malformed is an error, not an absence.
    if (parsed->contains("teamIdentifier")) {
        const auto team = getString(*parsed, "teamIdentifier");
        if (!team || !isTeamIdentifier(*team)) {
            return bad;
        }
        manifest.team = *team;
    }
    for (const auto& [path, record] : files->items()) {
        // The manifest may hold any JSON value here, so the record's type is settled before a
        // member is looked up.
        const auto sha = record.is_object() ? getString(record, "sha256") : std::nullopt;
        const std::optional<std::uint32_t> mode = modeOf(record);
        if (!isManifestPath(path) || !sha || !isHexDigest(*sha, 64) || !mode) {
            return bad;
        }
        manifest.inventory.files[path] = FileRecord{*sha, *mode};
    }
    for (const auto& [path, record] : folders->items()) {
        const std::optional<std::uint32_t> mode = modeOf(record);
        if (!isManifestPath(path) || !mode) {
            return bad;
        }
        manifest.inventory.folders[path] = FolderRecord{*mode};
    }
    for (const auto& [path, target] : links->items()) {
        // Only the target's type is checked. Verification later compares it with the link found on
        // disk, which the scan has already required to stay inside the bundle.
        if (!isManifestPath(path) || !target.is_string()) {
            return bad;
        }
        manifest.inventory.links[path] = target.get<std::string>();
    }
    for (const auto& [path, record] : bundles->items()) {
        // These are digests of the nested bundle's own two seal files; the files inside it do not
        // appear in this manifest.
        const auto digest = record.is_object() ? getString(record, "manifest") : std::nullopt;
        const auto signature = record.is_object() ? getString(record, "signature") : std::nullopt;
        if (!isManifestPath(path) || !digest || !isHexDigest(*digest, 64) || !signature ||
            !isHexDigest(*signature, 64)) {
            return bad;
        }
        manifest.inventory.bundles[path] = NestedRecord{*digest, *signature};
    }
    return manifest;
}

Result<std::string> writeManifest(const Manifest& manifest)
{
    Json json = Json::object();
    json["format"] = kManifestFormat;
    json["identifier"] = manifest.identifier;
    json["executable"] = manifest.executable;
    // The key is left out when there is no team, since the reader refuses an empty one.
    if (manifest.team) {
        json["teamIdentifier"] = *manifest.team;
    }
    // Each table is created before it is filled, so that an empty one is still written; the reader
    // refuses a manifest that lacks a table.
    json["files"] = Json::object();
    for (const auto& [path, record] : manifest.inventory.files) {
        json["files"][path] = Json{{"sha256", record.sha256}, {"mode", record.mode}};
    }
    json["folders"] = Json::object();
    for (const auto& [path, record] : manifest.inventory.folders) {
        json["folders"][path] = Json{{"mode", record.mode}};
    }
    json["links"] = Json::object();
    for (const auto& [path, target] : manifest.inventory.links) {
        json["links"][path] = target;
    }
    json["bundles"] = Json::object();
    for (const auto& [path, record] : manifest.inventory.bundles) {
        json["bundles"][path] = Json{{"manifest", record.manifest}, {"signature", record.signature}};
    }
    // The line feed belongs to the bytes that get signed, so it cannot be added or dropped
    // afterwards.
    Result<std::string> bytes = writeJson(json, {.trailingNewline = true});
    if (!bytes) {
        return failure("a path or text in the bundle is not valid UTF-8");
    }
    return bytes;
}

} // namespace cvii::codesign
