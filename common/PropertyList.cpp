/*
 * Converts between property list bytes and C++ values through libplist. Each decoder parses with
 * parseRoot, checks the root's type and copies what it needs out of the tree before the root is
 * freed; the encoders build an array tree and hand it to encodeRoot, which writes the binary
 * format. Failures carry a code: 1 for data that does not parse, 2 for the wrong shape, 3 for too
 * large, 4 for a value that cannot be written, 5 for a library failure and 6 for content that
 * toJson refuses. No state is kept between calls.
 */
#include "common/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include <plist/plist.h>

#include "common/Utf8.h"

namespace cvii {

namespace {

// Freeing a node frees the whole tree below it, so just the root gets an owner. Nodes and text
// pointers taken from the tree are borrowed and must not be used after the root is gone.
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

// Parses `bytes` into a property list root, or the error every decoder gives for it.
Result<PlistPtr> parseRoot(std::string_view bytes, std::size_t maxBytes = kPropertyListMaxBytes)
{
    // The second test guards the cast below, since the library takes a 32-bit length and a caller
    // may pass a larger maxBytes: 4294967296 bytes would be cast to 0.
    if (bytes.size() > maxBytes || bytes.size() > UINT32_MAX) {
        return plistError(3, "The property list is too large.");
    }
    if (bytes.empty()) {
        return plistError(1, "The data is not a property list.");
    }
    // Starts as null and is the test for success: the call's own result is not looked at, and a
    // root that is still null means the bytes did not parse.
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    PlistPtr root(parsed);
    if (!root) {
        return plistError(1, "The data is not a property list.");
    }
    return root;
}

Result<std::string> encodeRoot(const PlistPtr& root)
{
    // plist_to_bin writes nothing unless the output pointer starts out null.
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    // Takes ownership before the check, so the buffer is released on the error path too.
    const std::unique_ptr<char, BinFree> owned(out);
    if (!owned || length == 0) {
        return plistError(5, "The property list could not be encoded.");
    }
    // The length is passed because binary output contains zero bytes, at which a plain C string
    // would end.
    return std::string(owned.get(), length);
}

// Copies one dictionary value out of the tree, so the result does not depend on the node
// afterwards. Kinds without a case leave the value as it was constructed, and the caller still
// stores it under its key.
PropertyListValue valueOf(plist_t node)
{
    PropertyListValue value;
    switch (plist_get_node_type(node)) {
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        value.kind = PropertyListValue::Kind::Data;
        value.data = bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
        break;
    }
    case PLIST_REAL:
        value.kind = PropertyListValue::Kind::Real;
        plist_get_real_val(node, &value.number);
        break;
    case PLIST_UINT: {
        // The library keeps every integer in this one kind; a negative one is stored in two's complement.
        std::uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        value.kind = PropertyListValue::Kind::Integer;
        // Going through the signed type restores the sign: a raw value of 18446744073709551615
        // becomes -1. A double holds integers exactly up to 2^53, so beyond that the result may be
        // rounded: 9007199254740993 reads as 9007199254740992.
        value.number = static_cast<double>(static_cast<std::int64_t>(raw));
        break;
    }
    default:
        break;
    }
    return value;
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
    // The root counts as depth 0 and each array or dictionary adds one, so a node at exactly
    // kJsonMaxDepth is still converted. The limit also bounds this function's recursion. After a
    // false, `out` may be partly filled and has to be thrown away.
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
            // One refused element refuses the whole array, and through the callers above it the
            // whole document.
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
        // The iterator belongs to the caller, and the owner releases it on each of the returns
        // inside the loop.
        const std::unique_ptr<void, DictIterFree> iter(raw);
        while (true) {
            char* rawKey = nullptr;
            plist_t value = nullptr;
            // Hands out a key that must be freed here and a value that stays the tree's. The end
            // of the dictionary shows as a null key or value, which is the successful way out of
            // the loop.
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
            // If a name comes up twice, the later value replaces the earlier one.
            out[name] = std::move(item);
        }
    }
    default:
        // Node kinds without a case above, such as dates, become JSON null instead of failing the
        // document.
        out = nullptr;
        return true;
    }
}

} // namespace

// Decodes an array whose elements must all be dictionaries; a single element of another type fails
// the call and nothing is returned of the others. An empty array gives an empty vector. Values are
// not filtered: valueOf is asked about each one, whatever its kind.
Result<std::vector<PropertyListDictionary>> decodeDictionaryArray(std::string_view bytes)
{
    auto root = parseRoot(bytes);
    if (!root) {
        return std::move(root).error();
    }
    if (plist_get_node_type(root->get()) != PLIST_ARRAY) {
        return plistError(2, "The property list is not an array of dictionaries.");
    }
    const std::uint32_t count = plist_array_get_size(root->get());
    std::vector<PropertyListDictionary> dictionaries;
    dictionaries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(root->get(), i);
        if (!item || plist_get_node_type(item) != PLIST_DICT) {
            return plistError(2, "The property list is not an array of dictionaries.");
        }
        PropertyListDictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(item, &iterator);
        while (iterator != nullptr) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(item, iterator, &key, &value);
            // The normal end of the dictionary. The key is freed here as well, in case it was set
            // without a value; freeing null does nothing.
            if (key == nullptr || value == nullptr) {
                std::free(key); // NOLINT(cppcoreguidelines-no-malloc): the library allocates it with malloc
                break;
            }
            // Both key and value are copied here, so the key can be freed right after and the
            // result outlives the tree. A repeated key keeps its last value.
            dictionary.insert_or_assign(std::string(key), valueOf(value));
            std::free(key); // NOLINT(cppcoreguidelines-no-malloc)
        }
        std::free(iterator); // NOLINT(cppcoreguidelines-no-malloc)
        dictionaries.push_back(std::move(dictionary));
    }
    return dictionaries;
}

