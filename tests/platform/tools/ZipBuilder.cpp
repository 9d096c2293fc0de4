/*
 * Turns a list of entries into a ZIP archive in memory. One pass over the entries grows two
 * buffers side by side, local headers with data in one and central records in the other, and
 * joining them and adding the end record gives the result. Overrides in an entry change only what
 * the headers declare, so the payload always comes from the entry's real data.
 */
#include "tests/platform/tools/ZipBuilder.h"

#include <stdexcept>

#include <zlib.h>

#include "tests/support/LittleEndian.h"

namespace cvii::test {

namespace {

std::string rawDeflate(const std::string& data)
{
    z_stream stream{};
    // Negative window bits make zlib write a bare deflate stream without its own header and
    // checksum, which is the form ZIP stores.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    // Drops the unused rest of the worst-case buffer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

std::string buildZip(const std::vector<ZipBuilderEntry>& entries)
{
    std::string body;
    std::string directory;
    for (const ZipBuilderEntry& entry : entries) {
        const std::string payload = entry.deflate ? rawDeflate(entry.data) : entry.data;
        // 0xFFFF means not set. Another value changes the label only: method 12 with `deflate` off
        // still carries stored bytes.
        const std::uint32_t method = entry.method != 0xFFFF ? entry.method : (entry.deflate ? 8 : 0);
        // ZIP takes the CRC over the uncompressed data, whatever the method.
        const auto realCrc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        const std::uint32_t crc = entry.crc.value_or(realCrc);
        const std::uint32_t size = entry.uncompressedSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
        const std::string localName = entry.localName.value_or(entry.name);
        // Taken before anything is appended, so it is the position of this entry's local header.
        const auto offset = static_cast<std::uint32_t>(body.size());

        put32(body, 0x04034B50);
        put16(body, 20);
        put16(body, entry.flags);
        put16(body, method);
        put32(body, 0); // time and date
        put32(body, crc);
        // The compressed size is always the true one; no override exists for it.
        put32(body, static_cast<std::uint32_t>(payload.size()));
        put32(body, size);
        put16(body, static_cast<std::uint32_t>(localName.size()));
        put16(body, 0);
        body += localName;
        body += payload;

        put32(directory, 0x02014B50);
        // The high byte names the host system, 3 for Unix, which says that the attributes below
        // hold a Unix mode.
        put16(directory, entry.unixMode != 0 ? (3 << 8) | 20 : 20);
        put16(directory, 20);
        put16(directory, entry.flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(payload.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The mode sits in the high 16 bits: 0100644 becomes 0x81A40000.
        put32(directory, entry.unixMode << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    std::string out = body + directory;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    // The directory follows the whole body, so its offset is the body's length.
    put32(out, static_cast<std::uint32_t>(body.size()));
    put16(out, 0);
    return out;
}

} // namespace cvii::test
