// Writes ZIP archives field by field for the archive-rule tests, so that each case can set exactly the field it is
// about (a count, a flag, a file type, a local name) and leave every other field well formed. Entry data is stored
// as given; sizes may be declared apart from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cvii::test {

struct RawZipEntry {
    std::string name{};
    std::string data{};
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t externalAttributes = 0100644u << 16;
    std::optional<std::uint32_t> uncompressedSize{}; // the data's size when unset
    std::uint16_t startDisk = 0;
    std::optional<std::string> localName{}; // the central name when unset
    std::optional<std::uint16_t> localFlags{};
    std::optional<std::uint16_t> localMethod{};
};

struct RawZip {
    std::vector<RawZipEntry> entries{};
    std::string comment{};
    std::string trailing{}; // bytes after the comment
    std::string betweenDirectoryAndEnd{}; // bytes counted in the directory size after the last entry
    std::uint16_t disk = 0;
    std::uint16_t directoryDisk = 0;
    std::optional<std::uint16_t> totalEntries{};
    std::optional<std::uint16_t> diskEntries{};
};

std::string writeRawZip(const RawZip& zip);

// Entries for a well-formed package: the root folder, its Contents folder and its Info.plist.
std::vector<RawZipEntry> packageEntries(const std::string& root);

} // namespace cvii::test