// Builds the whole tree before anything is encoded, so a bad key or value in any dictionary means
// an error and no output. An empty list is valid and encodes as an empty array.
Result<std::string> encodeDictionaryArray(const std::vector<PropertyListDictionary>& dictionaries)
{
    const PlistPtr root(plist_new_array());
    if (!root) {
        return plistError(5, "The property list could not be made.");
    }
    for (const PropertyListDictionary& dictionary : dictionaries) {
        plist_t node = plist_new_dict();
        if (!node) {
            return plistError(5, "The property list could not be made.");
        }
        // Attached while still empty, so that from here on the root owns it: each early return
        // below then frees the half-filled dictionary along with the tree.
        plist_array_append_item(root.get(), node);
        for (const auto& [key, value] : dictionary) {
            // The key is later passed as a C string, so "a\0b" would be stored as "a" and could
            // land on another entry's key.
            if (key.find('\0') != std::string::npos || !isValidUtf8(key)) {
                return plistError(4, "A property list key is not valid text.");
            }
            plist_t item = nullptr;
            switch (value.kind) {
            case PropertyListValue::Kind::Data:
                // Data goes in with its size, so zero bytes inside it are kept and no text check
                // applies.
                item = plist_new_data(value.data.data(), value.data.size());
                break;
            case PropertyListValue::Kind::Real:
                item = plist_new_real(value.number);
                break;
            case PropertyListValue::Kind::Integer:
                // Converting a double outside the 64-bit signed range is undefined, so it is
                // refused first. The lower bound, -2^63, is allowed; the upper, 2^63, is not,
                // because the largest signed value is one less. Writing the test as a negated "in
                // range" also refuses NaN, for which every comparison is false.
                if (!(value.number >= -9.2233720368547758e18 && value.number < 9.2233720368547758e18)) {
                    return plistError(4, "A property list integer is out of range.");
                }
                // Drops any fraction, so 2.7 is stored as 2. A negative number goes in as two's
                // complement, -5 as 18446744073709551611, the form valueOf turns back.
                item = plist_new_uint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value.number)));
                break;
            case PropertyListValue::Kind::Other:
                return plistError(4, "A property list value of this kind cannot be written.");
            }
            // Checked once for the three kinds that make a node. No return lies between this check
            // and the call that gives the item to the dictionary, so an item is never left without
            // an owner.
            if (!item) {
                return plistError(5, "The property list could not be made.");
            }
            plist_dict_set_item(node, key.c_str(), item);
        }
    }
    return encodeRoot(root);
}

// Decodes an array made up entirely of strings, keeping order and duplicates. One element of
// another type fails the call.
Result<std::vector<std::string>> decodeStringArray(std::string_view bytes)
{
    auto parsed = parseRoot(bytes);
    if (!parsed) {
        return std::move(parsed).error();
    }
    const PlistPtr root = std::move(*parsed);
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
        // A string node without text is kept as an empty entry, so the result has as many entries
        // as the array.
        strings.emplace_back(text ? std::string(text, static_cast<std::size_t>(length)) : std::string());
    }
    return strings;
}

// Looks up just the given keys in a dictionary root. A key that is absent, or whose value is not a
// string, is left out and is not an error: asked for "A" and "B" where "B" holds an integer, the
// result has "A" alone. Callers must therefore check for presence, and the map may be empty.
// `maxBytes` replaces the default size limit of parseRoot.
Result<std::map<std::string, std::string>> decodeDictionaryStrings(
    std::string_view bytes, const std::vector<std::string>& keys, std::size_t maxBytes)
{
    auto parsed = parseRoot(bytes, maxBytes);
    if (!parsed) {
        return std::move(parsed).error();
    }
    const PlistPtr root = std::move(*parsed);
    if (plist_get_node_type(root.get()) != PLIST_DICT) {
        return plistError(2, "The property list is not a dictionary.");
    }
    std::map<std::string, std::string> values;
    for (const auto& key : keys) {
        plist_t item = plist_dict_get_item(root.get(), key.c_str());
        if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(item, &length);
            // A key listed twice in `keys` changes nothing, since emplace keeps the entry already
            // there.
            values.emplace(key, text ? std::string(text, static_cast<std::size_t>(length)) : std::string());
        }
    }
    return values;
}

// Writes the strings in order as a binary property list. The first entry that cannot be written
// fails the call, and an empty list gives an empty array.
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
        // Passes the item to the array, so the root's owner frees it from here on.
        plist_array_append_item(root.get(), item);
    }
    return encodeRoot(root);
}

// Turns a dictionary root into a JSON object, with nested arrays and dictionaries converted by
// toJson. Other roots are refused before any conversion, even those toJson could handle, so a
// success is always an object.
Result<Json> decodeDictionary(std::string_view bytes)
{
    auto parsed = parseRoot(bytes);
    if (!parsed) {
        return std::move(parsed).error();
    }
    const PlistPtr root = std::move(*parsed);
    if (plist_get_node_type(root.get()) != PLIST_DICT) {
        return plistError(2, "The property list is not a dictionary.");
    }
    Json out;
    // toJson answers with a plain false for both of its reasons, which is why one message names
    // them together. The partly filled value is dropped.
    if (!toJson(root.get(), 0, out)) {
        return plistError(6, "The property list holds text that is not valid or is nested too deeply.");
    }
    return out;
}

} // namespace cvii
