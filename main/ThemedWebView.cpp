/*
 * Keeps a map from names to borrowed handler pointers, in which a name stays with its first
 * handler until removed, so replacing a handler means removing it before adding the new one.
 */
#include "main/ThemedWebView.h"

namespace cvii::shell {

bool UserContentController::addScriptMessageHandler(ScriptMessageHandler& handler, std::string name)
{
    if (name.empty()) {
        return false;
    }
    // emplace leaves an existing entry untouched and reports false in second.
    return handlers_.emplace(std::move(name), &handler).second;
}

void UserContentController::removeScriptMessageHandler(std::string_view name)
{
    if (const auto found = handlers_.find(name); found != handlers_.end()) {
        handlers_.erase(found);
    }
}

ScriptMessageHandler* UserContentController::handler(std::string_view name) const
{
    const auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : found->second;
}

std::vector<std::string> UserContentController::handlerNames() const
{
    std::vector<std::string> names;
    names.reserve(handlers_.size());
    for (const auto& [name, handler] : handlers_) {
        names.push_back(name);
    }
    return names;
}

} // namespace cvii::shell
