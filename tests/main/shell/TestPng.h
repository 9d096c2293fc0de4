// Small valid PNG pictures for tests, made in memory.
#pragma once

#include <string>

namespace cvii::test {

// A 1 x 1 PNG whose one pixel is `red`, so each icon has its own bytes.
inline std::string pixelPng(unsigned char red)
{
    // Built once by hand: signature, IHDR, IDAT (zlib stored block), IEND; CRCs computed below.
    auto crc = [](const std::string& bytes) {
        unsigned long value = 0xFFFFFFFFUL;
        for (const unsigned char byte : bytes) {
            value ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value >> 1) ^ (0xEDB88320UL & (0UL - (value & 1UL)));
            }
        }
        return value ^ 0xFFFFFFFFUL;
    };
    auto be32 = [](unsigned long value) {
        return std::string{
            static_cast<char>((value >> 24) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>(value & 0xFF)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(data.size()) + type + data + be32(crc(type + data));
    };
    const std::string header = be32(1) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string raw = std::string(1, '\0') + std::string{static_cast<char>(red), 0, 0};
    unsigned long a = 1;
    unsigned long b = 0;
    for (const unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const std::string zlib = std::string("\x78\x01\x01\x04\x00\xfb\xff", 7) + raw + be32((b << 16) | a);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) + chunk("IEND", "");
}

} // namespace cvii::test
