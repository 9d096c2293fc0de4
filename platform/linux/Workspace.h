// The workspace's "open this address with its default handler": the user's browser for web pages, the mail
// program for mailto: addresses.
#pragma once

#include <string_view>

#include "platform/UiJournal.h"

namespace cvii::platform {

// Records the open in the journal ("workspace-open" with "url"), then hands `url` to xdg-open (its path from the
// system program table), started in the background and reaped when it ends; the call does not wait. False when
// xdg-open could not be started.
bool openURL(std::string_view url, UiJournal& journal);

} // namespace cvii::platform
