// Subscriptions to a notifier's notices (a player's, a video source's): a token that ends the subscription when it
// goes, and the list of callbacks a notifier keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cvii::platform {

// Ends its subscription when destroyed or reset. Move-only. A token that outlives what it subscribed to (the
// notifier is gone) ends nothing and is harmless. Main thread only, like the notifications themselves.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : cancel_(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Ends the subscription now: its callback is not called again, not even by a notification under way.
    void reset()
    {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }

    // True while it holds a subscription.
    explicit operator bool() const noexcept { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// The callbacks of one notification. notify() calls each callback subscribed when it began, in the order they
// subscribed, skipping those unsubscribed meanwhile; a callback may subscribe, unsubscribe (itself too) and call
// back into the notifier. Main thread only.
template <class... Args>
class SubscriberList {
public:
    using Callback = std::function<void(Args...)>;

    SubscriberList()
        : entries_(std::make_shared<Entries>())
    {
    }
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    Subscription add(Callback callback)
    {
        const std::uint64_t id = ++entries_->lastId;
        entries_->list.push_back({id, std::make_shared<Callback>(std::move(callback))});
        return Subscription([weak = std::weak_ptr<Entries>(entries_), id] {
            if (const auto entries = weak.lock()) {
                std::erase_if(entries->list, [id](const Entry& entry) { return entry.id == id; });
            }
        });
    }

    void notify(const Args&... args) const
    {
        // A copy of the list keeps each callback alive while it runs, even when it unsubscribes itself.
        const auto entries = entries_;
        const std::vector<Entry> snapshot = entries->list;
        for (const Entry& entry : snapshot) {
            const bool stillSubscribed = std::any_of(
                entries->list.begin(), entries->list.end(), [&](const Entry& e) { return e.id == entry.id; });
            if (stillSubscribed) {
                (*entry.callback)(args...);
            }
        }
    }

    std::size_t size() const { return entries_->list.size(); }
    bool empty() const { return entries_->list.empty(); }

private:
    struct Entry {
        std::uint64_t id = 0;
        std::shared_ptr<Callback> callback;
    };
    struct Entries {
        std::vector<Entry> list;
        std::uint64_t lastId = 0;
    };

    std::shared_ptr<Entries> entries_;
};

} // namespace cvii::platform
