// Property lists whose root is an array of strings (the shape of the Finder's tag list), read from binary or XML
// and written as binary.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace cvii {

// An extended attribute holds at most 64 KiB on Linux; nothing larger is parsed.
inline constexpr std::size_t kPropertyListMaxBytes = 64 * 1024;

// Decodes a binary ("bplist00") or XML property list whose root is an array of strings. Errors, domain
// "PropertyList": code 1 not a property list, code 2 a root of another shape or an entry that is not a string,
// code 3 more than kPropertyListMaxBytes bytes.
Result<std::vector<std::string>> decodeStringArray(std::string_view bytes);

// Decodes a binary or XML property list of at most `maxBytes` bytes whose root is a dictionary, and answers the
// string values of `keys` that it holds (a key whose value is not a string is left out). Errors, domain
// "PropertyList": code 1 not a property list, code 2 a root that is not a dictionary, code 3 more than `maxBytes`.
Result<std::map<std::string, std::string>> decodeDictionaryStrings(
    std::string_view bytes, const std::vector<std::string>& keys, std::size_t maxBytes);

// Encodes `strings` as a binary property list (an array of strings). Errors, domain "PropertyList": code 4 an
// entry that is not valid UTF-8 or holds a NUL (it could not be written back as it is), code 5 the library gave
// nothing.
Result<std::string> encodeStringArray(const std::vector<std::string>& strings);

} // namespace cvii
