// The seal's manifest (Contents/_CodeSignature/CodeResources): its model, its strict reader and its one writer.
// The byte format is described with the signature tool (platform/tools/codesign/Codesign.h). The reader takes
// untrusted bytes: it answers an error for anything but a well-formed format-2 manifest whose paths are relative
// paths without empty, "." or ".." pieces, whose digests are 64 lower-case hex digits, whose modes are at most
// 07777 and whose team identifier, when present, is ten upper-case letters or digits.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::codesign {

// A sealing or checking failure: domain "codesign", code 1.
inline Error failure(std::string message)
{
    return Error{"codesign", 1, std::move(message)};
}

struct FileRecord {
    std::string sha256;
    std::uint32_t mode = 0;
    friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

struct FolderRecord {
    std::uint32_t mode = 0;
    friend bool operator==(const FolderRecord&, const FolderRecord&) = default;
};

struct NestedRecord {
    std::string manifest;
    std::string signature;
    friend bool operator==(const NestedRecord&, const NestedRecord&) = default;
};

// What is on disk below a bundle, or what its manifest says was.
struct Inventory {
    std::map<std::string, FileRecord> files;
    std::map<std::string, FolderRecord> folders;
    std::map<std::string, std::string> links;
    std::map<std::string, NestedRecord> bundles;
    friend bool operator==(const Inventory&, const Inventory&) = default;
};

struct Manifest {
    std::string identifier;
    std::optional<std::string> team;
    std::string executable;
    Inventory inventory;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Errors, domain "codesign": the bytes are not such a manifest (one of format 1, which sealed no folders, is refused
// as older).
Result<Manifest> parseManifest(std::string_view bytes);
// The manifest's bytes: compact JSON, keys sorted, one trailing line feed. Errors, domain "codesign": a path or
// text that is not valid UTF-8.
Result<std::string> writeManifest(const Manifest& manifest);

bool isTeamIdentifier(std::string_view text);
// No control character (below U+0020, or U+007F): what the display prints must stay on its one line.
bool isPrintableText(std::string_view text);
// "Contents/MacOS/<name>" with one printable piece as the name.
bool isMainExecutablePath(std::string_view path);

} // namespace cvii::codesign
