#include "platform/ui/UiMenuTracking.h"

#include <vector>

namespace cvii::platform {

MenuTracking::Token MenuTracking::addObserver(Observer began, Observer ended)
{
    const Token token = nextToken_++;
    observers_.emplace(token, Entry{std::move(began), std::move(ended)});
    return token;
}

void MenuTracking::removeObserver(Token token)
{
    observers_.erase(token);
}

void MenuTracking::post(Menu& menu, bool began)
{
    // Observers may add or remove observers while they are told: tell those present now and still present.
    std::vector<Token> tokens;
    tokens.reserve(observers_.size());
    for (const auto& [token, entry] : observers_) {
        tokens.push_back(token);
    }
    for (Token token : tokens) {
        const auto found = observers_.find(token);
        if (found == observers_.end()) {
            continue;
        }
        Observer observer = began ? found->second.began : found->second.ended;
        if (observer) {
            observer(menu);
        }
    }
}

} // namespace cvii::platform
