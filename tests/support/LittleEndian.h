// Appends little-endian fields to a byte string, for the tests that write archive records field by field.
#pragma once

#include <cstdint>
#include <string>

namespace cvii::test {

// The low 16 bits of `value`, low byte first.
inline void put16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace cvii::test
