/*
 * Looks into and prepares the desktop keyring for tests, talking to the Secret Service through
 * libsecret. Reading, planting and locking each open a service of their own and release it at the
 * end; reading and planting share one schema and one pair of attributes, so a planted item is
 * found again by the search. Problems are reported as GoogleTest failures, so the functions belong
 * inside a running test.
 */
#include "tests/tools/poster_vault/KeyringProbe.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace cvii::poster_vault::test {

namespace {

// The zeroed struct leaves an empty entry after the two attributes, which is how libsecret finds
// the end of the list. Without the flag to ignore it, the schema's name takes part in matching
// too.
const SecretSchema& schema()
{
    static const SecretSchema made = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return made;
}

// The table has no destroy functions and holds only string literals, so releasing it frees no
// strings. The caller owns it.
GHashTable* posterAttributes()
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("local.welk.corvane-ii.tmdb"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("read-access-token"));
    return attributes;
}

SecretService* openService()
{
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_NE(service, nullptr) << (error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    return service;
}

// libsecret can return null without an error when no collection has the default alias, hence the
// second message.
SecretCollection* defaultCollection(SecretService* service)
{
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    EXPECT_NE(collection, nullptr) << (error ? error->message : "no default keyring");
    if (error) {
        g_error_free(error);
    }
    return collection;
}

} // namespace

std::vector<StoredItem> storedPosterItems()
{
    std::vector<StoredItem> items;
    SecretService* service = openService();
    if (service == nullptr) {
        return items;
    }
    GHashTable* attributes = posterAttributes();
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of just one, so duplicates are seen. Unlocking
    // is not requested, so a locked item stays locked and is listed with empty data.
    GList* found = secret_service_search_sync(service, &schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    // The message is evaluated only when the comparison fails, and then `error` is not null.
    EXPECT_EQ(error, nullptr) << error->message;
    for (GList* link = found; link != nullptr; link = link->next) {
        auto* item = static_cast<SecretItem*>(link->data);
        StoredItem stored;
        gchar* label = secret_item_get_label(item);
        stored.label = label ? label : "";
        g_free(label);
        stored.locked = secret_item_get_locked(item);
        if (!stored.locked && secret_item_load_secret_sync(item, nullptr, nullptr)) {
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                // Copied by length, so zero bytes inside the secret are kept.
                stored.data.assign(bytes, length);
                secret_value_unref(value);
            }
        }
        items.push_back(stored);
    }
    g_list_free_full(found, g_object_unref);
    if (error) {
        g_error_free(error);
    }
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return items;
}

void plantPosterItem(std::string_view label, std::string_view data)
{
    SecretService* service = openService();
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = defaultCollection(service);
    ASSERT_NE(collection, nullptr);
    GHashTable* attributes = posterAttributes();
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    // libsecret needs a terminated label, which a string view does not promise; the secret is
    // passed with its length instead.
    const std::string labelText(label);
    GError* error = nullptr;
    // Without the replace flag, an item with the same attributes is kept and a second one is
    // added.
    SecretItem* item = secret_item_create_sync(
        collection, &schema(), attributes, labelText.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    EXPECT_NE(item, nullptr) << (error ? error->message : "");
    if (item) {
        g_object_unref(item);
    }
    if (error) {
        g_error_free(error);
    }
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
    g_object_unref(service);
}

void lockDefaultKeyring()
{
    SecretService* service = openService();
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = defaultCollection(service);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    GError* error = nullptr;
    // The call returns how many objects were locked, so 1 stands for the single collection in the
    // list.
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    EXPECT_EQ(locked, 1) << (error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    // Frees only the list's nodes; the collection's reference is released separately.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

} // namespace cvii::poster_vault::test
