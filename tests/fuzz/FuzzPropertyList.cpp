// fuzz_property_list: the string-array property list reader on untrusted bytes (a folder's tag attribute can hold
// anything). Besides "never crashes", it checks for every input:
//   - nothing over the size limit is parsed;
//   - a list that decodes and holds only writable strings encodes, and the encoding decodes to the same list;
//   - an encoding is stable: encoding the decoded encoding gives the same bytes;
//   - the dictionary reader answers a JSON object that writes out as valid JSON, or a "PropertyList" error.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto dictionary = cvii::decodeDictionary(input);
    if (dictionary) {
        FUZZ_CHECK(dictionary->is_object());
        FUZZ_CHECK(cvii::writeJson(*dictionary).has_value());
    } else {
        FUZZ_CHECK(dictionary.error().domain == "PropertyList");
    }
    const auto strings = cvii::decodeStringArray(input);
    if (!strings) {
        FUZZ_CHECK(strings.error().domain == "PropertyList");
        FUZZ_CHECK(size <= cvii::kPropertyListMaxBytes || strings.error().code == 3);
        return 0;
    }
    FUZZ_CHECK(size <= cvii::kPropertyListMaxBytes);
    const auto encoded = cvii::encodeStringArray(*strings);
    if (!encoded) {
        FUZZ_CHECK(encoded.error().code == 4);
        return 0;
    }
    FUZZ_CHECK(encoded->starts_with("bplist00"));
    const auto again = cvii::decodeStringArray(*encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *strings);
    const auto reencoded = cvii::encodeStringArray(*again);
    FUZZ_CHECK(reencoded.has_value() && *reencoded == *encoded);
    return 0;
}
