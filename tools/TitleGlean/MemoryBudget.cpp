/*
 * Grants byte reservations in the order they were asked for: a ticket taken under the mutex fixes
 * each caller's place, and waiting threads check again whenever bytes come back or the turn moves
 * on.
 */
#include "tools/TitleGlean/MemoryBudget.h"

#include <algorithm>

namespace cvii::title_glean {

MemoryBudget::MemoryBudget(std::uint64_t total)
    : total_(total)
    , free_(total)
{
}

std::uint64_t MemoryBudget::reserve(std::uint64_t bytes)
{
    // Without this cut a request above the total would wait for ever: with a total of 100, asking
    // for 150 gets 100 once all 100 are free.
    const std::uint64_t granted = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    changed_.wait(lock, [&] { return serving_ == ticket && free_ >= granted; });
    free_ -= granted;
    ++serving_;
    // The next in line may fit in what is left.
    changed_.notify_all();
    return granted;
}

bool MemoryBudget::tryReserve(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex_);
    if (serving_ != nextTicket_ || free_ < bytes) {
        return false;
    }
    free_ -= bytes;
    return true;
}

void MemoryBudget::release(std::uint64_t bytes)
{
    if (bytes == 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        free_ = std::min(total_, free_ + bytes);
    }
    changed_.notify_all();
}

std::size_t MemoryBudget::waiting() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(nextTicket_ - serving_);
}

} // namespace cvii::title_glean
