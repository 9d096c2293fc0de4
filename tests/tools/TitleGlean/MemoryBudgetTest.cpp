#include "tools/TitleGlean/MemoryBudget.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::title_glean {
namespace {

// Waits until `count` reservations are waiting in `budget`.
void awaitWaiting(const MemoryBudget& budget, std::size_t count)
{
    while (budget.waiting() != count) {
        std::this_thread::yield();
    }
}

TEST(MemoryBudget, ReservesWhatIsFreeAndTakesBackWhatIsReleased)
{
    MemoryBudget budget(100);
    EXPECT_EQ(budget.reserve(60), 60U);
    EXPECT_EQ(budget.reserve(40), 40U);
    budget.release(60);
    budget.release(40);
    EXPECT_EQ(budget.reserve(100), 100U);
    budget.release(100);
    EXPECT_EQ(budget.waiting(), 0U);
}

TEST(MemoryBudget, AReservationBeyondTheTotalTakesAllOfItOnceNothingElseIsReserved)
{
    MemoryBudget budget(100);
    ASSERT_EQ(budget.reserve(30), 30U);
    std::uint64_t granted = 0;
    std::thread large([&] {
        granted = budget.reserve(500);
        budget.release(granted);
    });
    awaitWaiting(budget, 1);
    budget.release(30);
    large.join();
    EXPECT_EQ(granted, 100U);
    EXPECT_EQ(budget.reserve(100), 100U);
}

TEST(MemoryBudget, ReservationsAreGrantedInTheOrderTheyWereAskedFor)
{
    MemoryBudget budget(100);
    ASSERT_EQ(budget.reserve(100), 100U);
    std::mutex orderMutex;
    std::vector<std::string> order;
    const auto asker = [&](std::string name, std::uint64_t bytes) {
        return std::thread([&budget, &orderMutex, &order, name = std::move(name), bytes] {
            const std::uint64_t granted = budget.reserve(bytes);
            {
                const std::lock_guard lock(orderMutex);
                order.push_back(name);
            }
            budget.release(granted);
        });
    };
    // The large reservation asks first; the small one, asked for next, would fit in what is given back but waits
    // for its turn. Each records its turn before it gives its bytes back.
    std::thread first = asker("60 bytes", 60);
    awaitWaiting(budget, 1);
    std::thread second = asker("10 bytes", 10);
    awaitWaiting(budget, 2);
    budget.release(60);
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<std::string>{"60 bytes", "10 bytes"}));
    budget.release(40);
    EXPECT_EQ(budget.reserve(100), 100U);
}

} // namespace
} // namespace cvii::title_glean
