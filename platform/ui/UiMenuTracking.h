// The menus' tracking notifications: every observer hears of every menu that begins or ends tracking (a pop-up
// button's menu opened by the user, and closed again), with no filter by menu.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace cvii::platform {

class Menu;

// Main thread only. Owned by the UiKit.
class MenuTracking {
public:
    using Observer = std::function<void(Menu&)>;
    using Token = std::uint64_t;

    // Adds an observer pair; either may be empty. Returns a token for removeObserver.
    Token addObserver(Observer began, Observer ended);
    void removeObserver(Token token);

    void postBegan(Menu& menu) { post(menu, true); }
    void postEnded(Menu& menu) { post(menu, false); }

private:
    struct Entry {
        Observer began;
        Observer ended;
    };

    void post(Menu& menu, bool began);

    Token nextToken_ = 1;
    std::map<Token, Entry> observers_;
};

} // namespace cvii::platform
