// Generic-password items of the user's keyring, reached through the Secret Service on the session bus.
//
// An item is named by its "service" and "account" attributes (and the generic-password schema). Every call
// answers from the service itself: nothing is cached between calls. No call ever asks the user anything: a
// locked keyring is not unlocked but reported as a failure, because an item inside it can be neither seen nor
// changed, and "no item" would then be a wrong answer. Errors carry the domain "SecretService" and the service's
// own description; they never hold item data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::poster_vault {

struct ItemQuery {
    std::string_view service;
    std::string_view account;
};

// The data of the item `query` names, or nullopt when no such item exists and none can hide in a locked
// keyring. Errors: no service, a locked item or a locked default keyring, a secret that cannot be loaded.
Result<std::optional<std::string>> copyItemData(const ItemQuery& query);

// Replaces the data of every item `query` names; their labels and attributes stay. Answers false when there is
// no such item (and the default keyring is unlocked). Errors as copyItemData.
Result<bool> updateItemData(const ItemQuery& query, std::string_view data);

// Creates an item in the default keyring with `query`'s attributes, `label` and `data`. Errors: no service, no
// default keyring, a locked default keyring, the service refusing the item.
Status addItem(const ItemQuery& query, std::string_view label, std::string_view data);

// Deletes every item `query` names; no such item is success. Errors as copyItemData, and a refused delete.
Status deleteItems(const ItemQuery& query);

} // namespace cvii::poster_vault
