// The workspace's "open this address with its default handler": the user's browser for web pages, the mail
// program for mailto: addresses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ui/UiJournal.h"

namespace cvii::platform {

// Records the open in the journal ("workspace-open" with "url"), then hands `url` to xdg-open (its path from the
// system program table), started in the background and reaped when it ends; the call does not wait. False when
// xdg-open could not be started.
bool openURL(std::string_view url, UiJournal& journal);

// Shows the file or folder at `path` with its default handler (a folder in the file manager): recorded as
// "workspace-open" with its file address, then handed to xdg-open like openURL. False when xdg-open could not be
// started.
bool openFile(const std::filesystem::path& path, UiJournal& journal);

// The file address of an absolute path: "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string fileURL(const std::filesystem::path& path);

} // namespace cvii::platform
