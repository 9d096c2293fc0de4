// Direct access to the test session's Secret Service, beside the tool: reads back what the tool stored, plants
// items the tool did not make, and locks the default keyring.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvii::poster_vault::test {

struct StoredItem {
    std::string label;
    std::string data; // empty when the item is locked
    bool locked = false;
};

// The generic-password items with the movie-poster service and account, locked ones included.
std::vector<StoredItem> storedPosterItems();

// Creates a generic-password item with the movie-poster service and account in the default keyring.
void plantPosterItem(std::string_view label, std::string_view data);

// Locks the default keyring (no prompt is needed for that).
void lockDefaultKeyring();

} // namespace cvii::poster_vault::test
