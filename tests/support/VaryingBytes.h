// Made-up payloads for transfer tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cvii::test {

// `size` bytes that are not all alike, the same for the same `seed`, so that a byte out of place changes a digest.
std::string varyingBytes(std::size_t size, std::uint32_t seed);

} // namespace cvii::test
