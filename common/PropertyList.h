// Property lists whose root is an array of strings (the shape of the Finder's tag list), read from binary or XML
// and written as binary; and property lists whose root is a dictionary, read into JSON values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/Result.h"

namespace cvii {

// An extended attribute holds at most 64 KiB on Linux; nothing larger is parsed.
inline constexpr std::size_t kPropertyListMaxBytes = 64 * 1024;

// Decodes a binary ("bplist00") or XML property list whose root is an array of strings. Errors, domain
// "PropertyList": code 1 not a property list, code 2 a root of another shape or an entry that is not a string,
// code 3 more than kPropertyListMaxBytes bytes.
Result<std::vector<std::string>> decodeStringArray(std::string_view bytes);

// Encodes `strings` as a binary property list (an array of strings). Errors, domain "PropertyList": code 4 an
// entry that is not valid UTF-8 or holds a NUL (it could not be written back as it is), code 5 the library gave
// nothing.
Result<std::string> encodeStringArray(const std::vector<std::string>& strings);

// Decodes a binary or XML property list whose root is a dictionary into a JSON object. Strings, integers, reals,
// Booleans, arrays and dictionaries keep their kind (a Boolean stays a Boolean, never a number); data, dates and
// UIDs read as null. Errors, domain "PropertyList": code 1 not a property list, code 2 a root that is not a
// dictionary, code 3 more than kPropertyListMaxBytes bytes, code 6 a string or key that is not valid UTF-8 or
// nesting deeper than kJsonMaxDepth.
Result<Json> decodeDictionary(std::string_view bytes);

} // namespace cvii
