/*
 * Serialises a RawZip description into the bytes of an archive. Local headers with their data come
 * first, then the central directory, then the end record, and offsets noted in the first pass are
 * written into the directory in the second. Optional fields override what would otherwise be
 * derived from the entry, which lets a test make the two copies of a field disagree. Nothing is
 * checked for consistency.
 */
#include "tests/updater/UpdateZipWriter.h"

#include "tests/support/LittleEndian.h"

namespace cvii::test {

std::string writeRawZip(const RawZip& zip)
{
    std::string out;
    std::vector<std::uint32_t> offsets;
    for (const RawZipEntry& entry : zip.entries) {
        // For packageEntries("A") the offsets are 0, 32 and 73: a local header takes 30 bytes,
        // followed by names of 2 and 11 bytes.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        const std::string& localName = entry.localName.value_or(entry.name);
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, entry.localFlags.value_or(entry.flags));
        put16(out, entry.localMethod.value_or(entry.method));
        put32(out, 0); // time and date
        put32(out, 0); // CRC, never examined
        put32(out, static_cast<std::uint32_t>(entry.data.size()));
        // One override feeds both the local and the central header, so these two sizes agree even
        // when they misstate the data.
        put32(out, entry.uncompressedSize.value_or(static_cast<std::uint32_t>(entry.data.size())));
        put16(out, static_cast<std::uint32_t>(localName.size()));
        put16(out, 0);
        out += localName;
        out += entry.data;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < zip.entries.size(); ++i) {
        const RawZipEntry& entry = zip.entries[i];
        put32(out, 0x02014B50);
        put16(out, 0x031E); // made by: Unix
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0);
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(entry.data.size()));
        put32(out, entry.uncompressedSize.value_or(static_cast<std::uint32_t>(entry.data.size())));
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0); // extra
        put16(out, 0); // comment
        put16(out, entry.startDisk);
        put16(out, 0); // internal attributes
        put32(out, entry.externalAttributes);
        put32(out, offsets[i]);
        out += entry.name;
    }
    out += zip.betweenDirectoryAndEnd;
    // Measured after the extra bytes are added, so they count as part of the directory.
    const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryOffset);
    const auto count = static_cast<std::uint16_t>(zip.entries.size());
    put32(out, 0x06054B50);
    put16(out, zip.disk);
    put16(out, zip.directoryDisk);
    // Falls back to the total, which falls back to the real count, so overriding just the total
    // keeps both fields equal.
    put16(out, zip.diskEntries.value_or(zip.totalEntries.value_or(count)));
    put16(out, zip.totalEntries.value_or(count));
    put32(out, directorySize);
    put32(out, directoryOffset);
    // Covers the comment alone; the trailing bytes stay undeclared.
    put16(out, static_cast<std::uint32_t>(zip.comment.size()));
    out += zip.comment;
    out += zip.trailing;
    return out;
}

std::vector<RawZipEntry> packageEntries(const std::string& root)
{
    // The upper 16 bits hold the Unix mode, here a directory with permissions 755. The plist entry
    // keeps the default mode of a regular file.
    return {
        RawZipEntry{.name = root + "/", .externalAttributes = 040755u << 16},
        RawZipEntry{.name = root + "/Contents/", .externalAttributes = 040755u << 16},
        RawZipEntry{.name = root + "/Contents/Info.plist", .data = "<plist/>"},
    };
}

} // namespace cvii::test
