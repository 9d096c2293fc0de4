/*
 * Fills a string from a linear congruential generator, keeping the top eight bits, which repeat
 * far later than the low ones.
 */
#include "tests/support/VaryingBytes.h"

namespace cvii::test {

std::string varyingBytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    std::uint32_t value = seed;
    for (char& byte : bytes) {
        value = value * 1103515245U + 12345U;
        byte = static_cast<char>(value >> 24);
    }
    return bytes;
}

} // namespace cvii::test
