// How the entry looks at its command line: an argument matches only when an element equals it exactly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::entry {

// True when an element of `arguments` equals `name`.
bool hasArgument(const std::vector<std::string>& arguments, std::string_view name);

// The element after the first one that equals `name`; nullopt when `name` is absent or the last element.
std::optional<std::string> argumentAfter(const std::vector<std::string>& arguments, std::string_view name);

// An element read as a folder path; a relative path resolves against the current directory.
std::filesystem::path folderArgument(const std::string& text);

// True when any element (the executable path included) begins with "--self-test".
bool hasSelfTestArgument(const std::vector<std::string>& arguments);

} // namespace cvii::entry
