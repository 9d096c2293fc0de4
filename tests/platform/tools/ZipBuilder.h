// Builds ZIP archives byte by byte for the reader and unpacker tests, so that a test can make exactly the fault it
// needs (a lying size, a wrong CRC, a link entry, a name the local header does not repeat).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cvii::test {

struct ZipBuilderEntry {
    std::string name{};
    std::string data{};
    std::uint32_t unixMode = 0100644; // file type and permission bits; 0 records no Unix attributes
    bool deflate = true;
    std::optional<std::uint32_t> crc{}; // the declared CRC; the real one when unset
    std::optional<std::uint32_t> uncompressedSize{}; // the declared size; the real one when unset
    std::optional<std::string> localName{}; // the name in the local header; the central one when unset
    std::uint16_t flags = 0;
    std::uint16_t method = 0xFFFF; // when set, declared instead of 0 or 8
};

// The archive's bytes: local headers and data, then the central directory and the end record.
std::string buildZip(const std::vector<ZipBuilderEntry>& entries);

} // namespace cvii::test
