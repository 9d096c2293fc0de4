// Property lists whose root is an array of strings (the shape of the Finder's tag list) or an array of small
// dictionaries (the application's own records), read from binary or XML and written as binary; and property lists
// whose root is a dictionary, read into JSON values.
#pragma once

#include <cstddef>
#include <map>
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

// Decodes a binary or XML property list of at most `maxBytes` bytes whose root is a dictionary, and answers the
// string values of `keys` that it holds (a key whose value is not a string is left out). Errors, domain
// "PropertyList": code 1 not a property list, code 2 a root that is not a dictionary, code 3 more than `maxBytes`.
Result<std::map<std::string, std::string>> decodeDictionaryStrings(
    std::string_view bytes, const std::vector<std::string>& keys, std::size_t maxBytes);

// Encodes `strings` as a binary property list (an array of strings). Errors, domain "PropertyList": code 4 an
// entry that is not valid UTF-8 or holds a NUL (it could not be written back as it is), code 5 the library gave
// nothing.
Result<std::string> encodeStringArray(const std::vector<std::string>& strings);

// A value of a dictionary in a property list, as far as the application's own records use them.
struct PropertyListValue {
    enum class Kind {
        Data, // `data` holds the bytes
        Real, // `number` holds it
        Integer, // `number` holds it as a double
        Other, // strings, Booleans, dates, arrays, dictionaries: read, never written
    };
    Kind kind = Kind::Other;
    std::string data;
    double number = 0;

    static PropertyListValue bytes(std::string bytes) { return {Kind::Data, std::move(bytes), 0}; }
    static PropertyListValue real(double value) { return {Kind::Real, {}, value}; }
};
using PropertyListDictionary = std::map<std::string, PropertyListValue, std::less<>>;

// Decodes a binary or XML property list whose root is an array of dictionaries. Errors, domain "PropertyList": code 1
// not a property list, code 2 a root of another shape or an element that is not a dictionary, code 3 more than
// kPropertyListMaxBytes bytes.
Result<std::vector<PropertyListDictionary>> decodeDictionaryArray(std::string_view bytes);

// Encodes `dictionaries` as a binary property list. Errors, domain "PropertyList": code 4 a value of kind Other or a
// key that holds a NUL or is not valid UTF-8, code 5 the library gave nothing.
Result<std::string> encodeDictionaryArray(const std::vector<PropertyListDictionary>& dictionaries);

// Decodes a binary or XML property list whose root is a dictionary into a JSON object. Strings, integers, reals,
// Booleans, arrays and dictionaries keep their kind (a Boolean stays a Boolean, never a number); data, dates and
// UIDs read as null. Errors, domain "PropertyList": code 1 not a property list, code 2 a root that is not a
// dictionary, code 3 more than kPropertyListMaxBytes bytes, code 6 a string or key that is not valid UTF-8 or
// nesting deeper than kJsonMaxDepth.
Result<Json> decodeDictionary(std::string_view bytes);

} // namespace cvii
