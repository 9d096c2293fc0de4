// A memory cache of pictures by name, limited by what its entries cost: the least recently used entries go first
// when an insertion passes the limit. Entries are shared, so a picture on screen outlives its eviction.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace cvii::player {

template <typename Value>
class BitmapSubtitleCache {
public:
    explicit BitmapSubtitleCache(std::size_t costLimit)
        : limit_(costLimit)
    {
    }

    // The entry of `name`, now the most recently used; nullptr when there is none.
    std::shared_ptr<const Value> find(const std::string& name)
    {
        const auto found = index_.find(name);
        if (found == index_.end()) {
            return nullptr;
        }
        order_.splice(order_.begin(), order_, found->second);
        return found->second->value;
    }

    bool contains(const std::string& name) const { return index_.contains(name); }

    // Keeps `value` under `name` (replacing an earlier entry) as the most recently used, then drops the least
    // recently used entries until the total cost is within the limit. An entry that alone costs more than the
    // limit is not kept.
    void insert(const std::string& name, std::shared_ptr<const Value> value, std::size_t cost)
    {
        remove(name);
        if (cost > limit_) {
            return;
        }
        order_.push_front(Entry{name, std::move(value), cost});
        index_.emplace(name, order_.begin());
        cost_ += cost;
        while (cost_ > limit_) {
            remove(order_.back().name);
        }
    }

    void remove(const std::string& name)
    {
        const auto found = index_.find(name);
        if (found == index_.end()) {
            return;
        }
        cost_ -= found->second->cost;
        order_.erase(found->second);
        index_.erase(found);
    }

    void clear()
    {
        index_.clear();
        order_.clear();
        cost_ = 0;
    }

    std::size_t cost() const { return cost_; }
    std::size_t size() const { return index_.size(); }
    std::size_t costLimit() const { return limit_; }

private:
    struct Entry {
        std::string name;
        std::shared_ptr<const Value> value;
        std::size_t cost = 0;
    };

    std::size_t limit_;
    std::size_t cost_ = 0;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

} // namespace cvii::player
