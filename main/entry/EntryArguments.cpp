/*
 * Plain lookups over the argument list, which hold no state and report a missing value as false or
 * nullopt.
 */
#include "main/entry/EntryArguments.h"

#include <algorithm>
#include <system_error>

namespace cvii::entry {

bool hasArgument(const std::vector<std::string>& arguments, std::string_view name)
{
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

// The following element is returned whatever it looks like: after "--a" in {"app", "--a", "--b"}
// the answer is "--b".
std::optional<std::string> argumentAfter(const std::vector<std::string>& arguments, std::string_view name)
{
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || std::next(found) == arguments.end()) {
        return std::nullopt;
    }
    return *std::next(found);
}

std::filesystem::path folderArgument(const std::string& text)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(text), error);
    // If the path cannot be made absolute, the text is used as given instead of failing.
    return error ? std::filesystem::path(text) : folder;
}

bool hasSelfTestArgument(const std::vector<std::string>& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.starts_with("--self-test");
    });
}

} // namespace cvii::entry
