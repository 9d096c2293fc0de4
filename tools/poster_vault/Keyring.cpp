#include "tools/poster_vault/Keyring.h"

#include <memory>
#include <vector>

#include <libsecret/secret.h>

#include "platform/glib/LibraryMessages.h"

namespace cvii::poster_vault {

namespace {

constexpr const char* kDomain = "SecretService";
constexpr const char* kContentType = "text/plain";

// The generic-password class: items made with it carry the schema name as their "xdg:schema" attribute, and
// searches match it, so an item of another kind with the same service and account is never touched.
const SecretSchema& genericPasswordSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.freedesktop.Secret.Generic";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

Error failure(std::string message)
{
    return Error{kDomain, 1, std::move(message)};
}

Error failure(std::string_view what, GError* raw)
{
    ErrorPtr error(raw);
    std::string message(what);
    if (error && error->message) {
        message += ": ";
        message += error->message;
    }
    return failure(std::move(message));
}

Result<ServicePtr> connect()
{
    // GLib's messages go to standard error unless told otherwise; this tool's standard error carries only its own
    // sentences.
    tools::keepLibraryMessagesOffStandardStreams();
    GError* error = nullptr;
    // A service object of its own rather than the shared one: the shared one keeps keyring and item states it
    // has seen, and a keyring locked since then must not read as unlocked.
    ServicePtr service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) {
        return failure("The secret service is not available", error);
    }
    return service;
}

AttributesPtr attributesOf(const ItemQuery& query)
{
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strndup(query.service.data(), query.service.size()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strndup(query.account.data(), query.account.size()));
    return attributes;
}

// The default keyring, or nullptr when the service has none.
Result<CollectionPtr> defaultCollection(SecretService* service)
{
    GError* error = nullptr;
    CollectionPtr collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) {
        return failure("The default keyring could not be found", error);
    }
    return collection;
}

// Every matching item, locked ones included; any locked item, or a locked default keyring that might hide one
// from the search, is a failure.
Result<std::vector<ItemPtr>> findItems(SecretService* service, const ItemQuery& query)
{
    const AttributesPtr attributes = attributesOf(query);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(
        service, &genericPasswordSchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &error);
    if (error) {
        g_list_free_full(found, g_object_unref);
        return failure("The keyring could not be searched", error);
    }
    std::vector<ItemPtr> items;
    for (GList* link = found; link != nullptr; link = link->next) {
        items.emplace_back(static_cast<SecretItem*>(link->data));
    }
    g_list_free(found);
    for (const ItemPtr& item : items) {
        if (secret_item_get_locked(item.get())) {
            return failure("The item is in a locked keyring");
        }
    }
    if (items.empty()) {
        auto collection = defaultCollection(service);
        if (!collection) {
            return collection.error();
        }
        if (*collection && secret_collection_get_locked(collection->get())) {
            return failure("The default keyring is locked");
        }
    }
    return items;
}

ValuePtr valueOf(std::string_view data)
{
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType));
}

// The items a query matches, with the service connection they were found through (kept open while they are used;
// the items go first).
struct MatchingItems {
    ServicePtr service;
    std::vector<ItemPtr> items;
};

Result<MatchingItems> matchingItems(const ItemQuery& query)
{
    auto service = connect();
    if (!service) {
        return service.error();
    }
    auto items = findItems(service->get(), query);
    if (!items) {
        return items.error();
    }
    return MatchingItems{std::move(*service), std::move(*items)};
}

} // namespace

Result<std::optional<std::string>> copyItemData(const ItemQuery& query)
{
    auto matching = matchingItems(query);
    if (!matching) {
        return matching.error();
    }
    const std::vector<ItemPtr>& items = matching->items;
    if (items.empty()) {
        return std::optional<std::string>();
    }
    SecretItem* item = items.front().get();
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        return failure("The secret could not be loaded", error);
    }
    const ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        return failure("The item holds no secret");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

Result<bool> updateItemData(const ItemQuery& query, std::string_view data)
{
    auto matching = matchingItems(query);
    if (!matching) {
        return matching.error();
    }
    const std::vector<ItemPtr>& items = matching->items;
    const ValuePtr value = valueOf(data);
    for (const ItemPtr& item : items) {
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error)) {
            return failure("The secret could not be replaced", error);
        }
    }
    return !items.empty();
}

Status addItem(const ItemQuery& query, std::string_view label, std::string_view data)
{
    auto service = connect();
    if (!service) {
        return service.error();
    }
    auto collection = defaultCollection(service->get());
    if (!collection) {
        return collection.error();
    }
    // Making a default keyring, like unlocking one, would need the user: the add fails instead.
    if (!*collection) {
        return failure("There is no default keyring");
    }
    if (secret_collection_get_locked(collection->get())) {
        return failure("The default keyring is locked");
    }
    const AttributesPtr attributes = attributesOf(query);
    const std::string labelText(label);
    const ValuePtr value = valueOf(data);
    GError* error = nullptr;
    const ItemPtr item(secret_item_create_sync(
        collection->get(),
        &genericPasswordSchema(),
        attributes.get(),
        labelText.c_str(),
        value.get(),
        SECRET_ITEM_CREATE_NONE,
        nullptr,
        &error));
    if (!item) {
        return failure("The item could not be created", error);
    }
    return {};
}

Status deleteItems(const ItemQuery& query)
{
    auto matching = matchingItems(query);
    if (!matching) {
        return matching.error();
    }
    const std::vector<ItemPtr>& items = matching->items;
    for (const ItemPtr& item : items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item.get(), nullptr, &error)) {
            return failure("The item could not be deleted", error);
        }
    }
    return {};
}

} // namespace cvii::poster_vault
