// A number of bytes that threads reserve before they use that much memory and give back afterwards, so that work
// running side by side stays within one total.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace cvii::title_glean {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;
    MemoryBudget(MemoryBudget&&) = delete;
    MemoryBudget& operator=(MemoryBudget&&) = delete;
    ~MemoryBudget() = default;

    // Waits until `bytes` are free, then reserves them and returns how many were reserved: `bytes`, or the whole
    // total when `bytes` is more than that (such a reservation waits until nothing else is reserved, so it runs
    // alone). Reservations are granted in the order they were asked for, so a large one is not passed over for
    // ever by smaller ones. A thread that waits here must hold no reservation of its own, or it may wait for
    // itself. Any thread.
    std::uint64_t reserve(std::uint64_t bytes);

    // Reserves `bytes` at once if nobody is waiting and that much is free; false (and nothing reserved) otherwise.
    // Any thread, holding reservations or not.
    bool tryReserve(std::uint64_t bytes);

    // Gives back `bytes` of what this thread reserved. Any thread.
    void release(std::uint64_t bytes);

    std::uint64_t total() const { return total_; }

    // How many reservations are waiting to be granted. Any thread.
    std::size_t waiting() const;

private:
    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t free_;
    std::uint64_t nextTicket_ = 0; // the place in line of the next reservation asked for
    std::uint64_t serving_ = 0; // the place in line whose reservation is granted next
};

} // namespace cvii::title_glean
