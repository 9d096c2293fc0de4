#include "common/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include <plist/plist.h>

namespace cvii {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct BinFree {
    void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};

Error plistError(int code, std::string message)
{
    return Error{"PropertyList", code, std::move(message)};
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t scalar = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            scalar = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            scalar = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            scalar = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            scalar = (scalar << 6) | (next & 0x3Fu);
        }
        const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (scalar < smallest || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

struct KeyFree {
    void operator()(char* key) const { free(key); } // NOLINT(cppcoreguidelines-no-malloc)
};

struct DictIterFree {
    void operator()(plist_dict_iter iter) const { free(iter); } // NOLINT(cppcoreguidelines-no-malloc)
};

// The JSON form of one node; false when a text is not UTF-8 or the nesting is too deep.
bool toJson(plist_t node, int depth, Json& out)
{
    if (depth > kJsonMaxDepth) {
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = value != 0;
        return true;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        out = value;
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = value;
        return true;
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        std::string value = text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
        if (!isValidUtf8(value)) {
            return false;
        }
        out = std::move(value);
        return true;
    }
    case PLIST_ARRAY: {
        out = Json::array();
        const std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i) {
            Json item;
            if (!toJson(plist_array_get_item(node, i), depth + 1, item)) {
                return false;
            }
            out.push_back(std::move(item));
        }
        return true;
    }
    case PLIST_DICT: {
        out = Json::object();
        plist_dict_iter raw = nullptr;
        plist_dict_new_iter(node, &raw);
        const std::unique_ptr<void, DictIterFree> iter(raw);
        while (true) {
            char* rawKey = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter.get(), &rawKey, &value);
            const std::unique_ptr<char, KeyFree> key(rawKey);
            if (!key || !value) {
                return true;
            }
            const std::string name(key.get());
            if (!isValidUtf8(name)) {
                return false;
            }
            Json item;
            if (!toJson(value, depth + 1, item)) {
                return false;
            }
            out[name] = std::move(item);
        }
    }
    default:
        out = nullptr;
        return true;
    }
}

} // namespace

Result<std::vector<std::string>> decodeStringArray(std::string_view bytes)
{
    if (bytes.size() > kPropertyListMaxBytes) {
        return plistError(3, "The property list is too large.");
    }
    if (bytes.empty()) {
        return plistError(1, "The data is not a property list.");
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root) {
        return plistError(1, "The data is not a property list.");
    }
    if (plist_get_node_type(root.get()) != PLIST_ARRAY) {
        return plistError(2, "The property list is not an array of strings.");
    }
    const std::uint32_t count = plist_array_get_size(root.get());
    std::vector<std::string> strings;
    strings.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(root.get(), i);
        if (!item || plist_get_node_type(item) != PLIST_STRING) {
            return plistError(2, "The property list is not an array of strings.");
        }
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(item, &length);
        strings.emplace_back(text ? std::string(text, static_cast<std::size_t>(length)) : std::string());
    }
    return strings;
}

Result<std::string> encodeStringArray(const std::vector<std::string>& strings)
{
    const PlistPtr root(plist_new_array());
    if (!root) {
        return plistError(5, "The property list could not be made.");
    }
    for (const std::string& entry : strings) {
        // The library takes C strings: a NUL would cut the entry short and the list would not read back as given.
        if (entry.find('\0') != std::string::npos || !isValidUtf8(entry)) {
            return plistError(4, "A property list string is not valid text.");
        }
        plist_t item = plist_new_string(entry.c_str());
        if (!item) {
            return plistError(5, "The property list could not be made.");
        }
        plist_array_append_item(root.get(), item);
    }
    // plist_to_bin writes nothing unless the output pointer starts out null.
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    const std::unique_ptr<char, BinFree> owned(out);
    if (!owned || length == 0) {
        return plistError(5, "The property list could not be encoded.");
    }
    return std::string(owned.get(), length);
}

Result<Json> decodeDictionary(std::string_view bytes)
{
    if (bytes.size() > kPropertyListMaxBytes) {
        return plistError(3, "The property list is too large.");
    }
    if (bytes.empty()) {
        return plistError(1, "The data is not a property list.");
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root) {
        return plistError(1, "The data is not a property list.");
    }
    if (plist_get_node_type(root.get()) != PLIST_DICT) {
        return plistError(2, "The property list is not a dictionary.");
    }
    Json out;
    if (!toJson(root.get(), 0, out)) {
        return plistError(6, "The property list holds text that is not valid or is nested too deeply.");
    }
    return out;
}

} // namespace cvii
